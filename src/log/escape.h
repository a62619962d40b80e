#pragma once

#include <QString>
#include <QStringView>

namespace nv::logging {

// The text with every character that could break a log line or hide part of it written out: C0
// controls (TAB, CR and LF too) and DEL as "\xNN"; C1 controls, the line and paragraph separators
// and the bidi controls as "\u{N}". Everything else, backslashes included, stays as it is.
QString escapeControls(QStringView text);

// A name from outside (a design file, a printer, a machine) as a log line shows it: in double quotes,
// with quotes and backslashes inside escaped as well, so where the name ends is never in doubt.
QString quoted(QStringView name);

} // namespace nv::logging
