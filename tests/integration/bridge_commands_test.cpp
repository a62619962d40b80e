/*
 * Sends print and folder calls through NativeCommandClient and the command table to a CUPS server,
 * then asks that server which queue and media a job really got. Scheduler and cloud are started
 * once and shared by the fixture's tests, so a queue's state outlives a single test, while the
 * clients and the temporary folder are new for each one. Suite setup is ordered: environment
 * first, then the scheduler and its queues, then the printing worker, then the cloud. One test
 * outside the fixture replaces the command table with a scripted answer to check how job ids are
 * read.
 */
#include "coro.h"
#include "cups_scheduler.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/label_deps.h"
#include "engine/native_command_client.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "printing/handlers.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <memory>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

using namespace nv::engine;
using nv::test::CupsScheduler;
using nv::test::DevCloud;
using nv::test::runTask;

// The printing and file command wrappers through the real command table, against a private CUPS
// scheduler; the test label comes from the development cloud.
namespace {

// Just a header, a catalog object and a trailer, with no pages. That is enough here because the
// tests look at a job's queue, media and state, not at printed output.
const QByteArray kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

// Turns a thrown error into text a test can compare. An empty result means the task succeeded and
// its value was dropped. The task is taken by value, so it lives in this coroutine's frame while
// it is awaited.
template <typename T>
QCoro::Task<QString> failureText(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
    co_return QString();
}

class BridgeCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // CUPS lets LPDEST and PRINTER override the server's default queue, so a value from the
        // developer's shell would defeat the checks that expect "office".
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        s_scheduler = std::make_unique<CupsScheduler>();
        ASSERT_TRUE(s_scheduler->start()) << s_scheduler->lastError().toStdString();
        ASSERT_TRUE(s_scheduler->addRawQueue("labels"));
        ASSERT_TRUE(s_scheduler->addRawQueue("office"));
        // The default differs from "labels", so a job that names no printer can be told from one
        // that names "labels".
        ASSERT_TRUE(s_scheduler->setDefault("office"));
        // The worker's first libcups call reads CUPS_SERVER, which the scheduler has set.
        ASSERT_TRUE(nv::printing::init().ok());
        s_cloud = std::make_unique<DevCloud>();
        s_cloud->start();
    }
    static void TearDownTestSuite() {
        s_cloud.reset();
        s_scheduler.reset();
    }

    // Builds a new config on each call, so a test may change its own freely. With nullopt the
    // choice of queue is left to the CUPS default. No device token is set; a test that needs
    // pairing adds it.
    ConfigPtr config(std::optional<QString> printer) const {
        auto config = std::make_shared<LinkConfig>();
        config->serverUrl = s_cloud->baseUrl();
        config->printerName = std::move(printer);
        return config;
    }

    // jobState until it reads `wanted` or a generous number of looks have passed.
    QString waitForJobState(const ConfigPtr& config, const QString& jobId, const QString& wanted) {
        QString state;
        // At most 100 looks with 100 ms between them, so about ten seconds plus the calls. This is
        // real time, because CUPS does not follow the virtual clock. The last state read is
        // returned even on a timeout, so a failed check shows where the job stood.
        for (int look = 0; look < 100 && state != wanted; ++look) {
            state = runTask(m_native.jobState(config, jobId));
            if (state != wanted)
                QThread::msleep(100);
        }
        return state;
    }

    static inline std::unique_ptr<CupsScheduler> s_scheduler;
    static inline std::unique_ptr<DevCloud> s_cloud;
    QTemporaryDir m_data;
    nv::host::CommandTable m_commands;
    nv::net::CurlHttpClient m_http;
    nv::platform::QtSystemInfo m_system;
    nv::test::VirtualClock m_clock;
    // Members are initialised in declaration order, so the objects passed to m_client and m_native
    // must stay declared above them.
    BridgeClient m_client{m_http, m_system, m_clock};
    NativeCommandClient m_native{m_commands};
};

} // namespace

TEST_F(BridgeCommandsTest, PrintersAndTheirStatus) {
    const QList<PrinterEntry> printers = runTask(m_native.listPrinters());
    EXPECT_TRUE(printers.contains(PrinterEntry{"labels", "labels"}));
    EXPECT_TRUE(printers.contains(PrinterEntry{"office", "office"}));

    const PrinterStatus labels = runTask(m_native.printerStatus(config("labels")));
    EXPECT_EQ(labels.name, "labels");
    EXPECT_EQ(labels.state, PrinterState::Ready);
    EXPECT_EQ(runTask(m_native.printerStatus(config(std::nullopt))).name, "office")
        << "none set: the default";
    // An unknown queue is reported here as a state and does not throw, whereas printPdf fails for
    // the same name.
    const PrinterStatus missing = runTask(m_native.printerStatus(config("no_such_queue")));
    EXPECT_EQ(missing.name, "no_such_queue");
    EXPECT_EQ(missing.state, PrinterState::NotFound);
}

TEST_F(BridgeCommandsTest, PrintedLabelsAreFollowedToCompletion) {
    const ConfigPtr labels = config("labels");
    const QString jobId = runTask(m_native.printPdf(labels, kPdf, LabelSize{62, 29}));
    bool numeric = false;
    // toInt gives 0 for text that is not a number, so both the value and the flag are checked
    // before the id is used to look up the job.
    EXPECT_GT(jobId.toInt(&numeric), 0);
    EXPECT_TRUE(numeric) << jobId.toStdString();
    const auto job = s_scheduler->job(jobId.toInt());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->queue, "labels");
    EXPECT_EQ(job->media, "Custom.62x29mm");
    EXPECT_EQ(waitForJobState(labels, jobId, "completed"), "completed");

    const QString unsized = runTask(m_native.printPdf(config(std::nullopt), kPdf, std::nullopt));
    EXPECT_EQ(s_scheduler->job(unsized.toInt())->queue, "office");
    EXPECT_FALSE(s_scheduler->job(unsized.toInt())->media.startsWith("Custom."));

    EXPECT_TRUE(runTask(failureText(m_native.printPdf(config("no_such_queue"), kPdf, std::nullopt)))
                    .startsWith("no_such_queue"))
        << "the command's own text passes on";
}

TEST_F(BridgeCommandsTest, TheLabelSetFollowsThePrinterOfTheMoment) {
    nv::platform::JsonFileStore file(m_data.filePath("config.json"));
    nv::platform::KeychainCredentialStore credentials("com.nordvane.link.test",
                                                      m_data.filePath("device-token"));
    ConfigStore store(file, credentials);
    const ConfigPtr snapshot = config("labels");
    const LabelDeps deps = makeLabelDeps(m_client, m_native, store, m_clock, snapshot);

    EXPECT_EQ(deps.printer(), "labels");
    const QString first = runTask(deps.print(kPdf, LabelSize{100, 150}));
    EXPECT_EQ(s_scheduler->job(first.toInt())->queue, "labels");
    snapshot->printerName = "office"; // the settings screen changed the snapshot
    EXPECT_EQ(deps.printer(), "office");
    const QString second = runTask(deps.print(kPdf, std::nullopt));
    EXPECT_EQ(s_scheduler->job(second.toInt())->queue, "office");
    // The first job is still found under "labels" although the snapshot now names "office": the
    // queue is passed with the id. How far the job has got depends on timing, so three states are
    // accepted.
    const QString state = runTask(deps.jobState(first, QStringLiteral("labels")));
    EXPECT_TRUE(QStringList({"pending", "printing", "completed"}).contains(state)) << state.toStdString();
    EXPECT_EQ(deps.now(), m_clock.now());

    runTask(deps.saveInFlight(QJsonObject{{first, QJsonObject{{"jobId", first}}}}));
    EXPECT_EQ(runTask(deps.loadInFlight()).keys(), QStringList{first});
}

TEST_F(BridgeCommandsTest, TheTestLabelIsPrintedAtItsSize) {
    const ConfigPtr paired = config("labels");
    paired->deviceToken = s_cloud->pairedDevice();
    const QString jobId = runTask(printTestLabel(m_client, m_native, paired));
    const auto job = s_scheduler->job(jobId.toInt());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->queue, "labels");
    // The test passes no size, so 100 by 150 mm has to come out of printTestLabel itself.
    EXPECT_EQ(job->media, "Custom.100x150mm");
}

// Answers the native side does not give today but might: the wrapper's reading of them.
TEST(BridgeCommandAnswers, JobIdsBecomeDecimalText) {
    struct Scripted final : nv::Commands {
        QJsonValue answer;
        QCoro::Task<nv::CommandResult> invoke(QString, QJsonObject) override {
            co_return nv::CommandResult(answer);
        }
    } commands;
    nv::net::CurlHttpClient http;
    nv::platform::QtSystemInfo system;
    nv::test::VirtualClock clock;
    NativeCommandClient client(commands);
    const ConfigPtr config = std::make_shared<LinkConfig>();
    struct Case {
        QJsonValue jobId;
        QString text; // empty: the print fails
    };
    // Text passes unchanged and numbers become plain decimals: 1e15 must give all sixteen digits,
    // not an exponent. Null and an array fail the print. An Undefined value removes its key from a
    // QJsonObject, so that case is an answer with no jobId at all.
    for (const Case& c :
         {Case{QStringLiteral("17"), "17"}, Case{42, "42"}, Case{1e15, "1000000000000000"},
          Case{QJsonValue::Null, {}}, Case{QJsonValue::Undefined, {}}, Case{QJsonArray{1}, {}}}) {
        commands.answer = QJsonObject{{"jobId", c.jobId}};
        if (c.text.isEmpty()) {
            EXPECT_FALSE(runTask(failureText(client.printPdf(config, kPdf, std::nullopt))).isEmpty());
        } else {
            EXPECT_EQ(runTask(client.printPdf(config, kPdf, std::nullopt)), c.text);
        }
    }
}

TEST_F(BridgeCommandsTest, FoldersAndPrinterRecovery) {
    EXPECT_TRUE(runTask(m_native.dirExists(m_data.path())));
    EXPECT_FALSE(runTask(m_native.dirExists(m_data.filePath("unplugged"))));

    // The queue is shared by the suite, so resuming it below also puts it back in working order
    // for other tests.
    ASSERT_TRUE(s_scheduler->disable("labels"));
    EXPECT_EQ(runTask(m_native.printerStatus(config("labels"))).state, PrinterState::Paused);
    runTask(m_native.resumePrinter(config("labels")));
    EXPECT_EQ(runTask(m_native.printerStatus(config("labels"))).state, PrinterState::Ready);
    runTask(m_native.ensureErrorPolicy(config("labels")));
    // Read from the scheduler and not through the client, so it shows the policy really reached
    // CUPS.
    EXPECT_EQ(s_scheduler->printerAttribute("labels", "printer-error-policy"), "retry-job");
}
