/*
 * Turns printing states and results into the words and JSON objects that command answers are built
 * from. PrinterStatusDto::make applies toText when a status is built, so its toJson only packs
 * fields that are already in their final form.
 */
#include "types.h"

#include <QJsonArray>

namespace nv::printing {

QString toText(PrinterState state) {
    switch (state) {
    case PrinterState::Ready:
        return QStringLiteral("ready");
    case PrinterState::Printing:
        return QStringLiteral("printing");
    case PrinterState::Paused:
        return QStringLiteral("paused");
    case PrinterState::Offline:
        return QStringLiteral("offline");
    case PrinterState::Error:
        return QStringLiteral("error");
    case PrinterState::NotFound:
        return QStringLiteral("not_found");
    case PrinterState::Unknown:
        break;
    }
    // Unknown leaves the switch and ends here, as does a value outside the enumeration. Without a
    // default label, a compiler that warns about unhandled enumerators can point at a newly added
    // state.
    return QStringLiteral("unknown");
}

QString toText(JobState state) {
    switch (state) {
    case JobState::Pending:
        return QStringLiteral("pending");
    case JobState::Printing:
        return QStringLiteral("printing");
    case JobState::Completed:
        return QStringLiteral("completed");
    case JobState::Failed:
        return QStringLiteral("failed");
    case JobState::Held:
        return QStringLiteral("held");
    case JobState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString toText(CancelOutcome outcome) {
    switch (outcome) {
    case CancelOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case CancelOutcome::Completed:
        return QStringLiteral("completed");
    case CancelOutcome::Ended:
        break;
    }
    // Ended shares this exit with values outside the enumeration; outcomes have no "unknown" word.
    return QStringLiteral("ended");
}

QJsonObject PrinterInfoDto::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

PrinterStatusDto PrinterStatusDto::make(QString name, PrinterState state, QStringList reasons,
                                        quint32 queued) {
    return PrinterStatusDto{std::move(name), toText(state), std::move(reasons), queued};
}

QJsonObject PrinterStatusDto::toJson() const {
    // An empty reason list becomes [] rather than null. The count is widened to signed 64 bits
    // because QJsonValue has no unsigned constructor; 4294967295, the largest quint32, still fits.
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("reasons"), QJsonArray::fromStringList(reasons)},
                       {QStringLiteral("queued"), static_cast<qint64>(queued)}};
}

QJsonObject PrintOutcomeDto::toJson() const {
    return QJsonObject{{QStringLiteral("jobId"), jobId}};
}

} // namespace nv::printing
