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

[[nodiscard]] QCoro::Task<QList<PrinterInfoDto>> list_printers() {
    std::function<QList<PrinterInfoDto>()> operation = [] { return cups::list_printers(); };
    auto printers = co_await on_worker_read(std::move(operation));
    co_return printers ? std::move(printers).value() : QList<PrinterInfoDto>();
}

[[nodiscard]] QCoro::Task<PrinterStatusDto> printer_status(std::optional<QString> printer) {
    const auto queue = normalise_printer(printer);
    const QString fallbackName = queue.value_or(QString());
    std::function<PrinterStatusDto()> operation = [queue] { return cups::printer_status(queue); };
    auto status = co_await on_worker_read(std::move(operation));
    if (!status)
        co_return status_when_worker_failed(fallbackName, status.error());
    co_return std::move(status).value();
}

[[nodiscard]] QCoro::Task<JobState> job_state(std::optional<QString> printer, QString jobId) {
    const auto queue = normalise_printer(printer);
    std::function<JobState()> operation = [queue, jobId] { return cups::job_state(queue, jobId); };
    const auto state = co_await on_worker_read(std::move(operation));
    co_return state ? state.value() : JobState::Unknown;
}

[[nodiscard]] QCoro::Task<Result<PrintOutcomeDto>> print_pdf(std::optional<QString> printer, QByteArray pdf,
                                                             std::optional<double> widthMm,
                                                             std::optional<double> heightMm) {
    if (pdf.isEmpty())
        co_return fail(QStringLiteral("empty label PDF"));
    const auto queue = normalise_printer(printer);
    const auto size = label_size(widthMm, heightMm);
    std::function<Result<QString>()> operation = [queue, pdf = std::move(pdf), size] {
        return cups::print_pdf(queue, pdf, size);
    };
    auto outcome = co_await on_worker(std::move(operation));
    const auto jobId = flatten(std::move(outcome));
    if (!jobId)
        co_return fail(jobId.error());
    auto checked = require_job_id(jobId.value());
    if (!checked)
        co_return fail(checked.error());
    co_return PrintOutcomeDto{std::move(checked).value()};
}

[[nodiscard]] QCoro::Task<Result<CancelOutcome>> cancel_job(QString jobId) {
    std::function<Result<CancelOutcome>()> operation = [jobId] { return cups::cancel_job(jobId); };
    auto outcome = co_await on_worker(std::move(operation));
    co_return flatten(std::move(outcome));
}

[[nodiscard]] QCoro::Task<Result<void>> ensure_error_policy(std::optional<QString> printer) {
    const auto queue = normalise_printer(printer);
    std::function<Result<void>()> operation = [queue] { return cups::ensure_error_policy(queue); };
    auto outcome = co_await on_worker(std::move(operation));
    co_return flatten(std::move(outcome));
}

[[nodiscard]] QCoro::Task<Result<void>> resume_printer(std::optional<QString> printer,
                                                       std::optional<bool> interactive) {
    const auto queue = normalise_printer(printer);
    const bool asked = interactive.value_or(false);
    std::function<Result<void>()> operation = [queue, asked] { return cups::resume_printer(queue, asked); };
    auto outcome = co_await on_worker(std::move(operation));
    co_return flatten(std::move(outcome));
}

} // namespace nv::printing
