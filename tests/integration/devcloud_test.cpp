// The development cloud over real HTTP, as the link and the other tests meet it.
#include "designs/design_check.h"
#include "devcloud.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using nv::test::DevCloud;

// One finished exchange, copied out of the reply so that it can outlive it. `status` is 0 when no
// HTTP status came in, for example after an abort, and so differs from every real status code.
struct Answer {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // A body that is not a JSON object gives an empty object, so a lookup in it yields an
    // undefined value and the caller's expectation fails in the ordinary way.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Names are compared without regard to case, as HTTP treats them. The first match wins, and an
    // absent header gives an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// All tests of the suite share one cloud, which is reset before each of them, so a test must set
// up its own machines, devices and orders. The network manager is fresh for each test, because
// gtest builds a new fixture object every time.
class DevCloudTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cloud = std::make_unique<DevCloud>();
        cloud->start();
    }
    static void TearDownTestSuite() { cloud.reset(); }
    // The arrow calls the cloud's own `reset`, which keeps it running. The dot in the teardown
    // above calls the pointer's `reset`, which destroys it.
    void SetUp() override { cloud->reset(); }

    // Starts a bridge request; the caller collects it with `finish`.
    QNetworkReply* begin(const QByteArray& method, const QString& path, const QString& token = {},
                         const QByteArray& body = {}) {
        // The whole string is parsed as a URL, so `path` may carry a query, whose values must
        // already be percent-encoded.
        QNetworkRequest request(QUrl(cloud->baseUrl() + path));
        // An empty token leaves the header out altogether, which is how a request without a token
        // is made.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = network.sendCustomRequest(request, method, body);
        // The manager owns the reply, so one left uncollected by a failed assertion is deleted
        // with the fixture.
        reply->setParent(&network);
        return reply;
    }

    // Waits for a started request; a request that does not finish within 10 s fails the test.
    Answer finish(QNetworkReply* reply) {
        // The reply may have finished while another request was being waited for. Its signal would
        // not come again, and the loop would then run for the full 10 s.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
            guard.start(10000);
            loop.exec();
        }
        // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded
        // here and the caller still gets an answer.
        EXPECT_TRUE(reply->isFinished()) << "no answer";
        // An aborted reply is closed and has nothing to read, and its missing status attribute
        // converts to 0.
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->isOpen() ? reply->readAll() : QByteArray(), reply->rawHeaderPairs()};
        // The deletion waits for the event loop, but the caller must not use the reply after this
        // call.
        reply->deleteLater();
        return answer;
    }

    // The wait runs an event loop, so requests started earlier with `begin` make progress during
    // this call and may finish in it.
    Answer send(const QByteArray& method, const QString& path, const QString& token = {},
                const QByteArray& body = {}) {
        return finish(begin(method, path, token, body));
    }

    // Waits until the cloud has received `count` requests for `path`, so that a held request is known
    // to be held and not merely still on its way.
    void awaitArrival(const QString& path, int count = 1) {
        // With a pause of 20 ms in each of 200 rounds, this gives up after at least 4 s.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // The count starts afresh each round because the log is read whole. It includes
            // earlier requests for the same path, so `count` must include them too, and the query
            // string is part of the comparison.
            int seen = 0;
            for (const QJsonValue& entry : cloud->requests())
                seen += entry[QStringLiteral("path")].toString() == path ? 1 : 0;
            if (seen >= count)
                return;
            // An event loop makes the pause, so that the network manager can go on with its
            // requests; a plain sleep would block this thread.
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // This leaves only the helper: the test is marked as failed but goes on after the call.
        FAIL() << "the cloud never received " << path.toStdString();
    }

    static inline std::unique_ptr<DevCloud> cloud;
    QNetworkAccessManager network;
};

TEST_F(DevCloudTest, PairingHandsOutATokenOnceAndTheBridgeRefusesOtherTokens) {
    const QString code = cloud->pairingCode();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{4}[0-9]{4}$")).match(code).hasMatch())
        << code.toStdString();
    // The code can be put into the JSON without escaping, since the pattern above allows only
    // capital letters and digits.
    const QByteArray body = R"({"code":")" + code.toUtf8() + R"(","type":"desktop","name":"Workshop PC"})";

    const Answer paired = send("POST", "/api/bridge/pair", {}, body);
    ASSERT_EQ(paired.status, 200);
    const QString token = paired.json()[QStringLiteral("deviceToken")].toString();
    // This must stop the test, because `begin` would send an empty token as no token at all.
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(send("GET", "/api/bridge/machines", token).status, 200);

    EXPECT_EQ(send("POST", "/api/bridge/pair", {}, body).status, 400) << "a code serves once";

    struct Case {
        const char* name;
        QString token;
    };
    // The token was accepted above, so its refusal in the loop comes from the revocation.
    cloud->revoke(token);
    for (const Case& c : {Case{"no token", {}}, Case{"unknown token", QStringLiteral("nope")},
                          Case{"revoked token", token}}) {
        const Answer answer = send("GET", "/api/bridge/queue", c.token);
        EXPECT_EQ(answer.status, 401) << c.name;
        EXPECT_TRUE(answer.json().contains(QStringLiteral("error"))) << c.name;
    }
}

TEST_F(DevCloudTest, AQueueCarriesTheBoundMachineAndItsItemsWhichEventsChange) {
    const QString machineId =
        cloud->addMachine(QStringLiteral("Brother PR1050X"), QStringLiteral("PES"))["id"].toString();
    const QString other = cloud->addMachine(QStringLiteral("Tajima"), QStringLiteral("DST"))["id"].toString();
    const QString first =
        cloud->addOrder(machineId, QStringLiteral("rose.pes"), "design-bytes")["id"].toString();
    // No design bytes are given here, unlike for the first order, so the cloud serves a sample of
    // its own for this item.
    const QString second = cloud->addOrder(machineId, QStringLiteral("logo.pes"))["id"].toString();
    cloud->addOrder(other, QStringLiteral("elsewhere.dst"));
    const QString token = cloud->pairedDevice(machineId);

    const QJsonObject queue = send("GET", "/api/bridge/queue", token).json();
    EXPECT_EQ(queue["boundMachineId"].toString(), machineId);
    EXPECT_EQ(queue["boundMachine"]["name"].toString(), QStringLiteral("Brother PR1050X"));
    EXPECT_EQ(queue["boundMachine"]["format"].toString(), QStringLiteral("PES"));
    // Only presence and type are checked; the value is left open.
    EXPECT_TRUE(queue["printsLabels"].isBool());
    EXPECT_EQ(queue["labelMode"].toString(), QStringLiteral("auto"));
    const QJsonArray items = queue["items"].toArray();
    // Two items and not three: the order for the other machine must not show up in this queue.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0)["id"].toString(), first);
    EXPECT_EQ(items.at(0)["filename"].toString(), QStringLiteral("rose.pes"));
    EXPECT_EQ(items.at(0)["status"].toString(), QStringLiteral("queued"));

    EXPECT_EQ(send("GET", "/api/bridge/items/" + first + "/file", token).body, QByteArray("design-bytes"));
    const Answer sample = send("GET", "/api/bridge/items/" + second + "/file", token);
    EXPECT_TRUE(sample.body.startsWith("#PES")) << "a sample design in the machine's format";

    // The type goes into the JSON unescaped, so it must be a plain word.
    const auto event = [&](const QString& id, const QByteArray& type) {
        return send("POST", "/api/bridge/items/" + id + "/events", token, R"({"type":")" + type + R"("})")
            .status;
    };
    EXPECT_EQ(event(first, "loaded"), 200);
    EXPECT_EQ(event(second, "failed"), 200);
    // Both items are still listed, with their new status. Of the events sent here, only "sewn"
    // takes an item out of the queue.
    QJsonArray after = send("GET", "/api/bridge/queue", token).json()["items"].toArray();
    EXPECT_EQ(after.at(0)["status"].toString(), QStringLiteral("loaded"))
        << "a loaded file stops being queued";
    EXPECT_EQ(after.at(1)["status"].toString(), QStringLiteral("failed"));
    EXPECT_EQ(event(first, "sewn"), 200);
    after = send("GET", "/api/bridge/queue", token).json()["items"].toArray();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.at(0)["id"].toString(), second);
    // The sewn item is no longer known to the queue, hence 404. The second item is still there, so
    // an unknown event type for it gives 400.
    EXPECT_EQ(event(first, "sewn"), 404);
    EXPECT_EQ(event(second, "eaten"), 400);

    EXPECT_EQ(send("POST", "/api/bridge/bind", token, R"({"machineId":"gone"})").status, 404);
    cloud->bind(token, std::nullopt);
    const QJsonObject unbound = send("GET", "/api/bridge/queue", token).json();
    // The key must be present with an explicit null; a missing key would be undefined, for which
    // `isNull` is false.
    EXPECT_TRUE(unbound["boundMachineId"].isNull());
    EXPECT_TRUE(unbound["items"].toArray().isEmpty());
}

TEST_F(DevCloudTest, OrdersCarryARealDesignOrOnRequestAnotherFormatOrAnErrorPage) {
    using nv::designs::DesignVerdict;
    const QString machineId =
        cloud->addMachine(QStringLiteral("Janome MB-7"), QStringLiteral("JEF"))["id"].toString();
    const QString token = cloud->pairedDevice(machineId);
    const struct {
        const char* sample; // empty: the machine's own format
        DesignVerdict::Kind kind;
        const char* text;
    } cases[] = {
        {"", DesignVerdict::Kind::Ok, ""},
        {"dst", DesignVerdict::Kind::Refused, "not a JEF design: the file is a DST design"},
        {"html", DesignVerdict::Kind::Refused, "not a design file: the file is an HTML page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const QString name = QStringLiteral("rose.jef");
        // The empty sample of the first row starts with its terminating zero, which counts as
        // false and selects `addOrder`. The rows "dst" and "html" go to `addSampleOrder`.
        const QString id = (*c.sample ? cloud->addSampleOrder(machineId, name, QLatin1String(c.sample))
                                      : cloud->addOrder(machineId, name))["id"]
                               .toString();
        const Answer file = send("GET", "/api/bridge/items/" + id + "/file", token);
        // The HTML page also arrives with status 200, so only a look at the bytes can tell it from
        // a design.
        ASSERT_EQ(file.status, 200);
        // The wanted format and the file name are the same in every row, so a different verdict
        // can only come from the content.
        const DesignVerdict verdict = nv::designs::checkDesign(file.body, u"jef", name);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.text.toStdString(), c.text);
    }
    // An unknown sample is refused in the control call itself, by an exception, before any bridge
    // request is made.
    EXPECT_THROW(cloud->addSampleOrder(machineId, QStringLiteral("rose.jef"), QStringLiteral("svg")),
                 std::runtime_error);
}

TEST_F(DevCloudTest, ALongPollAnswersAtOnceWithoutAVersionAndOtherwiseWaitsForAChange) {
    const QString machineId =
        cloud->addMachine(QStringLiteral("Brother"), QStringLiteral("PES"))["id"].toString();
    const QString token = cloud->pairedDevice(machineId);
    // A second device on the same machine shows that one change wakes every poll held for that
    // machine's queue.
    const QString otherToken = cloud->pairedDevice(machineId);

    const QJsonObject first = send("GET", "/api/bridge/wait", token).json();
    EXPECT_TRUE(first["changed"].toBool());
    const QString version = first["version"].toString();
    ASSERT_FALSE(version.isEmpty());
    // A version the cloud does not recognise is answered like a missing one: at once, as changed.
    EXPECT_TRUE(send("GET", "/api/bridge/wait?since=stale", token).json()["changed"].toBool());

    // Versions belong to devices: each held poll knows its own.
    const auto waitPath = [&](const QString& deviceToken) {
        // A wait without `since` is not held, which makes it a way to ask for the device's current
        // version.
        const QString current = send("GET", "/api/bridge/wait", deviceToken).json()["version"].toString();
        // The version may contain characters with a meaning in a query, so it is encoded. The log
        // keeps paths in their encoded form, so the same string serves for `awaitArrival`.
        return "/api/bridge/wait?since=" + QString::fromLatin1(QUrl::toPercentEncoding(current));
    };
    const QString path = waitPath(token);
    const QString otherPath = waitPath(otherToken);
    QNetworkReply* held = begin("GET", path, token);
    QNetworkReply* alsoHeld = begin("GET", otherPath, otherToken);
    awaitArrival(path, 1);
    awaitArrival(otherPath, 1);
    // A change to another machine's queue is no news for these devices.
    cloud->addOrder(cloud->addMachine(QStringLiteral("Other"), QStringLiteral("DST"))["id"].toString(),
                    QStringLiteral("x.dst"));
    // This round trip also runs the event loop. Without it the held replies would look unfinished
    // merely because no events had been handled.
    EXPECT_EQ(send("GET", "/api/bridge/machines", token).status, 200);
    EXPECT_FALSE(held->isFinished());
    EXPECT_FALSE(alsoHeld->isFinished());

    cloud->addOrder(machineId, QStringLiteral("rose.pes"));
    // The second reply may finish while the first is being collected, which `finish` allows for.
    for (QNetworkReply* reply : {held, alsoHeld}) {
        const QJsonObject answer = finish(reply).json();
        EXPECT_TRUE(answer["changed"].toBool());
        EXPECT_NE(answer["version"].toString(), version);
    }

    // When nothing changes, the hold ends with the same version.
    cloud->settings({{"waitHoldMs", 100}});
    // The version is fetched again because the order above changed it; the old one would be
    // answered at once instead of held.
    const QString current = send("GET", "/api/bridge/wait", token).json()["version"].toString();
    const QJsonObject quiet =
        send("GET", "/api/bridge/wait?since=" + QString::fromLatin1(QUrl::toPercentEncoding(current)), token)
            .json();
    EXPECT_FALSE(quiet["changed"].toBool());
    EXPECT_EQ(quiet["version"].toString(), current);
}

TEST_F(DevCloudTest, FaultsReplaceTheNextAnswersOfOnePath) {
    const QString token = cloud->pairedDevice();
    cloud->fault("/api/bridge/queue", 1, 503);
    EXPECT_EQ(send("GET", "/api/bridge/queue", token).status, 503);
    EXPECT_EQ(send("GET", "/api/bridge/queue", token).status, 200);

    // A fault can also carry a good status with a body of its own, so a client meets a 200 that it
    // cannot parse.
    cloud->fault("/api/bridge/machines", 1, DevCloud::Fault::withStatus(200, QByteArray("not json")));
    const Answer garbled = send("GET", "/api/bridge/machines", token);
    EXPECT_EQ(garbled.status, 200);
    EXPECT_EQ(garbled.body, QByteArray("not json"));

    cloud->faultDelay("/api/bridge/queue", 1, 50);
    EXPECT_EQ(send("GET", "/api/bridge/queue", token).status, 200);

    cloud->faultHang("/api/bridge/queue");
    QNetworkReply* hung = begin("GET", "/api/bridge/queue", token);
    // Four requests for this path: the one answered 503, the normal one after it, the delayed one
    // and the hung one. A lower count would be met before the hung request had arrived.
    awaitArrival("/api/bridge/queue", 4);
    EXPECT_EQ(send("GET", "/api/bridge/machines", token).status, 200);
    EXPECT_FALSE(hung->isFinished());
    // Aborting finishes the reply on this side at once, so `finish` does not wait and reports
    // status 0.
    hung->abort();
    EXPECT_EQ(finish(hung).status, 0);
    EXPECT_EQ(send("GET", "/api/bridge/queue", token).status, 200) << "a hang is used up like any fault";

    // None of the five faults has been used when they are cleared, so the very next answer must be
    // normal.
    cloud->fault("/api/bridge/queue", 5, 500);
    cloud->clearFaults();
    EXPECT_EQ(send("GET", "/api/bridge/queue", token).status, 200);
}

// Checks that every cross-reference entry points at its object, as a PDF reader relies on.
void expectSoundPdf(const QByteArray& pdf) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its other checks.
    ASSERT_TRUE(pdf.startsWith("%PDF-1."));
    ASSERT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    const auto start =
        QRegularExpression(QStringLiteral("startxref\\n(\\d+)\\n")).match(QString::fromLatin1(pdf));
    ASSERT_TRUE(start.hasMatch());
    const qsizetype xref = start.captured(1).toLongLong();
    ASSERT_TRUE(pdf.mid(xref).startsWith("xref\n0 "));
    const QList<QByteArray> lines = pdf.mid(xref).split('\n');
    // N includes entry 0, so the real objects run from 1 to N - 1.
    const int count = lines[1].split(' ')[1].toInt();
    ASSERT_GT(count, 3);
    for (int object = 1; object < count; ++object) {
        const QByteArray entry = lines[2 + object];
        // The PDF format fixes an entry at 20 bytes with its line end. The split took away the
        // newline, hence the 1 added back.
        ASSERT_EQ(entry.size() + 1, 20) << "entry " << object;
        // The first ten digits are the object's byte offset: 0000000015 in entry 1 means that "1 0
        // obj" starts at byte 15.
        EXPECT_TRUE(pdf.mid(entry.left(10).toLongLong()).startsWith(QByteArray::number(object) + " 0 obj"))
            << "object " << object;
    }
}

TEST_F(DevCloudTest, LabelsComeAsPdfsOfTheirSizeUntilMarkedPrinted) {
    const QString machineId =
        cloud->addMachine(QStringLiteral("Brother"), QStringLiteral("PES"))["id"].toString();
    const QString token = cloud->pairedDevice(machineId);
    // Parentheses delimit strings in a PDF, so the name must appear with them escaped in the
    // label's text.
    const QString sized = cloud->addOrder(machineId, QStringLiteral("rose (red).pes"))["id"].toString();
    const QString plain = cloud->addOrder(machineId, QStringLiteral("logo.pes"))["id"].toString();
    cloud->addLabel(sized, 62.5, 29);
    // The last argument makes the cloud answer 204 for this label, though it is still listed as
    // pending.
    cloud->addLabel(plain, 100, 150, true);
    EXPECT_EQ(send("GET", "/api/bridge/labels/pending", token).json()["ids"].toArray(),
              QJsonArray({sized, plain}));

    const Answer label = send("GET", "/api/bridge/items/" + sized + "/label", token);
    EXPECT_EQ(label.status, 200);
    EXPECT_EQ(label.header("X-Label-Width-Mm"), QByteArray("62.5"));
    EXPECT_EQ(label.header("X-Label-Height-Mm"), QByteArray("29"));
    expectSoundPdf(label.body);
    // A point is 1/72 inch: 62.5 / 25.4 * 72 = 177.165 and 29 / 25.4 * 72 = 82.205, each written
    // with two decimals.
    EXPECT_TRUE(label.body.contains("/MediaBox [0 0 177.17 82.20]")) << "62.5 x 29 mm in points";
    EXPECT_TRUE(label.body.contains("(rose \\(red\\).pes) Tj"));

    EXPECT_EQ(send("GET", "/api/bridge/items/" + plain + "/label", token).status, 204);

    const Answer test = send("GET", "/api/bridge/label/test", token);
    EXPECT_EQ(test.status, 200);
    EXPECT_EQ(test.header("X-Label-Width-Mm"), QByteArray("100"));
    EXPECT_EQ(test.header("X-Label-Height-Mm"), QByteArray("150"));
    expectSoundPdf(test.body);

    EXPECT_EQ(send("POST", "/api/bridge/items/" + sized + "/label/printed", token).status, 200);
    // Fetching a label does not settle it: the other one was asked for above and is still pending.
    // Only the printed call removes an id.
    EXPECT_EQ(send("GET", "/api/bridge/labels/pending", token).json()["ids"].toArray(), QJsonArray({plain}));
    const QJsonArray printed = cloud->state()["printedLabels"].toArray();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(printed.at(0)["itemId"].toString(), sized);
}

TEST_F(DevCloudTest, TheRequestLogKeepsWhatBridgeClientsSent) {
    const QString token = cloud->pairedDevice();
    const QByteArray report = R"({"linkVersion":"1.4.3","os":"linux","printLabelsHere":true,"printer":null})";
    EXPECT_TRUE(send("POST", "/api/bridge/status", token, report).json()["printsLabels"].isBool());
    send("GET", "/api/bridge/wait?since=a%2Fb%2Bc", token);
    // The item does not exist and the answer is ignored; the request is here for its body, which
    // is not valid UTF-8.
    send("POST", "/api/bridge/items/x/events", token, QByteArray("\xff\xfe", 2));
    // This call is made only so that the count of 3 below proves that control calls stay out of
    // the log.
    cloud->state();

    const QJsonArray log = cloud->requests();
    ASSERT_EQ(log.size(), 3) << "control calls are not logged";
    EXPECT_EQ(log.at(0)["method"].toString(), QStringLiteral("POST"));
    EXPECT_EQ(log.at(0)["path"].toString(), QStringLiteral("/api/bridge/status"));
    EXPECT_EQ(log.at(0)["headers"]["Authorization"].toString(), "Bearer " + token);
    EXPECT_EQ(log.at(0)["headers"]["Content-Type"].toString(), QStringLiteral("application/json"));
    // The body is compared byte for byte, so the log must keep it as sent and not as JSON written
    // anew.
    EXPECT_EQ(log.at(0)["body"].toString().toUtf8(), report);
    EXPECT_EQ(log.at(1)["path"].toString(), QStringLiteral("/api/bridge/wait?since=a%2Fb%2Bc"));
    EXPECT_EQ(log.at(2)["body"].toString(), QStringLiteral("//4="))
        << "bytes that are not UTF-8 come as base64";
    EXPECT_EQ(cloud->state()["devices"][0]["lastStatus"]["os"].toString(), QStringLiteral("linux"));

    cloud->clearRequests();
    EXPECT_TRUE(cloud->requests().isEmpty());
}

} // namespace
