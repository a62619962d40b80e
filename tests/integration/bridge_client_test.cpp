/*
 * Runs the bridge client's calls over real HTTP against a local development cloud and then checks
 * two sides: what the caller got back, and what the cloud logged as method, path, headers and
 * body. Calls are coroutines; a test either runs one to its end or holds it half way to move the
 * clock or abort it. Faults are planted in the cloud by path before the call that should meet
 * them. One cloud serves the whole suite and is reset before each test, so request counts and
 * positions such as the first device hold within one test only.
 */
#include "coro.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/errors.h"
#include "net/curl_http_client.h"
#include "platform/system_info.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

using namespace nv::engine;
using nv::test::DevCloud;
using nv::test::runTask;

// The bridge client over real HTTP against the development cloud.
namespace {

// The host, zone and language are plain fields so that a test can change them between two calls of
// the same client; the remaining answers are fixed.
struct FakeSystem final : nv::platform::SystemInfo {
    std::optional<QString> host = QStringLiteral("workshop-mac");
    std::optional<QString> zone = QStringLiteral("Europe/Prague");
    std::optional<QString> language = QStringLiteral("cs-CZ");

    std::optional<QString> platformName() const override { return QStringLiteral("linux"); }
    std::optional<QString> systemVersion() const override { return std::nullopt; }
    std::optional<QString> hostName() const override { return host; }
    std::optional<QString> timeZone() const override { return zone; }
    std::optional<QString> uiLanguage() const override { return language; }
    std::optional<QString> appVersion() const override { return QStringLiteral("1.4.3"); }
};

// These calls never reach a native command; one that did would fail loudly here.
// How a call ended: its error (null on success) and its message.
struct Ending {
    std::exception_ptr error;
    QString text;
    bool ok() const { return !error; }
    // Rethrowing is the way to get from an exception_ptr back to the concrete error type. Needs a
    // failed call, since std::rethrow_exception has no defined behaviour for a null pointer.
    int status() const {
        try {
            std::rethrow_exception(error);
        } catch (const HttpStatusError& e) {
            return e.status();
        } catch (...) {
            // 0 stands for an error that is not an HttpStatusError; the download tests rely on it
            // to tell plain errors from status errors.
            return 0;
        }
    }
    bool unauthorized() const {
        try {
            std::rethrow_exception(error);
        } catch (const UnauthorizedError&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// Turns a task that may throw into one that ends normally with an Ending, so a test can compare
// failures as values. The task's own result is dropped. Only errors derived from std::exception
// are converted; another type would pass through to the awaiting caller.
template <typename T>
QCoro::Task<Ending> ending(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return Ending{std::current_exception(), errorText(e)};
    }
    co_return Ending{};
}

// For calls that can run straight to their end. A test that has to act while the call is under way
// keeps the task from ending() instead and runs it later.
template <typename T>
Ending endingOf(QCoro::Task<T>&& task) {
    return runTask(ending(std::move(task)));
}

// Header names are compared without case, as HTTP defines them. A missing header gives nullopt,
// which differs from one sent with an empty value, so tests can assert that a header was not sent
// at all.
std::optional<QString> header(const QJsonObject& request, const QString& name) {
    const QJsonObject headers = request.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return std::nullopt;
}

// The condition is checked before events are processed, so one that already holds returns at once.
// There is no time limit here: wait only for something the test has already set in motion.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// GoogleTest builds a new fixture object for each test, so the client, clock and system facts
// start fresh, while the static cloud lives on from test to test.
class BridgeClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cloud = new DevCloud;
        s_cloud->start();
    }
    static void TearDownTestSuite() {
        delete s_cloud;
        s_cloud = nullptr;
    }
    // Tests count logged requests and read the first device by index, which works only from a
    // clean cloud.
    void SetUp() override { cloud().reset(); }

    static DevCloud& cloud() { return *s_cloud; }

    // Makes a new object on each call, so a test may change the server URL of one configuration
    // without touching another. With nullopt it describes a program that is not paired yet.
    ConfigPtr config(std::optional<QString> token) const {
        auto config = std::make_shared<LinkConfig>();
        config->serverUrl = cloud().baseUrl();
        config->deviceToken = std::move(token);
        return config;
    }

    // Needs at least one logged request. Read it right after the call under test, because the next
    // call to the cloud's bridge replaces it as the last entry.
    QJsonObject lastRequest() const { return cloud().requests().last().toObject(); }

    // The requests logged so far whose path starts with `path`.
    QList<QJsonObject> requestsTo(const QString& path) const {
        QList<QJsonObject> found;
        for (const QJsonValue entry : cloud().requests())
            if (entry["path"].toString().startsWith(path))
                found.append(entry.toObject());
        return found;
    }

    static DevCloud* s_cloud;
    nv::net::CurlHttpClient m_http;
    FakeSystem m_system;
    nv::test::VirtualClock m_clock;
    // Declared last because it is built from the three members above: members are initialized in
    // declaration order and destroyed in reverse, so the client goes before what it works with. It
    // sees later changes to m_system.
    BridgeClient m_client{m_http, m_system, m_clock};
};

DevCloud* BridgeClientTest::s_cloud = nullptr;

} // namespace

TEST_F(BridgeClientTest, PairingSendsTheCleanedCodeAndTheHostNameWithoutAuthorization) {
    const QString code = cloud().pairingCode();
    // The code goes in with lower-case letters, leading spaces and a trailing tab; the body
    // checked below must carry it exactly as the cloud issued it.
    const QString token = runTask(m_client.pair(config(std::nullopt), "  " + code.toLower() + "\t"));
    EXPECT_FALSE(token.isEmpty());
    const QJsonObject request = lastRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/bridge/pair");
    EXPECT_EQ(request["body"].toString(),
              R"({"code":")" + code + R"(","type":"desktop","name":"workshop-mac"})");
    EXPECT_EQ(header(request, "Authorization"), std::nullopt);
    EXPECT_EQ(header(request, "Content-Type"), "application/json");
    EXPECT_EQ(cloud().state()["devices"][0]["token"], token);

    // A host name that is unknown and one that is known but empty must both lead to the fallback
    // name. Each round takes a new pairing code, as a used one is refused.
    for (const std::optional<QString>& host : {std::optional<QString>(), std::optional<QString>(QString())}) {
        m_system.host = host;
        runTask(m_client.pair(config(std::nullopt), cloud().pairingCode()));
        EXPECT_TRUE(lastRequest()["body"].toString().endsWith(R"("name":"Nordvane Link PC"})"));
    }

    // The first pairing above used this code up, so the cloud itself answers 400 here without a
    // planted fault.
    const Ending reused = endingOf(m_client.pair(config(std::nullopt), code));
    EXPECT_EQ(reused.status(), 400);
    EXPECT_TRUE(reused.text.contains("400")) << "the pairing step looks for these digits";
}

TEST_F(BridgeClientTest, JsonCallsSendTheTokenAndAContentTypeOnlyWithABody) {
    const QString machineId = cloud().addMachine("Brother", "PES")["id"].toString();
    const QString token = cloud().pairedDevice(machineId);
    const QString itemId = cloud().addOrder(machineId, "rose.pes")["id"].toString();
    cloud().addLabel(itemId);
    const ConfigPtr paired = config(token);

    const QJsonValue queue = runTask(m_client.queue(paired));
    EXPECT_EQ(queue["items"][0]["filename"], "rose.pes");
    QJsonObject request = lastRequest();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(header(request, "Authorization"), "Bearer " + token);
    EXPECT_EQ(header(request, "Content-Type"), std::nullopt);

    // A POST without a body: the content type must be missing, not merely empty. The pending list
    // read afterwards shows that the cloud took the label as printed.
    runTask(m_client.markPrinted(paired, itemId));
    request = lastRequest();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/bridge/items/" + itemId + "/label/printed");
    EXPECT_EQ(header(request, "Content-Type"), std::nullopt);
    EXPECT_EQ(request["body"], "");
    EXPECT_EQ(runTask(m_client.pendingLabels(paired)), QStringList());

    struct Event {
        QString type;
        std::optional<QString> note;
        QString body;
    };
    // The note has three states: absent, empty and filled. The first two leave the field out of
    // the body, so the cloud never gets an empty note.
    for (const Event& e : {Event{"loaded", std::nullopt, R"({"type":"loaded"})"},
                           Event{"failed", QString(), R"({"type":"failed"})"},
                           Event{"failed", "thread broke", R"({"type":"failed","note":"thread broke"})"}}) {
        runTask(m_client.postItemEvent(paired, itemId, e.type, e.note));
        EXPECT_EQ(lastRequest()["body"], e.body);
        EXPECT_EQ(header(lastRequest(), "Content-Type"), "application/json");
    }

    const Machine created = runTask(m_client.createMachine(paired, "Tajima", "DST"));
    EXPECT_EQ(lastRequest()["body"], R"({"name":"Tajima","format":"DST"})");
    EXPECT_EQ(created.name, "Tajima");
    const std::vector<Machine> machines = runTask(m_client.listMachines(paired));
    // Two machines: the one added to the cloud at the top of the test and the one just created
    // through the client.
    EXPECT_EQ(machines.size(), 2u);

    runTask(m_client.bindMachine(paired, created.id));
    EXPECT_EQ(lastRequest()["body"], R"({"machineId":")" + created.id + R"("})");
    // The log still holds the requests from the whole test, so one pass at the end covers the
    // calls made above.
    for (const QJsonValue entry : cloud().requests())
        EXPECT_EQ(header(entry.toObject(), "X-Link-Timezone"), std::nullopt)
            << "locale goes with labels only";
}

TEST_F(BridgeClientTest, A401IsUnauthorizedForEveryKindOfCall) {
    const QString machineId = cloud().addMachine("Brother", "PES")["id"].toString();
    const QString token = cloud().pairedDevice(machineId);
    const QString itemId = cloud().addOrder(machineId, "rose.pes")["id"].toString();
    cloud().addLabel(itemId);
    // Revoked only after the item and its label exist, so the failures below come from the token
    // and not from something missing in the cloud.
    cloud().revoke(token);
    const ConfigPtr revoked = config(token);

    // Covers JSON calls, the long poll and raw downloads alike. The last entry has no token at all
    // and must end in the same error as a revoked one, so callers need to handle just one case.
    for (const Ending& e :
         {endingOf(m_client.queue(revoked)), endingOf(m_client.pendingLabels(revoked)),
          endingOf(m_client.waitForChange(revoked, std::nullopt, nullptr)),
          endingOf(m_client.itemFile(revoked, itemId)), endingOf(m_client.fetchPdf(revoked, itemId)),
          endingOf(m_client.testLabel(revoked)), endingOf(m_client.queue(config(std::nullopt)))}) {
        EXPECT_TRUE(e.unauthorized()) << e.text.toStdString();
        EXPECT_EQ(e.text, "unauthorized");
    }
}

TEST_F(BridgeClientTest, OtherStatusesNameStatusAndPathOrTheirOwnWords) {
    const QString machineId = cloud().addMachine("Brother", "PES")["id"].toString();
    const ConfigPtr paired = config(cloud().pairedDevice(machineId));
    const QString itemId = cloud().addOrder(machineId, "rose.pes")["id"].toString();

    // The fault is planted for a single request, so later calls to the same path get the cloud's
    // normal answer again.
    cloud().fault("/api/bridge/queue", 1, 503);
    Ending e = endingOf(m_client.queue(paired));
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.text, "HTTP 503 /api/bridge/queue");

    cloud().fault("/api/bridge/wait", 1, 502);
    e = endingOf(m_client.waitForChange(paired, QStringLiteral("v/1"), nullptr));
    // The message names the path as it was sent, query included: the version v/1 appears as v%2F1.
    EXPECT_EQ(e.text, "HTTP 502 /api/bridge/wait?since=v%2F1");

    e = endingOf(m_client.bindMachine(paired, "no-such-machine"));
    EXPECT_EQ(e.status(), 404) << "the machine switcher relies on this status";

    struct Raw {
        QString path;
        int status;
        // Held as a function so that building the table sends nothing; the call starts in the
        // loop, after its fault is in place.
        std::function<QCoro::Task<Ending>()> call;
        QString text;
    };
    const Raw raws[] = {
        {"/api/bridge/items/" + itemId + "/file", 500,
         [&] { return ending(m_client.itemFile(paired, itemId)); }, "HTTP 500 file"},
        {"/api/bridge/items/" + itemId + "/label", 404,
         [&] { return ending(m_client.fetchPdf(paired, itemId)); }, "HTTP 404 label"},
        {"/api/bridge/label/test", 502, [&] { return ending(m_client.testLabel(paired)); },
         "HTTP 502 test label"},
    };
    for (const Raw& raw : raws) {
        cloud().fault(raw.path, 1, raw.status);
        const Ending r = runTask(raw.call());
        EXPECT_EQ(r.text, raw.text);
        // The status still shows in the text, as in "HTTP 404 label", but the error has no status
        // to ask for. Code that branches on status() cannot do so for downloads.
        EXPECT_EQ(r.status(), 0) << "raw downloads fail with plain errors";
    }
}

TEST_F(BridgeClientTest, ASuccessBodyThatIsNotJsonFailsWithTheParsersError) {
    const ConfigPtr paired = config(cloud().pairedDevice());
    // Status 200 with a page that is not JSON, as a proxy might send. The checks below rule out
    // the prefixes of transport and status errors, so the failure has to come from reading the
    // body.
    cloud().fault("/api/bridge/labels/pending", 1,
                  DevCloud::Fault::withStatus(200, "<html>maintenance</html>"));
    const Ending e = endingOf(m_client.pendingLabels(paired));
    EXPECT_FALSE(e.ok());
    EXPECT_FALSE(e.text.isEmpty());
    EXPECT_FALSE(e.text.startsWith("network: "));
    EXPECT_FALSE(e.text.startsWith("HTTP "));

    // An array where the client looks for an object parses well and simply holds no labels, so the
    // result is an empty list.
    cloud().fault("/api/bridge/labels/pending", 1, DevCloud::Fault::withStatus(200, "[]"));
    EXPECT_EQ(runTask(m_client.pendingLabels(paired)), QStringList())
        << "valid JSON of another shape is no error";
}

TEST_F(BridgeClientTest, CallsGiveUpAtTheirLimitsAndCancelTheRequest) {
    const QString machineId = cloud().addMachine("Brother", "PES")["id"].toString();
    const QString itemId = cloud().addOrder(machineId, "rose.pes")["id"].toString();
    const ConfigPtr paired = config(cloud().pairedDevice(machineId));
    struct Limited {
        QString path;
        qint64 limit;
        std::function<QCoro::Task<Ending>()> call;
        // The usual text for JSON calls, which put "network: " before transport errors. The file
        // download overrides it because it passes the message on without that prefix.
        QString text = QStringLiteral("network: request cancelled");
    };
    const Limited calls[] = {
        {"/api/bridge/bind", BridgeClient::kBindLimitMs,
         [&] { return ending(m_client.bindMachine(paired, machineId)); }},
        {"/api/bridge/status", BridgeClient::kStatusLimitMs,
         [&] {
             return ending(m_client.postStatus(paired, QJsonObject{{"linkVersion", "1.4.3"}}));
         }},
        {"/api/bridge/queue", BridgeClient::kRequestLimitMs, [&] { return ending(m_client.queue(paired)); }},
        {"/api/bridge/items/" + itemId + "/file", BridgeClient::kDownloadIdleLimitMs,
         [&] { return ending(m_client.itemFile(paired, itemId)); }, QStringLiteral("request cancelled")},
    };
    for (const Limited& c : calls) {
        SCOPED_TRACE(c.path.toStdString());
        cloud().fault(c.path, 1, DevCloud::Fault::hanging());
        auto pending = c.call();
        // The request must have reached the cloud before the clock moves; otherwise the limit
        // could pass with nothing under way to cancel.
        spinUntil([&] { return !requestsTo(c.path).isEmpty(); });
        // Checks the limit to the millisecond: with a limit of L the call is still waiting at L -
        // 1 and gives up at L. The clock is virtual, so no real time has to pass.
        m_clock.advance(c.limit - 1);
        EXPECT_FALSE(pending.isReady());
        m_clock.advance(1);
        // Moving the clock only triggers the cancellation; the request still needs the event loop
        // to finish.
        spinUntil([&] { return pending.isReady(); });
        const Ending e = runTask(std::move(pending));
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(m_clock.pending(), 0u) << "the limit's timer is gone";
        EXPECT_EQ(requestsTo(c.path).size(), 1) << "no retry";
    }
    // The hanging fault for this path was used up in the loop, so the same call now succeeds.
    runTask(m_client.bindMachine(paired, machineId));
    EXPECT_EQ(m_clock.pending(), 0u) << "a call that ends in time clears its timer";
}

TEST_F(BridgeClientTest, TheLongPollEncodesSinceAndStopsWhenAborted) {
    const ConfigPtr paired = config(cloud().pairedDevice());
    // Without a known version the query is left out and the cloud answers at once, which gives the
    // test a current version to poll with later.
    const WaitAnswer first = runTask(m_client.waitForChange(paired, std::nullopt, nullptr));
    EXPECT_EQ(lastRequest()["path"], "/api/bridge/wait");
    EXPECT_FALSE(first.version.isEmpty());
    EXPECT_TRUE(first.changed);

    runTask(m_client.waitForChange(paired, QString(), nullptr));
    EXPECT_EQ(lastRequest()["path"], "/api/bridge/wait") << "an empty version is no version";

    // Checks the encoding character by character: a slash becomes %2F, a plus %2B, a space %20 and
    // é its two UTF-8 bytes %C3%A9, while ( ) * ! ~ ' _ . - stay as they are. This is the set that
    // JavaScript's encodeURIComponent leaves alone. The cloud does not hold this version, so it
    // answers at once with the current one.
    const WaitAnswer odd =
        runTask(m_client.waitForChange(paired, QStringLiteral("a/b+c d?é&=#(x)*!~'_.-"), nullptr));
    EXPECT_EQ(lastRequest()["path"], "/api/bridge/wait?since=a%2Fb%2Bc%20d%3F%C3%A9%26%3D%23(x)*!~'_.-");
    EXPECT_EQ(odd.version, first.version);
    EXPECT_TRUE(odd.changed);

    nv::async::AbortController controller;
    auto held = ending(m_client.waitForChange(paired, first.version, controller.signal()));
    // Three polls were logged above, so the fourth entry is this one. Aborting before it arrives
    // would not show that a poll held by the cloud can be stopped.
    spinUntil([&] { return requestsTo("/api/bridge/wait").size() == 4; });
    EXPECT_FALSE(held.isReady()) << "the cloud holds a poll while nothing changes";
    // The reason given to abort does not reach the caller: the call ends with the same text as one
    // that ran into its time limit.
    controller.abort(std::make_exception_ptr(Error("stop")));
    spinUntil([&] { return held.isReady(); });
    EXPECT_EQ(runTask(std::move(held)).text, "network: request cancelled");
}

TEST_F(BridgeClientTest, StatusReportAndItsAnswer) {
    const QString token = cloud().pairedDevice();
    const QJsonObject report{{"linkVersion", "1.4.3"},
                             {"os", "linux"},
                             {"printLabelsHere", true},
                             {"printer", QJsonObject{{"name", "Zebra"}, {"state", "ready"}}}};
    // The boolean that postStatus returns is the cloud's printsLabels setting, not whether the
    // report arrived.
    cloud().settings({{"printsLabels", true}});
    EXPECT_TRUE(runTask(m_client.postStatus(config(token), report)));
    // Comparing bytes works because QJsonObject keeps its keys sorted, so equal objects give the
    // same compact text.
    EXPECT_EQ(lastRequest()["body"].toString().toUtf8(),
              QJsonDocument(report).toJson(QJsonDocument::Compact));
    EXPECT_EQ(cloud().state()["devices"][0]["lastStatus"].toObject(), report);

    cloud().settings({{"printsLabels", false}});
    EXPECT_FALSE(runTask(m_client.postStatus(config(token), report)));
    cloud().fault("/api/bridge/status", 1, DevCloud::Fault::withStatus(200, R"({"printsLabels":"true"})"));
    EXPECT_FALSE(runTask(m_client.postStatus(config(token), report))) << "only JSON true counts";
}

TEST_F(BridgeClientTest, DownloadsBringBytesLabelsAndTheirSizes) {
    const QString machineId = cloud().addMachine("Brother", "PES")["id"].toString();
    const ConfigPtr paired = config(cloud().pairedDevice(machineId));
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. With the zero and the bytes ff fe, which are not valid UTF-8, a detour through text
    // would show up as a difference.
    QByteArray design("\x00\x01#PES0001\xff\xfe", 12);
    const QString itemId = cloud().addOrder(machineId, "rose.pes", design)["id"].toString();
    EXPECT_EQ(runTask(m_client.itemFile(paired, itemId)), design);
    EXPECT_EQ(header(lastRequest(), "Authorization"), "Bearer " + *paired->deviceToken);

    cloud().addLabel(itemId, 62, 29);
    EXPECT_EQ(runTask(m_client.pendingLabels(paired)), QStringList{itemId});
    const std::optional<LabelPdf> label = runTask(m_client.fetchPdf(paired, itemId));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->pdf.startsWith("%PDF"));
    EXPECT_EQ(label->size, (LabelSize{62, 29}));
    EXPECT_EQ(header(lastRequest(), "X-Link-Timezone"), "Europe/Prague");
    EXPECT_EQ(header(lastRequest(), "X-Link-Locale"), "cs-CZ");
    EXPECT_EQ(header(lastRequest(), "Content-Type"), std::nullopt);

    const QString other = cloud().addOrder(machineId, "tulip.pes")["id"].toString();
    // The label is still delivered when its size is refused: the PDF arrives and only the size is
    // missing, so the caller must be ready for a label without one.
    cloud().addLabel(other, 100, 250);
    const std::optional<LabelPdf> oversize = runTask(m_client.fetchPdf(paired, other));
    ASSERT_TRUE(oversize);
    EXPECT_EQ(oversize->size, std::nullopt) << "a size out of range is no size";

    const QString blank = cloud().addOrder(machineId, "daisy.pes")["id"].toString();
    cloud().addLabel(blank, 100, 150, true);
    EXPECT_EQ(runTask(m_client.fetchPdf(paired, blank)), std::nullopt) << "204: no label, no error";

    // 65 characters is one too many and a space is not accepted. Both headers are dropped, yet the
    // label is still fetched.
    m_system.zone = QString(65, u'A');
    m_system.language = QStringLiteral("en US");
    runTask(m_client.fetchPdf(paired, itemId));
    EXPECT_EQ(header(lastRequest(), "X-Link-Timezone"), std::nullopt);
    EXPECT_EQ(header(lastRequest(), "X-Link-Locale"), std::nullopt);
}

// An id is one path segment whatever it holds: every item call reaches its own item.
TEST_F(BridgeClientTest, IdsOfAnyTextReachTheirItems) {
    const QString machineId = cloud().addMachine("Brother", "PES")["id"].toString();
    const ConfigPtr paired = config(cloud().pairedDevice(machineId));
    // The decoy catches ids that are not escaped: a#b or a?b=1 put into a URL as they are would be
    // cut to a, and the call would quietly hit this item instead.
    cloud().addOrder(machineId, "decoy.pes", "decoy", QStringLiteral("a"));
    for (const QString& id : {QStringLiteral("a/b"), QStringLiteral("a?b=1"), QStringLiteral("a#b"),
                              QStringLiteral("a b"), QStringLiteral("r\u00fc\u017ee")}) {
        SCOPED_TRACE(id.toStdString());
        const QByteArray design = "design " + id.toUtf8();
        ASSERT_EQ(cloud().addOrder(machineId, "rose.pes", design, id)["id"].toString(), id);
        // Fetched twice on purpose: the first run gives a readable error if the item was not
        // reached, the second compares the bytes.
        const Ending file = runTask(ending(m_client.itemFile(paired, id)));
        ASSERT_TRUE(file.ok()) << file.text.toStdString();
        EXPECT_EQ(runTask(m_client.itemFile(paired, id)), design);
        runTask(m_client.postItemEvent(paired, id, QStringLiteral("loaded")));
        cloud().addLabel(id, 62, 29);
        const std::optional<LabelPdf> label = runTask(m_client.fetchPdf(paired, id));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->size, (LabelSize{62, 29}));
        runTask(m_client.markPrinted(paired, id));
    }
    const QJsonObject state = cloud().state();
    // Each odd id must have received its own "loaded" event, and the decoy must still be queued,
    // which shows that no call strayed to it.
    for (const QJsonValue item : state["queues"][machineId].toArray()) {
        const bool decoy = item["id"] == QStringLiteral("a");
        EXPECT_EQ(item["status"].toString(), decoy ? "queued" : "loaded")
            << item["id"].toString().toStdString();
    }
    QStringList printed;
    for (const QJsonValue label : state["printedLabels"].toArray())
        printed.append(label["itemId"].toString());
    // One printed label for each of the five ids in the loop; the decoy never had one.
    EXPECT_EQ(printed.size(), 5);
    EXPECT_FALSE(printed.contains("a"));
}

TEST_F(BridgeClientTest, LocaleHeadersOnlyWhenFit) {
    struct Case {
        std::optional<QString> value;
        bool sent;
    };
    const Case cases[] = {
        {QStringLiteral("America/Argentina/ComodRivadavia"), true},
        {QString(64, u'x'), true},
        {QString(65, u'x'), false},
        {QString(), false},
        {std::nullopt, false},
        {QStringLiteral("Europe/Zürich"), false},
        {QStringLiteral("en US"), false},
        {QStringLiteral("en\tUS"), false},
        {QStringLiteral("~!"), true},
    };
    // The accepted values are 1 to 64 visible ASCII characters. 64 letters pass and 65 do not;
    // "~!" passes, being made of the last and the first visible character, while a space, a tab or
    // ü makes the value unfit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<none>").toStdString());
        m_system.zone = c.value;
        m_system.language = c.value;
        const auto headers = m_client.localeHeaders();
        // Both fields hold the same value here, so the two headers are either both present or both
        // missing. When present, the time zone comes first.
        EXPECT_EQ(headers.size(), c.sent ? 2 : 0);
        if (c.sent) {
            EXPECT_EQ(headers[0], qMakePair(QByteArray("X-Link-Timezone"), c.value->toLatin1()));
            EXPECT_EQ(headers[1], qMakePair(QByteArray("X-Link-Locale"), c.value->toLatin1()));
        }
    }
}

TEST_F(BridgeClientTest, AServerOutsideTheScopeIsNeverContacted) {
    auto elsewhere = config(cloud().pairedDevice());
    // Port 30300 begins with the digits of 3030, so a scope check that only compared the start of
    // the URL would let this server through.
    elsewhere->serverUrl = QStringLiteral("http://127.0.0.1:30300");
    EXPECT_EQ(endingOf(m_client.queue(elsewhere)).text,
              "network: url not allowed on the configured scope: http://127.0.0.1:30300/api/bridge/queue");
    EXPECT_EQ(endingOf(m_client.itemFile(elsewhere, "i1")).text,
              "url not allowed on the configured scope: http://127.0.0.1:30300/api/bridge/items/i1/file")
        << "raw downloads pass the client's message on as it is";

    // The counterpart: with the same token, the local host by name on port 3030 is within the
    // scope, and the cloud answers there.
    auto local = config(elsewhere->deviceToken);
    local->serverUrl = QStringLiteral("http://localhost:3030");
    EXPECT_TRUE(endingOf(m_client.queue(local)).ok());
}
