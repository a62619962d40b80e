#include "async/qt_clock.h"
#include "coro.h"
#include "cups_scheduler.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/label_deps.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "labels/label_pipeline.h"
#include "labels/label_scheduler.h"
#include "labels/printer_monitor.h"
#include "labels/status_reporter.h"
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "printing/handlers.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

using namespace nv::engine;
using nv::test::CupsScheduler;
using nv::test::DevCloud;
using nv::test::runTask;

// Label printing as the program composes it (pipeline, scheduler, printer monitor and status reporter
// over the bridge client, the store and the wall clock), against a private CUPS scheduler and the
// development cloud.
namespace {

constexpr int kIppJobPending = 3;
constexpr int kIppJobHeld = 4;
constexpr int kIppJobCompleted = 9;
// Only a guard against a hang; the steps waited for take a few seconds at most.
constexpr int kPatienceMs = 60000;

QCoro::Task<QString>
observedJobState(std::function<QCoro::Task<QString>(QString, std::optional<QString>)> jobState, QString jobId,
                 std::optional<QString> printer, QStringList* seen) {
    const QString state = co_await jobState(jobId, std::move(printer));
    seen->append(state);
    co_return state;
}

QCoro::Task<void> nothing() {
    co_return;
}

QCoro::Task<QString> versionText(std::optional<QString> version) {
    co_return version.value_or(QStringLiteral("unknown"));
}

// Holds a coroutine until the test lets it go on.
class Hold {
public:
    auto operator co_await() {
        struct Awaiter {
            Hold& hold;
            bool await_ready() const noexcept { return hold.m_open; }
            void await_suspend(std::coroutine_handle<> waiter) { hold.m_held = waiter; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    void release() {
        m_open = true;
        if (auto waiter = std::exchange(m_held, {}))
            waiter.resume();
    }

private:
    bool m_open = false;
    std::coroutine_handle<> m_held;
};

// Which steps of the label pipeline were called and have ended. The step named `held` waits, with its
// work under way, until `hold` is released.
struct StepLog {
    QStringList started;
    QStringList ended;
    QString held;
    Hold hold;
};

template <typename T, typename... Args>
QCoro::Task<T> watchedCall(QString name, std::function<QCoro::Task<T>(Args...)> inner,
                           std::shared_ptr<StepLog> log, Args... args) {
    log->started << name;
    QCoro::Task<T> step = inner(std::move(args)...);
    if (log->held == name)
        co_await log->hold;
    // Ended either way; a failure goes on to the caller.
    const auto ended = qScopeGuard([&] { log->ended << name; });
    co_return co_await std::move(step);
}

template <typename T, typename... Args>
void watch(QString name, std::function<QCoro::Task<T>(Args...)>& step, const std::shared_ptr<StepLog>& log) {
    step = [name, inner = step, log](Args... args) {
        return watchedCall<T, Args...>(name, inner, log, std::move(args)...);
    };
}

// The label side of the session, wired the way the app wires it.
struct LabelApp {
    // `folder`: where the store lives; by default a folder of its own.
    explicit LabelApp(ConfigPtr snapshot, const QString& folder = {})
        : folder(folder.isEmpty() ? data.path() : folder)
        , config(std::move(snapshot)) {
        nv::labels::StatusReporterDeps reporterDeps;
        reporterDeps.cfg = [this] { return config; };
        reporterDeps.postStatus = [this](QJsonObject body) { return bridge.postStatus(config, body); };
        reporterDeps.saveConfig = [this](ConfigUpdates updates) {
            return store.saveConfig(std::move(updates));
        };
        reporterDeps.linkVersion = [this] { return versionText(system.appVersion()); };
        reporterDeps.os = QStringLiteral("linux");

        nv::labels::PrinterMonitorDeps monitorDeps;
        monitorDeps.printerName = [this] { return config->printerName; };
        monitorDeps.autoResume = false;
        monitorDeps.status = [this] { return native.printerStatus(config); };
        monitorDeps.ensureErrorPolicy = [this] { return native.ensureErrorPolicy(config); };
        monitorDeps.resumePrinter = [this](bool interactive) {
            return native.resumePrinter(config, interactive);
        };
        monitorDeps.report = nv::labels::statusReporter(std::move(reporterDeps));
        monitorDeps.onChange = [this](const nv::labels::PrinterView& view) {
            printerView = view;
            if (labels)
                labels->printerChanged(view.status);
        };
        monitor = std::make_unique<nv::labels::PrinterMonitor>(std::move(monitorDeps), clock);

        nv::labels::LabelSchedulerHost host;
        host.config = [this] { return config; };
        host.makeLabelDeps = [this](ConfigPtr cfg) {
            LabelDeps deps = makeLabelDeps(bridge, native, store, clock, std::move(cfg));
            deps.jobState = [this, inner = deps.jobState](QString jobId, std::optional<QString> printer) {
                return observedJobState(inner, std::move(jobId), std::move(printer), &jobStates);
            };
            if (steps) {
                watch(QStringLiteral("pending"), deps.pending, steps);
                watch(QStringLiteral("fetchPdf"), deps.fetchPdf, steps);
                watch(QStringLiteral("print"), deps.print, steps);
                watch(QStringLiteral("jobState"), deps.jobState, steps);
                watch(QStringLiteral("markPrinted"), deps.markPrinted, steps);
                watch(QStringLiteral("loadInFlight"), deps.loadInFlight, steps);
                watch(QStringLiteral("saveInFlight"), deps.saveInFlight, steps);
            }
            return deps;
        };
        host.lastSyncErrors = [this] {
            ++hostCalls;
            return &errors;
        };
        host.renderStatus = [this] { ++hostCalls; };
        host.unauthorized = [this] {
            ++hostCalls;
            unauthorized = true;
            return nothing();
        };
        host.syncNow = [this](QString) {
            ++hostCalls;
            return nothing();
        };
        host.setPendingLabelCount = [this](int) { ++hostCalls; };
        host.setHeldLabelCount = [this](int count) {
            ++hostCalls;
            heldCount = count;
        };
        labels = std::make_unique<nv::labels::LabelScheduler>(std::move(host), clock);
    }
    ~LabelApp() {
        monitor->stop();
        labels.reset();
        // A request still under way (a status report of a tick the monitor stopped) ends while the
        // clock and the clients it goes through are still here.
        EXPECT_TRUE(QTest::qWaitFor([&] { return http.driver().transfers() == 0; }, kPatienceMs));
        nv::test::drainEvents();
    }

    // The label's entry in the in-flight ledger as the store holds it.
    QJsonObject ledgerEntry(const QString& itemId) {
        return runTask(store.loadInFlight()).value(itemId).toObject();
    }

    QTemporaryDir data;
    QString folder;
    nv::async::QtClock clock;
    nv::net::CurlHttpClient http;
    nv::platform::QtSystemInfo system;
    nv::host::CommandTable commands;
    nv::platform::JsonFileStore file{folder + QStringLiteral("/config.json")};
    nv::platform::KeychainCredentialStore credentials{"com.nordvane.link.test",
                                                      folder + QStringLiteral("/device-token")};
    ConfigStore store{file, credentials};
    BridgeClient bridge{http, system, clock};
    NativeCommandClient native{commands};
    ConfigPtr config;
    std::unique_ptr<nv::labels::PrinterMonitor> monitor;
    std::unique_ptr<nv::labels::LabelScheduler> labels;

    QStringList errors; // the errors of the last sync result
    QStringList jobStates;
    std::optional<nv::labels::PrinterView> printerView;
    bool unauthorized = false;
    std::shared_ptr<StepLog> steps; // when set, the pipeline's steps are logged
    int hostCalls = 0;
    int heldCount = 0;
};

class LabelPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        s_scheduler = std::make_unique<CupsScheduler>();
        ASSERT_TRUE(s_scheduler->start()) << s_scheduler->lastError().toStdString();
        // The worker's first libcups call reads CUPS_SERVER, which the scheduler has set.
        ASSERT_TRUE(nv::printing::init().ok());
        s_cloud = std::make_unique<DevCloud>();
        s_cloud->start();
    }
    static void TearDownTestSuite() {
        s_cloud.reset();
        s_scheduler.reset();
    }

    void SetUp() override {
        s_cloud->reset();
        const QString machine = s_cloud->addMachine("Brother PR1055X", "PES")["id"].toString();
        m_token = s_cloud->pairedDevice(machine);
        m_itemId = s_cloud->addOrder(machine, "Rose.pes")["id"].toString();
        s_cloud->addLabel(m_itemId, 100, 150);
        auto config = std::make_shared<LinkConfig>();
        config->serverUrl = s_cloud->baseUrl();
        config->deviceToken = m_token;
        config->machineId = machine;
        m_app = std::make_unique<LabelApp>(config);
    }
    void TearDown() override { m_app.reset(); }

    // How often the cloud was told that this label was printed.
    int printedRequests() const {
        int count = 0;
        const QString path = QStringLiteral("/api/bridge/items/%1/label/printed").arg(m_itemId);
        for (const QJsonValue& request : s_cloud->requests())
            count += request["method"].toString() == "POST" && request["path"].toString() == path ? 1 : 0;
        return count;
    }
    bool printedInCloud() const {
        for (const QJsonValue& label : s_cloud->state()["printedLabels"].toArray())
            if (label["itemId"].toString() == m_itemId)
                return true;
        return false;
    }
    // The last status report the cloud received from this device.
    QJsonObject reportedStatus() const {
        for (const QJsonValue& device : s_cloud->state()["devices"].toArray())
            if (device["token"].toString() == m_token)
                return device["lastStatus"].toObject();
        return {};
    }
    QString reportedPrinterState() const {
        return reportedStatus()["printer"].toObject()["state"].toString();
    }
    // Once the label is in flight, its job as the scheduler records it.
    std::optional<CupsScheduler::Job> submittedJob() {
        if (!QTest::qWaitFor([&] { return !m_app->ledgerEntry(m_itemId).isEmpty(); }, kPatienceMs))
            return std::nullopt;
        return s_scheduler->job(m_app->ledgerEntry(m_itemId)["jobId"].toString().toInt());
    }
    // The acknowledgement reached the cloud and the pass that sent it has emptied the ledger.
    bool acknowledged() {
        return QTest::qWaitFor(
            [&] { return printedInCloud() && runTask(m_app->store.loadInFlight()).isEmpty(); }, kPatienceMs);
    }
    int rechecksSeeingPending() const { return static_cast<int>(m_app->jobStates.count("pending")); }
    // The label's entry says it is held (its job completed, but no label came out), and the host knows.
    bool held() {
        // The pass that saved it has also told the host.
        return QTest::qWaitFor(
            [&] { return m_app->ledgerEntry(m_itemId).contains("heldAt") && m_app->heldCount == 1; },
            kPatienceMs);
    }
    // The monitor looks at the printer now, not at its next tick, and shows `state`.
    bool monitorSees(PrinterState state) {
        m_app->monitor->stop();
        m_app->monitor->start();
        return QTest::qWaitFor(
            [&] {
                return m_app->printerView && m_app->printerView->status &&
                       m_app->printerView->status->state == state;
            },
            kPatienceMs);
    }
    // The label's jobs on `queue`, in the order they were submitted.
    static QList<CupsScheduler::Job> labelJobs(const QString& queue) {
        QList<CupsScheduler::Job> jobs;
        for (const CupsScheduler::Job& job : s_scheduler->jobs())
            if (job.queue == queue && job.title == "Nordvane label")
                jobs.append(job);
        return jobs;
    }

    static inline std::unique_ptr<CupsScheduler> s_scheduler;
    static inline std::unique_ptr<DevCloud> s_cloud;
    QString m_token;
    QString m_itemId;
    std::unique_ptr<LabelApp> m_app;
};

} // namespace

TEST_F(LabelPrintTest, ALabelIsPrintedAtItsSizeAndAcknowledgedOnlyOnceItsJobCompleted) {
    // Jobs on this queue wait until released, so the time before completion is as long as we like.
    ASSERT_TRUE(s_scheduler->addRawQueue("shipping", {"-o", "job-hold-until-default=indefinite"}));
    ASSERT_TRUE(s_scheduler->setDefault("shipping"));

    m_app->labels->requestLabelRun(); // as at the end of a sync cycle
    const auto job = submittedJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->queue, "shipping");
    EXPECT_EQ(job->media, "Custom.100x150mm");
    EXPECT_EQ(job->state, kIppJobHeld);
    EXPECT_TRUE(m_app->ledgerEntry(m_itemId)["printer"].isNull()) << "the default printer";

    ASSERT_TRUE(QTest::qWaitFor([&] { return rechecksSeeingPending() >= 2; }, kPatienceMs));
    EXPECT_EQ(printedRequests(), 0) << "acknowledged before the job completed";
    EXPECT_FALSE(printedInCloud());

    QProcess release;
    release.start("lp", {"-i", QString::number(job->id), "-H", "resume"});
    ASSERT_TRUE(release.waitForFinished() && release.exitCode() == 0)
        << release.readAllStandardError().data();
    ASSERT_TRUE(acknowledged());
    EXPECT_EQ(s_scheduler->job(job->id)->state, kIppJobCompleted);
    EXPECT_EQ(printedRequests(), 1);
    EXPECT_EQ(m_app->jobStates.count("completed"), 1);
    EXPECT_EQ(m_app->jobStates.last(), "completed") << "no recheck after the last live job";
    int shippingJobs = 0;
    for (const CupsScheduler::Job& each : s_scheduler->jobs())
        shippingJobs += each.queue == "shipping" ? 1 : 0;
    EXPECT_EQ(shippingJobs, 1) << "printed once";
    EXPECT_TRUE(m_app->errors.isEmpty()) << m_app->errors.join('\n').toStdString();
    EXPECT_FALSE(m_app->unauthorized);
}

TEST_F(LabelPrintTest, APausedPrinterIsReportedAndResumedByTheUserThenTheWaitingLabelPrints) {
    ASSERT_TRUE(s_scheduler->addRawQueue("desk"));
    ASSERT_TRUE(s_scheduler->disable("desk"));
    m_app->config->printerName = "desk";

    m_app->monitor->start();
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return m_app->printerView && m_app->printerView->visible && m_app->printerView->resumeOffered;
        },
        kPatienceMs));
    EXPECT_EQ(m_app->printerView->status->state, PrinterState::Paused);
    EXPECT_EQ(reportedPrinterState(), "paused");
    EXPECT_TRUE(reportedStatus()["printLabelsHere"].toBool());
    EXPECT_EQ(s_scheduler->printerAttribute("desk", "printer-error-policy"), "retry-job");

    const auto job = submittedJob();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->queue, "desk");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rechecksSeeingPending() >= 1; }, kPatienceMs));
    EXPECT_EQ(s_scheduler->job(job->id)->state, kIppJobPending) << "waits in the paused queue";
    EXPECT_FALSE(printedInCloud());

    runTask(m_app->monitor->resume());
    EXPECT_FALSE(m_app->printerView->resumeOffered);
    EXPECT_FALSE(m_app->printerView->resumeFailed);
    EXPECT_NE(m_app->printerView->status->state, PrinterState::Paused);
    EXPECT_NE(reportedPrinterState(), "paused") << "the change is reported at once";
    m_app->monitor->stop(); // a tick still under way ends while the label is followed

    ASSERT_TRUE(acknowledged());
    EXPECT_EQ(s_scheduler->job(job->id)->state, kIppJobCompleted);
    EXPECT_EQ(printedRequests(), 1);
    EXPECT_TRUE(m_app->errors.isEmpty()) << m_app->errors.join('\n').toStdString();
    EXPECT_FALSE(m_app->unauthorized);
}

// A label whose download the connection cuts off is no label: nothing reaches the spooler and the
// cloud hears nothing of it. The next run fetches it again and prints it once, whole.
TEST_F(LabelPrintTest, ALabelCutOffOnTheWayIsNotPrintedUntilItArrivesWhole) {
    // A queue of its own: the scheduler, and the jobs of earlier tests, are the suite's.
    ASSERT_TRUE(s_scheduler->addRawQueue("counter"));
    m_app->config->printerName = "counter";
    const auto counterJobs = [] {
        QList<CupsScheduler::Job> jobs;
        for (const CupsScheduler::Job& job : s_scheduler->jobs())
            if (job.queue == "counter")
                jobs.append(job);
        return jobs;
    };
    const QString labelPath = QStringLiteral("/api/bridge/items/%1/label").arg(m_itemId);
    s_cloud->fault(labelPath, 1, DevCloud::Fault::cutOff(100));

    m_app->labels->requestLabelRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->errors.isEmpty(); }, kPatienceMs));
    EXPECT_TRUE(m_app->errors.join('\n').contains("ended after 100 of"))
        << m_app->errors.join('\n').toStdString();
    EXPECT_TRUE(counterJobs().isEmpty()) << "a cut label reached the spooler";
    EXPECT_TRUE(runTask(m_app->store.loadInFlight()).isEmpty());
    EXPECT_EQ(printedRequests(), 0);

    m_app->errors.clear();
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(acknowledged());
    ASSERT_EQ(counterJobs().size(), 1) << "printed once";
    EXPECT_EQ(counterJobs().first().state, kIppJobCompleted);
    EXPECT_EQ(printedRequests(), 1);
    EXPECT_TRUE(m_app->errors.isEmpty()) << m_app->errors.join('\n').toStdString();
}

// The scheduler goes away (as at "Quit" or on unpairing) while a step of its label run waits on the
// store, the network or the print worker. The step's own work ends as it would; nothing of the run goes
// on after it, and neither the scheduler nor its host is touched again.
TEST_F(LabelPrintTest, ASchedulerDestroyedWhileAStepWaitsRunsNothingOfItAfterwards) {
    ASSERT_TRUE(s_scheduler->addRawQueue("held", {"-o", "job-hold-until-default=indefinite"}));
    m_app->config->printerName = "held";
    for (const char* held : {"loadInFlight", "pending", "fetchPdf", "print", "saveInFlight"}) {
        SCOPED_TRACE(held);
        m_app->steps = std::make_shared<StepLog>();
        m_app->steps->held = QString::fromLatin1(held);
        const std::shared_ptr<StepLog> steps = m_app->steps;

        m_app->labels->requestLabelRun();
        ASSERT_TRUE(QTest::qWaitFor([&] { return steps->started.contains(steps->held); }, kPatienceMs));
        const std::string startedBefore = steps->started.join(' ').toStdString();
        const int hostCallsBefore = m_app->hostCalls;
        m_app->labels.reset();
        steps->hold.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return steps->ended.contains(steps->held); }, kPatienceMs));
        nv::test::drainEvents();

        EXPECT_EQ(steps->started.join(' ').toStdString(), startedBefore)
            << "a step after the scheduler was gone";
        EXPECT_EQ(m_app->hostCalls, hostCallsBefore) << "the host was called after the scheduler was gone";

        ConfigPtr config = m_app->config;
        m_app = std::make_unique<LabelApp>(config);
    }
}

namespace {

QJsonObject ledgerOf(LabelApp& app) {
    return runTask(app.store.loadInFlight());
}

int jobsOnQueue(CupsScheduler& scheduler, const QString& queue, int state) {
    int count = 0;
    for (const CupsScheduler::Job& job : scheduler.jobs())
        count += job.queue == queue && job.state == state ? 1 : 0;
    return count;
}

} // namespace

// A label whose job waits in a stopped queue while the spooler goes away, is given up, and is started
// afresh by "Sync now": no reprint while the spooler cannot say what became of the first job, then
// the first job is cancelled before the reprint, and one label comes out when the queue starts again.
TEST_F(LabelPrintTest, AReprintNeverDoublesAJobStillHeldByTheSpooler) {
    constexpr int kIppJobCanceled = 7;
    ASSERT_TRUE(s_scheduler->addRawQueue("stopped"));
    ASSERT_TRUE(s_scheduler->disable("stopped"));
    m_app->config->printerName = "stopped";
    nv::labels::LabelPipeline pipeline;
    qint64 ahead = 0; // the pipeline's clock runs ahead of the wall clock by this much
    LabelDeps deps = makeLabelDeps(m_app->bridge, m_app->native, m_app->store, m_app->clock, m_app->config);
    deps.now = [&] { return m_app->clock.now() + ahead; };
    const auto pass = [&](bool retryGaveUp) {
        return runTask(pipeline.printPendingLabels(m_app->config, deps, retryGaveUp));
    };

    EXPECT_EQ(pass(false), QStringList());
    const QString first = ledgerOf(*m_app).value(m_itemId)["jobId"].toString();
    ASSERT_FALSE(first.isEmpty());

    ASSERT_TRUE(s_scheduler->stop());
    ahead += nv::labels::kConfirmationWindowMs + 1000; // unreadable for the whole window
    const QStringList waiting = pass(false);
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_TRUE(waiting.first().startsWith(nv::labels::earlierJobMessage(m_itemId, QString())))
        << waiting.first().toStdString();
    EXPECT_EQ(ledgerOf(*m_app).value(m_itemId)["jobId"].toString(), first) << "printed again";

    ASSERT_TRUE(s_scheduler->start()) << s_scheduler->lastError().toStdString();
    // Given up meanwhile, as two windows without an answer leave it; "Sync now" starts it afresh.
    QJsonObject ledger = ledgerOf(*m_app);
    QJsonObject entry = ledger.value(m_itemId).toObject();
    entry.insert("attempts", 2);
    entry.insert("gaveUpAt", double(deps.now()));
    ledger.insert(m_itemId, entry);
    runTask(m_app->store.saveInFlight(ledger));
    EXPECT_EQ(pass(true), QStringList());
    const QString second = ledgerOf(*m_app).value(m_itemId)["jobId"].toString();
    ASSERT_NE(second, first);
    EXPECT_EQ(s_scheduler->job(first.toInt())->state, kIppJobCanceled);

    ASSERT_TRUE(s_scheduler->lpadmin({"-p", "stopped", "-E"})) << s_scheduler->lastError().toStdString();
    ASSERT_TRUE(s_scheduler->waitForJobState(second.toInt(), {kIppJobCompleted}));
    EXPECT_EQ(pass(false), QStringList());
    EXPECT_TRUE(printedInCloud());
    EXPECT_EQ(jobsOnQueue(*s_scheduler, "stopped", kIppJobCompleted), 1) << "one label came out";
    EXPECT_EQ(jobsOnQueue(*s_scheduler, "stopped", kIppJobCanceled), 1);
}

// The device takes the job and then reports a fault, and its backend ends with success: the scheduler
// calls the job completed, but no label came out, so the cloud hears nothing and the label is held.
TEST_F(LabelPrintTest, ACompletedJobWithALabelFaultIsHeldNotAcknowledged) {
    struct Case {
        const char* queue; // one of its own for each fault its device reports
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "media-empty-error"}, {"jam", "media-jam-error"}, {"cover", "cover-open-error"}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // A fresh cloud, label and program for each row.
        if (!std::exchange(first, false)) {
            TearDown();
            SetUp();
        }
        const QString queue = QString::fromLatin1(c.queue);
        ASSERT_TRUE(s_scheduler->setLabelQueue(queue, QStringLiteral("+") + c.reason))
            << s_scheduler->lastError().toStdString();
        m_app->config->printerName = queue;
        m_app->monitor->start();
        m_app->labels->requestLabelRun();

        ASSERT_TRUE(held());
        const auto jobs = labelJobs(queue);
        ASSERT_EQ(jobs.size(), 1);
        EXPECT_EQ(jobs.first().state, kIppJobCompleted);
        EXPECT_EQ(m_app->jobStates.last(), "held");
        EXPECT_EQ(m_app->heldCount, 1);
        EXPECT_TRUE(monitorSees(PrinterState::Error));
        EXPECT_TRUE(m_app->printerView->status->reasons.contains(c.reason));
        EXPECT_EQ(printedRequests(), 0);
        EXPECT_FALSE(printedInCloud());
        EXPECT_TRUE(m_app->errors.isEmpty()) << m_app->errors.join('\n').toStdString();
    }
}

// Labels are loaded and a job of the operator's own clears the reason: the monitor sees the fault go,
// and the held label prints once more and is acknowledged once.
TEST_F(LabelPrintTest, AHeldLabelPrintsAgainOnceTheMonitorSeesTheFaultGone) {
    ASSERT_TRUE(s_scheduler->setLabelQueue("loaded", "+media-empty-error"));
    m_app->config->printerName = "loaded";
    m_app->monitor->start();
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(held());
    ASSERT_TRUE(monitorSees(PrinterState::Error));
    EXPECT_EQ(labelJobs("loaded").size(), 1);

    ASSERT_TRUE(s_scheduler->setLabelQueue("loaded", "-media-empty-error"));
    QTemporaryDir dir;
    const QString page = dir.filePath("test-page.txt");
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("test page\n") > 0);
    file.close();
    const auto own = s_scheduler->lp("loaded", page);
    ASSERT_TRUE(own) << s_scheduler->lastError().toStdString();
    ASSERT_TRUE(s_scheduler->waitForJobState(*own, {kIppJobCompleted}));
    ASSERT_TRUE(monitorSees(PrinterState::Ready));

    ASSERT_TRUE(acknowledged());
    const auto jobs = labelJobs("loaded");
    ASSERT_EQ(jobs.size(), 2) << "exactly one new job";
    EXPECT_EQ(jobs.last().state, kIppJobCompleted);
    EXPECT_EQ(printedRequests(), 1);
    EXPECT_EQ(m_app->heldCount, 0);
    // Nothing more of that label afterwards, whatever the monitor sees.
    ASSERT_TRUE(monitorSees(PrinterState::Ready));
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->labels->labelRunActive(); }, kPatienceMs));
    EXPECT_EQ(labelJobs("loaded").size(), 2);
    EXPECT_EQ(printedRequests(), 1);
}

// Many USB label printers clear the reason only when the next job runs: the operator loads labels and
// presses "Print waiting labels".
TEST_F(LabelPrintTest, AHeldLabelPrintsAgainOnceWhenTheOperatorAsks) {
    ASSERT_TRUE(s_scheduler->setLabelQueue("usb", "+media-empty-error"));
    m_app->config->printerName = "usb";
    m_app->monitor->start();
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(held());
    ASSERT_TRUE(monitorSees(PrinterState::Error));

    ASSERT_TRUE(s_scheduler->setLabelQueue("usb", "-media-empty-error")); // labels loaded
    m_app->labels->printHeldLabels();
    m_app->labels->printHeldLabels();
    ASSERT_TRUE(acknowledged());
    const auto jobs = labelJobs("usb");
    ASSERT_EQ(jobs.size(), 2) << "exactly one new job";
    EXPECT_EQ(printedRequests(), 1);
    EXPECT_EQ(m_app->heldCount, 0);
}

// A label printer that reports nothing wrong: the label is acknowledged as before.
TEST_F(LabelPrintTest, ACleanJobOfALabelPrinterIsAcknowledged) {
    ASSERT_TRUE(s_scheduler->setLabelQueue("clean", "-media-empty-error"));
    m_app->config->printerName = "clean";
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(acknowledged());
    EXPECT_EQ(labelJobs("clean").size(), 1);
    EXPECT_EQ(m_app->jobStates.last(), "completed");
    EXPECT_EQ(printedRequests(), 1);
    EXPECT_EQ(m_app->heldCount, 0);
}

// The program restarts while a label is held: the ledger still holds it, and nothing is acknowledged
// or printed again while the printer still has its fault.
TEST_F(LabelPrintTest, AHeldLabelStaysHeldAcrossARestart) {
    ASSERT_TRUE(s_scheduler->setLabelQueue("restart", "+media-empty-error"));
    m_app->config->printerName = "restart";
    m_app->monitor->start();
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(held());

    m_app->data.setAutoRemove(false);
    const QString folder = m_app->data.path();
    const auto removeFolder = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    const ConfigPtr config = m_app->config;
    m_app.reset();
    m_app = std::make_unique<LabelApp>(config, folder);

    m_app->monitor->start();
    m_app->labels->requestLabelRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_app->heldCount == 1; }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->labels->labelRunActive(); }, kPatienceMs));
    EXPECT_TRUE(monitorSees(PrinterState::Error));
    EXPECT_TRUE(m_app->ledgerEntry(m_itemId).contains("heldAt"));
    EXPECT_EQ(labelJobs("restart").size(), 1);
    EXPECT_EQ(printedRequests(), 0);
    EXPECT_TRUE(m_app->jobStates.isEmpty()) << "a held label's job is not followed again";
}
