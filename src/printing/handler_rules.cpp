/*
 * Checks and normalises what goes into and comes out of a print request: printer name, label size,
 * job id and the status shown when the worker fails.
 */
#include "handler_rules.h"

#include "worker.h"

#include <cmath>

namespace nv::printing {

namespace {

bool labelLength(double mm) {
    return std::isfinite(mm) && mm >= 10.0 && mm <= 200.0;
}

} // namespace

std::optional<QString> normalisePrinter(const std::optional<QString>& printer) {
    if (!printer || printer->trimmed().isEmpty())
        return std::nullopt;
    return printer;
}

std::optional<LabelSize> labelSize(std::optional<double> widthMm, std::optional<double> heightMm) {
    // One bad side discards the whole size: 100 by 250 gives none, so printPdf sends no media
    // option.
    if (!widthMm || !heightMm || !labelLength(*widthMm) || !labelLength(*heightMm))
        return std::nullopt;
    return LabelSize{*widthMm, *heightMm};
}

Result<QString> requireJobId(const QString& jobId) {
    if (jobId.trimmed().isEmpty())
        return fail(QStringLiteral("print returned no job id"));
    return jobId;
}

PrinterStatusDto statusWhenWorkerFailed(const QString& name, const QString& error) {
    // The worker's error is recognised by its exact text, so kDriverNotResponding must reach this
    // point without a prefix.
    if (error == kDriverNotResponding)
        return PrinterStatusDto::make(name, PrinterState::Error, {QStringLiteral("driver-not-responding")},
                                      0);
    return PrinterStatusDto::make(name, PrinterState::Unknown, {}, 0);
}

} // namespace nv::printing
