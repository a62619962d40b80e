/*
 * Two activities share one object here: waitLoop keeps a long poll open, and drain runs sync
 * cycles one after another. An answer that is the first or reports a change goes through
 * requestSync, which debounces it into syncNow; timers, the online listener and wake reach syncNow
 * as well. Callers of syncNow wait on a shared Gate that drain settles when no request is left.
 * Coroutines check the scope token before they touch members after a wait, and compare
 * m_generation to notice a stop or restart meanwhile. Both activities record their errors
 * separately, and emitState reports the combination.
 */
#include "sync_loop.h"

#include "async/attempt.h"
#include "log/categories.h"

#include <algorithm>
#include <coroutine>
#include <iterator>
#include <QtDebug>
#include <utility>
#include <variant>
#include <vector>

namespace nv::engine {

namespace {

// Settled once, by a value or an error. Every coroutine waiting on it resumes exactly once; a
// waiter must hold the latch (a shared pointer in its frame) so that it outlives the resumption.
template <typename T>
class Latch {
public:
    void resolve(T value) {
        // The first outcome wins. An abort and a late network answer can both arrive, and the
        // later one is dropped here.
        if (m_settled)
            return;
        m_value = std::move(value);
        release();
    }
    void reject(std::exception_ptr error) {
        if (m_settled)
            return;
        m_error = std::move(error);
        release();
    }

    auto operator co_await() {
        struct Awaiter {
            Latch& latch;
            bool await_ready() const noexcept { return latch.m_settled; }
            void await_suspend(std::coroutine_handle<> waiter) { latch.m_waiters.push_back(waiter); }
            T await_resume() const {
                if (latch.m_error)
                    std::rethrow_exception(latch.m_error);
                // Returns a copy, because several coroutines may wait on one latch and each needs
                // the value.
                return *latch.m_value;
            }
        };
        return Awaiter{*this};
    }

private:
    void release() {
        // Set before the waiters resume, so that a coroutine that awaits this latch again from
        // there passes straight through instead of joining a list nobody will resume.
        m_settled = true;
        // A resumed waiter may drop the last other reference to this latch: touch no member after.
        const auto waiters = std::exchange(m_waiters, {});
        for (auto waiter : waiters)
            waiter.resume();
    }

    bool m_settled = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

using WaitOutcome = Latch<SyncLoop::WaitAnswer>;

// Hands the request's outcome to the latch; runs detached, so it must not touch the loop.
[[nodiscard]] QCoro::Task<void> settle(std::shared_ptr<WaitOutcome> outcome,
                                       QCoro::Task<SyncLoop::WaitAnswer> request) {
    try {
        SyncLoop::WaitAnswer answer = co_await std::move(request);
        outcome->resolve(std::move(answer));
    } catch (...) {
        outcome->reject(std::current_exception());
    }
}

std::exception_ptr abortFor(WaitAbort::Why why) {
    return std::make_exception_ptr(WaitAbort(why));
}

bool isWakeAbort(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type behind an exception_ptr can be inspected.
        std::rethrow_exception(error);
    } catch (const WaitAbort& abort) {
        return abort.why() == WaitAbort::Why::Wake;
    } catch (...) {
        return false;
    }
}

} // namespace

struct SyncLoop::Gate : Latch<std::monostate> {};

// Shared by the sleeping frame and m_cutBackoff, so that finishSleep can end the sleep before its
// timer does.
struct SyncLoop::Sleep {
    Latch<std::monostate> done;
    async::TimerId timer = 0;
};

WaitAbort::WaitAbort(Why why)
    : Error(why == Why::Watchdog ? QStringLiteral("no response from server") : QStringLiteral("wait aborted"))
    , m_why(why) {}

SyncLoop::SyncLoop(Deps deps, async::Clock& clock)
    : m_deps(std::move(deps))
    , m_clock(clock) {}

SyncLoop::~SyncLoop() {
    // Stopping resumes the suspended wait and sleep so that their frames end now, while `this` is whole.
    stop();
}

qint64 SyncLoop::backoff(int failures) {
    constexpr int last = std::size(kBackoffMs) - 1;
    // Counts from zero: 0 failures gives 1000 ms, 5 gives 30000 ms, and 6 or more stay at 60000
    // ms.
    return kBackoffMs[std::clamp(failures, 0, last)];
}

SyncState SyncLoop::state() const {
    SyncState state;
    state.online = !m_syncError && !m_waitError;
    state.lastSyncAt = m_lastSyncAt;
    state.lastError = m_syncError ? m_syncError : m_waitError;
    return state;
}

void SyncLoop::start() {
    if (m_running)
        return;
    m_running = true;
    const quint64 generation = ++m_generation;
    // With no version known, waitLoop treats the next answer as the first and requests a sync even
    // if it reports no change.
    m_since.reset();
    m_waitFailures = 0;
    m_syncFailures = 0;
    m_waitError.reset();
    m_syncError.reset();
    m_instantStreak = 0;
    m_safetyTimer =
        m_clock.every(kSafetyPeriodMs, [this] { m_tasks.start(syncNow(QStringLiteral("safety"))); });
    // Must be set before the first tick; measured against an old beat, that tick would look like a
    // resume from sleep.
    m_lastBeat = m_clock.now();
    m_driftTimer = m_clock.every(kDriftTickMs, [this] { checkDrift(); });
    if (m_deps.addOnlineListener)
        m_removeOnline = m_deps.addOnlineListener([this] { wake(QStringLiteral("online")); });
    m_tasks.start(waitLoop(generation));
}

void SyncLoop::stop() {
    if (!m_running)
        return;
    // The flag and the generation change before anything is aborted: the abort below resumes
    // waitLoop inside the call, and the loop must already find itself out of date.
    m_running = false;
    ++m_generation;
    if (auto ctrl = std::exchange(m_waitCtrl, nullptr))
        ctrl->abort(abortFor(WaitAbort::Why::Stop));
    finishSleep(std::exchange(m_cutBackoff, nullptr));
    m_clock.cancel(std::exchange(m_debounceTimer, 0));
    m_clock.cancel(std::exchange(m_retryTimer, 0));
    m_clock.cancel(std::exchange(m_safetyTimer, 0));
    m_clock.cancel(std::exchange(m_driftTimer, 0));
    if (auto remove = std::exchange(m_removeOnline, nullptr))
        remove();
}

QCoro::Task<void> SyncLoop::syncNow(QString reason) {
    Q_UNUSED(reason)
    if (!m_running)
        co_return;
    // A request during a running cycle only marks the loop dirty and joins the current gate. Three
    // calls during one cycle therefore lead to one further cycle, not three.
    m_dirty = true;
    std::shared_ptr<Gate> draining = m_draining;
    if (!draining) {
        draining = m_draining = std::make_shared<Gate>();
        m_tasks.start(drain(draining));
    }
    co_await *draining;
}

void SyncLoop::wake(const QString& reason) {
    if (!m_running)
        return;
    m_waitFailures = 0;
    // The aborted wait resumes before abort() returns and may start the next wait, or a sleep after an
    // instant failure of it; only the sleep that was pending before is cut.
    const auto sleeping = std::exchange(m_cutBackoff, nullptr);
    // The local copy keeps the controller alive during abort(), while the resumed waitOnce resets
    // m_waitCtrl.
    if (auto ctrl = m_waitCtrl)
        ctrl->abort(abortFor(WaitAbort::Why::Wake));
    finishSleep(sleeping);
    m_tasks.start(syncNow(reason));
}

QCoro::Task<void> SyncLoop::drain(std::shared_ptr<Gate> done) {
    const auto alive = m_tasks.token();
    while (alive && m_dirty && m_running) {
        // Cleared before the cycle, so that a request arriving while it runs sets it again and
        // gets a pass that starts after the request.
        m_dirty = false;
        co_await runSync();
    }
    // Taken down before the gate settles: a resumed caller that asks again then starts a new drain
    // instead of awaiting a finished one.
    if (alive && m_draining == done)
        m_draining.reset();
    // Settled even after a stop or the end of the loop, so that no caller of syncNow is left
    // hanging.
    done->resolve({});
}

QCoro::Task<void> SyncLoop::runSync() {
    const auto alive = m_tasks.token();
    const quint64 generation = m_generation;
    // This cycle takes the place of a pending retry.
    m_clock.cancel(std::exchange(m_retryTimer, 0));
    std::exception_ptr failure;
    try {
        co_await m_deps.syncAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // The cycle itself was not cancelled by a stop, but its result must not touch the state of a
    // later start.
    if (!alive || m_generation != generation)
        co_return;
    // A folder away is no fault of the cloud: the cycle did the cloud's work, so no backoff; the drift
    // tick looks for the folder instead.
    m_folderAway = isFolderUnreachable(failure);
    if (!failure || m_folderAway) {
        m_syncFailures = 0;
        m_syncError.reset();
        m_lastSyncAt = m_clock.now();
    } else {
        m_syncError = errorText(failure);
        // The delay is taken before the count goes up: the first failure waits 1000 ms, the second
        // 2000 ms. Success resets the count.
        m_retryTimer = m_clock.after(backoff(m_syncFailures), [this] {
            m_retryTimer = 0;
            m_tasks.start(syncNow(QStringLiteral("retry")));
        });
        ++m_syncFailures;
    }
    emitState();
}

QCoro::Task<void> SyncLoop::waitLoop(quint64 generation) {
    const auto alive = m_tasks.token();
    const auto current = [&] { return alive && m_running && m_generation == generation; };
    while (current()) {
        const qint64 startedAt = m_clock.now();
        std::optional<WaitAnswer> answer;
        std::exception_ptr failure;
        try {
            answer = co_await waitOnce(m_since);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current())
            co_return;

        if (answer) {
            // Both comparisons need the previous version, so they come before m_since is
            // overwritten.
            const bool first = !m_since;
            const bool moved = m_since != answer->version;
            m_since = answer->version;
            m_waitFailures = 0;
            m_waitError.reset();
            emitState();
            // The state callback runs app code, which may have stopped the loop.
            if (!current())
                co_return;
            if (answer->changed || first)
                requestSync();
            const bool instant = m_clock.now() - startedAt < kInstantBelowMs;
            m_instantStreak = instant ? m_instantStreak + 1 : 0;
            // A server that answers at once without progress, or too often in a row, is asked at
            // most once a second.
            if (instant && (!answer->changed || !moved || m_instantStreak > kInstantStreakAllowed))
                co_await sleep(kInstantSpacingMs);
            continue;
        }

        // A wake is no failure: the next wait starts at once, with no error recorded and no
        // backoff.
        if (isWakeAbort(failure))
            continue;
        m_waitError = errorText(failure);
        qCWarning(logging::lcSync).noquote() << "waiting for changes failed:" << *m_waitError;
        emitState();
        if (!current())
            co_return;
        // Counted before sleeping, so that a wake during the sleep starts the count afresh.
        const qint64 delay = backoff(m_waitFailures);
        ++m_waitFailures;
        co_await sleep(delay);
    }
}

// Races the request against the abort signal; whichever settles the outcome first ends the wait.
// Watchdog, wake and stop all act through the same controller.
QCoro::Task<SyncLoop::WaitAnswer> SyncLoop::waitOnce(std::optional<QString> since) {
    const auto alive = m_tasks.token();
    auto ctrl = std::make_shared<async::AbortController>();
    m_waitCtrl = ctrl;
    const async::TimerId watchdog =
        m_clock.after(kWatchdogMs, [ctrl] { ctrl->abort(abortFor(WaitAbort::Why::Watchdog)); });

    auto outcome = std::make_shared<WaitOutcome>();
    async::AbortSignal* signal = ctrl->signal().get();
    // Rejecting here frees the loop even if the request is slow to react to the signal. The raw
    // pointer avoids a cycle: a shared one held by the signal's own connection would keep the
    // signal alive.
    QObject::connect(signal, &async::AbortSignal::abortRequested, signal,
                     [outcome, signal] { outcome->reject(signal->reason()); });
    try {
        // The try covers a wait function that throws before it returns a task; errors inside the
        // task are caught by settle.
        m_tasks.start(settle(outcome, m_deps.wait(std::move(since), ctrl->signal())));
    } catch (...) {
        outcome->reject(std::current_exception());
    }

    std::optional<WaitAnswer> answer;
    std::exception_ptr failure;
    try {
        answer = co_await *outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        m_clock.cancel(watchdog);
        // After a stop and a new start, m_waitCtrl may already belong to a newer wait.
        if (m_waitCtrl == ctrl)
            m_waitCtrl.reset();
    }
    // A cancelled request may fail with its own error before the signal's handler rejects. The
    // abort reason takes precedence, so that waitLoop can still recognise a wake.
    if (failure)
        std::rethrow_exception(ctrl->aborted() ? ctrl->signal()->reason() : failure);
    co_return std::move(*answer);
}

QCoro::Task<void> SyncLoop::sleep(qint64 ms) {
    const auto alive = m_tasks.token();
    auto sleep = std::make_shared<Sleep>();
    // The weak pointer makes a late timer harmless once the sleeping frame is gone.
    sleep->timer = m_clock.after(ms, [weak = std::weak_ptr<Sleep>(sleep)] {
        if (auto sleeping = weak.lock())
            sleeping->done.resolve({});
    });
    m_cutBackoff = sleep; // only the newest sleep can be cut
    co_await sleep->done;
    if (alive && m_cutBackoff == sleep)
        m_cutBackoff.reset();
}

void SyncLoop::finishSleep(const std::shared_ptr<Sleep>& sleep) {
    if (!sleep)
        return;
    m_clock.cancel(sleep->timer);
    sleep->done.resolve({});
}

void SyncLoop::requestSync() {
    // Later changes join the pending timer without pushing it back, so a steady stream of them
    // still syncs 200 ms after the first.
    if (m_debounceTimer)
        return;
    m_debounceTimer = m_clock.after(kDebounceMs, [this] {
        m_debounceTimer = 0;
        m_tasks.start(syncNow(QStringLiteral("wake")));
    });
}

void SyncLoop::checkDrift() {
    const qint64 now = m_clock.now();
    // How much later than planned the tick came. After 60 s of suspension the gap is about 65000
    // ms, so the lateness is 60000 ms and the loop wakes; a gap of 20000 ms is exactly at the
    // threshold and does not.
    const qint64 lateness = now - m_lastBeat - kDriftTickMs;
    m_lastBeat = now;
    if (lateness > kDriftThresholdMs)
        wake(QStringLiteral("resume"));
    else if (m_folderAway && !m_lookingForFolder)
        m_tasks.start(lookForFolder());
}

QCoro::Task<void> SyncLoop::lookForFolder() {
    const auto alive = m_tasks.token();
    const quint64 generation = m_generation;
    m_lookingForFolder = true; // a drive that hangs is looked at once, not once a tick
    auto looking = async::attempt(m_deps.folderReachable());
    const async::Attempt<bool> looked = co_await std::move(looking);
    // A look that failed counts as "not back"; the next drift tick tries again.
    const bool back = looked.value.value_or(false);
    if (!alive)
        co_return;
    m_lookingForFolder = false;
    // A sync or a restart during the look may have settled the matter already.
    if (back && m_folderAway && m_generation == generation) {
        m_folderAway = false;
        auto syncing = syncNow(QStringLiteral("folder")); // a named local (GCC 12: docs/coroutines.md, 1)
        co_await std::move(syncing);
    }
}

void SyncLoop::emitState() {
    if (!m_running)
        return;
    const SyncState current = state();
    if (current == m_lastEmitted)
        return;
    // Stored before the callback, so that a nested call with the same state reports nothing twice.
    m_lastEmitted = current;
    // An error thrown by the app's callback must not end the wait loop or a sync cycle.
    try {
        m_deps.onState(current);
    } catch (...) {
        qWarning().noquote() << "SyncLoop: onState failed:" << errorText(std::current_exception());
    }
}

} // namespace nv::engine
