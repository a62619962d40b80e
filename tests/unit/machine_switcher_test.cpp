/*
 * Tests of MachineSwitcher, which moves the link from one machine to another and restores a
 * binding the cloud has changed. The fixture plays the app: each step the switcher calls is a
 * small coroutine that notes its name in calls, may wait on a virtual clock, and may fail as the
 * test has set. Most tests compare that list with the expected order, because the order of
 * pausing, binding and saving is the behaviour in question. Saves change stored, while the
 * switcher reads current, a snapshot that catches up only on a reload. Time passes only through
 * the virtual clock, so waits and the restore budget can be checked to the millisecond.
 */
#include "engine/errors.h"
#include "engine/machine_switcher.h"

#include "coro.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QJsonValue>
#include <QMap>

using namespace nv::engine;
using nv::test::VirtualClock;

// Lets GoogleTest print a QString as text. It finds the function through the namespace of the
// type, which is why this stands outside the unnamed one.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The error text a task fails with, or nothing when it completes.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task) {
    // The exception is kept and turned into text afterwards, so a test can compare a failure like
    // any other value. The task was passed by value and lives in this coroutine for as long as it
    // waits.
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? std::optional<QString>(errorText(failure)) : std::nullopt;
}

// The app around the switcher: a store, a snapshot that every pause or route reloads, and a cloud
// whose binds fail where told.
class MachineSwitcherTest : public ::testing::Test {
public:
    MachineSwitcherTest() {
        stored.machineId = "m1";
        stored.machineName = "Brother PR1055X";
        stored.machineFormat = "PES";
        reload();
        makeSwitcher();
    }

    // The steps capture the fixture, not its values, so what a test sets later still takes effect.
    // Calling this again replaces the switcher.
    void makeSwitcher() {
        MachineSwitcher::Deps deps;
        deps.cfg = [this] { return current; };
        deps.pauseSync = [this] { return pause(); };
        deps.bind = [this](ConfigPtr config, QString id) { return bind(config, id); };
        deps.saveConfig = [this](ConfigUpdates updates) { return save(updates); };
        deps.resume = [this] { return step("resume"); };
        deps.done = [this] { return step("done"); };
        switcher = std::make_unique<MachineSwitcher>(std::move(deps), clock);
    }

    // Makes a new object each time. Snapshots handed out earlier keep their contents, and bind()
    // can tell an old one by its address.
    void reload() { current = std::make_shared<LinkConfig>(stored); }
    std::optional<QString> switchTo(const Machine& machine) {
        return nv::test::runTask(failureOf(switcher->switchTo(machine)));
    }

    // Declared before the switcher, so it is destroyed after it.
    VirtualClock clock;
    // What has been saved; current may lag behind it until the next reload().
    LinkConfig stored;
    ConfigPtr current;
    std::unique_ptr<MachineSwitcher> switcher;
    QStringList calls;
    QMap<QString, std::exception_ptr> bindFails; // by machine id
    QString failingStep;                         // "pause", "save" or "save m1"
    std::exception_ptr stepError =
        std::make_exception_ptr(Error(QStringLiteral("HTTP 500 /api/bridge/bind")));
    qint64 pauseMs = 0;
    QString slowStep; // "bind" or "save": answers after a second
    bool busyDuringPause = false;

private:
    QCoro::Task<void> pause() {
        calls << "pause";
        // Noted from inside the first step, where the switch must already count as running.
        busyDuringPause = switcher->busy();
        if (pauseMs)
            co_await nv::async::delay(clock, pauseMs);
        // A failing pause leaves the old snapshot in place, as reload() comes after it.
        if (failingStep == "pause")
            std::rethrow_exception(stepError);
        reload();
    }
    QCoro::Task<void> bind(ConfigPtr config, QString id) {
        calls << "bind " + id;
        // Compares addresses. pause() has just reloaded, so a switcher that fetched its settings
        // before the pause would bind with an outdated snapshot and fail here.
        EXPECT_EQ(config, current) << "binds with the snapshot current at the time";
        if (slowStep == "bind")
            co_await nv::async::delay(clock, 1000);
        if (bindFails.contains(id))
            std::rethrow_exception(bindFails.value(id));
        co_return;
    }
    QCoro::Task<void> save(ConfigUpdates updates) {
        QStringList pairs;
        for (const ConfigUpdate& u : updates)
            pairs << u.key + "=" + (u.value ? u.value->toString() : QStringLiteral("<unset>"));
        calls << "save " + pairs.join(' ');
        if (slowStep == "save")
            co_await nv::async::delay(clock, 1000);
        // The space after m1 ties the match to the machine id at the front of the list, so only
        // the save that rolls back fails.
        if (failingStep == "save" || (failingStep == "save m1" && pairs.join(' ').contains("=m1 ")))
            std::rethrow_exception(stepError);
        // Applied after the wait and the failure check: a failed save changes nothing, and one
        // that is already waiting completes even if the switcher is gone.
        for (const ConfigUpdate& u : updates) {
            // Stays empty for an update without a value, which clears the stored field.
            std::optional<QString> value;
            if (u.value)
                value = u.value->toString();
            if (u.key == "machineId")
                stored.machineId = value;
            else if (u.key == "machineName")
                stored.machineName = value;
            else if (u.key == "machineFormat")
                stored.machineFormat = value;
        }
        co_return;
    }
    QCoro::Task<void> step(QString name) {
        calls << name;
        reload();
        co_return;
    }
};

const Machine kTajima{"m2", "Tajima TMEZ", "DST"};

TEST_F(MachineSwitcherTest, SwitchPausesBindsStoresAndOpensSettings) {
    EXPECT_EQ(switchTo(kTajima), std::nullopt);
    // The bind comes before the save, so a machine the cloud refuses is not stored. A successful
    // switch ends with "done" in place of "resume".
    EXPECT_EQ(calls, QStringList({"pause", "bind m2",
                                  "save machineId=m2 machineName=Tajima TMEZ machineFormat=DST", "done"}));
    EXPECT_EQ(stored.machineId, "m2");
    EXPECT_TRUE(busyDuringPause);
    EXPECT_FALSE(switcher->busy());
}

TEST_F(MachineSwitcherTest, FailedSwitchIsRolledBackAndTheLoopsResumed) {
    const QString rollBack = "save machineId=m1 machineName=Brother PR1055X machineFormat=PES";
    struct Case {
        const char* step;
        QStringList calls;
    };
    // Even a failed pause rolls back, although nothing has been bound or saved by then. In the
    // "save" case the save of the rollback fails as well, and the bind to m1 and the resume still
    // follow.
    const std::vector<Case> cases{
        {"pause", {"pause", rollBack, "bind m1", "resume"}},
        {"bind", {"pause", "bind m2", rollBack, "bind m1", "resume"}},
        {"save",
         {"pause", "bind m2", "save machineId=m2 machineName=Tajima TMEZ machineFormat=DST", rollBack,
          "bind m1", "resume"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The cases share one fixture, so the traces of the one before are cleared.
        calls.clear();
        bindFails.clear();
        failingStep.clear();
        // Set by machine id, not by step, so that the bind back to m1 can succeed.
        if (QString(c.step) == "bind")
            bindFails.insert("m2", stepError);
        else
            failingStep = c.step;
        EXPECT_EQ(switchTo(kTajima), "HTTP 500 /api/bridge/bind");
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(switcher->busy());
    }
}

TEST_F(MachineSwitcherTest, FailingRollBackIsIgnoredAndTheSwitchErrorPassedOn) {
    // The two texts differ so that the result shows which error was passed on: the one from the
    // switch, not the one from the rollback.
    bindFails.insert("m2", std::make_exception_ptr(Error(QStringLiteral("network: timeout"))));
    bindFails.insert("m1", std::make_exception_ptr(Error(QStringLiteral("network: timeout again"))));
    failingStep = "save m1";
    EXPECT_EQ(switchTo(kTajima), "network: timeout");
    EXPECT_EQ(calls.last(), "resume");
}

TEST_F(MachineSwitcherTest, WithoutAPreviousMachineNothingIsRolledBack) {
    // No machine is stored, so there is nothing to go back to. The reload is needed because the
    // switcher reads the snapshot.
    stored = LinkConfig{};
    reload();
    bindFails.insert("m2", stepError);
    EXPECT_EQ(switchTo(kTajima), "HTTP 500 /api/bridge/bind");
    EXPECT_EQ(calls, QStringList({"pause", "bind m2", "resume"}));
}

TEST_F(MachineSwitcherTest, UnauthorizedSwitchIsNeitherRolledBackNorResumed) {
    bindFails.insert("m2", std::make_exception_ptr(UnauthorizedError()));
    EXPECT_EQ(switchTo(kTajima), "unauthorized");
    // The calls stop at the refused bind, and this error is the caller's to handle. The switcher
    // is free again all the same.
    EXPECT_EQ(calls, QStringList({"pause", "bind m2"}));
    EXPECT_FALSE(switcher->busy());
}

TEST_F(MachineSwitcherTest, SecondSwitchWhileOneRunsFailsAndChangesNothing) {
    pauseMs = 1000;
    // A QCoro task starts at once and runs to its first wait, here inside pause(), so the switcher
    // is busy before anything awaits the task.
    auto first = failureOf(switcher->switchTo(kTajima));
    ASSERT_TRUE(switcher->busy());
    EXPECT_EQ(switchTo(Machine{"m3", "Janome", "JEF"}), "machine switch already running");
    // Still the one pause of the first switch: the second was refused before its first step.
    EXPECT_EQ(calls, QStringList{"pause"});
    clock.advance(1000);
    EXPECT_EQ(nv::test::runTask(std::move(first)), std::nullopt);
    EXPECT_EQ(stored.machineId, "m2");
    EXPECT_FALSE(switcher->busy());
}

TEST_F(MachineSwitcherTest, CheckLetsTheStoredBindingStandOrLetsGo) {
    struct Case {
        const char* name;
        std::optional<QString> storedId;
        BoundMachineId reported;
        BindingVerdict verdict;
    };
    // absent() means the cloud said nothing, null() that it reports no machine, and the two lead
    // to different verdicts. Without a stored machine there is nothing to restore, whatever is
    // reported.
    const std::vector<Case> cases{
        {"no word", "m1", BoundMachineId::absent(), BindingVerdict::Ours},
        {"same machine", "m1", BoundMachineId::of("m1"), BindingVerdict::Ours},
        {"bound to none", "m1", BoundMachineId::null(), BindingVerdict::Detached},
        {"nothing stored", std::nullopt, BoundMachineId::of("m2"), BindingVerdict::Detached},
        {"another machine", "m1", BoundMachineId::of("m2"), BindingVerdict::Restored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        auto config = std::make_shared<LinkConfig>();
        config->machineId = c.storedId;
        // bind() expects the current snapshot, so the config given to check() has to be that one.
        current = config;
        EXPECT_EQ(nv::test::runTask(switcher->check(config, c.reported)), c.verdict);
        EXPECT_EQ(calls.contains("bind m1"), c.verdict == BindingVerdict::Restored);
    }
}

TEST_F(MachineSwitcherTest, RestoreBudgetIsThreeWithinTenMinutes) {
    const auto check = [&] { return nv::test::runTask(switcher->check(current, BoundMachineId::of("m2"))); };
    // The restores fall at 0, 60,000 and 120,000 ms, and the loop leaves the clock at 180,000.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(check(), BindingVerdict::Restored);
        clock.advance(60000);
    }
    calls.clear();
    EXPECT_EQ(check(), BindingVerdict::Detached);
    EXPECT_TRUE(calls.isEmpty()) << "no rebinding once the budget is spent";
    // Ten minutes after the first restore, one restore is available again.
    clock.advance(MachineSwitcher::kRestoreWindowMs - 3 * 60000 - 1);
    // One millisecond before the window of the first restore ends, all three still count.
    EXPECT_EQ(check(), BindingVerdict::Detached);
    clock.advance(1);
    // The first restore has dropped out, leaving two. This one makes three again, so the next
    // check is refused: the window slides and does not reset the whole budget.
    EXPECT_EQ(check(), BindingVerdict::Restored);
    EXPECT_EQ(check(), BindingVerdict::Detached);
}

} // namespace

// The switcher goes away (the app quits or unpairs) while a step of a switch waits: the step ends as it
// would, and nothing of the switch, nor of its rollback, runs after it.
TEST_F(MachineSwitcherTest, ASwitchWhoseSwitcherWentAwayStopsAtTheStepItWaitedOn) {
    for (const char* slow : {"pause", "bind", "save"}) {
        SCOPED_TRACE(slow);
        // The previous round destroyed its switcher, and a save may have changed the stored
        // machine, so each round starts afresh.
        stored.machineId = "m1";
        reload();
        makeSwitcher();
        // pause() waits by pauseMs, the other two steps by slowStep.
        pauseMs = QString(slow) == "pause" ? 1000 : 0;
        slowStep = slow;
        QCoro::Task<std::optional<QString>> switching = failureOf(switcher->switchTo(kTajima));
        // The switch has run up to the slow step, so the list already ends with the step it is
        // waiting on.
        const QStringList before = calls;
        switcher.reset();
        clock.advance(1000);
        EXPECT_TRUE(nv::test::runTask(std::move(switching), 5000).has_value()) << "ends, not as a success";
        // No step was added after the waiting one: no rollback, no resume and no "done".
        EXPECT_EQ(calls, before);
        EXPECT_EQ(stored.machineId, QString(slow) == "save" ? "m2" : "m1") << "a save under way completes";
    }
}
