#include "handlers.h"

// The spooler backend is not wired in yet: the worker slot stays empty, so every command answers
// as it does when the worker is not running.
namespace nv::printing {

namespace {
const QString kNotRunning = QStringLiteral("print worker is not running");

std::optional<QString> normalisePrinter(std::optional<QString> printer) {
    if (!printer || printer->trimmed().isEmpty())
        return std::nullopt;
    return printer;
}
} // namespace

Result<void> init() { return {}; }

QCoro::Task<QList<PrinterInfoDto>> list_printers() { co_return QList<PrinterInfoDto>{}; }

QCoro::Task<PrinterStatusDto> printer_status(std::optional<QString> printer) {
    const auto name = normalisePrinter(printer).value_or(QString());
    co_return PrinterStatusDto::make(name, PrinterState::Unknown, {}, 0);
}

QCoro::Task<Result<PrintOutcomeDto>> print_pdf(std::optional<QString>, QByteArray pdf, std::optional<double>,
                                               std::optional<double>) {
    if (pdf.isEmpty())
        co_return fail(QStringLiteral("empty label PDF"));
    co_return fail(kNotRunning);
}

QCoro::Task<JobState> job_state(std::optional<QString>, QString) { co_return JobState::Unknown; }

QCoro::Task<Result<void>> ensure_error_policy(std::optional<QString>) { co_return fail(kNotRunning); }

QCoro::Task<Result<void>> resume_printer(std::optional<QString>, std::optional<bool>) {
    co_return fail(kNotRunning);
}

} // namespace nv::printing
