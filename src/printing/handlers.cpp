/*
 * Turns each printing command into a closure over its own copy of the arguments, queues it for the
 * print worker and awaits the answer. Reads use onWorkerRead, which stops waiting once the worker
 * is hung, even if their job has begun; actions use onWorker, which gives up only while their job
 * is still queued. Reads answer a plain value even when the wait fails, while actions answer a
 * Result with the failure text.
 */
#include "handlers.h"

#include "cups_discovery.h"
#include "cups_print.h"
#include "cups_recovery.h"
#include "handler_rules.h"
#include "worker.h"

namespace nv::printing {

namespace {

// A worker answer whose operation itself may fail: either failure text is the command's.
template <typename T>
Result<T> flatten(Result<Result<T>> outcome) {
    // The outer failure comes from the wait, the inner one from the operation itself. The outer
    // must be tested first, because an inner result exists only when the wait succeeded.
    if (!outcome)
        return fail(outcome.error());
    return std::move(outcome).value();
}

Result<void> flatten(Result<Result<void>> outcome) {
    if (!outcome)
        return fail(outcome.error());
    return std::move(outcome).value();
}

} // namespace

// Each operation is a named local before it is awaited (GCC 12: docs/coroutines.md, 1).

[[nodiscard]] QCoro::Task<QList<PrinterInfoDto>> listPrinters() {
    std::function<QList<PrinterInfoDto>()> operation = [] { return cups::listPrinters(); };
    auto printers = co_await onWorkerRead(std::move(operation));
    // The return type has no room for an error, so a failed wait ends as an empty list.
    co_return printers ? std::move(printers).value() : QList<PrinterInfoDto>();
}

[[nodiscard]] QCoro::Task<PrinterStatusDto> printerStatus(std::optional<QString> printer) {
    const auto queue = normalisePrinter(printer);
    const QString fallbackName = queue.value_or(QString());
    // Captured by value: a read may give up while its job is still running, and by then this
    // coroutine's locals are gone.
    std::function<PrinterStatusDto()> operation = [queue] { return cups::printerStatus(queue); };
    auto status = co_await onWorkerRead(std::move(operation));
    if (!status)
        co_return statusWhenWorkerFailed(fallbackName, status.error());
    co_return std::move(status).value();
}

[[nodiscard]] QCoro::Task<JobState> jobState(std::optional<QString> printer, QString jobId) {
    const auto queue = normalisePrinter(printer);
    std::function<JobState()> operation = [queue, jobId] { return cups::jobState(queue, jobId); };
    const auto state = co_await onWorkerRead(std::move(operation));
    // A failed wait says nothing about the job, so it must not be reported as Failed.
    co_return state ? state.value() : JobState::Unknown;
}

[[nodiscard]] QCoro::Task<Result<PrintOutcomeDto>> printPdf(std::optional<QString> printer, QByteArray pdf,
                                                            std::optional<double> widthMm,
                                                            std::optional<double> heightMm) {
    // Refused before anything is queued, so an empty document never occupies the worker.
    if (pdf.isEmpty())
        co_return fail(QStringLiteral("empty label PDF"));
    const auto queue = normalisePrinter(printer);
    const auto size = labelSize(widthMm, heightMm);
    // The closure takes over the bytes, however long the job waits in the queue; the parameter pdf
    // must not be read after this.
    std::function<Result<QString>()> operation = [queue, pdf = std::move(pdf), size] {
        return cups::printPdf(queue, pdf, size);
    };
    auto outcome = co_await onWorker(std::move(operation));
    const auto jobId = flatten(std::move(outcome));
    if (!jobId)
        co_return fail(jobId.error());
    // A print call that succeeded still fails the command when requireJobId refuses the id it
    // gave.
    auto checked = requireJobId(jobId.value());
    if (!checked)
        co_return fail(checked.error());
    co_return PrintOutcomeDto{std::move(checked).value()};
}

[[nodiscard]] QCoro::Task<Result<CancelOutcome>> cancelJob(QString jobId) {
    std::function<Result<CancelOutcome>()> operation = [jobId] { return cups::cancelJob(jobId); };
    auto outcome = co_await onWorker(std::move(operation));
    co_return flatten(std::move(outcome));
}

[[nodiscard]] QCoro::Task<Result<void>> ensureErrorPolicy(std::optional<QString> printer) {
    const auto queue = normalisePrinter(printer);
    std::function<Result<void>()> operation = [queue] { return cups::ensureErrorPolicy(queue); };
    auto outcome = co_await onWorker(std::move(operation));
    co_return flatten(std::move(outcome));
}

[[nodiscard]] QCoro::Task<Result<void>> resumePrinter(std::optional<QString> printer,
                                                      std::optional<bool> interactive) {
    const auto queue = normalisePrinter(printer);
    // A missing flag counts as not interactive.
    const bool asked = interactive.value_or(false);
    std::function<Result<void>()> operation = [queue, asked] { return cups::resumePrinter(queue, asked); };
    auto outcome = co_await onWorker(std::move(operation));
    co_return flatten(std::move(outcome));
}

} // namespace nv::printing
