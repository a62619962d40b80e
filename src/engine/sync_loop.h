#pragma once

#include "errors.h"

#include "async/abort.h"
#include "async/clock.h"
#include "async/task_scope.h"

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QString>

namespace nv::engine {

// Why a long poll was cut short; the reason an aborted wait fails with.
class WaitAbort : public Error {
public:
    enum class Why { Watchdog, Stop, Wake };
    explicit WaitAbort(Why why);
    Why why() const { return m_why; }

private:
    Why m_why;
};

// What the sync loop tells the app.
struct SyncState {
    bool online = true; // neither a sync error nor a wait error is standing
    std::optional<qint64> lastSyncAt;
    std::optional<QString> lastError; // the sync error when there is one, else the wait error
    friend bool operator==(const SyncState&, const SyncState&) = default;
};

// Decides when the program syncs: one long poll on the cloud's change version, syncs on its changes
// (bursts coalesced, never two at once), backoff on failures, a safety sync, a wake-up after sleep
// and when the network comes back. A cycle that found the folder not reachable did the cloud's work;
// every drift tick then looks for the folder, and a folder brought back is mirrored within one tick.
// One loop lives as long as the app; start
// and stop as often as needed. Work that a stop made stale is dropped by the generation counter, never
// cancelled.
class SyncLoop {
public:
    struct WaitAnswer {
        QString version;      // the server's change version, sent back with the next wait
        bool changed = false; // the queue changed: a sync is due
    };
    struct Deps {
        // The long poll. Cancels its request when the signal fires; the loop does not wait for that.
        std::function<QCoro::Task<WaitAnswer>(std::optional<QString> since,
                                              std::shared_ptr<async::AbortSignal> abort)>
            wait;
        std::function<QCoro::Task<void>()> syncAll; // one sync cycle
        // A cheap look, with no cloud request: whether the folder a cycle found away is back.
        std::function<QCoro::Task<bool>()> folderReachable;
        std::function<void(const SyncState&)> onState;
        // Calls back when the network is available again; returns the function that unregisters.
        std::function<std::function<void()>(std::function<void()>)> addOnlineListener;
    };

    static constexpr qint64 kWatchdogMs = 35000;
    static constexpr qint64 kDebounceMs = 200;
    static constexpr qint64 kSafetyPeriodMs = 180000;
    static constexpr qint64 kDriftTickMs = 5000;
    static constexpr qint64 kDriftThresholdMs = 15000;
    static constexpr qint64 kInstantSpacingMs = 1000;
    static constexpr qint64 kInstantBelowMs = 1000;
    static constexpr int kInstantStreakAllowed = 5;
    // Backoff by failures in a row; the last delay holds for every later failure.
    static constexpr qint64 kBackoffMs[] = {1000, 2000, 4000, 8000, 16000, 30000, 60000};

    SyncLoop(Deps deps, async::Clock& clock);
    ~SyncLoop();
    SyncLoop(const SyncLoop&) = delete;
    SyncLoop& operator=(const SyncLoop&) = delete;

    void start();
    void stop();
    // Asks for a sync; completes when every sync wanted so far has run (at once when stopped).
    // The reason only labels the request.
    [[nodiscard]] QCoro::Task<void> syncNow(QString reason);
    // Cuts the long poll and any backoff, starts the wait failures afresh and syncs.
    void wake(const QString& reason);

    bool running() const { return m_running; }
    SyncState state() const;

private:
    struct Gate;
    struct Sleep;

    static qint64 backoff(int failures);
    [[nodiscard]] QCoro::Task<void> waitLoop(quint64 generation);
    [[nodiscard]] QCoro::Task<WaitAnswer> waitOnce(std::optional<QString> since);
    [[nodiscard]] QCoro::Task<void> drain(std::shared_ptr<Gate> done);
    [[nodiscard]] QCoro::Task<void> runSync();
    [[nodiscard]] QCoro::Task<void> sleep(qint64 ms);
    void finishSleep(const std::shared_ptr<Sleep>& sleep);
    void requestSync();
    void checkDrift();
    [[nodiscard]] QCoro::Task<void> lookForFolder();
    void emitState();

    Deps m_deps;
    async::Clock& m_clock;

    bool m_running = false;
    quint64 m_generation = 0;
    std::optional<QString> m_since;
    std::shared_ptr<async::AbortController> m_waitCtrl;
    int m_waitFailures = 0;
    int m_syncFailures = 0;
    std::optional<QString> m_waitError;
    std::optional<QString> m_syncError;
    std::optional<qint64> m_lastSyncAt;
    std::optional<SyncState> m_lastEmitted;
    bool m_dirty = false;
    std::shared_ptr<Gate> m_draining;
    async::TimerId m_debounceTimer = 0;
    async::TimerId m_retryTimer = 0;
    async::TimerId m_safetyTimer = 0;
    async::TimerId m_driftTimer = 0;
    qint64 m_lastBeat = 0;
    int m_instantStreak = 0;
    bool m_folderAway = false; // the last sync found the folder not reachable
    bool m_lookingForFolder = false;
    std::shared_ptr<Sleep> m_cutBackoff;
    std::function<void()> m_removeOnline;
    async::TaskScope m_tasks{QStringLiteral("SyncLoop")}; // last: ends first
};

} // namespace nv::engine
