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

// True for reasons that say the device cannot be reached, whatever their severity suffix.
bool isOfflineReason(QStringView reason);

// The state of a printer from its IPP printer-state (3 idle, 4 processing, 5 stopped; anything
// else has no meaning), its reasons and whether it accepts jobs. Never answers NotFound.
PrinterState classifyCups(int printerState, const QStringList& reasons, bool accepting);

} // namespace nv::printing::status
