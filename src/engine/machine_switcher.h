#pragma once

#include "mirror_queue.h"
#include "types.h"

#include "async/clock.h"
#include "async/task_scope.h"

#include <functional>
#include <qcoro/qcorotask.h>
#include <QString>
#include <vector>

namespace nv::engine {

// What the binding check decides when it compares the stored machine with the cloud's word.
enum class BindingVerdict {
    Ours,     // the stored binding stands
    Detached, // let go of the machine
    Restored, // the cloud had another binding; the stored machine was bound again
};

// Switches this computer to another machine at the user's request, rolling back when that fails, and
// decides during each sync cycle what to do when the cloud binds this device elsewhere.
class MachineSwitcher {
public:
    struct Deps {
        std::function<ConfigPtr()> cfg;               // the current configuration snapshot
        std::function<QCoro::Task<void>()> pauseSync; // stops the loops and reloads the snapshot
        std::function<QCoro::Task<void>(ConfigPtr config, QString machineId)> bind;
        std::function<QCoro::Task<void>(ConfigUpdates updates)> saveConfig;
        std::function<QCoro::Task<void>()> resume; // route: restarts the loops
        std::function<QCoro::Task<void>()> done;   // settings screen with the new machine
    };

    // A flapping binding is set back at most this often within the window before it is let go.
    static constexpr int kMaxRestores = 3;
    static constexpr qint64 kRestoreWindowMs = 600000;

    MachineSwitcher(Deps deps, async::Clock& clock);

    // Fails with the error of the failed step, or "machine switch already running".
    [[nodiscard]] QCoro::Task<void> switchTo(Machine machine);
    // `reported` is the queue answer's binding. Fails with the rebinding's error.
    [[nodiscard]] QCoro::Task<BindingVerdict> check(ConfigPtr config, BoundMachineId reported);
    bool busy() const { return m_switching; }

private:
    // The switch's own steps: pause the sync, bind, save.
    [[nodiscard]] QCoro::Task<void> bindAndSave(Machine machine);

    Deps m_deps;
    async::Clock& m_clock;
    bool m_switching = false;
    std::vector<qint64> m_restores; // when restores happened; memory only
    // A switch or check still waiting on a step when the switcher goes away ends at that step.
    async::TaskScope m_tasks{QStringLiteral("MachineSwitcher")}; // last: ends first
};

} // namespace nv::engine
