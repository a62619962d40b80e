#pragma once

// Label PDFs handed to the spooler as print jobs, and the state of those jobs.

#include "types.h"

#include <nv/result.h>

#include <cups/cups.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace nv::printing {

// A label's paper size in millimetres.
struct LabelSize {
    double width = 0;
    double height = 0;
};

namespace cups {

// Makes temporary file names unique within the process; each attempt takes one value.
extern std::atomic<std::uint64_t> TEMP_SEQ;

// Owns one temporary label file and deletes it when it goes out of scope, on every path.
class TempPdf {
public:
    // Creates "nordvane-label-<pid>-<seq>.pdf" in `dir` exclusively and writes `bytes` into it,
    // skipping names that already exist. The file is readable by its owner only: it holds a
    // customer's address, and only this process reads it back (libcups sends its contents).
    static Result<TempPdf> write(const std::filesystem::path& dir, const QByteArray& bytes);

    TempPdf(TempPdf&& other) noexcept;
    TempPdf& operator=(TempPdf&&) = delete;
    TempPdf(const TempPdf&) = delete;
    TempPdf& operator=(const TempPdf&) = delete;
    ~TempPdf();

    const std::filesystem::path& path() const { return m_path; }

private:
    explicit TempPdf(std::filesystem::path path)
        : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

// Submits the PDF to the queue (or the default destination) with the label's size, if any, and
// answers the spooler's job id as decimal text.
Result<QString> printPdf(const std::optional<QString>& queue, const QByteArray& pdf,
                         std::optional<LabelSize> size);

// The state of one of the current user's jobs, whatever queue it is on. Never fails.
JobState jobState(const std::optional<QString>& queue, const QString& jobId);

// Cancels one of the current user's jobs so that it cannot print any more. Fails with the spooler's
// text when that is not certain: the spooler cannot be reached, or refuses.
Result<CancelOutcome> cancelJob(const QString& jobId);

// Pure steps.

// A length for the spooler's custom media syntax: two decimals at most, no trailing zeros.
QString fmtMm(double millimetres);
// The media option value for a label size, e.g. "Custom.100x150mm".
QString mediaValue(LabelSize size);
// A job id the spooler could know: a positive 32-bit decimal number, white space around allowed.
std::optional<int> parseJobId(const QString& text);
// The page's job state for an IPP job-state value.
JobState jobStateFromIpp(int ippState);

} // namespace cups
} // namespace nv::printing
