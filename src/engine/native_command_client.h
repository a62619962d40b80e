#pragma once

#include "native_commands.h"
#include "types.h"

#include <nv/commands.h>

#include <optional>
#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <vector>

namespace nv::engine {

// The page side's wrapper of the native side's printing and file commands. Every call reads the
// printer from the configuration it is given, at the moment it is called, and keeps no state between
// calls. A command's failure text becomes an Error with that text; a worker that stopped answering
// becomes one of kind NotResponding.
// (No default arguments on coroutines here; overloads stand in for them. GCC 12: docs/coroutines.md, 4.)
class NativeCommandClient final : public NativeCommands {
public:
    explicit NativeCommandClient(Commands& commands);

    [[nodiscard]] QCoro::Task<QList<PrinterEntry>> listPrinters() override;
    [[nodiscard]] QCoro::Task<PrinterStatus> printerStatus(ConfigPtr config) override;
    [[nodiscard]] QCoro::Task<QString> printPdf(ConfigPtr config, QByteArray pdf,
                                                std::optional<LabelSize> size);
    [[nodiscard]] QCoro::Task<QString> jobState(ConfigPtr config, QString jobId);
    [[nodiscard]] QCoro::Task<QString> jobState(QString jobId, std::optional<QString> printer);
    // "cancelled", "ended" or "completed" (see printing::CancelOutcome); throws when not certain.
    [[nodiscard]] QCoro::Task<QString> cancelJob(QString jobId);
    [[nodiscard]] QCoro::Task<void> ensureErrorPolicy(ConfigPtr config) override;
    [[nodiscard]] QCoro::Task<void> resumePrinter(ConfigPtr config, bool interactive) override;
    [[nodiscard]] QCoro::Task<void> resumePrinter(ConfigPtr config); // not interactive
    [[nodiscard]] QCoro::Task<bool> dirExists(QString path) override;
    // Any native command.
    [[nodiscard]] QCoro::Task<QJsonValue> command(QString name, QJsonObject args);
    // The same with arguments that are bytes, handed over shared.
    [[nodiscard]] QCoro::Task<QJsonValue> command(QString name, QJsonObject args, BinaryArgs bytes);
    // A native command that answers bytes (read_file), handed over shared.
    [[nodiscard]] QCoro::Task<QByteArray> bytesCommand(QString name, QJsonObject args);
    // A native command that answers a folder listing (list_dir), handed over as it is.
    [[nodiscard]] QCoro::Task<std::vector<FolderEntry>> entriesCommand(QString name, QJsonObject args);

private:
    Commands& m_commands;
};

// The printer argument of the printing commands: the configured printer, or JSON null for the
// system's default printer.
QJsonValue printerArgument(const std::optional<QString>& printerName);

} // namespace nv::engine
