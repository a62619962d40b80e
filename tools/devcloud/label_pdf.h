#pragma once

#include <QByteArray>
#include <QString>

namespace nv::devcloud {

// A one-page PDF whose page is exactly the label's size, with `title` in large type and `detail`
// below it. Characters outside printable ASCII show as "?" (the standard Helvetica font is used).
QByteArray labelPdf(double widthMm, double heightMm, const QString& title, const QString& detail);

} // namespace nv::devcloud
