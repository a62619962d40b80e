/*
 * Sends each printing or folder operation to the native side as a named command with JSON
 * arguments and converts the answer into the type its callers expect. The typed methods build
 * their arguments with the plain helpers at the top and then go through a shared sender, of which
 * there is one each for JSON, bytes and folder entries. A sender throws an Error when the result
 * holds a failure, so the code after it deals only with answers. Printer and job states pass
 * through the normalizers, which turn unexpected content into defaults, whereas a print answer
 * without a job id throws. The client holds just a reference to Commands, which must outlive it
 * and its running tasks.
 */
#include "native_command_client.h"

#include "errors.h"
#include "normalizers.h"

#include <cmath>
#include <utility>

namespace nv::engine {

// Only a missing name becomes null; an empty name is still sent as text.
QJsonValue printerArgument(const std::optional<QString>& printerName) {
    return printerName ? QJsonValue(*printerName) : QJsonValue(QJsonValue::Null);
}

namespace {

// Accepts the id as text or as a number, so that callers handle one form whichever way the command
// answers.
QString jobIdText(const QJsonValue& jobId) {
    if (jobId.isString())
        return jobId.toString();
    if (jobId.isDouble()) {
        // Whole numbers below 2^53 are exact in a double and fit qint64, so 42.0 becomes "42",
        // with no exponent or fraction.
        const double n = jobId.toDouble();
        if (std::isfinite(n) && n == std::trunc(n) && std::abs(n) < 9007199254740992.0)
            return QString::number(static_cast<qint64>(n));
        // Seventeen significant digits are enough to tell any two doubles apart, so different ids
        // do not end up as the same text.
        return QString::number(n, 'g', 17);
    }
    throw Error(QStringLiteral("print_pdf answered without a job id"));
}

// Command arguments are built here, outside coroutines (GCC 12: docs/coroutines.md, 3).
QJsonObject printerArgs(const std::optional<QString>& printer) {
    return QJsonObject{{QStringLiteral("printer"), printerArgument(printer)}};
}

// Width and height are either both numbers or both null, since they come from one optional size.
QJsonObject printArgs(const std::optional<QString>& printer, const std::optional<LabelSize>& size) {
    return QJsonObject{
        {QStringLiteral("printer"), printerArgument(printer)},
        {QStringLiteral("widthMm"), size ? QJsonValue(size->width) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("heightMm"), size ? QJsonValue(size->height) : QJsonValue(QJsonValue::Null)},
    };
}

// Moves the document into the argument map, so a large PDF is not copied on its way to the
// command.
BinaryArgs pdfArgs(QByteArray pdf) {
    BinaryArgs bytes;
    bytes.insert(QStringLiteral("pdf"), std::move(pdf));
    return bytes;
}

QJsonObject jobStateArgs(const std::optional<QString>& printer, const QString& jobId) {
    return QJsonObject{{QStringLiteral("printer"), printerArgument(printer)},
                       {QStringLiteral("jobId"), jobId}};
}

QJsonObject resumeArgs(const std::optional<QString>& printer, bool interactive) {
    return QJsonObject{{QStringLiteral("printer"), printerArgument(printer)},
                       {QStringLiteral("interactive"), interactive}};
}

QJsonObject pathArgs(const QString& path) {
    return QJsonObject{{QStringLiteral("path"), path}};
}

// Thrown from plain code: temporaries in a throw inside a coroutine body are what GCC 12 mishandles.
[[noreturn]] void throwCommandFailure(const QString& text, FailureKind kind) {
    // Only NotResponding keeps its own kind. All other failure kinds become Other and can be told
    // apart by their text alone.
    throw Error(text, kind == FailureKind::NotResponding ? ErrorKind::NotResponding : ErrorKind::Other);
}

} // namespace

NativeCommandClient::NativeCommandClient(Commands& commands)
    : m_commands(commands) {}

// A plain function that hands back the other overload's task, so it adds no coroutine of its own.
QCoro::Task<QJsonValue> NativeCommandClient::command(QString name, QJsonObject args) {
    return command(std::move(name), std::move(args), BinaryArgs());
}

QCoro::Task<QJsonValue> NativeCommandClient::command(QString name, QJsonObject args, BinaryArgs bytes) {
    // The parameters are taken by value and moved on, so nothing here refers to the caller's
    // variables while the command is running.
    auto invoking = m_commands.invokeWithBytes(std::move(name), std::move(args), std::move(bytes));
    CommandResult result = co_await std::move(invoking);
    if (!result)
        throwCommandFailure(result.error(), result.errorKind());
    co_return std::move(result).value();
}

// Works like command(), but the answer is moved out as raw bytes and never passes through JSON.
QCoro::Task<QByteArray> NativeCommandClient::bytesCommand(QString name, QJsonObject args) {
    auto invoking = m_commands.invokeForBytes(std::move(name), std::move(args));
    BytesResult result = co_await std::move(invoking);
    if (!result)
        throwCommandFailure(result.error(), result.errorKind());
    co_return std::move(result).value();
}

QCoro::Task<std::vector<FolderEntry>> NativeCommandClient::entriesCommand(QString name, QJsonObject args) {
    auto invoking = m_commands.invokeForEntries(std::move(name), std::move(args));
    EntriesResult result = co_await std::move(invoking);
    if (!result)
        throwCommandFailure(result.error(), result.errorKind());
    co_return std::move(result).value();
}

QCoro::Task<QList<PrinterEntry>> NativeCommandClient::listPrinters() {
    QString name = QStringLiteral("list_printers");
    QJsonObject args;
    const QJsonValue answer = co_await command(std::move(name), std::move(args));
    co_return normalizePrinterList(answer);
}

QCoro::Task<PrinterStatus> NativeCommandClient::printerStatus(ConfigPtr config) {
    // Copied before the wait, so the request and the fallback name mean the same printer even if
    // the configuration is edited meanwhile. Without a configured printer the fallback is an empty
    // name.
    const std::optional<QString> printer = config->printerName;
    QString name = QStringLiteral("printer_status");
    QJsonObject args = printerArgs(printer);
    const QJsonValue answer = co_await command(std::move(name), std::move(args));
    co_return normalizePrinterStatus(answer, printer.value_or(QString()));
}

QCoro::Task<QString> NativeCommandClient::printPdf(ConfigPtr config, QByteArray pdf,
                                                   std::optional<LabelSize> size) {
    QString name = QStringLiteral("print_pdf");
    QJsonObject args = printArgs(config->printerName, size);
    BinaryArgs bytes = pdfArgs(std::move(pdf));
    const QJsonValue answer = co_await command(std::move(name), std::move(args), std::move(bytes));
    // Indexing an answer that is not an object yields an undefined value, which jobIdText()
    // rejects by throwing.
    co_return jobIdText(answer[QLatin1String("jobId")]);
}

// Takes the printer name out at once, so the query stays with the printer configured at the time
// of the call.
QCoro::Task<QString> NativeCommandClient::jobState(ConfigPtr config, QString jobId) {
    return jobState(std::move(jobId), config->printerName);
}

// The caller names the printer, so a job can still be followed on the printer it went to after the
// configuration has moved to another.
QCoro::Task<QString> NativeCommandClient::jobState(QString jobId, std::optional<QString> printer) {
    QString name = QStringLiteral("job_state");
    QJsonObject args = jobStateArgs(printer, jobId);
    const QJsonValue answer = co_await command(std::move(name), std::move(args));
    co_return normalizeJobState(answer);
}

// Only the job id is sent, unlike job_state, which also names the printer.
QCoro::Task<QString> NativeCommandClient::cancelJob(QString jobId) {
    QString name = QStringLiteral("cancel_job");
    QJsonObject args{{QStringLiteral("jobId"), jobId}};
    const QJsonValue answer = co_await command(std::move(name), std::move(args));
    co_return answer.toString();
}

// The answer is dropped; completing without an Error is the whole result.
QCoro::Task<void> NativeCommandClient::ensureErrorPolicy(ConfigPtr config) {
    QString name = QStringLiteral("ensure_error_policy");
    QJsonObject args = printerArgs(config->printerName);
    co_await command(std::move(name), std::move(args));
}

QCoro::Task<void> NativeCommandClient::resumePrinter(ConfigPtr config, bool interactive) {
    QString name = QStringLiteral("resume_printer");
    QJsonObject args = resumeArgs(config->printerName, interactive);
    co_await command(std::move(name), std::move(args));
}

QCoro::Task<void> NativeCommandClient::resumePrinter(ConfigPtr config) {
    return resumePrinter(std::move(config), false);
}

QCoro::Task<bool> NativeCommandClient::dirExists(QString path) {
    QString name = QStringLiteral("dir_exists");
    QJsonObject args = pathArgs(path);
    const QJsonValue answer = co_await command(std::move(name), std::move(args));
    // An answer that is not a boolean reads as false, so the folder then counts as missing.
    co_return answer.toBool();
}

} // namespace nv::engine
