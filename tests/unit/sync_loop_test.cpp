#include "engine/sync_loop.h"

#include "coro.h"
#include "virtual_clock.h"

#include <coroutine>
#include <deque>
#include <gtest/gtest.h>
#include <ostream>
#include <QtGlobal>
#include <string>
#include <variant>

using namespace nv::engine;
using nv::async::AbortSignal;
using nv::test::VirtualClock;
using Answer = SyncLoop::WaitAnswer;

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nv::engine {
void PrintTo(const SyncState& state, std::ostream* os) {
    *os << "{online " << state.online << ", lastSyncAt "
        << (state.lastSyncAt ? std::to_string(*state.lastSyncAt) : "none") << ", lastError "
        << (state.lastError ? state.lastError->toStdString() : "none") << '}';
}
} // namespace nv::engine

namespace {

// A request the test answers by hand.
template <typename T>
class Pending {
public:
    void resolve(T value) { settle(std::move(value), nullptr); }
    void reject(const QString& text) { settle(std::nullopt, std::make_exception_ptr(Error(text))); }
    void reject(std::exception_ptr error) { settle(std::nullopt, std::move(error)); }
    bool settled() const { return m_settled; }

    auto operator co_await() {
        struct Awaiter {
            Pending& p;
            bool await_ready() const noexcept { return p.m_settled; }
            void await_suspend(std::coroutine_handle<> h) { p.m_waiter = h; }
            T await_resume() const {
                if (p.m_error)
                    std::rethrow_exception(p.m_error);
                return *p.m_value;
            }
        };
        return Awaiter{*this};
    }

private:
    void settle(std::optional<T> value, std::exception_ptr error) {
        if (m_settled)
            return;
        m_settled = true;
        m_value = std::move(value);
        m_error = std::move(error);
        if (auto h = std::exchange(m_waiter, nullptr))
            h.resume();
    }
    bool m_settled = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

struct WaitCall {
    std::optional<QString> since;
    qint64 at; // ms after the test began
    std::shared_ptr<Pending<Answer>> reply;
};

struct SyncCall {
    qint64 at;
    std::shared_ptr<Pending<std::monostate>> reply;
};

// The loop against a cloud whose long polls and sync cycles the test answers by hand.
class SyncLoopTest : public ::testing::Test {
public:
    SyncLoopTest() { resetLoop(); }

    void resetLoop() {
        loop.reset();
        SyncLoop::Deps deps;
        deps.wait = [this](std::optional<QString> since, std::shared_ptr<AbortSignal> abort) {
            return fakeWait(std::move(since), std::move(abort));
        };
        deps.syncAll = [this] { return fakeSync(); };
        deps.folderReachable = [this] { return lookForFolder(); };
        deps.onState = [this](const SyncState& s) {
            states.push_back(s);
            if (throwFromOnState)
                throw Error(QStringLiteral("screen gone"));
        };
        deps.addOnlineListener = [this](std::function<void()> callback) {
            onOnline = std::move(callback);
            return std::function<void()>([this] { onOnline = nullptr; });
        };
        loop = std::make_unique<SyncLoop>(std::move(deps), clock);
    }

    qint64 elapsed() const { return clock.now() - t0; }
    void advance(qint64 ms) { clock.advance(ms); }

    // Answers the newest wait; the loop may start the next one before this returns.
    void answer(const QString& version, bool changed) {
        ASSERT_FALSE(waits.empty());
        auto reply = waits.back().reply;
        ASSERT_FALSE(reply->settled());
        reply->resolve(Answer{version, changed});
    }
    void failWait(const QString& text) {
        auto reply = waits.back().reply;
        ASSERT_FALSE(reply->settled());
        reply->reject(text);
    }
    void finishSync(std::size_t i, std::optional<QString> error = std::nullopt) {
        auto reply = syncs.at(i).reply;
        ASSERT_FALSE(reply->settled());
        if (error)
            reply->reject(*error);
        else
            reply->resolve({});
    }
    // Time between the newest two waits going out.
    qint64 lastWaitGap() const { return waits.at(waits.size() - 1).at - waits.at(waits.size() - 2).at; }

    // Fails waits as soon as they go out until the loop sleeps its longest backoff.
    void failWaitsUntilLongestBackoff() {
        for (qint64 delay : {1000, 2000, 4000, 8000, 16000, 30000}) {
            const std::size_t before = waits.size();
            failWait(QStringLiteral("HTTP 502 /api/bridge/wait"));
            advance(delay);
            ASSERT_EQ(waits.size(), before + 1);
        }
        failWait(QStringLiteral("HTTP 502 /api/bridge/wait"));
    }
    // True when the next wait goes out exactly `ms` from now.
    bool nextWaitIn(qint64 ms) {
        const std::size_t before = waits.size();
        advance(ms - 1);
        if (waits.size() != before)
            return false;
        advance(1);
        return waits.size() == before + 1;
    }

    VirtualClock clock;
    const qint64 t0 = clock.now();
    std::unique_ptr<SyncLoop> loop;
    std::vector<WaitCall> waits;
    std::vector<SyncCall> syncs;
    std::vector<SyncState> states;
    std::function<void()> onOnline;
    bool holdSyncs = false;            // otherwise a sync ends at once
    std::deque<QString> failNextSyncs; // texts of the next immediate syncs that fail
    bool throwFromOnState = false;
    bool folderAway = false; // immediate syncs find the folder not reachable
    int folderLooks = 0;     // cheap looks for the folder, without a sync
    std::optional<QString> failWaitsAtOnce;

private:
    QCoro::Task<Answer> fakeWait(std::optional<QString> since, std::shared_ptr<AbortSignal> abort) {
        auto reply = std::make_shared<Pending<Answer>>();
        waits.push_back({since, elapsed(), reply});
        if (failWaitsAtOnce)
            reply->reject(*failWaitsAtOnce);
        // A real client reports its own cancellation text; the loop must report why it aborted.
        QObject::connect(abort.get(), &AbortSignal::abortRequested, abort.get(),
                         [reply] { reply->reject(QStringLiteral("network: Operation canceled")); });
        co_return co_await *reply;
    }
    QCoro::Task<bool> lookForFolder() {
        ++folderLooks;
        co_return !folderAway;
    }
    QCoro::Task<void> fakeSync() {
        auto reply = std::make_shared<Pending<std::monostate>>();
        syncs.push_back({elapsed(), reply});
        if (!holdSyncs) {
            if (folderAway) {
                reply->reject(std::make_exception_ptr(FolderUnreachable(QStringLiteral("/media/drive"))));
            } else if (failNextSyncs.empty()) {
                reply->resolve({});
            } else {
                reply->reject(failNextSyncs.front());
                failNextSyncs.pop_front();
            }
        }
        co_await *reply;
    }
};

TEST_F(SyncLoopTest, FirstWaitGoesOutWithoutVersionAndItsAnswerSyncs200msLater) {
    loop->start();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].since, std::nullopt);
    advance(3000);
    answer("v1", false); // even without a change: the first answer always syncs
    advance(199);
    EXPECT_TRUE(syncs.empty());
    advance(1);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].at, 3200);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].since, "v1");
    EXPECT_EQ(waits[1].at, 3000); // a slow answer: the next wait goes out at once
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (SyncState{true, clock.now(), std::nullopt}));
}

TEST_F(SyncLoopTest, BurstOfChangesLeadsToOneSyncAndChangesDuringASyncToExactlyOneMore) {
    loop->start();
    advance(2000);
    answer("v1", true);
    advance(50);
    answer("v2", true);
    advance(50);
    answer("v3", true);
    advance(1000);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].at, 2200);

    holdSyncs = true;
    nv::test::leaveRunning(loop->syncNow(QStringLiteral("manual")));
    ASSERT_EQ(syncs.size(), 2u);
    syncs.erase(syncs.begin());

    for (int i = 4; i < 8; ++i) { // changes while the sync runs
        advance(400);
        answer(QStringLiteral("v%1").arg(i), true);
    }
    advance(1000);
    EXPECT_EQ(syncs.size(), 1u);
    finishSync(0);
    ASSERT_EQ(syncs.size(), 2u);
    finishSync(1);
    advance(10000);
    EXPECT_EQ(syncs.size(), 2u);
}

TEST_F(SyncLoopTest, InstantAnswersWithoutProgressAreSpacedOneSecond) {
    struct Case {
        const char* name;
        qint64 after;
        bool sameVersion;
        bool changed;
        qint64 gap; // until the next wait
    };
    const std::vector<Case> cases{
        {"instant, new version, changed", 400, false, true, 400},
        {"instant, same version", 400, true, true, 1400},
        {"instant, not changed", 400, false, false, 1400},
        {"slow, not changed", 1500, false, false, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waits.clear();
        resetLoop();
        loop->start();
        advance(1500);
        answer("v1", true);
        advance(c.after);
        answer(c.sameVersion ? "v1" : "v2", c.changed);
        advance(2000);
        ASSERT_EQ(waits.size(), 3u);
        EXPECT_EQ(lastWaitGap(), c.gap);
    }
}

TEST_F(SyncLoopTest, FiveInstantAnswersInARowGoUnspacedAndASlowOneResetsTheCount) {
    loop->start();
    advance(1500);
    answer("v0", true);
    int version = 1;
    const auto instant = [&] {
        advance(100);
        answer(QStringLiteral("v%1").arg(version++), true);
    };
    for (int i = 0; i < 5; ++i) {
        instant();
        EXPECT_EQ(waits.back().at, elapsed()) << "instant answer " << i + 1;
    }
    instant(); // the sixth
    EXPECT_NE(waits.back().at, elapsed());
    advance(1000);
    EXPECT_EQ(waits.back().at, elapsed());
    instant(); // the seventh is spaced as well
    advance(1000);
    EXPECT_EQ(waits.back().at, elapsed());

    advance(1200);
    answer(QStringLiteral("v%1").arg(version++), true); // slow
    for (int i = 0; i < 5; ++i) {
        instant();
        EXPECT_EQ(waits.back().at, elapsed()) << "after the slow answer " << i + 1;
    }
}

TEST_F(SyncLoopTest, WatchdogEndsASilentWaitAndFailuresBackOff) {
    loop->start();
    advance(34999);
    EXPECT_TRUE(states.empty());
    advance(1);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (SyncState{false, std::nullopt, QStringLiteral("no response from server")}));

    // Each wait is cut after 35 s; the pause before the next one grows.
    for (qint64 expected : {1000, 2000, 4000, 8000, 16000, 30000, 60000, 60000}) {
        ASSERT_TRUE(nextWaitIn(expected)) << expected;
        advance(SyncLoop::kWatchdogMs);
    }

    advance(60000); // the next wait went out; it answers
    answer("v1", false);
    EXPECT_EQ(states.back().online, true);
    EXPECT_EQ(states.back().lastError, std::nullopt);
}

TEST_F(SyncLoopTest, WaitFailureShowsItsTextUntilAWaitSucceeds) {
    loop->start();
    failWait(QStringLiteral("HTTP 502 /api/bridge/wait?since=v1"));
    EXPECT_EQ(states.back(),
              (SyncState{false, std::nullopt, QStringLiteral("HTTP 502 /api/bridge/wait?since=v1")}));
    advance(1000);
    answer("v1", false);
    EXPECT_EQ(states.back().lastError, std::nullopt);
}

// Something that says "the world moved on" ends a long backoff at once.
TEST_F(SyncLoopTest, NetworkBackOrWakingFromSleepCutsTheBackoff) {
    struct Case {
        const char* name;
        std::function<void(SyncLoopTest&)> trigger;
    };
    const std::vector<Case> cases{
        {"network back", [](SyncLoopTest& t) { t.onOnline(); }},
        {"computer slept", [](SyncLoopTest& t) { t.clock.suspend(25000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        waits.clear();
        syncs.clear();
        resetLoop();
        loop->start();
        failWaitsUntilLongestBackoff();
        advance(10000);
        const std::size_t waitsBefore = waits.size(), syncsBefore = syncs.size();
        c.trigger(*this);
        EXPECT_EQ(waits.size(), waitsBefore + 1);
        EXPECT_EQ(waits.back().at, elapsed());
        EXPECT_EQ(syncs.size(), syncsBefore + 1);
        EXPECT_EQ(syncs.back().at, elapsed());
        // The failure count starts again: the next failure pauses 1 s.
        failWait(QStringLiteral("network: unreachable"));
        EXPECT_TRUE(nextWaitIn(1000));
    }
}

// The wait that a wake starts can fail before the wake is over; its backoff must stand.
TEST_F(SyncLoopTest, WakeCutsOnlyTheSleepThatWasPendingBeforeIt) {
    loop->start();
    failWaitsAtOnce = QStringLiteral("network: unreachable");
    onOnline();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(states.back().lastError, "network: unreachable");
    EXPECT_TRUE(nextWaitIn(1000));
}

TEST_F(SyncLoopTest, WakingFromSleepAbortsTheStaleWaitWithoutCountingAFailure) {
    loop->start();
    advance(1500);
    answer("v1", false);
    advance(1000);
    ASSERT_EQ(waits.size(), 2u);
    const std::size_t syncsBefore = syncs.size();
    const std::size_t statesBefore = states.size();
    clock.suspend(60000); // longer than the watchdog: only the drift tick may speak
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[2].since, "v1");
    EXPECT_EQ(waits[2].at, elapsed());
    EXPECT_EQ(syncs.size(), syncsBefore + 1);
    for (std::size_t i = statesBefore; i < states.size(); ++i)
        EXPECT_TRUE(states[i].online);
    advance(30000);
    EXPECT_EQ(waits.size(), 3u);
}

TEST_F(SyncLoopTest, FailingSyncsRetryWithBackoffAndASuccessResetsIt) {
    loop->start();
    failNextSyncs = {"queue: network: down", "queue: network: down", "queue: network: down",
                     "queue: network: down", "queue: network: down"};
    answer("v1", false);
    advance(200);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(states.back().lastError, "queue: network: down");
    EXPECT_FALSE(states.back().online);
    advance(32000); // 1 + 2 + 4 + 8 + 16 s of retries; the sixth sync succeeds
    ASSERT_EQ(syncs.size(), 6u);
    std::vector<qint64> gaps;
    for (std::size_t i = 1; i < syncs.size(); ++i)
        gaps.push_back(syncs[i].at - syncs[i - 1].at);
    EXPECT_EQ(gaps, (std::vector<qint64>{1000, 2000, 4000, 8000, 16000}));
    EXPECT_TRUE(states.back().online);

    failNextSyncs = {"queue: network: down"};
    nv::test::leaveRunning(loop->syncNow(QStringLiteral("manual")));
    advance(999);
    EXPECT_EQ(syncs.size(), 7u);
    advance(1);
    EXPECT_EQ(syncs.size(), 8u);

    // A sync from elsewhere replaces a pending retry.
    failNextSyncs = {"queue: network: down"};
    nv::test::leaveRunning(loop->syncNow(QStringLiteral("manual")));
    advance(500);
    nv::test::leaveRunning(loop->syncNow(QStringLiteral("manual")));
    advance(5000);
    EXPECT_EQ(syncs.size(), 10u);
}

// The flash drive taken to the machine: the cycle did the cloud's work, so no backoff and no offline
// state; a cheap look for the folder every drift tick, and a pass as soon as it is back.
TEST_F(SyncLoopTest, WhileTheFolderIsAwayEveryDriftTickLooksForIt) {
    loop->start();
    folderAway = true;
    answer("v1", false);
    advance(200);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(loop->state().lastSyncAt, clock.now());
    advance(4800); // the first drift tick, 5 s after the start
    EXPECT_EQ(folderLooks, 1);
    advance(15000);
    EXPECT_EQ(folderLooks, 4);
    EXPECT_EQ(syncs.size(), 1u); // no cloud request while it stays away
    EXPECT_TRUE(loop->state().online);
    EXPECT_FALSE(loop->state().lastError);

    folderAway = false;
    advance(5000);
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(loop->state().lastSyncAt, clock.now());
    advance(60000); // back to the safety sync and the long poll
    EXPECT_EQ(syncs.size(), 2u);
    EXPECT_EQ(folderLooks, 5);
}

TEST_F(SyncLoopTest, SyncErrorOutranksWaitError) {
    loop->start();
    failNextSyncs = {"queue: HTTP 503 /api/bridge/queue"};
    nv::test::leaveRunning(loop->syncNow(QStringLiteral("manual")));
    failWait(QStringLiteral("network: unreachable"));
    EXPECT_EQ(states.back(),
              (SyncState{false, std::nullopt, QStringLiteral("queue: HTTP 503 /api/bridge/queue")}));
    advance(1000); // the retry succeeds; the wait error stands
    EXPECT_EQ(states.back(), (SyncState{false, clock.now(), QStringLiteral("network: unreachable")}));
}

TEST_F(SyncLoopTest, StopDropsTheRunningSyncAndStartGoesOnWithTheSameDrain) {
    holdSyncs = true;
    loop->start();
    answer("v1", false);
    advance(200);
    ASSERT_EQ(syncs.size(), 1u);
    const std::size_t statesBefore = states.size();

    loop->stop();
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_TRUE(waits[0].reply->settled());
    loop->start();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].since, std::nullopt);
    answer("v9", false);
    advance(200); // a sync is wanted while the old one still runs
    EXPECT_EQ(syncs.size(), 1u);

    finishSync(0, QStringLiteral("queue: late failure")); // stale: not recorded, no retry
    EXPECT_EQ(states.size(), statesBefore);
    ASSERT_EQ(syncs.size(), 2u); // the drain goes on for the new start
    finishSync(1);
    EXPECT_EQ(states.back(), (SyncState{true, clock.now(), std::nullopt}));
}

TEST_F(SyncLoopTest, StopWhileASyncRunsRecordsNothingAndSchedulesNothing) {
    holdSyncs = true;
    loop->start();
    answer("v1", false);
    advance(200);
    const std::size_t statesBefore = states.size();
    loop->stop();
    finishSync(0, QStringLiteral("queue: network: down"));
    EXPECT_EQ(states.size(), statesBefore);
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_FALSE(loop->state().lastError);
    advance(600000);
    EXPECT_EQ(syncs.size(), 1u);
    EXPECT_EQ(waits.size(), 1u);
}

TEST_F(SyncLoopTest, SameStateIsHandedOnOnce) {
    loop->start();
    for (int i = 0; i < 3; ++i) {
        advance(1500);
        answer(QStringLiteral("v%1").arg(i), false);
    }
    EXPECT_EQ(states.size(), 2u); // online at the first answer; then the sync's time
    failWait(QStringLiteral("network: down"));
    advance(1000);
    failWait(QStringLiteral("network: down"));
    EXPECT_EQ(states.size(), 3u);
}

TEST_F(SyncLoopTest, FailingStateListenerIsLoggedAndTheLoopGoesOn) {
    static QStringList logged;
    logged.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    throwFromOnState = true;
    loop->start();
    answer("v1", false);
    advance(200);
    qInstallMessageHandler(previous);
    EXPECT_EQ(syncs.size(), 1u);
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged[0], "SyncLoop: onState failed: screen gone");
}

TEST_F(SyncLoopTest, SyncNowWaitsForTheSyncAndDoesNothingWhileStopped) {
    nv::test::runTask(loop->syncNow(QStringLiteral("manual")));
    EXPECT_TRUE(syncs.empty());

    holdSyncs = true;
    loop->start();
    bool done = false;
    auto caller = [&]() -> QCoro::Task<void> {
        co_await loop->syncNow(QStringLiteral("manual"));
        done = true;
    };
    auto task = caller();
    ASSERT_EQ(syncs.size(), 1u);
    nv::test::leaveRunning(
        loop->syncNow(QStringLiteral("confirm"))); // wanted during the sync: one more before `done`
    EXPECT_FALSE(done);
    finishSync(0);
    EXPECT_FALSE(done);
    ASSERT_EQ(syncs.size(), 2u);
    finishSync(1);
    EXPECT_TRUE(done);
}

// The loop lives as long as the app, but work in flight must not touch it once it is gone.
TEST_F(SyncLoopTest, LateResultsAfterTheLoopIsGoneAreDropped) {
    holdSyncs = true;
    loop->start();
    answer("v1", false);
    advance(200);
    ASSERT_EQ(syncs.size(), 1u);
    advance(1000);
    failWait(QStringLiteral("network: down")); // now asleep in a backoff
    loop.reset();
    EXPECT_EQ(clock.pending(), 0u);
    finishSync(0, QStringLiteral("queue: late"));
    advance(600000);
    EXPECT_EQ(syncs.size(), 1u);
}

} // namespace
