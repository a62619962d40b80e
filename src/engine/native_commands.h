#pragma once

#include "types.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

namespace nv::engine {

// The native side's printer and folder commands as the session and the screens ask them; a command's
// failure text comes back as an Error with that text.
class NativeCommands {
public:
    virtual ~NativeCommands() = default;
    [[nodiscard]] virtual QCoro::Task<QList<PrinterEntry>> listPrinters() = 0;
    // The configured printer's state.
    [[nodiscard]] virtual QCoro::Task<PrinterStatus> printerStatus(ConfigPtr config) = 0;
    [[nodiscard]] virtual QCoro::Task<void> ensureErrorPolicy(ConfigPtr config) = 0;
    [[nodiscard]] virtual QCoro::Task<void> resumePrinter(ConfigPtr config, bool interactive) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> dirExists(QString path) = 0;
};

} // namespace nv::engine
