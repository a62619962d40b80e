#pragma once

#include <QString>
#include <QStringView>

namespace nv::engine {

// What a printer is doing, as the page side decides on it. The texts are those of the printing
// commands' answers and of the status report; they appear only there and in the log.
enum class PrinterState { Ready, Printing, Paused, Offline, Error, NotFound, Unknown };

// "ready", "printing", "paused", "offline", "error", "not_found" or "unknown".
QString toText(PrinterState state);
// The state a text names; Unknown for any other text.
PrinterState printerStateFromText(QStringView text);

} // namespace nv::engine
