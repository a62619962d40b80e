#pragma once

#include "types.h"

#include <nv/result.h>

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QList>

#include <optional>

namespace nv::printing {

// Starts the print worker once for the process. Called by the shell's setup step; a second call
// does nothing. Fails with the operating system's error when the thread cannot be created.
Result<void> init();

// The six printing commands, as the command table calls them with decoded arguments. They never
// block the calling thread: the spooler work happens on the print worker.
[[nodiscard]] QCoro::Task<QList<PrinterInfoDto>> listPrinters();
[[nodiscard]] QCoro::Task<PrinterStatusDto> printerStatus(std::optional<QString> printer);
[[nodiscard]] QCoro::Task<Result<PrintOutcomeDto>> printPdf(std::optional<QString> printer, QByteArray pdf,
                                                            std::optional<double> widthMm,
                                                            std::optional<double> heightMm);
[[nodiscard]] QCoro::Task<JobState> jobState(std::optional<QString> printer, QString jobId);
// Cancels a job before its label is printed again; see cups::cancelJob.
[[nodiscard]] QCoro::Task<Result<CancelOutcome>> cancelJob(QString jobId);
[[nodiscard]] QCoro::Task<Result<void>> ensureErrorPolicy(std::optional<QString> printer);
[[nodiscard]] QCoro::Task<Result<void>> resumePrinter(std::optional<QString> printer,
                                                      std::optional<bool> interactive);

} // namespace nv::printing
