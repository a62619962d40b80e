/*
 * Turns the spooler's answers about a job into a JobReport and decides from it whether a label
 * came out. jobReportOf copies the values out of the libcups messages, so the report outlives
 * them, and judge works on that report alone. Because null messages are accepted, a caller can
 * read the job first and build the report again once the printer has answered.
 */
#include "job_report.h"

#include "cups_print.h"
#include "status.h"

#include <algorithm>

namespace nv::printing::cups {

namespace {

// A lone "none" and a missing attribute both give an empty list, so callers need no separate case
// for "no reasons".
QStringList keywords(ipp_t* message, const char* name) {
    QStringList values;
    if (!message)
        return values;
    ipp_attribute_t* attribute = ippFindAttribute(message, name, IPP_TAG_ZERO);
    const int count = attribute ? ippGetCount(attribute) : 0;
    for (int i = 0; i < count; ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        if (value && *value && qstrcmp(value, "none") != 0)
            values << QString::fromUtf8(value);
    }
    return values;
}

QString text(ipp_t* message, const char* name) {
    const QStringList values = keywords(message, name);
    return values.isEmpty() ? QString() : values.first();
}

bool anyLabelFault(const QStringList& reasons) {
    return std::any_of(reasons.begin(), reasons.end(),
                       [](const QString& reason) { return status::isLabelFault(reason); });
}

} // namespace

JobReport jobReportOf(ipp_t* jobAttributes, ipp_t* printerAttributes) {
    JobReport report;
    if (jobAttributes) {
        // Without this attribute the state stays 0, which jobStateFromIpp maps to Unknown.
        if (ipp_attribute_t* state = ippFindAttribute(jobAttributes, "job-state", IPP_TAG_ENUM))
            report.state = ippGetInteger(state, 0);
    }
    report.owner = text(jobAttributes, "job-originating-user-name");
    report.printerUri = text(jobAttributes, "job-printer-uri");
    report.jobReasons = keywords(jobAttributes, "job-state-reasons");
    report.jobPrinterReasons = keywords(jobAttributes, "job-printer-state-reasons");
    report.jobPrinterMessage = text(jobAttributes, "job-printer-state-message");
    report.printerReasons = keywords(printerAttributes, "printer-state-reasons");
    return report;
}

JobState judge(const JobReport& report) {
    const JobState state = jobStateFromIpp(report.state);
    if (state != JobState::Completed)
        return state;
    // Label faults are checked first: a job with both "media-empty-error" and
    // "job-completed-with-errors" is Held, not Failed.
    if (anyLabelFault(report.jobPrinterReasons) || anyLabelFault(report.printerReasons))
        return JobState::Held;
    if (report.jobReasons.contains(u"job-completed-with-errors") ||
        report.jobReasons.contains(u"job-completed-with-warnings"))
        return JobState::Failed;
    return JobState::Completed;
}

} // namespace nv::printing::cups
