#pragma once

#include "label_pipeline.h"

#include "async/clock.h"
#include "async/task_scope.h"
#include "engine/label_deps.h"
#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nv::labels {

// What the label scheduling needs from the app.
struct LabelSchedulerHost {
    std::function<engine::ConfigPtr()> config; // the current configuration; its identity tells staleness
    std::function<engine::LabelDeps(engine::ConfigPtr)> makeLabelDeps;
    std::function<QStringList*()> lastSyncErrors; // the errors of the last sync result; null when none
    std::function<void()> renderStatus;
    std::function<QCoro::Task<void>()> unauthorized;          // the cloud no longer accepts this computer
    std::function<QCoro::Task<void>(QString reason)> syncNow; // asks the sync loop for a sync
    std::function<void(int count)> setPendingLabelCount;
    std::function<void(int count)> setHeldLabelCount; // labels whose job ended with a label fault
};

// When label runs and rechecks happen: one label run at a time (requests during a run make it go once
// more), a recheck 3 s after each run, repeated while jobs are live, and a fresh start for given-up
// labels after "Sync now". Results that arrive after the configuration was replaced are dropped.
// Held labels (their job completed, but the printer reported a label fault) are printed again when the
// printer is seen to lose its fault, or when the operator asks.
class LabelScheduler final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kRecheckDelayMs = 3000;

    LabelScheduler(LabelSchedulerHost host, async::Clock& clock, QObject* parent = nullptr);
    ~LabelScheduler() override;

    // Called near the end of every sync cycle that keeps its machine.
    void requestLabelRun();
    // "Sync now": the label run after this sync retries given-up labels. Completes with the sync.
    [[nodiscard]] QCoro::Task<void> manualSync();
    // Adds texts that the last sync result does not hold yet, and redraws when any was added.
    void mergeErrors(const QStringList& texts);
    void scheduleRecheck();
    // "Print waiting labels": a label run that prints every held label again, once.
    void printHeldLabels();
    // What the printer monitor shows now: a printer that had an error and is ready again prints the
    // held labels.
    void printerChanged(const std::optional<engine::PrinterStatus>& status);
    // The work stops (a route, an unpairing): no recheck is armed, and a run or recheck still under way
    // arms none and reports nothing when it ends.
    void stop();
    [[nodiscard]] QCoro::Task<void> recheckInFlight();

    bool labelRunActive() const { return m_labelRunActive; }
    bool recheckArmed() const { return m_recheckTimer != 0; }
    int heldLabelCount() const { return m_heldCount; }

private:
    [[nodiscard]] QCoro::Task<void> runLoop();
    engine::LabelDeps depsFor(const engine::ConfigPtr& cfg, quint64 stops);
    void setHeldCount(int count);

    LabelSchedulerHost m_host;
    async::Clock& m_clock;
    LabelPipeline m_pipeline;
    bool m_labelRunActive = false;
    bool m_labelRunAgain = false;
    bool m_retryGaveUpNext = false;
    bool m_reprintHeldNext = false;
    int m_heldCount = 0;
    bool m_printerFault = false; // the printer monitor last showed an error
    async::TimerId m_recheckTimer = 0;
    quint64 m_stops = 0; // counts stop(): a run that began before one ends quietly
    async::TaskScope m_tasks{QStringLiteral("LabelScheduler")}; // last: ends first
};

} // namespace nv::labels
