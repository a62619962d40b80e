#pragma once

// How the spooler's raw printer attributes become one of the plain printer states.

#include "types.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace nv::printing::status {

// The spooler's printer-state-reasons text as a list: split at commas, trimmed, without empty
// pieces and "none".
QStringList parseCupsReasons(const QString& raw);

// A reason without its severity suffix ("-error", "-warning" or "-report"); at most one is removed.
QStringView reasonBase(QStringView reason);

// True for reasons that say the device cannot be reached, whatever their severity suffix.
bool isOfflineReason(QStringView reason);

// True for reasons that say a label cannot come out: out of labels or ink, a jam, an open cover or
// door, or any other error that is not an offline one.
bool isLabelFault(QStringView reason);

// The state of a printer from its IPP printer-state (3 idle, 4 processing, 5 stopped; anything
// else has no meaning), its reasons and whether it accepts jobs. Never answers NotFound.
PrinterState classifyCups(int printerState, const QStringList& reasons, bool accepting);

} // namespace nv::printing::status
