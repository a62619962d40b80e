#include "status_reporter.h"

#include "printer_view.h"

namespace nv::labels {

namespace {

const QString kPrintLabelsHere = QStringLiteral("printLabelsHere");

[[nodiscard]] QCoro::Task<StatusReportAnswer> report(StatusReporterDeps deps,
                                                     std::optional<engine::PrinterStatus> status) {
    const engine::ConfigPtr cfg = deps.cfg();
    const bool optedOut = cfg && cfg->printLabelsHere == false;
    const QString version = co_await deps.linkVersion();
    const bool serviceSays = co_await deps.postStatus(statusReportBody(version, deps.os, !optedOut, status));
    if (optedOut && !serviceSays) {
        // The cloud has moved label printing elsewhere: the local opt-out has done its job.
        if (const engine::ConfigPtr current = deps.cfg())
            current->printLabelsHere.reset();
        engine::ConfigUpdates removal;
        removal.push_back(engine::ConfigUpdate{kPrintLabelsHere, std::nullopt});
        try {
            co_await deps.saveConfig(std::move(removal));
        } catch (const std::exception&) {
            // Ignored: the record already dropped the opt-out, and a later start reads the store anew.
        }
    }
    co_return StatusReportAnswer{serviceSays && !optedOut};
}

} // namespace

QJsonObject statusReportBody(const QString& linkVersion, const QString& os, bool printLabelsHere,
                             const std::optional<engine::PrinterStatus>& printer) {
    // QJsonObject keeps its keys sorted, which is also the order the cloud expects here.
    return QJsonObject{
        {QStringLiteral("linkVersion"), linkVersion},
        {QStringLiteral("os"), os},
        {QStringLiteral("printLabelsHere"), printLabelsHere},
        {QStringLiteral("printer"), toJson(printer)},
    };
}

ReportStatus statusReporter(StatusReporterDeps deps) {
    return [deps = std::move(deps)](std::optional<engine::PrinterStatus> status) {
        return report(deps, std::move(status));
    };
}

} // namespace nv::labels
