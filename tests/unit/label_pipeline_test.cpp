#include "labels/label_pipeline.h"
#include "labels/label_scheduler.h"

#include "async/clock.h"
#include "engine/errors.h"

#include "coro.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QJsonObject>

#include <memory>
#include <ostream>
#include <vector>

using nv::engine::ConfigPtr;
using nv::engine::LabelDeps;
using nv::engine::LabelPdf;
using nv::engine::LabelSize;
using nv::engine::LinkConfig;
using nv::labels::InFlightCheck;
using nv::labels::LabelPipeline;
using nv::labels::LabelScheduler;
using nv::test::VirtualClock;

// Readable failure output.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString kCompleted = QStringLiteral("completed");
const QString kFailed = QStringLiteral("failed");

// Spelled out here rather than taken from the pipeline, so a change to the text shown to the
// operator fails the tests.
QString notConfirmed(const QString& id) {
    return QStringLiteral("label %1: not confirmed by the printer — check it and press Sync now to retry")
        .arg(id);
}

// Returns a new object on each call. Tests use that to replace the snapshot with one of equal
// content.
ConfigPtr pairedConfig() {
    auto cfg = std::make_shared<LinkConfig>();
    cfg->serverUrl = QStringLiteral("http://127.0.0.1:3030");
    cfg->deviceToken = QStringLiteral("token");
    cfg->machineId = QStringLiteral("m1");
    cfg->targetDir = QStringLiteral("/media/usb");
    return cfg;
}

// The cloud, the spooler and the store as the label pipeline sees them, with every call recorded.
// Labels print as "%PDF label <id>", so a print tells which label it was.
class FakeLabelWorld {
public:
    explicit FakeLabelWorld(VirtualClock& clock)
        : m_clock(clock) {}

    // The closures capture this object, so it has to stay in place and outlive every pass that
    // uses them.
    LabelDeps deps() {
        LabelDeps d;
        d.pending = [this] { return listPending(); };
        d.fetchPdf = [this](QString id) { return fetch(std::move(id)); };
        d.print = [this](QByteArray pdf, std::optional<LabelSize> size) {
            return print(std::move(pdf), size);
        };
        d.printer = [this] { return printer; };
        // The printer argument is ignored, as job ids are unique across this fake spooler.
        d.jobState = [this](QString job, std::optional<QString>) { return jobState(std::move(job)); };
        d.cancelJob = [this](QString job) { return cancel(std::move(job)); };
        d.markPrinted = [this](QString id) { return mark(std::move(id)); };
        d.loadInFlight = [this] { return load(); };
        d.saveInFlight = [this](QJsonObject ledger) { return save(std::move(ledger)); };
        d.now = [this] { return m_clock.now(); };
        return d;
    }

    // A stored entry, as an earlier run would have left it.
    void seed(const QString& id, const QString& jobId, qint64 ageMs, std::optional<int> attempts = {},
              const QString& jobState = QStringLiteral("pending")) {
        // The age is counted back from the present: 600000 puts an entry exactly at the end of its
        // ten-minute window.
        QJsonObject entry{{"jobId", jobId}, {"printer", QJsonValue::Null}, {"at", m_clock.now() - ageMs}};
        if (attempts)
            entry.insert("attempts", *attempts);
        // Replaces the whole entry, marks included, so giveUp has to come after seed.
        ledger.insert(id, entry);
        jobStates.insert(jobId, jobState);
    }

    // Adds the mark to an entry that seed has already stored; without one, the result would have
    // no job id.
    void giveUp(const QString& id) {
        QJsonObject e = entry(id);
        e.insert("gaveUpAt", m_clock.now());
        ledger.insert(id, e);
    }

    // Gives an empty object for an unknown label, so a missing entry and a missing field look
    // alike to contains().
    QJsonObject entry(const QString& id) const { return ledger.value(id).toObject(); }
    QStringList printedLabels() const {
        QStringList ids;
        for (const Print& p : prints)
            ids << p.label;
        return ids;
    }
    QString lastJob() const { return prints.empty() ? QString() : prints.back().jobId; }

    // The cloud.
    QStringList pending;
    QSet<QString> noLabel; // answered 204
    // By label id. The text "unauthorized" is raised as an UnauthorizedError, any other as a plain
    // Error.
    QMap<QString, QString> fetchErrors;
    // Like the other optional errors here, it makes each call fail until the test resets it.
    std::optional<QString> pendingError;
    std::optional<QString> markError;
    qint64 latencyMs = 0; // of every cloud call
    // The spooler.
    std::optional<QString> printer;
    // By job id; a job that is not listed reads as "unknown".
    QMap<QString, QString> jobStates;
    // Asking for the state of these jobs throws, but a cancel still acts on their entry in
    // jobStates. That is how a job can be unreadable to a pass and yet be found completed or
    // pending by the cancel.
    QSet<QString> unreadableJobs;
    std::optional<QString> cancelError; // the spooler cannot be reached to cancel
    QStringList spooler;                // cancels and prints in the order they reached it
    // The store.
    QJsonObject ledger;
    std::optional<QString> saveError;

    struct Print {
        QString label;
        QString jobId;
        std::optional<LabelSize> size;
    };
    std::vector<Print> prints;
    QStringList acknowledged;
    // Counts attempts, failed ones too, whereas acknowledged lists those that succeeded.
    int markCalls = 0;
    int pendingCalls = 0;
    int loads = 0;
    int saves = 0;

private:
    [[noreturn]] static void fail(const QString& text) {
        if (text == u"unauthorized")
            throw nv::engine::UnauthorizedError();
        throw nv::engine::Error(text);
    }
    // With no latency this finishes without suspending, which lets a whole run complete inside the
    // call that started it.
    QCoro::Task<void> travel() {
        if (latencyMs > 0)
            co_await nv::async::delay(m_clock, latencyMs);
    }
    // Results are returned as fresh copies: QCoro moves from a returned lvalue.
    QCoro::Task<QStringList> listPending() {
        // Counted before the delay, so a call whose run is stopped while waiting still shows.
        ++pendingCalls;
        co_await travel();
        if (pendingError)
            fail(*pendingError);
        co_return QStringList(pending);
    }
    // The id is taken by value because the coroutine may be suspended after the caller's argument
    // is gone.
    QCoro::Task<std::optional<LabelPdf>> fetch(QString id) {
        co_await travel();
        if (fetchErrors.contains(id))
            fail(fetchErrors.value(id));
        // An empty result stands for the 204 answer: the label exists in the list but has nothing
        // to print.
        if (noLabel.contains(id))
            co_return std::nullopt;
        co_return LabelPdf{QByteArray("%PDF label ") + id.toUtf8(), LabelSize{100, 150}};
    }
    QCoro::Task<QString> print(QByteArray pdf, std::optional<LabelSize> size) {
        // Numbers start at 100, clear of the one-digit job ids that tests seed.
        const QString jobId = QString::number(m_nextJob++);
        // Drops the 11 bytes of "%PDF label ", which leaves the label id.
        prints.push_back({QString::fromUtf8(pdf.mid(11)), jobId, size});
        spooler << QStringLiteral("print ") + prints.back().label;
        // A printed job stays pending until a test moves it on, so nothing completes by itself.
        jobStates.insert(jobId, QStringLiteral("pending"));
        co_return QString(jobId);
    }
    QCoro::Task<QString> jobState(QString jobId) {
        if (unreadableJobs.contains(jobId))
            fail(QStringLiteral("job_state: the print worker hung"));
        co_return jobStates.value(jobId, QStringLiteral("unknown"));
    }
    QCoro::Task<QString> cancel(QString jobId) {
        // Fails before the cancel is recorded: spooler lists just the cancels that arrived.
        if (cancelError)
            fail(*cancelError);
        spooler << QStringLiteral("cancel ") + jobId;
        const QString state = jobStates.value(jobId);
        // Too late to cancel. The answer tells the caller that the label did come out.
        if (state == kCompleted)
            co_return QString(kCompleted);
        // A live job ends as failed, so reading its state later cannot show it as still printing.
        if (state == u"pending" || state == u"printing") {
            jobStates[jobId] = QStringLiteral("failed");
            co_return QStringLiteral("cancelled");
        }
        // For a job that is neither live nor completed, such as a failed or unknown one.
        co_return QStringLiteral("ended");
    }
    QCoro::Task<void> mark(QString id) {
        ++markCalls;
        co_await travel();
        if (markError)
            fail(*markError);
        // Also takes the label off the cloud's list, so the next run no longer sees it. A failed
        // call leaves it pending.
        acknowledged << id;
        pending.removeAll(id);
    }
    QCoro::Task<QJsonObject> load() {
        ++loads;
        co_return QJsonObject(ledger);
    }
    QCoro::Task<void> save(QJsonObject next) {
        ++saves;
        // A failed save leaves the stored ledger as it was.
        if (saveError)
            fail(*saveError);
        ledger = std::move(next);
        co_return;
    }

    VirtualClock& m_clock;
    int m_nextJob = 100;
};

// The app around the scheduler: the current configuration, the last sync result's errors, and a
// sync that, like the real cycle, replaces the result and then asks for a label run.
class FakeApp {
public:
    // The host callbacks capture this object while it is still being built. The scheduler is
    // declared last so that the fields they use exist before it and are destroyed after it.
    FakeApp(VirtualClock& clock, FakeLabelWorld& world)
        : scheduler(host(world), clock) {}

    ConfigPtr config = pairedConfig();
    // Empty would mean that there is no sync result yet; the callback then hands out a null
    // pointer.
    std::optional<QStringList> errors = QStringList();
    int renders = 0;
    int unpairs = 0;
    // Starts at -1 to tell a count that was not reported from a reported 0.
    int pendingCount = -1;
    int heldCount = 0;
    QStringList syncs;
    LabelScheduler scheduler;

    // A fresh sync result (as every cycle gives), then the cycle's label run.
    void syncCycle() {
        errors = QStringList();
        scheduler.requestLabelRun();
    }

private:
    nv::labels::LabelSchedulerHost host(FakeLabelWorld& world) {
        nv::labels::LabelSchedulerHost h;
        h.config = [this] { return config; };
        h.makeLabelDeps = [&world](ConfigPtr) { return world.deps(); };
        // Hands out the list itself, so the scheduler's label messages land in the current sync
        // result. The next cycle clears them, and a problem that persists has to be reported
        // again.
        h.lastSyncErrors = [this] { return errors ? &*errors : nullptr; };
        h.renderStatus = [this] { ++renders; };
        h.unauthorized = [this] { return unpair(); };
        h.syncNow = [this](QString reason) { return sync(std::move(reason)); };
        h.setPendingLabelCount = [this](int count) { pendingCount = count; };
        h.setHeldLabelCount = [this](int count) { heldCount = count; };
        return h;
    }
    // Puts a default configuration in place of the paired one, as the app would after losing its
    // pairing.
    QCoro::Task<void> unpair() {
        ++unpairs;
        config = std::make_shared<LinkConfig>();
        co_return;
    }
    // Reached from manualSync by way of the host; the recorded reason shows which road led here.
    QCoro::Task<void> sync(QString reason) {
        syncs << reason;
        syncCycle();
        co_return;
    }
};

// The order of the members matters: the world keeps a reference to the clock, and the app refers
// to both.
class LabelPipelineTest : public ::testing::Test {
protected:
    VirtualClock clock;
    FakeLabelWorld world{clock};
    FakeApp app{clock, world};
};

// The plain course of a label: print, store the job, follow it by rechecks, acknowledge it once
// completed and forget it. The recheck stays armed just as long as a job is live.
TEST_F(LabelPipelineTest, CompletedJobIsAcknowledgedWithinOneRecheck) {
    world.pending = {"A"};
    app.syncCycle();
    ASSERT_EQ(world.printedLabels(), QStringList{"A"});
    EXPECT_EQ(world.prints[0].size, (LabelSize{100, 150}));
    // Compared as a whole object, so a first print must store no attempts and no marks.
    EXPECT_EQ(world.entry("A"),
              (QJsonObject{{"jobId", world.lastJob()}, {"printer", QJsonValue::Null}, {"at", clock.now()}}));
    EXPECT_EQ(app.pendingCount, 1);

    clock.advance(3000); // still printing: follow it
    EXPECT_TRUE(world.acknowledged.isEmpty());
    EXPECT_TRUE(app.scheduler.recheckArmed());

    world.jobStates[world.lastJob()] = kCompleted;
    clock.advance(3000);
    EXPECT_EQ(world.acknowledged, QStringList{"A"});
    EXPECT_TRUE(world.ledger.isEmpty());
    EXPECT_FALSE(app.scheduler.recheckArmed());
    EXPECT_EQ(*app.errors, QStringList());
}

// The label is on paper, so what remains is to tell the cloud. The failure is marked in the
// ledger, which keeps rechecks away from it; each label run tries again for as long as the mark
// stands.
TEST_F(LabelPipelineTest, FailedAcknowledgementIsRetriedByLabelRunsOnlyAndNeverReprinted) {
    world.pending = {"A"};
    app.syncCycle();
    world.jobStates[world.lastJob()] = kCompleted;
    world.markError = QStringLiteral("HTTP 503 /api/bridge/items/A/label/printed");
    const QString message = QStringLiteral("label A: HTTP 503 /api/bridge/items/A/label/printed");

    clock.advance(3000);
    EXPECT_EQ(world.markCalls, 1);
    EXPECT_EQ(*app.errors, QStringList{message});
    EXPECT_TRUE(world.entry("A").contains("ackFailedAt"));
    // A minute without a further call shows that no recheck retries it.
    clock.advance(60000);
    EXPECT_EQ(world.markCalls, 1);

    // The cycle started with a clean error list, so the message seen here comes from the second
    // attempt.
    app.syncCycle(); // the label is still pending in the cloud
    EXPECT_EQ(world.markCalls, 2);
    EXPECT_EQ(*app.errors, QStringList{message});
    clock.advance(60000); // rechecks leave it alone
    EXPECT_EQ(world.markCalls, 2);

    world.markError.reset();
    app.syncCycle();
    EXPECT_EQ(world.acknowledged, QStringList{"A"});
    EXPECT_TRUE(world.ledger.isEmpty());
    // Three acknowledgement attempts, one print.
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
}

// A failed job is not reprinted at once: it waits until ten minutes after its print, gets a second
// attempt, and is given up when that fails as well.
TEST_F(LabelPipelineTest, FailedJobWaitsItsWindowIsPrintedOnceMoreThenGivenUp) {
    const QString retry = QStringLiteral("label A: print failed, will retry");
    world.pending = {"A"};
    app.syncCycle();
    world.jobStates[world.lastJob()] = kFailed;
    clock.advance(3000);
    EXPECT_EQ(*app.errors, QStringList{retry});
    EXPECT_FALSE(app.scheduler.recheckArmed()); // nothing live

    for (int minute = 1; minute < 10; ++minute) {
        clock.advance(60000);
        app.syncCycle();
        EXPECT_EQ(*app.errors, QStringList{retry});
    }
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});

    // So far 3000 + 9 × 60000 = 543000 ms have passed. The remaining 57000 bring the job to
    // exactly 600000, which already counts as expired.
    clock.advance(600000 - 9 * 60000 - 3000); // the window is over
    app.syncCycle();
    EXPECT_EQ(world.printedLabels(), (QStringList{"A", "A"}));
    EXPECT_EQ(world.entry("A").value("attempts"), 2);
    EXPECT_EQ(*app.errors, QStringList());

    world.jobStates[world.lastJob()] = kFailed;
    clock.advance(600000);
    // Two runs, because the message must come back with every cycle and neither run may print a
    // third time.
    for (int run = 0; run < 2; ++run) {
        app.syncCycle();
        EXPECT_EQ(*app.errors, QStringList{notConfirmed("A")});
    }
    EXPECT_TRUE(world.entry("A").contains("gaveUpAt"));
    EXPECT_EQ(world.printedLabels(), (QStringList{"A", "A"}));
}

// A state that cannot be read says nothing about the label, so no error is shown. The same
// ten-minute window applies: nine cycles wait, and the tenth, at 600000 ms, prints again.
TEST_F(LabelPipelineTest, UnreadableJobWaitsSilentlyThenPrintsAgain) {
    world.pending = {"A"};
    app.syncCycle();
    world.unreadableJobs << world.lastJob();
    for (int minute = 1; minute < 10; ++minute) {
        clock.advance(60000);
        app.syncCycle();
        EXPECT_EQ(*app.errors, QStringList());
    }
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
    clock.advance(60000);
    app.syncCycle();
    EXPECT_EQ(world.printedLabels(), (QStringList{"A", "A"}));
}

TEST_F(LabelPipelineTest, SyncNowGivesAGivenUpLabelAFreshStart) {
    // Twenty minutes old, failed and already at its second attempt, so the first cycle gives it up
    // without printing.
    world.seed("A", "7", 1200000, 2, kFailed);
    world.pending = {"A"};
    app.syncCycle();
    EXPECT_EQ(*app.errors, QStringList{notConfirmed("A")});
    EXPECT_TRUE(world.prints.empty());

    // Reaches the app's sync through the host, and the label run of that cycle prints.
    nv::test::runTask(app.scheduler.manualSync());
    EXPECT_EQ(app.syncs, QStringList{"manual"});
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
    // Equality with a fresh entry proves that the attempts and the given-up mark are gone.
    EXPECT_EQ(world.entry("A"), (QJsonObject{{"jobId", world.lastJob()},
                                             {"printer", QJsonValue::Null},
                                             {"at", clock.now()}})); // attempt 1 again
    EXPECT_EQ(*app.errors, QStringList());

    app.syncCycle(); // only the run after "Sync now" starts afresh
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
}

// The two roads to a reprint: a job unreadable for the whole window (a spooler that was away), and a
// given-up label started afresh by "Sync now". Either way the earlier job may still wait in the
// spooler, and would come out beside the reprint.
struct ReprintCase {
    const char* name;
    bool givenUp;
};
void PrintTo(const ReprintCase& c, std::ostream* os) {
    *os << c.name;
}
class Reprint : public LabelPipelineTest, public ::testing::WithParamInterface<ReprintCase> {
protected:
    // Label A with job 7 still held by the spooler, due to be printed again.
    void arrange() {
        // The label is still wanted by the cloud; otherwise the run would drop its entry instead
        // of reprinting.
        world.pending = {"A"};
        world.seed("A", "7", 600000, std::nullopt, QStringLiteral("pending"));
        if (GetParam().givenUp) {
            // Overwrites the entry seeded above with an older one on its second attempt, then
            // marks it as given up.
            world.seed("A", "7", 1200000, 2, QStringLiteral("pending"));
            world.giveUp("A");
        } else {
            // The pass cannot read the state, while the cancel still finds the job pending.
            world.unreadableJobs << "7";
        }
    }
    // A given-up label needs "Sync now", as an ordinary cycle would do no more than report it.
    void reprintRun() {
        if (GetParam().givenUp)
            nv::test::runTask(app.scheduler.manualSync());
        else
            app.syncCycle();
    }
};

// The order is the point: a print sent before the cancel could bring out two copies. Afterwards
// the ledger follows the new job.
TEST_P(Reprint, EarlierJobIsCancelledFirst) {
    arrange();
    reprintRun();
    EXPECT_EQ(world.spooler, (QStringList{"cancel 7", "print A"}));
    EXPECT_EQ(world.entry("A").value("jobId").toString(), world.lastJob());
}

// Printing without a confirmed cancel risks a duplicate, so the label waits and its entry stays
// untouched. Once the spooler answers, the same request goes through.
TEST_P(Reprint, SpoolerThatCannotCancelDelaysTheReprint) {
    arrange();
    world.cancelError = QStringLiteral("Connection refused");
    const QJsonObject before = world.entry("A");
    reprintRun();
    EXPECT_TRUE(world.prints.empty());
    EXPECT_TRUE(app.errors->contains(nv::labels::earlierJobMessage("A", "Connection refused")))
        << app.errors->join(" | ").toStdString();
    EXPECT_EQ(world.entry("A"), before) << "the earlier job is still followed";

    world.cancelError.reset();
    reprintRun();
    EXPECT_EQ(world.spooler, (QStringList{"cancel 7", "print A"}));
}

// The cancel answers "completed", which settles what the pass could not read. The label is
// acknowledged and nothing is printed.
TEST_P(Reprint, EarlierJobThatPrintedAfterAllIsAcknowledgedInstead) {
    arrange();
    world.unreadableJobs.clear();
    world.jobStates["7"] = kCompleted;
    // Read as unknown by the pass, completed by the time the cancel reaches the spooler.
    world.unreadableJobs << "7";
    reprintRun();
    EXPECT_TRUE(world.prints.empty());
    EXPECT_EQ(world.acknowledged, QStringList{"A"});
    EXPECT_FALSE(world.ledger.contains("A"));
}

// The names become part of the test names, where googletest accepts letters, digits and
// underscores but no spaces.
INSTANTIATE_TEST_SUITE_P(Labels, Reprint,
                         ::testing::Values(ReprintCase{"ExpiredUnreadable", false},
                                           ReprintCase{"GivenUp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With printing switched off here, earlier jobs are still seen through. A is acknowledged, C stays
// followed, and B, which would need a reprint, is let go. The pending list is not even requested,
// so D remains untouched.
TEST_F(LabelPipelineTest, OptOutFollowsJobsInFlightButPrintsNothing) {
    app.config->printLabelsHere = false;
    world.seed("A", "1", 1000, {}, kCompleted);
    world.seed("B", "2", 700000, {}, kFailed); // expired: would be printed again
    world.seed("C", "3", 1000);                // still printing
    world.pending = {"A", "B", "C", "D"};
    app.syncCycle();
    EXPECT_EQ(world.acknowledged, QStringList{"A"});
    EXPECT_EQ(world.ledger.keys(), QStringList{"C"});
    EXPECT_TRUE(world.prints.empty());
    EXPECT_EQ(world.pendingCalls, 0);
    EXPECT_TRUE(app.scheduler.recheckArmed());
}

// One bad label must not hold up the others: B fails to load, yet C after it is printed. X and Y
// are no longer pending in the cloud, so their entries go, and the expired Y is not reprinted.
TEST_F(LabelPipelineTest, OneLabelRunHandlesEveryKindOfPendingLabel) {
    world.seed("X", "1", 1000, 2, kFailed);
    world.giveUp("X");
    world.seed("Y", "2", 700000, {}, kFailed);
    world.pending = {"A", "B", "C"};
    world.noLabel << "A";
    world.fetchErrors.insert("B", QStringLiteral("HTTP 500 label"));
    app.syncCycle();
    EXPECT_EQ(world.acknowledged, QStringList{"A"}); // 204: nothing to print
    EXPECT_EQ(world.printedLabels(), QStringList{"C"});
    // X is still reported by the pass that finds it given up, before it is dropped for not being pending.
    EXPECT_EQ(*app.errors, (QStringList{notConfirmed("X"), "label B: HTTP 500 label"}));
    EXPECT_EQ(world.ledger.keys(), QStringList{"C"});
    // The length of the list as the cloud gave it, A included, although A was acknowledged later
    // in the same run.
    EXPECT_EQ(app.pendingCount, 3);
}

// The latency keeps the first run waiting while two more requests arrive. They merge into a single
// follow-up, which finds A already in the ledger and prints nothing.
TEST_F(LabelPipelineTest, RequestsDuringARunMakeExactlyOneMore) {
    world.latencyMs = 100;
    world.pending = {"A"};
    app.scheduler.requestLabelRun();
    EXPECT_TRUE(app.scheduler.labelRunActive());
    app.scheduler.requestLabelRun();
    app.scheduler.requestLabelRun();
    clock.advance(2000);
    EXPECT_EQ(world.pendingCalls, 2);
    EXPECT_FALSE(app.scheduler.labelRunActive());
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
}

// A status with a fixed name, so that the state is the one thing that changes between calls.
nv::engine::PrinterStatus printerIn(nv::engine::PrinterState state) {
    nv::engine::PrinterStatus status;
    status.name = QStringLiteral("labels");
    status.state = state;
    return status;
}

// The spooler calls the job done, but the label did not come out. It must be neither acknowledged
// nor reprinted until someone asks.
TEST_F(LabelPipelineTest, HeldLabelWaitsUnacknowledgedThenPrintsOnceMoreWhenAsked) {
    world.pending = {"A"};
    app.syncCycle();
    world.jobStates[world.lastJob()] = QStringLiteral("held"); // completed, out of labels
    clock.advance(LabelScheduler::kRecheckDelayMs);
    EXPECT_EQ(world.acknowledged, QStringList());
    EXPECT_TRUE(world.entry("A").contains("heldAt"));
    EXPECT_EQ(app.heldCount, 1);
    EXPECT_FALSE(app.scheduler.recheckArmed()) << "a held job is not live";

    // Later cycles neither print it again nor acknowledge it.
    app.syncCycle();
    clock.advance(LabelScheduler::kRecheckDelayMs * 3);
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
    EXPECT_EQ(world.markCalls, 0);

    // The printer lost its fault meanwhile: read now, the old job would look clean, but it printed nothing.
    world.jobStates[world.lastJob()] = kCompleted;
    // "Print waiting labels", pressed twice: one new job.
    app.scheduler.printHeldLabels();
    // The first press has already replaced the held entry with a new job, so the second finds
    // nothing to print.
    app.scheduler.printHeldLabels();
    ASSERT_EQ(world.printedLabels(), (QStringList{"A", "A"}));
    // No cancel comes between the two prints: the held job has ended and cannot produce a
    // duplicate.
    EXPECT_EQ(world.spooler, (QStringList{"print A", "print A"}));
    EXPECT_EQ(world.markCalls, 0);
    EXPECT_FALSE(world.entry("A").contains("heldAt"));
    EXPECT_FALSE(world.entry("A").contains("attempts")) << "a held job costs no attempt";
    EXPECT_EQ(app.heldCount, 0);
    world.jobStates[world.lastJob()] = kCompleted;
    clock.advance(LabelScheduler::kRecheckDelayMs);
    EXPECT_EQ(world.acknowledged, QStringList{"A"});
    EXPECT_TRUE(world.ledger.isEmpty());
    // The ledger is empty by now, so asking again has no effect.
    app.scheduler.printHeldLabels();
    EXPECT_EQ(world.prints.size(), 2u);
}

// The cue is a change from a fault to a working state. Ready alone does not count, as the printer
// may have reported it all along.
TEST_F(LabelPipelineTest, HeldLabelPrintsAgainOnlyWhenThePrinterIsSeenToLoseItsFault) {
    world.pending = {"A"};
    app.syncCycle();
    world.jobStates[world.lastJob()] = QStringLiteral("held");
    clock.advance(LabelScheduler::kRecheckDelayMs);
    ASSERT_EQ(app.heldCount, 1);
    // Ready without a fault seen before, offline, paused: nothing tells the labels are back.
    using nv::engine::PrinterState;
    // Ready comes first, while no fault has been seen, and must print nothing. Error is then
    // remembered through Offline, Paused and the missing status that follows.
    for (PrinterState state :
         {PrinterState::Ready, PrinterState::Error, PrinterState::Offline, PrinterState::Paused})
        app.scheduler.printerChanged(printerIn(state));
    app.scheduler.printerChanged(std::nullopt);
    EXPECT_EQ(world.prints.size(), 1u);
    // Completes the change that began with Error, so the held label is printed once.
    app.scheduler.printerChanged(printerIn(nv::engine::PrinterState::Ready));
    EXPECT_EQ(world.prints.size(), 2u);
    // Held again by the same rule; a later change without a fault in between prints nothing.
    world.jobStates[world.lastJob()] = QStringLiteral("held");
    clock.advance(LabelScheduler::kRecheckDelayMs);
    EXPECT_EQ(app.heldCount, 1);
    // That fault has been used up; without a new one, going from Printing to Ready releases
    // nothing.
    app.scheduler.printerChanged(printerIn(nv::engine::PrinterState::Printing));
    app.scheduler.printerChanged(printerIn(nv::engine::PrinterState::Ready));
    EXPECT_EQ(world.prints.size(), 2u);
    EXPECT_EQ(world.markCalls, 0);
}

// A request made while a stopped run is still winding down must not be lost. It starts once that
// run has ended, and works with the new snapshot.
TEST_F(LabelPipelineTest, RunRequestedDuringARouteRunsAfterTheStoppedOne) {
    world.latencyMs = 100;
    world.pending = {"A"};
    app.scheduler.requestLabelRun();
    // A route: the work stops, a new snapshot comes, and its first cycle asks for a run.
    app.scheduler.stop();
    app.config = pairedConfig();
    app.scheduler.requestLabelRun();
    clock.advance(2000);
    // One call from the stopped run, which had already asked the cloud, and one from the run after
    // it. Only the latter gets as far as printing.
    EXPECT_EQ(world.pendingCalls, 2);
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
    EXPECT_EQ(world.acknowledged, QStringList());
    EXPECT_EQ(world.ledger.keys(), QStringList{"A"});
    EXPECT_FALSE(app.scheduler.labelRunActive());
}

// A pass that is stopped halfway must not write its copy of the ledger back over a store that was
// cleared in the meantime.
TEST_F(LabelPipelineTest, PassEndingAfterAnUnpairingWritesNothing) {
    world.latencyMs = 100;
    world.pending = {"A", "B"};
    app.syncCycle();
    // Each cloud call takes 100 ms: the list arrives at 100 and A at 200, while B would arrive at
    // 300. At 250 the pass is waiting for B.
    clock.advance(250); // A is printed and saved, B is being fetched
    ASSERT_EQ(world.printedLabels(), QStringList{"A"});
    // The unpairing stops the work, then clears the store.
    app.scheduler.stop();
    world.ledger = QJsonObject();
    // Taken after the stop, so any later save shows as a difference.
    const int saves = world.saves;
    app.config = std::make_shared<LinkConfig>();
    clock.advance(5000);
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
    EXPECT_EQ(world.saves, saves);
    EXPECT_TRUE(world.ledger.isEmpty());
    EXPECT_FALSE(app.scheduler.labelRunActive());
}

// A refused token ends the pass at B, so C is not printed. A was saved before B was fetched and
// stays in the ledger. The app is told to unpair, and no label error is shown.
TEST_F(LabelPipelineTest, UnauthorizedEndsThePassKeepingWhatWasSaved) {
    world.pending = {"A", "B", "C"};
    world.fetchErrors.insert("B", QStringLiteral("unauthorized"));
    app.syncCycle();
    EXPECT_EQ(app.unpairs, 1);
    EXPECT_EQ(world.printedLabels(), QStringList{"A"});
    EXPECT_EQ(world.ledger.keys(), QStringList{"A"});
    EXPECT_EQ(*app.errors, QStringList());
    EXPECT_FALSE(app.scheduler.labelRunActive());
    EXPECT_FALSE(app.scheduler.recheckArmed());
}

// A failure that concerns no single label is shown under "labels:", and the recheck is armed so
// that the work is tried again.
TEST_F(LabelPipelineTest, RunFailingAsAWholeIsShownAndRechecked) {
    struct Case {
        const char* name;
        std::optional<QString> pendingError;
        std::optional<QString> saveError;
        QString shown;
    };
    const Case cases[] = {
        {"pending list", QStringLiteral("HTTP 503 /api/bridge/labels/pending"), std::nullopt,
         QStringLiteral("labels: HTTP 503 /api/bridge/labels/pending")},
        {"store", std::nullopt, QStringLiteral("config.json: No space left on device"),
         QStringLiteral("labels: config.json: No space left on device")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a clock, world and app of its own, so no ledger or armed recheck carries
        // over from the case before.
        VirtualClock caseClock;
        FakeLabelWorld caseWorld(caseClock);
        FakeApp caseApp(caseClock, caseWorld);
        caseWorld.pending = {"A", "B"};
        caseWorld.pendingError = c.pendingError;
        caseWorld.saveError = c.saveError;
        caseApp.syncCycle();
        EXPECT_EQ(*caseApp.errors, QStringList{c.shown});
        // The ledger is what prevents duplicates after a restart, so the pass stops at the first
        // save that fails and B is not printed.
        EXPECT_LE(caseWorld.prints.size(), 1u); // a ledger that cannot be written stops the printing
        EXPECT_TRUE(caseApp.scheduler.recheckArmed());
        // However the run fails, the status is drawn once.
        EXPECT_EQ(caseApp.renders, 1);
    }
}

// The check comes before any work, since even the stored ledger is not loaded. The ten seconds
// show that no recheck was armed either.
TEST_F(LabelPipelineTest, WithoutDeviceTokenNothingHappens) {
    app.config->deviceToken.reset();
    world.pending = {"A"};
    app.syncCycle();
    clock.advance(10000);
    EXPECT_EQ(world.loads, 0);
    EXPECT_EQ(world.pendingCalls, 0);
    EXPECT_EQ(world.saves, 0);
    EXPECT_TRUE(world.prints.empty());
}

// The new snapshot has the same values as the old, so only the object itself tells them apart. An
// error that belongs to the replaced one must not reach the current result.
TEST_F(LabelPipelineTest, ResultsForAReplacedConfigurationAreDropped) {
    world.latencyMs = 100;
    world.pending = {"A"};
    world.fetchErrors.insert("A", QStringLiteral("HTTP 500 label"));
    app.syncCycle();
    app.config = pairedConfig(); // a route replaced the snapshot meanwhile
    clock.advance(2000);
    EXPECT_EQ(*app.errors, QStringList());
    EXPECT_FALSE(app.scheduler.recheckArmed());
    EXPECT_FALSE(app.scheduler.labelRunActive());
}

// Collects the outcome of a pass started elsewhere.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> pass, QString* failure, bool* done) {
    // Catches the failure here, because the test drops the returned task and nobody else could
    // receive the exception.
    try {
        co_await std::move(pass);
    } catch (const std::exception& e) {
        *failure = nv::engine::errorText(e);
    }
    *done = true;
}

// Uses the pipeline directly, without the scheduler, to start two passes at once. The second has
// to wait for the first; loading the ledger earlier, it would still find A there and acknowledge
// it again.
TEST_F(LabelPipelineTest, PassesOverTheLedgerRunOneAtATime) {
    world.latencyMs = 100;
    world.seed("A", "1", 1000, {}, kCompleted);
    world.pending = {"A", "B"};
    world.pendingError = QStringLiteral("HTTP 502 /api/bridge/labels/pending");
    LabelPipeline pipeline;
    QString firstFailure, secondFailure;
    bool firstDone = false, secondDone = false;
    // QCoro starts a coroutine at once and lets it run on when its task is dropped. The pointers
    // refer to locals of this test, so both passes have to finish before it returns.
    collect(pipeline.printPendingLabels(app.config, world.deps(), false), &firstFailure, &firstDone);
    // Starts while the first pass is still waiting on a cloud call, because the clock has not
    // moved.
    collect(pipeline.checkInFlight(app.config, world.deps()), &secondFailure, &secondDone);
    clock.advance(5000);
    ASSERT_TRUE(firstDone);
    ASSERT_TRUE(secondDone);
    // The first pass acknowledges A and then fails on the pending list. That failure must not
    // reach the pass queued behind it.
    EXPECT_EQ(firstFailure, *world.pendingError); // reaches its own caller only
    EXPECT_EQ(secondFailure, QString());
    EXPECT_EQ(world.markCalls, 1); // the second pass saw the first one's result
    EXPECT_TRUE(world.ledger.isEmpty());
}

} // namespace
