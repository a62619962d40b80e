#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace nv::printing {

// Printer states, in the order the page knows them.
enum class PrinterState { Ready, Printing, Paused, Offline, Error, NotFound, Unknown };
QString toText(PrinterState state);

// Job states, in the order the page knows them. Held: the job completed but the printer reported a
// label fault, so no label came out.
enum class JobState { Pending, Printing, Completed, Failed, Unknown, Held };
QString toText(JobState state);

// What became of a job that was to be cancelled: it was waiting and will not print now, it ended or is
// gone without printing, or it printed after all.
enum class CancelOutcome { Cancelled, Ended, Completed };
QString toText(CancelOutcome outcome);

struct PrinterInfoDto {
    QString id;   // the spooler's queue name; what the page passes back as `printer`
    QString name; // display name
    QJsonObject toJson() const;
};

struct PrinterStatusDto {
    QString name;
    QString state; // text of a PrinterState
    QStringList reasons;
    quint32 queued = 0;

    static PrinterStatusDto make(QString name, PrinterState state, QStringList reasons, quint32 queued);
    QJsonObject toJson() const;
};

struct PrintOutcomeDto {
    QString jobId;
    QJsonObject toJson() const;
};

} // namespace nv::printing
