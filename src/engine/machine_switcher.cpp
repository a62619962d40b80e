/*
 * Moves the computer to another machine in the order pause, bind, save, and undoes this as far as
 * it can when a step fails. Separately, the check made with a queue answer either accepts the
 * reported binding, binds the stored machine again or lets it go. The steps run through one task
 * scope, which ends a waiting coroutine once the switcher is gone.
 */
#include "machine_switcher.h"

#include "config_changes.h"
#include "errors.h"
#include "fallback.h"
#include "log/categories.h"

#include <algorithm>
#include <QJsonValue>

namespace nv::engine {

namespace {

// Needs a non-null pointer; the caller asks only after a failure.
bool isNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpStatusError& e) {
        return e.status() == 404;
    } catch (...) {
        return false;
    }
}

} // namespace

MachineSwitcher::MachineSwitcher(Deps deps, async::Clock& clock)
    : m_deps(std::move(deps))
    , m_clock(clock) {
    // `cfg` stays unwrapped: it is a plain read, made at the start of a switch or right after a
    // guarded step has returned.
    m_deps.pauseSync = m_tasks.guard(std::move(m_deps.pauseSync));
    m_deps.bind = m_tasks.guard(std::move(m_deps.bind));
    m_deps.saveConfig = m_tasks.guard(std::move(m_deps.saveConfig));
    m_deps.resume = m_tasks.guard(std::move(m_deps.resume));
    m_deps.done = m_tasks.guard(std::move(m_deps.done));
}

QCoro::Task<BindingVerdict> MachineSwitcher::check(ConfigPtr config, BoundMachineId reported) {
    // An answer that reports no binding at all counts as agreement, unlike an explicit null, which
    // detaches.
    if (!reported.present() ||
        (reported.kind == BoundMachineId::Kind::Id && reported.id == config->machineId))
        co_return BindingVerdict::Ours;
    if (reported.kind == BoundMachineId::Kind::Null || !config->machineId)
        co_return BindingVerdict::Detached;

    const qint64 now = m_clock.now();
    // A sliding window: at 700000 ms, restores made at 100000 or earlier are forgotten. If three
    // remain, the machine is let go instead of two computers or settings pulling the binding back
    // and forth.
    std::erase_if(m_restores, [now](qint64 at) { return at <= now - kRestoreWindowMs; });
    if (std::ssize(m_restores) >= kMaxRestores)
        co_return BindingVerdict::Detached;

    auto binding = async::attempt(m_deps.bind(config, *config->machineId));
    const async::Attempt<void> bound = co_await std::move(binding);
    if (bound.failure) {
        if (isNotFound(bound.failure))
            co_return BindingVerdict::Detached; // the machine no longer exists in the cloud
        // Other failures go to the caller and say nothing about the binding. Only a successful
        // rebinding is entered in `m_restores`, so failed attempts do not use up the limit.
        std::rethrow_exception(bound.failure);
    }
    m_restores.push_back(now);
    co_return BindingVerdict::Restored;
}

// Pausing comes first because it reloads the snapshot that `cfg()` then hands to the binding.
// Saving comes last, so a refused binding leaves the stored machine as it was.
QCoro::Task<void> MachineSwitcher::bindAndSave(Machine machine) {
    auto pausing = m_deps.pauseSync();
    co_await std::move(pausing);
    auto binding = m_deps.bind(m_deps.cfg(), machine.id);
    co_await std::move(binding);
    auto saving = m_deps.saveConfig(machineBound(machine));
    co_await std::move(saving);
}

QCoro::Task<void> MachineSwitcher::switchTo(Machine machine) {
    // Thrown before the guard object exists, so a refused second call cannot clear the flag of the
    // switch still running.
    if (m_switching)
        throw Error(QStringLiteral("machine switch already running"));
    m_switching = true;
    // Clears the flag on every way out, exceptions included. The flag is a reference into the
    // switcher, so the token is asked first whether the switcher still exists.
    struct ClearSwitching {
        bool& flag;
        async::TaskScope::Token alive;
        ~ClearSwitching() {
            if (alive)
                flag = false;
        }
    } clearSwitching{m_switching, m_tasks.token()};

    // Taken before the steps run, since the pause reloads the configuration and the save changes
    // it; the roll-back needs the old values.
    const ConfigPtr previous = m_deps.cfg();
    const std::optional<QString> previousId = previous->machineId;

    auto switching = async::attempt(bindAndSave(std::move(machine)));
    const async::Attempt<void> switched = co_await std::move(switching);
    const std::exception_ptr failure = switched.failure;
    if (!failure) {
        // From here the switch stands: a failure of `done` reaches the caller without a roll-back.
        auto finishing = m_deps.done();
        co_await std::move(finishing);
        co_return;
    }
    // The cloud no longer knows this device: the caller unpairs, so nothing is restored here.
    if (isUnauthorized(failure))
        std::rethrow_exception(failure);

    if (previousId) {
        // Best effort: the switch's own error is what the user sees.
        auto savingBack = orLogged(
            m_deps.saveConfig(machineRestored(previousId, previous->machineName, previous->machineFormat)),
            logging::lcSync, QStringLiteral("previous machine not saved back"));
        co_await std::move(savingBack);
        // `cfg()` is read only after the save has ended, so the binding is made with the
        // configuration as it is then. A failed save does not keep this step from running.
        auto bindingBack = orLogged(m_deps.bind(m_deps.cfg(), *previousId), logging::lcSync,
                                    QStringLiteral("previous machine not bound again"));
        co_await std::move(bindingBack);
    }
    // The failed step is what went wrong; the picker shows that.
    auto resuming =
        orLogged(m_deps.resume(), logging::lcSync, QStringLiteral("sync not resumed after the switch"));
    // Reached even when both roll-back steps failed, because `orLogged` turns their failures into
    // warnings; otherwise the sync would stay paused.
    co_await std::move(resuming);
    std::rethrow_exception(failure);
}

} // namespace nv::engine
