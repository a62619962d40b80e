/*
 * Hands a label PDF to the spooler as a job, then reads back how that job ended or cancels it.
 * printPdf resolves the queue, writes the bytes to a temporary file and submits that file; the job
 * id it answers is the text that jobState and cancelJob take. jobState gathers the spooler's
 * attributes into a JobReport for judge, and cancelJob turns to jobState when the job can no
 * longer be cancelled. The requests share libcups's last error, so its text must be read before
 * the next request.
 */
#include "cups_print.h"

#include "cups_deleters.h"
#include "cups_discovery.h"
#include "cups_text.h"
#include "job_report.h"
#include "log/categories.h"
#include "log/escape.h"

#include <nv/unique_fd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace nv::printing::cups {

std::atomic<std::uint64_t> TEMP_SEQ{0};

namespace {

const char* const kTitle = "Nordvane label";

QString systemMessage(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

using Fd = UniqueFd;

// Why the bytes could not all be written; none when they were. A write that takes nothing ends the
// loop too: trying again would spin for ever.
std::optional<QString> writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return systemMessage(errno);
        }
        if (written == 0)
            return QStringLiteral("failed to write whole buffer");
        // The system may take only part: of 10000 bytes with 4096 written, 5904 remain, starting
        // at offset 4096.
        data += written;
        left -= written;
    }
    return std::nullopt;
}

} // namespace

Result<TempPdf> TempPdf::write(const std::filesystem::path& dir, const QByteArray& bytes) {
    const auto pid = static_cast<long long>(::getpid());
    for (;;) {
        // Every attempt draws a fresh number, so a name left over from an earlier process with the
        // same pid is stepped over rather than tried again.
        const auto seq = TEMP_SEQ.fetch_add(1);
        auto path = dir / ("nordvane-label-" + std::to_string(pid) + "-" + std::to_string(seq) + ".pdf");
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return fail(QStringLiteral("temp: ") + systemMessage(errno));
        }
        // Ownership starts only once the open has succeeded: a file that already existed is never
        // deleted, while each failure below removes the partly written one.
        TempPdf file(std::move(path));
        if (const auto why = writeAll(fd.get(), bytes))
            return fail(QStringLiteral("temp write: ") + *why);
        // Closing can report a write error that no write call returned, so the file counts as
        // written only after this succeeds.
        if (fd.close() != 0)
            return fail(QStringLiteral("temp write: ") + systemMessage(errno));
        return file;
    }
}

TempPdf::TempPdf(TempPdf&& other) noexcept
    : m_path(std::move(other.m_path)) {
    // A moved-from path has an unspecified value; emptying it keeps the source's destructor from
    // deleting the file the new owner still needs.
    other.m_path.clear();
}

TempPdf::~TempPdf() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}

QString fmtMm(double millimetres) {
    // Two fixed decimals guarantee a point, so stripping zeros stops there and never eats into
    // whole digits: 100 goes from "100.00" to "100." to "100", and 62.5 from "62.50" to "62.5".
    QString text = QString::number(millimetres, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

QString mediaValue(LabelSize size) {
    return QStringLiteral("Custom.%1x%2mm").arg(fmtMm(size.width), fmtMm(size.height));
}

Result<QString> printPdf(const std::optional<QString>& queue, const QByteArray& pdf,
                         std::optional<LabelSize> size) {
    auto resolved = resolveQueue(queue);
    if (!resolved)
        return fail(resolved.error());
    const QString& name = resolved.value();

    std::error_code tempError;
    const auto dir = std::filesystem::temp_directory_path(tempError);
    if (tempError)
        return fail(QStringLiteral("temp: ") + QString::fromLocal8Bit(tempError.message()));
    // This owner must stay alive until the submission below returns, since libcups opens the file
    // by its path; leaving the function by any return deletes it.
    auto file = TempPdf::write(dir, pdf);
    if (!file)
        return fail(file.error());

    ScopedOptions options;
    if (size)
        options.add("media", mediaValue(*size).toUtf8().constData());

    auto queueText = toCups(name);
    if (!queueText)
        return fail(queueText.error());
    auto pathText = toCups(QString::fromUtf8(file.value().path().c_str()));
    if (!pathText)
        return fail(pathText.error());

    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queueText.value().constData(),
                                   pathText.value().constData(), kTitle, options.count(), options.data());
    if (job < 1)
        return fail(name + QStringLiteral(": ") + lastError());
    return QString::number(job);
}

std::optional<int> parseJobId(const QString& text) {
    // Zero and negative ids must not get through: cupsCancelJob2 takes 0 as the current job and -1
    // as all jobs.
    const auto id = parseInt32(text);
    if (!id || *id < 1)
        return std::nullopt;
    return *id;
}

JobState jobStateFromIpp(int ippState) {
    switch (ippState) {
    // Held and stopped jobs may still print, so they count as pending. JobState::Held is something
    // else: judge gives it to completed jobs with a label fault.
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
    case IPP_JSTATE_STOPPED:
        return JobState::Pending;
    case IPP_JSTATE_PROCESSING:
        return JobState::Printing;
    case IPP_JSTATE_COMPLETED:
        return JobState::Completed;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        return JobState::Failed;
    default:
        return JobState::Unknown;
    }
}

namespace {

// jobReportOf looks these names up; one dropped here would read as empty there, and without the
// owner jobState would answer Unknown.
const char* const kJobAttributes[] = {
    "job-state",       "job-state-reasons",        "job-printer-state-reasons", "job-printer-state-message",
    "job-printer-uri", "job-originating-user-name"};

// One Get-Job-Attributes or Get-Printer-Attributes request on the default connection; null when the
// spooler cannot be reached or does not know the object.
ScopedIpp askAttributes(ipp_op_t operation, const char* uriName, const QByteArray& uri,
                        std::span<const char* const> wanted) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.data());
    // cupsDoRequest frees the request whatever the outcome, so only the response gets an owner.
    ScopedIpp response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    // The successful codes run from 0 up to conflicting attributes; a response with a higher code
    // is freed here and reported as null.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        return nullptr;
    return response;
}

} // namespace

JobState jobState(const std::optional<QString>&, const QString& jobId) {
    const auto id = parseJobId(jobId);
    if (!id)
        return JobState::Unknown;
    // Job ids are the scheduler's, whatever the queue: the job's own URI names it.
    const QByteArray jobUri = "ipp://localhost/jobs/" + QByteArray::number(*id);
    const ScopedIpp job = askAttributes(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", jobUri, kJobAttributes);
    JobReport report = jobReportOf(job.get(), nullptr);
    // Only the current user's jobs: another user's job with the same id is none of ours.
    if (!job || report.owner != QString::fromUtf8(cupsUser()))
        return JobState::Unknown;
    // The printer's own reasons matter only for a completed job, so other states cost a single
    // request. If this second one fails, the printer list stays empty and the job's attributes
    // alone decide.
    if (jobStateFromIpp(report.state) == JobState::Completed && !report.printerUri.isEmpty()) {
        const char* const printerWanted[] = {"printer-state-reasons"};
        const ScopedIpp printer = askAttributes(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri",
                                                report.printerUri.toUtf8(), printerWanted);
        report = jobReportOf(job.get(), printer.get());
    }
    const JobState state = judge(report);
    if (jobStateFromIpp(report.state) == JobState::Completed && state != JobState::Completed) {
        qCWarning(logging::lcPrint).noquote()
            << "job" << *id
            << QStringLiteral("completed, but no label came out (%1): job reasons").arg(toText(state))
            << report.jobReasons.join(u',') << "job printer reasons" << report.jobPrinterReasons.join(u',')
            << "printer reasons" << report.printerReasons.join(u',') << "message"
            << logging::quoted(report.jobPrinterMessage);
    }
    return state;
}

Result<CancelOutcome> cancelJob(const QString& jobId) {
    const auto id = parseJobId(jobId);
    if (!id)
        return CancelOutcome::Ended; // no spooler gives such an id: no job of it can print
    // Job ids are the scheduler's, whatever the queue: the request names the job alone.
    switch (cupsCancelJob2(CUPS_HTTP_DEFAULT, nullptr, *id, 0)) {
    case IPP_STATUS_OK:
        return CancelOutcome::Cancelled;
    case IPP_STATUS_ERROR_NOT_FOUND:
        return CancelOutcome::Ended;
    case IPP_STATUS_ERROR_NOT_POSSIBLE: {
        // Over already: whether it printed decides.
        const QString refused = lastError();
        // The refusal text is taken before this call, whose own requests would replace libcups's
        // last error.
        switch (jobState(std::nullopt, jobId)) {
        case JobState::Completed:
            return CancelOutcome::Completed;
        // Over with no label out: it cannot print any more.
        case JobState::Failed:
        case JobState::Held:
            return CancelOutcome::Ended;
        // Pending, printing or unknown, which includes another user's job: nothing proves that it
        // cannot print, so the refusal is passed on.
        default:
            return fail(refused);
        }
    }
    default:
        return fail(lastError());
    }
}

} // namespace nv::printing::cups
