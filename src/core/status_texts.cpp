/*
 * Chooses the short wording for printers, sync errors and orders from the engine's values. The
 * functions keep no state and can be called in any order. printerStatusText hands an error state
 * to reasonText, while orderStateOf settles an order's state so that the badge here and the word
 * in the JSON report rest on the same decision.
 */
#include "status_texts.h"

namespace nv::core {

namespace {

// The cap applies after the loop's own error is put in front, so that error is never the one cut
// off.
constexpr int kMaxErrors = 3;

} // namespace

// Joins the reasons in lower case and looks for parts of words, so "Media-Empty-Error" matches
// "media-empty". The order of the tests is the priority: a jam reported together with an open
// cover gives "Label jam". An empty or unknown list gives "Error".
QString reasonText(const QStringList& reasons) {
    const QString joined = reasons.join(u' ').toLower();
    const auto any = [&](std::initializer_list<const char*> needles) {
        for (const char* n : needles)
            if (joined.contains(QLatin1String(n)))
                return true;
        return false;
    };
    if (any({"driver-not-responding"}))
        return QStringLiteral("Driver not responding");
    if (any({"media-empty", "media-needed", "paper-out", "paper_out"}))
        return QStringLiteral("Out of labels");
    if (any({"jam"}))
        return QStringLiteral("Label jam");
    if (any({"cover-open", "door-open", "door_open"}))
        return QStringLiteral("Cover open");
    return QStringLiteral("Error");
}

QString printerStatusText(const engine::PrinterStatus& status, int pendingLabelCount) {
    // Empty for zero or less, " · 1 label waiting" for one. It is added only to the paused,
    // offline and error texts, where printing is held up.
    const QString waiting =
        pendingLabelCount <= 0
            ? QString()
            : QStringLiteral(" · %1 %2 waiting")
                  .arg(pendingLabelCount)
                  .arg(pendingLabelCount == 1 ? QStringLiteral("label") : QStringLiteral("labels"));
    switch (status.state) {
    case engine::PrinterState::Ready:
        return QStringLiteral("Ready");
    case engine::PrinterState::Printing:
        return QStringLiteral("Printing");
    case engine::PrinterState::Paused:
        return QStringLiteral("Paused") + waiting;
    case engine::PrinterState::Offline:
        return QStringLiteral("Offline") + waiting;
    case engine::PrinterState::Error:
        return reasonText(status.reasons) + waiting;
    case engine::PrinterState::NotFound:
        return QStringLiteral("Not found");
    case engine::PrinterState::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QStringList shownErrors(const engine::LastSync& lastSync, const engine::SyncState& syncState) {
    QStringList errors = lastSync.result ? lastSync.result->errors : QStringList{};
    // The loop's error is skipped when the sync already lists it, so it is not shown twice.
    // Offline with error "x" and sync errors a, b, c gives x, a, b.
    if (!syncState.online && syncState.lastError && !errors.contains(*syncState.lastError))
        errors.prepend(*syncState.lastError);
    return errors.mid(0, kMaxErrors);
}

OrderState orderStateOf(const engine::SyncFile& file) {
    // Failure is tested first: an order that is on the machine but reported as failed shows as a
    // problem.
    if (file.failed)
        return OrderState::Failed;
    return file.onMachine ? OrderState::OnMachine : OrderState::Sending;
}

QString orderStateText(OrderState state) {
    switch (state) {
    case OrderState::Failed:
        return QStringLiteral("Problem ⚠");
    case OrderState::OnMachine:
        return QStringLiteral("On machine ✓");
    case OrderState::Sending:
        break;
    }
    return QStringLiteral("Sending…");
}

} // namespace nv::core
