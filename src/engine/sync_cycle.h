#pragma once

#include "machine_switcher.h"
#include "mirror_queue.h"
#include "types.h"

#include "async/clock.h"
#include "async/task_scope.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QString>

namespace nv::engine {

// The record of the last sync cycle, drawn by the status and settings screens. Empty before the first.
struct LastSync {
    std::optional<qint64> at;         // ms since the epoch; screens show it as local time
    std::optional<SyncResult> result; // absent when the pass failed as a whole
    bool offline = false;             // the pass failed as a whole or could not fetch the queue
    friend bool operator==(const LastSync&, const LastSync&) = default;
};

// One sync cycle, the work the sync loop runs: a mirroring pass, the binding check, and handing the
// result on to the rest of the app. Ends without effects as soon as the configuration snapshot it
// started with is replaced.
class SyncCycle {
public:
    // What the session provides: the snapshot and the services a cycle needs, and where it reports what
    // it learnt. Which screen shows any of it is the UI's business.
    class Host {
    public:
        virtual ~Host() = default;
        virtual ConfigPtr config() const = 0; // the current snapshot; replaced by every route
        [[nodiscard]] virtual QCoro::Task<SyncResult>
        mirror(ConfigPtr config) = 0; // one pass over config's folder
        // The cloud no longer accepts this computer: the pairing is to be forgotten.
        [[nodiscard]] virtual QCoro::Task<void> unauthorized() = 0;
        // The cloud bound this computer to no machine, and the store says so; the program needs one.
        virtual void machineDetached() = 0;
        [[nodiscard]] virtual QCoro::Task<void> saveConfig(ConfigUpdates updates) = 0;
        virtual void setLastSync(LastSync record) = 0;
        // The bound machine's name or format changed; the snapshot already holds the new ones.
        virtual void machineRenamed() = 0;
        virtual std::optional<LabelMode> labelMode() const = 0;
        virtual void setLabelMode(LabelMode mode) = 0; // only called when the mode changes
        virtual void setPrintsLabels(bool printsLabels) = 0;
        virtual void requestLabelRun() = 0;
        virtual void syncNow(QString reason) = 0; // the sync loop's; not waited for
        // The cycle has handed on everything it learnt; the last sync's record is complete.
        virtual void syncReported() = 0;
    };

    SyncCycle(Host& host, MachineSwitcher& switcher, async::Clock& clock);
    ~SyncCycle();
    SyncCycle(const SyncCycle&) = delete;
    SyncCycle& operator=(const SyncCycle&) = delete;

    // Fails with an error the sync loop records and retries.
    [[nodiscard]] QCoro::Task<void> syncAll();

private:
    // A 401 from any step: the cloud no longer accepts this computer, and the host is told so.
    // Answers whether it was that.
    [[nodiscard]] QCoro::Task<bool> unpairIfRefused(std::exception_ptr failure);

    Host& m_host;
    MachineSwitcher& m_switcher;
    async::Clock& m_clock;
    // A cycle still waiting on the network when its owner goes away ends at its next step.
    async::TaskScope m_tasks{QStringLiteral("SyncCycle")}; // last: ends first
};

} // namespace nv::engine
