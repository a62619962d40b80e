#pragma once

// The rules the printing command handlers apply around the worker, apart so they can be checked
// on their own.

#include "cups_print.h"
#include "types.h"

#include <nv/result.h>

#include <QString>

#include <optional>

namespace nv::printing {

// A printer argument that is null, empty or white space only means the default destination; any
// other value is used exactly as the page sent it.
std::optional<QString> normalisePrinter(const std::optional<QString>& printer);

// The label size of a print: both values present, finite and within 10 to 200 mm, otherwise none
// at all (never clamped).
std::optional<LabelSize> labelSize(std::optional<double> widthMm, std::optional<double> heightMm);

// The job id unchanged, or "print returned no job id" when it is empty or blank.
Result<QString> requireJobId(const QString& jobId);

// The status answered when the worker delivered none: a stuck driver shows as an error with the
// reason "driver-not-responding", anything else as unknown.
PrinterStatusDto statusWhenWorkerFailed(const QString& name, const QString& error);

} // namespace nv::printing
