#pragma once

// What the spooler says about one job once it has ended, and whether a label came out of it. The
// spooler calls a job completed once its data reached the device; only the reasons the device reported
// tell whether paper came out.

#include "types.h"

#include <cups/cups.h>

#include <QString>
#include <QStringList>

namespace nv::printing::cups {

struct JobReport {
    int state = 0;                 // IPP job-state; 0 when the spooler did not answer one
    QString owner;                 // job-originating-user-name
    QString printerUri;            // job-printer-uri
    QStringList jobReasons;        // job-state-reasons
    QStringList jobPrinterReasons; // job-printer-state-reasons: the printer's reasons as the job ended
    QString jobPrinterMessage;     // job-printer-state-message
    QStringList printerReasons;    // printer-state-reasons of the job's printer, read just after
    friend bool operator==(const JobReport&, const JobReport&) = default;
};

// Reads a Get-Job-Attributes response (and, when there is one, the Get-Printer-Attributes response of
// the job's printer). Either may be null; absent attributes read as empty.
JobReport jobReportOf(ipp_t* jobAttributes, ipp_t* printerAttributes);

// Pending, Printing and Failed as the job state says. A completed job is Completed only when its reasons
// hold no completed-with-errors or -warnings and neither list of printer reasons holds a label fault;
// with a label fault it is Held, otherwise Failed.
JobState judge(const JobReport& report);

} // namespace nv::printing::cups
