/*
 * Runs sync cycles against a fake host and checks which host calls they make, in what order, and
 * what the last-sync record holds. The fixture is itself the host: its actions append to one list
 * of calls, while tests queue the outcomes of passes and binds beforehand. The machine switcher is
 * real apart from its bind, so its count of restored bindings carries over between the cycles of
 * one test. Time moves only when the virtual clock is advanced. A user action shows itself to a
 * running cycle as a new snapshot object in current.
 */
#include "engine/errors.h"
#include "engine/sync_cycle.h"

#include "coro.h"
#include "virtual_clock.h"

#include <deque>
#include <gtest/gtest.h>
#include <QJsonValue>
#include <variant>

using namespace nv::engine;
using nv::test::VirtualClock;

// Has to stay in the global namespace, where QString lives: googletest finds PrintTo by
// argument-dependent lookup, which would not see it inside the unnamed namespace.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<void> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? std::optional<QString>(errorText(failure)) : std::nullopt;
}

SyncResult mirrored(BoundMachineId bound = BoundMachineId::of("m1")) {
    SyncResult r;
    r.files.emplace();
    r.files->push_back({"i1", "rose.pes", true, false});
    r.boundMachineId = std::move(bound);
    return r;
}

// The session as the cycle sees it, with a real machine switcher whose binds fail where told.
class SyncCycleTest : public ::testing::Test, public SyncCycle::Host {
public:
    // current is a copy of stored, so a test that edits stored changes nothing for the cycle until
    // the snapshot is made anew. The switcher reads current through a callback and so follows each
    // replacement.
    SyncCycleTest() {
        stored.deviceToken = "token";
        stored.machineId = "m1";
        stored.machineName = "Brother PR1055X";
        stored.machineFormat = "PES";
        stored.targetDir = "/media/usb";
        current = std::make_shared<LinkConfig>(stored);
        MachineSwitcher::Deps deps;
        deps.cfg = [this] { return current; };
        deps.bind = [this](ConfigPtr, QString id) { return bind(id); };
        switcher = std::make_unique<MachineSwitcher>(std::move(deps), clock);
        cycle = std::make_unique<SyncCycle>(*this, *switcher, clock);
    }

    // Runs one cycle; passes and binds that take time are carried through by the virtual clock.
    std::optional<QString> runCycle() {
        calls.clear();
        // The order matters: a QCoro task starts at once and runs up to the delay in mirror(), and
        // only then can advancing the clock release it. Advanced first, the clock would leave that
        // delay pending. With passMs at 0 the time stands still, which lets tests compare
        // lastSync->at with clock.now().
        auto task = failureOf(cycle->syncAll());
        clock.advance(passMs);
        return nv::test::runTask(std::move(task));
    }

    // Host
    ConfigPtr config() const override { return current; }
    QCoro::Task<SyncResult> mirror(ConfigPtr config) override {
        calls << "mirror";
        EXPECT_EQ(config, current);
        // The outcome is taken at the start but delivered last, after the delay and the duringPass
        // hook. A pass that throws therefore also does so after the hook has replaced the
        // snapshot.
        auto next =
            passes.empty() ? std::variant<SyncResult, std::exception_ptr>(mirrored()) : passes.front();
        if (!passes.empty())
            passes.pop_front();
        if (passMs)
            co_await nv::async::delay(clock, passMs);
        if (duringPass)
            duringPass();
        if (auto* error = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*error);
        co_return std::get<SyncResult>(std::move(next));
    }
    QCoro::Task<void> unauthorized() override {
        calls << "unauthorized";
        co_return;
    }
    void machineDetached() override {
        calls << "machineDetached";
        // saveConfig() does not touch stored, so after a machine is let go the snapshot names m1
        // again, and the next case of a loop starts from a bound machine.
        current = std::make_shared<LinkConfig>(stored); // the route that follows reloads the snapshot
    }
    // What every user action that changes the pairing, machine or folder ends with.
    void route() {
        calls << "route";
        current = std::make_shared<LinkConfig>(stored); // every route reloads the snapshot
    }
    // Records the updates in the order given and before any failure, so a failed save is seen in
    // calls as well. A key to be deleted has no value and is written as <unset>.
    QCoro::Task<void> saveConfig(ConfigUpdates updates) override {
        QStringList pairs;
        for (const ConfigUpdate& u : updates)
            pairs << u.key + "=" + (u.value ? u.value->toString() : QStringLiteral("<unset>"));
        calls << "save " + pairs.join(' ');
        if (saveFails)
            throw Error(QStringLiteral("store: disk full"));
        co_return;
    }
    void setLastSync(LastSync record) override {
        calls << "lastSync";
        lastSync = std::move(record);
    }
    void machineRenamed() override { calls << "machineRenamed"; }
    std::optional<LabelMode> labelMode() const override { return mode; }
    void setLabelMode(LabelMode m) override {
        calls << "setLabelMode";
        mode = m;
    }
    void setPrintsLabels(bool prints) override {
        calls << (prints ? "printsLabels true" : "printsLabels false");
    }
    void requestLabelRun() override { calls << "labelRun"; }
    void syncNow(QString reason) override { calls << "syncNow " + reason; }
    void syncReported() override { calls << "syncReported"; }

    // Declared ahead of switcher and cycle, which are built on it, so it is destroyed after them.
    VirtualClock clock;
    LinkConfig stored;
    ConfigPtr current;
    std::unique_ptr<MachineSwitcher> switcher;
    std::unique_ptr<SyncCycle> cycle;
    QStringList calls;
    std::deque<std::variant<SyncResult, std::exception_ptr>> passes; // then good passes
    qint64 passMs = 0;
    std::function<void()> duringPass;
    // A null entry uses up one bind and lets it succeed.
    std::deque<std::exception_ptr> bindFails; // then binds succeed
    bool saveFails = false;
    // runCycle() does not clear this, so a check that it is empty covers the earlier cycles of the
    // test too.
    std::optional<LastSync> lastSync;
    std::optional<LabelMode> mode;

private:
    QCoro::Task<void> bind(QString id) {
        calls << "bind " + id;
        if (!bindFails.empty()) {
            auto error = bindFails.front();
            bindFails.pop_front();
            if (error)
                std::rethrow_exception(error);
        }
        co_return;
    }
};

// Letting a machine go is one save of these four keys in this order. The device token is not among
// them: the pairing stays.
const QString kForget = "save machineId=<unset> machineName=<unset> machineFormat=<unset> targetDir=<unset>";

TEST_F(SyncCycleTest, GoodPassIsHandedOnToTheApp) {
    SyncResult r = mirrored();
    r.printsLabels = true;
    r.labelMode = LabelMode::Auto;
    passes = {r};
    EXPECT_EQ(runCycle(), std::nullopt);
    // The record comes first, and both label settings are handed over before the label run is
    // requested, so the run is asked for with the new mode in place.
    EXPECT_EQ(calls, QStringList({"mirror", "lastSync", "printsLabels true", "setLabelMode", "labelRun",
                                  "syncReported"}));
    ASSERT_TRUE(lastSync && lastSync->result);
    EXPECT_EQ(lastSync->at, clock.now());
    EXPECT_FALSE(lastSync->offline);
    EXPECT_EQ(lastSync->result->files->size(), 1u);
    EXPECT_EQ(mode, LabelMode::Auto);
}

TEST_F(SyncCycleTest, AnotherBindingIsRestoredThreeTimesThenLetGo) {
    for (int i = 0; i < 3; ++i) {
        passes = {mirrored(BoundMachineId::of("m2"))};
        EXPECT_EQ(runCycle(), std::nullopt);
        EXPECT_EQ(calls, QStringList({"mirror", "bind m1", "syncNow restored"}));
        EXPECT_FALSE(lastSync) << "a restoring cycle writes no record";
        // Restores happen at minutes 0, 3 and 6. All three still count at minute 9, when the
        // fourth cycle forgets the machine without trying another bind.
        clock.advance(3 * 60000);
    }
    passes = {mirrored(BoundMachineId::of("m2"))};
    EXPECT_EQ(runCycle(), std::nullopt);
    EXPECT_EQ(calls, QStringList({"mirror", kForget, "machineDetached"}));
    EXPECT_FALSE(lastSync);
}

TEST_F(SyncCycleTest, BindingToNoneOrAVanishedMachineLetsGoAtOnce) {
    struct Case {
        const char* name;
        BoundMachineId bound;
        std::exception_ptr bindError;
        QStringList calls;
    };
    // Bound to none is taken as final, so no bind is tried. Bound to m2 leads to a bind of m1
    // first, and the 404 to that bind lets the machine go at the first attempt instead of after
    // three restores.
    const std::vector<Case> cases{
        {"bound to none", BoundMachineId::null(), nullptr, {"mirror", kForget, "machineDetached"}},
        {"machine deleted in the cloud",
         BoundMachineId::of("m2"),
         std::make_exception_ptr(HttpStatusError(404, QStringLiteral("/api/bridge/bind"))),
         {"mirror", "bind m1", kForget, "machineDetached"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        passes = {mirrored(c.bound)};
        // Assigning replaces the whole queue, which drops the null entry that the first case
        // leaves unused.
        bindFails = {c.bindError};
        EXPECT_EQ(runCycle(), std::nullopt);
        EXPECT_EQ(calls, c.calls);
    }
}

// The budget allows three restores. One failed bind followed by three good ones makes four
// attempts; had the failure counted, the last round would forget the machine instead of ending in
// "syncNow restored".
TEST_F(SyncCycleTest, FailedRebindFailsTheCycleWithoutSpendingTheBudget) {
    bindFails = {std::make_exception_ptr(Error(QStringLiteral("network: timeout")))};
    passes = {mirrored(BoundMachineId::of("m2"))};
    EXPECT_EQ(runCycle(), "network: timeout");
    EXPECT_FALSE(lastSync);
    for (int i = 0; i < 3; ++i) {
        passes = {mirrored(BoundMachineId::of("m2"))};
        EXPECT_EQ(runCycle(), std::nullopt);
        EXPECT_EQ(calls.last(), "syncNow restored");
    }
}

TEST_F(SyncCycleTest, UnauthorizedEndsThePairingWithoutFailingTheCycle) {
    passes = {std::make_exception_ptr(UnauthorizedError())};
    EXPECT_EQ(runCycle(), std::nullopt);
    EXPECT_EQ(calls, QStringList({"mirror", "unauthorized"}));

    // The same refusal, now from the bind in the middle of a restore, has to take the same path,
    // with no "syncNow restored" after it.
    bindFails = {std::make_exception_ptr(UnauthorizedError())};
    passes = {mirrored(BoundMachineId::of("m2"))};
    EXPECT_EQ(runCycle(), std::nullopt);
    EXPECT_EQ(calls, QStringList({"mirror", "bind m1", "unauthorized"}));
    EXPECT_FALSE(lastSync);
}

TEST_F(SyncCycleTest, PassThatFailsAsAWholeIsRecordedOfflineWithoutResult) {
    passes = {std::make_exception_ptr(Error(QStringLiteral("store: disk full")))};
    EXPECT_EQ(runCycle(), "store: disk full");
    // A pass that throws still leaves a record and is reported, but no label run is requested,
    // unlike a pass that returns with a queue error.
    EXPECT_EQ(calls, QStringList({"mirror", "lastSync", "syncReported"}));
    ASSERT_TRUE(lastSync);
    EXPECT_TRUE(lastSync->offline);
    EXPECT_FALSE(lastSync->result);
    EXPECT_EQ(lastSync->at, clock.now());
}

// The flash drive is at the machine: the cloud's side of the cycle goes on (binding, label printing,
// a label run, the orders listed under the folder's error line), and the cycle then tells the loop
// that the folder is away. The status screen stays online.
TEST_F(SyncCycleTest, FolderNotReachableStopsOnlyTheFolderWork) {
    const QString away = "folder not reachable: /media/usb";
    SyncResult r = mirrored();
    r.folderError = away;
    r.errors = QStringList{away};
    r.printsLabels = true;
    r.labelMode = LabelMode::Auto;
    passes = {r};
    // runCycle() would hand back only the text; the exception itself is needed here, because
    // isFolderUnreachable() looks at it and not at the message.
    std::exception_ptr failure;
    calls.clear();
    auto task = cycle->syncAll();
    try {
        nv::test::runTask(std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(errorText(failure), away);
    EXPECT_TRUE(isFolderUnreachable(failure));
    EXPECT_EQ(calls, QStringList({"mirror", "lastSync", "printsLabels true", "setLabelMode", "labelRun",
                                  "syncReported"}));
    ASSERT_TRUE(lastSync && lastSync->result);
    EXPECT_FALSE(lastSync->offline);
    EXPECT_EQ(lastSync->result->errors, QStringList{away});
    ASSERT_TRUE(lastSync->result->files);
    EXPECT_EQ(lastSync->result->files->size(), 1u);

    // A binding changed in the cloud meanwhile is acted on.
    r.boundMachineId = BoundMachineId::null();
    passes = {r};
    // The result still carries folderError, yet the cycle does not fail: letting the machine go
    // ends it before the record, the label run and the folder's error.
    EXPECT_EQ(runCycle(), std::nullopt);
    EXPECT_EQ(calls, QStringList({"mirror",
                                  "save machineId=<unset> machineName=<unset> machineFormat=<unset> "
                                  "targetDir=<unset>",
                                  "machineDetached"}));
}

TEST_F(SyncCycleTest, QueueErrorStillStartsALabelRunAndFailsTheCycle) {
    // This result has no files and no binding set. A binding left as constructed is not taken for
    // bound to none: neither a bind nor a forgetting save follows.
    SyncResult r;
    r.queueError = "queue: network: host unreachable";
    r.errors = QStringList{*r.queueError};
    passes = {r};
    EXPECT_EQ(runCycle(), "queue: network: host unreachable");
    EXPECT_EQ(calls, QStringList({"mirror", "lastSync", "labelRun", "syncReported"}));
    ASSERT_TRUE(lastSync && lastSync->result);
    EXPECT_TRUE(lastSync->offline);

    // Item errors alone are not offline and do not fail the cycle, also a design file named "queue".
    for (const QString itemError : {"rose.pes: HTTP 404 file", "queue: HTTP 404 file"}) {
        // Whether the cycle is offline hangs on queueError and not on how an error text begins, so
        // the second text, which also starts with "queue:", must stay an item error.
        r.queueError.reset();
        r.errors = QStringList{itemError};
        r.boundMachineId = BoundMachineId::of("m1");
        passes = {r};
        EXPECT_EQ(runCycle(), std::nullopt) << itemError.toStdString();
        EXPECT_FALSE(lastSync->offline) << itemError.toStdString();
    }
}

TEST_F(SyncCycleTest, RenamedMachineIsStoredAndReported) {
    struct Case {
        const char* name;
        Machine reported;
        bool saveFails;
        QStringList calls;
    };
    const QString save = "save machineName=Brother Luminaire machineFormat=PES";
    // Only a machine whose id matches the stored m1 can rename it, so m9 is passed over. Name and
    // format are saved together even if one is unchanged. A failing store neither stops the rename
    // from being reported nor fails the cycle.
    const std::vector<Case> cases{
        {"renamed",
         {"m1", "Brother Luminaire", "PES"},
         false,
         {"mirror", save, "machineRenamed", "lastSync", "labelRun", "syncReported"}},
        {"store fails",
         {"m1", "Brother Luminaire", "PES"},
         true,
         {"mirror", save, "machineRenamed", "lastSync", "labelRun", "syncReported"}},
        {"another machine's name",
         {"m9", "Other", "DST"},
         false,
         {"mirror", "lastSync", "labelRun", "syncReported"}},
        {"unchanged",
         {"m1", "Brother PR1055X", "PES"},
         false,
         {"mirror", "lastSync", "labelRun", "syncReported"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cycle edits the name in the snapshot itself, without replacing the object, so each
        // case needs a new copy with the old name.
        current = std::make_shared<LinkConfig>(stored);
        saveFails = c.saveFails;
        SyncResult r = mirrored();
        r.boundMachine = c.reported;
        passes = {r};
        EXPECT_EQ(runCycle(), std::nullopt);
        EXPECT_EQ(calls, c.calls);
        if (c.reported.id == "m1") {
            EXPECT_EQ(current->machineName, c.reported.name);
            EXPECT_EQ(current->machineFormat, c.reported.format);
        }
    }
}

TEST_F(SyncCycleTest, LabelsSwitchedOffHereOverrideTheCloud) {
    struct Case {
        std::optional<bool> cloud;
        std::optional<bool> printLabelsHere;
        const char* expected; // nullptr: the monitor is not told
    };
    // A local false turns the cloud's true into false. When the cloud says nothing, the monitor is
    // not told at all, which differs from being told false.
    const std::vector<Case> cases{
        {true, std::nullopt, "printsLabels true"}, {true, true, "printsLabels true"},
        {true, false, "printsLabels false"},       {false, std::nullopt, "printsLabels false"},
        {std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        stored.printLabelsHere = c.printLabelsHere;
        current = std::make_shared<LinkConfig>(stored);
        SyncResult r = mirrored();
        r.printsLabels = c.cloud;
        passes = {r};
        EXPECT_EQ(runCycle(), std::nullopt);
        EXPECT_EQ(calls.filter("printsLabels"), c.expected ? QStringList{c.expected} : QStringList{});
    }
}

TEST_F(SyncCycleTest, LabelModeIsReportedOnlyWhenItChanges) {
    mode = LabelMode::Manual;
    SyncResult r = mirrored();
    r.labelMode = LabelMode::Manual;
    passes = {r};
    runCycle();
    EXPECT_TRUE(calls.filter("LabelMode").isEmpty());
    // Manual matched the mode already set and caused no call; Off differs from it, so exactly one
    // call has to follow.
    r.labelMode = LabelMode::Off;
    passes = {r};
    runCycle();
    EXPECT_EQ(calls.filter("LabelMode"), QStringList({"setLabelMode"}));
    EXPECT_EQ(mode, LabelMode::Off);
}

// The user unpairs (or switches machine, or changes folder) while the pass runs: every such action
// routes, which replaces the snapshot; the cycle then ends without a trace.
TEST_F(SyncCycleTest, ReplacedSnapshotEndsTheCycleWithoutEffects) {
    passMs = 1000;
    duringPass = [this] {
        stored = LinkConfig{};
        route();
    };
    // Undisturbed, these passes would in turn write a record, forget the machine, end the pairing
    // and fail the cycle. From the second round on, the old and new snapshots are both empty
    // configurations, so the cycle can tell them apart only as objects, not by their contents.
    for (auto pass :
         {std::variant<SyncResult, std::exception_ptr>(mirrored()),
          std::variant<SyncResult, std::exception_ptr>(mirrored(BoundMachineId::null())),
          std::variant<SyncResult, std::exception_ptr>(std::make_exception_ptr(UnauthorizedError())),
          std::variant<SyncResult, std::exception_ptr>(
              std::make_exception_ptr(Error(QStringLiteral("store: disk full"))))}) {
        passes = {pass};
        EXPECT_EQ(runCycle(), std::nullopt);
        EXPECT_EQ(calls, QStringList({"mirror", "route"}));
        EXPECT_FALSE(lastSync);
    }
}

} // namespace

TEST_F(SyncCycleTest, ACycleWhoseOwnerWentAwayEndsWithoutEffects) {
    passMs = 1000;
    calls.clear();
    auto task = failureOf(cycle->syncAll());
    // The cycle is destroyed while its coroutine is parked in the pass's delay, so runCycle(),
    // which starts and advances in one go, cannot be used. The host and the switcher live on; once
    // resumed, the coroutine must end without using the destroyed cycle or calling the host again.
    cycle.reset();
    clock.advance(passMs);
    EXPECT_EQ(nv::test::runTask(std::move(task)), std::nullopt);
    EXPECT_EQ(calls, QStringList{"mirror"});
}
