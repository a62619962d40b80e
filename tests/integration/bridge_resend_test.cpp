#include "coro.h"
#include "engine/bridge_client.h"
#include "engine/device_token.h"
#include "engine/errors.h"
#include "net/curl_http_client.h"
#include "platform/system_info.h"
#include "raw_server.h"
#include "virtual_clock.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace nv::engine;
using nv::net::CurlHttpClient;
using nv::test::answer;
using nv::test::RawServer;
using nv::test::runTask;

// Which bridge calls go again when a kept-alive connection dies under them, and which device tokens
// are never sent: the bridge client over the real HTTP client against loopback servers.
namespace {

// Fixed values keep the client independent of the computer the test runs on, and the empty
// optionals show it values that are not known.
struct NoSystem final : nv::platform::SystemInfo {
    std::optional<QString> platformName() const override { return QStringLiteral("linux"); }
    std::optional<QString> systemVersion() const override { return std::nullopt; }
    std::optional<QString> hostName() const override { return QStringLiteral("bench-pc"); }
    std::optional<QString> timeZone() const override { return std::nullopt; }
    std::optional<QString> uiLanguage() const override { return std::nullopt; }
    std::optional<QString> appVersion() const override { return QStringLiteral("1.4.3"); }
};

using Call = std::function<QCoro::Task<void>(BridgeClient&, ConfigPtr)>;

// The call is taken by value, so the function object lives in this coroutine's frame until the
// awaited task is done. An empty string means success.
QCoro::Task<QString> failureOf(Call call, BridgeClient& client, ConfigPtr config) {
    try {
        co_await call(client, std::move(config));
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
    co_return QString();
}

QByteArray requestLine(const QByteArray& request) {
    return request.left(request.indexOf("\r\n"));
}

// Skips the four bytes of the blank line that ends the headers. For "POST /x HTTP/1.1\r\n\r\n{}"
// the separator is at 16, so the body starts at 20 and is "{}". A request without a body gives an
// empty array.
QByteArray bodyOf(const QByteArray& request) {
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

// What the bridge answers for a path, whatever was asked.
QByteArray answerFor(const QByteArray& line) {
    // Matches by substring and the first hit wins. Item events, label and file requests fall
    // through to the empty object at the end.
    if (line.contains("/queue"))
        return answer(200, R"({"items":[]})");
    if (line.contains("/pair"))
        return answer(200, R"({"deviceToken":"t"})");
    if (line.contains("/machines"))
        return answer(200, R"({"machine":{"id":"m1"}})");
    return answer(200, "{}");
}

class BridgeResendTest : public ::testing::Test {
protected:
    // Gives each call a fresh config pointing at the given server. The token is stored unchecked,
    // which the token test relies on to plant bad ones.
    ConfigPtr configFor(const RawServer& server, const QString& token) {
        auto config = std::make_shared<LinkConfig>();
        config->serverUrl = server.base();
        config->deviceToken = token;
        return config;
    }

    NoSystem m_system;
    nv::test::VirtualClock m_clock;
};

} // namespace

// The server closes a kept-alive connection unanswered as soon as the next request arrives on it. A GET
// and the item events go once more, on a fresh connection, and arrive exactly once; pairing, machine
// creation and "failed" with a note go on a connection of their own, are not sent a second time, and
// fail.
TEST_F(BridgeResendTest, OnlyRequestsThatMayArriveTwiceAreSentAgain) {
    std::map<QByteArray, int> answered; // by request line and body
    int dropped = 0;
    RawServer* self = nullptr;
    RawServer server([&](const QByteArray& request) -> RawServer::Answer {
        const QByteArray line = requestLine(request);
        // Pairing, machine creation and a problem note meet a server that closes every connection they
        // come on.
        const bool neverAnswered = line.contains("/pair") || line.startsWith("POST /api/bridge/machines") ||
                                   bodyOf(request).contains(R"("note")");
        if (self->requestsOnConnection() > 1 || neverAnswered) {
            ++dropped;
            return {{}, true};
        }
        ++answered[line + ' ' + bodyOf(request)];
        return answerFor(line);
    });
    self = &server;
    CurlHttpClient http(nv::net::UrlScope({server.pattern()}));
    BridgeClient client(http, m_system, m_clock);
    const ConfigPtr config = configFor(server, QStringLiteral("token"));
    auto count = [&](const char* line, const char* body) { return answered[QByteArray(line) + ' ' + body]; };

    // A first call leaves a kept-alive connection behind.
    EXPECT_TRUE(
        runTask(failureOf([](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> { co_await c.queue(k); },
                          client, config))
            .isEmpty());

    struct Case {
        const char* name;
        Call call;
        const char* line;
        const char* body;
    };
    const Case repeated[] = {
        {"GET queue", [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> { co_await c.queue(k); },
         "GET /api/bridge/queue HTTP/1.1", ""},
        {"loaded",
         [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> {
             co_await c.postItemEvent(k, "i1", "loaded");
         },
         "POST /api/bridge/items/i1/events HTTP/1.1", R"({"type":"loaded"})"},
        {"sewn",
         [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> { co_await c.postItemEvent(k, "i1", "sewn"); },
         "POST /api/bridge/items/i1/events HTTP/1.1", R"({"type":"sewn"})"},
        {"printed",
         [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> { co_await c.markPrinted(k, "i1"); },
         "POST /api/bridge/items/i1/label/printed HTTP/1.1", ""},
    };
    for (const Case& c : repeated) {
        SCOPED_TRACE(c.name);
        const int droppedBefore = dropped;
        const int before = count(c.line, c.body);
        EXPECT_EQ(runTask(failureOf(c.call, client, config)), QString());
        EXPECT_EQ(dropped, droppedBefore + 1) << "the kept-alive connection was closed under the request";
        EXPECT_EQ(count(c.line, c.body), before + 1) << "arrived exactly once";
    }

    const Case once[] = {
        {"pairing",
         [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> {
             co_await c.pair(k, QStringLiteral("abc123"));
         },
         "POST /api/bridge/pair HTTP/1.1", ""},
        {"machine creation",
         [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> {
             co_await c.createMachine(k, QStringLiteral("Brother"), QStringLiteral("PES"));
         },
         "POST /api/bridge/machines HTTP/1.1", ""},
        // A second one would show the operator's note twice.
        {"failed with a note",
         [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> {
             co_await c.postItemEvent(k, "i1", "failed", QStringLiteral("thread broke"));
         },
         "POST /api/bridge/items/i1/events HTTP/1.1", ""},
    };
    for (const Case& c : once) {
        SCOPED_TRACE(c.name);
        const qsizetype sentBefore = server.requests().size();
        EXPECT_EQ(runTask(failureOf(c.call, client, config)), "network: Connection closed");
        ASSERT_EQ(server.requests().size(), sentBefore + 1) << "sent once, never again";
        EXPECT_EQ(requestLine(server.requests().last()), c.line);
    }
}

// A device token that would change the request (a line break, a space, a control character) is never
// sent: read from the configuration it fails the call before any connection; received at pairing it
// fails the pairing.
TEST_F(BridgeResendTest, TokensThatWouldChangeTheRequestAreNeverSent) {
    RawServer server([](const QByteArray& request) { return answerFor(requestLine(request)); });
    CurlHttpClient http(nv::net::UrlScope({server.pattern()}));
    BridgeClient client(http, m_system, m_clock);
    const QString tokens[] = {
        QStringLiteral("abc\r\nX-Injected: 1"),
        QStringLiteral("abc\n"),
        QStringLiteral("abc\r"),
        QStringLiteral("abc def"),
        QStringLiteral("abc\tdef"),
        QString::fromUtf8("abc\0def", 7),
        QStringLiteral("abc\x7f"),
        QStringLiteral("abc\u2028"),
    };
    const Call calls[] = {
        [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> { co_await c.queue(k); },
        [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> { co_await c.itemFile(k, "i1"); },
        [](BridgeClient& c, ConfigPtr k) -> QCoro::Task<void> {
            co_await c.postItemEvent(k, "i1", "loaded");
        },
    };
    for (const QString& token : tokens) {
        SCOPED_TRACE(token.toUtf8().toPercentEncoding().toStdString());
        EXPECT_FALSE(isSendableToken(token));
        for (const Call& call : calls)
            EXPECT_EQ(runTask(failureOf(call, client, configFor(server, token))),
                      QString::fromLatin1(kBadStoredToken));
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(isSendableToken(QStringLiteral("dt_0123456789abcdef-._~+/=")));

    RawServer pairing(
        [](const QByteArray&) { return answer(200, "{\"deviceToken\":\"abc\\r\\nX-Injected: 1\"}"); });
    CurlHttpClient pairingHttp(nv::net::UrlScope({pairing.pattern()}));
    BridgeClient pairingClient(pairingHttp, m_system, m_clock);
    auto config = std::make_shared<LinkConfig>();
    config->serverUrl = pairing.base();
    EXPECT_EQ(
        runTask(failureOf([](BridgeClient& c,
                             ConfigPtr k) -> QCoro::Task<void> { co_await c.pair(k, QStringLiteral("abc")); },
                          pairingClient, config)),
        QString::fromLatin1(kBadPairedToken));
}
