/*
 * Interprets the spooler's state reasons, both for a printer's overall state and for telling
 * whether a fault kept a label from coming out. reasonBase strips the severity so that conditions
 * compare alike, and the offline and label-fault tests build on it. classifyCups answers with the
 * first rule that matches, so the order of its checks is their priority.
 */
#include "status.h"

#include <algorithm>

namespace nv::printing::status {

namespace {

constexpr int kIdle = 3;
constexpr int kProcessing = 4;
constexpr int kStopped = 5;

} // namespace

// The result is a view into the caller's text and must not outlive it.
QStringView reasonBase(QStringView reason) {
    for (const auto suffix : {u"-error", u"-warning", u"-report"}) {
        if (reason.endsWith(suffix))
            return reason.chopped(QStringView(suffix).size());
    }
    return reason;
}

QStringList parseCupsReasons(const QString& raw) {
    QStringList reasons;
    for (const auto piece : QStringView(raw).split(u',')) {
        const auto reason = piece.trimmed();
        if (!reason.isEmpty() && reason != u"none")
            reasons.append(reason.toString());
    }
    return reasons;
}

bool isOfflineReason(QStringView reason) {
    const auto base = reasonBase(reason);
    return base.startsWith(u"offline") || base == u"timed-out" || base == u"connecting-to-device";
}

bool isLabelFault(QStringView reason) {
    const auto base = reasonBase(reason);
    for (const auto fault : {u"media-empty", u"media-needed", u"media-jam", u"cover-open", u"door-open",
                             u"marker-supply-empty"}) {
        if (base == fault)
            return true;
    }
    // Other errors count too, save offline ones: "media-empty-warning" has already matched above,
    // "fuser-over-temp-error" matches here, and "timed-out-error" does not.
    return reason.endsWith(u"-error") && !isOfflineReason(reason);
}

PrinterState classifyCups(int printerState, const QStringList& reasons, bool accepting) {
    const auto any = [&reasons](auto predicate) {
        return std::any_of(reasons.begin(), reasons.end(), predicate);
    };
    // This wins over every reason: a stopped printer with "media-jam-error" is Paused, not Error.
    if (printerState == kStopped || !accepting)
        return PrinterState::Paused;
    if (any([](const QString& r) { return reasonBase(r) == u"paused"; }))
        return PrinterState::Paused;
    // An error anywhere in the list outranks an offline reason before it.
    if (any([](const QString& r) { return r.endsWith(u"-error") && !isOfflineReason(r); }))
        return PrinterState::Error;
    if (any([](const QString& r) { return isOfflineReason(r); }))
        return PrinterState::Offline;
    // Reached only without errors or offline reasons. Warnings do not count here, so an idle
    // printer with "media-empty-warning" is Ready.
    if (printerState == kProcessing)
        return PrinterState::Printing;
    if (printerState == kIdle)
        return PrinterState::Ready;
    return PrinterState::Unknown;
}

} // namespace nv::printing::status
