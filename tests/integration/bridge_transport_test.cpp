#include "coro.h"
#include "net/curl_http_client.h"
#include "raw_server.h"
#include "test_certificates.h"
#include "tls_server.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <vector>

using namespace nv::async;
using namespace nv::net;
using nv::test::answer;
using nv::test::RawServer;
using nv::test::runTask;

// The HTTP client against loopback sockets that misbehave on purpose: refusing, never answering,
// redirecting. The development cloud cannot be made to do these things.
namespace {

struct Outcome {
    std::optional<HttpResponse> response;
    QString error;
};

Outcome send(HttpClient& client, HttpRequest request) {
    auto capture = [](HttpClient& c, HttpRequest r) -> QCoro::Task<Outcome> {
        try {
            HttpResponse response = co_await c.send(std::move(r));
            co_return Outcome{std::move(response), {}};
        } catch (const std::exception& e) {
            co_return Outcome{std::nullopt, QString::fromUtf8(e.what())};
        }
    };
    return runTask(capture(client, std::move(request)));
}

// Lets the event loop run for a while, so that a connection that should not happen would show.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
}

void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

TEST(BridgeTransport, AnswersAnyStatusWithHeadersInOrder) {
    RawServer server([](const QByteArray&) { return answer(503, "busy", "X-Label-Width-Mm: 62\r\n"); });
    CurlHttpClient client(UrlScope({server.pattern()}));
    HttpRequest request;
    request.method = "POST";
    request.url = server.base() + "/api/bridge/items/i1/label/printed";
    request.headers = {{"X-First", "1"}, {"Authorization", "Bearer t"}, {"X-Last", "2"}};
    const Outcome out = send(client, request);
    ASSERT_TRUE(out.response) << out.error.toStdString();
    EXPECT_EQ(out.response->status, 503);
    EXPECT_EQ(out.response->body, "busy");
    EXPECT_EQ(out.response->header("x-label-width-mm"), "62");

    const QByteArray sent = server.requests().value(0);
    EXPECT_TRUE(sent.startsWith("POST /api/bridge/items/i1/label/printed HTTP/1.1\r\n"));
    const qsizetype first = sent.indexOf("X-First: 1"), auth = sent.indexOf("Authorization: Bearer t"),
                    last = sent.indexOf("X-Last: 2");
    EXPECT_TRUE(first > 0 && first < auth && auth < last) << sent.toStdString();
    EXPECT_FALSE(sent.toLower().contains("content-type")) << "no body, no content type";
    EXPECT_TRUE(sent.endsWith("\r\n\r\n")) << "nothing after the headers";
}

TEST(BridgeTransport, RefusesUrlsOutsideTheScopeWithoutAnyTraffic) {
    RawServer server([](const QByteArray&) { return answer(200, "{}"); });
    CurlHttpClient client; // the build's scope: service hosts and port 3030 only
    for (const QString& url :
         {server.base() + "/api/bridge/queue", QStringLiteral("http://127.0.0.1:30300/x"),
          QStringLiteral("https://cloud.nordvane.com.evil.org/api")}) {
        HttpRequest request;
        request.url = url;
        EXPECT_EQ(send(client, request).error, "url not allowed on the configured scope: " + url);
    }
    settle();
    EXPECT_EQ(server.connections(), 0);
}

TEST(BridgeTransport, FollowsRedirectsOnlyInsideTheScope) {
    RawServer outside([](const QByteArray&) { return answer(200, "outside"); });
    const QString target = outside.base() + "/stolen";
    RawServer inside([target](const QByteArray& request) {
        if (request.startsWith("GET /moved "))
            return answer(302, {}, "Location: /here\r\n");
        if (request.startsWith("GET /away "))
            return answer(302, {}, "Location: " + target.toUtf8() + "\r\n");
        return answer(200, "here");
    });
    CurlHttpClient client(UrlScope({inside.pattern()}));

    HttpRequest moved;
    moved.url = inside.base() + "/moved";
    const Outcome followed = send(client, moved);
    ASSERT_TRUE(followed.response) << followed.error.toStdString();
    EXPECT_EQ(followed.response->body, "here");

    HttpRequest away;
    away.url = inside.base() + "/away";
    EXPECT_EQ(send(client, away).error, "url not allowed on the configured scope: " + target);
    settle();
    EXPECT_EQ(outside.connections(), 0);
}

TEST(BridgeTransport, AbortCancelsTheRequestAtOnce) {
    RawServer silent; // accepts and never answers
    CurlHttpClient client(UrlScope({silent.pattern()}));
    AbortController controller;
    HttpRequest request;
    request.url = silent.base() + "/api/bridge/wait?since=v1";
    request.signal = controller.signal();

    std::optional<Outcome> out;
    auto run = [](HttpClient& c, HttpRequest r, std::optional<Outcome>& into) -> QCoro::Task<> {
        try {
            HttpResponse response = co_await c.send(std::move(r));
            into = Outcome{std::move(response), {}};
        } catch (const std::exception& e) {
            into = Outcome{std::nullopt, QString::fromUtf8(e.what())};
        }
    };
    auto task = run(client, request, out);
    spinUntil([&] { return silent.requests().size() == 1; });
    EXPECT_FALSE(out);
    controller.abort(std::make_exception_ptr(std::runtime_error("stop")));
    spinUntil([&] { return out.has_value(); });
    EXPECT_EQ(out->error, CurlHttpClient::kCancelledMessage);
    spinUntil([&] { return silent.disconnects() == 1; }); // the connection is really closed

    // A signal aborted before the request sends nothing.
    EXPECT_EQ(send(client, request).error, CurlHttpClient::kCancelledMessage);
    settle();
    EXPECT_EQ(silent.connections(), 1);
}

TEST(BridgeTransport, TransportFailuresCarryTheClientsMessage) {
    QString base;
    {
        RawServer gone;
        base = gone.base();
    } // the port is free again: connections are refused
    CurlHttpClient client(UrlScope({base + "/*"}));
    HttpRequest request;
    request.url = base + "/api/bridge/queue";
    const Outcome out = send(client, request);
    EXPECT_FALSE(out.response);
    EXPECT_EQ(out.error, "Connection refused");

    CurlHttpClient nowhere(UrlScope({"http://nowhere.invalid/*"}));
    request.url = "http://nowhere.invalid/api/bridge/queue";
    EXPECT_EQ(send(nowhere, request).error, "Host nowhere.invalid not found");
}

namespace {

Outcome download(HttpClient& client, HttpRequest request, qint64 maxBytes) {
    auto capture = [](HttpClient& c, HttpRequest r, qint64 max) -> QCoro::Task<Outcome> {
        try {
            HttpResponse response = co_await c.download(std::move(r), {}, max);
            co_return Outcome{std::move(response), {}};
        } catch (const std::exception& e) {
            co_return Outcome{std::nullopt, QString::fromUtf8(e.what())};
        }
    };
    return runTask(capture(client, std::move(request), maxBytes));
}

// A chunked body in 16 pieces of 64 KiB, produced as the socket drains, that never ends.
RawServer::Answer manyChunks() {
    RawServer::Answer many(nv::test::chunkedHead(200));
    many.more = [left = 16]() mutable {
        return left-- > 0 ? nv::test::chunk(QByteArray(64 * 1024, 'x')) : QByteArray();
    };
    return many;
}

} // namespace

// A body that does not arrive whole is no answer, however it ends; one that grows past the limit is
// given up while it arrives.
TEST(BridgeTransport, BodiesThatEndEarlyOrGrowTooLargeFail) {
    using nv::test::chunk;
    using nv::test::chunkedHead;
    struct Case {
        const char* name;
        RawServer::Answer answer;
        QString error; // empty: any failure text
    };
    const QByteArray third(300, 'a');
    const Case cases[] = {
        {"fixed length cut off", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + third, true}, {}},
        {"error page cut off", {"HTTP/1.1 503 X\r\nContent-Length: 1000\r\n\r\n" + third, true}, {}},
        {"chunked cut off between chunks", {chunkedHead(200) + chunk(third), true}, {}},
        {"chunked cut off in a chunk", {chunkedHead(200) + chunk(third).left(100), true}, {}},
        {"chunked cut off in a size line", {chunkedHead(200) + chunk(third) + "1", true}, {}},
        {"chunked cut off after the last chunk's size",
         {chunkedHead(200) + chunk(third) + "0\r\n", true},
         {}},
        {"no answer at all", {{}, true}, "Connection closed"},
        {"announced too large", answer(200, QByteArray(2000, 'b')), "the answer is larger than 1000 bytes"},
        {"chunked too large",
         {chunkedHead(200) + chunk(QByteArray(600, 'c')) + chunk(QByteArray(600, 'c'))},
         "the answer is larger than 1000 bytes"},
        {"many chunks", manyChunks(), "the answer is larger than 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const QByteArray&) { return c.answer; });
        CurlHttpClient client(UrlScope({server.pattern()}));
        HttpRequest request;
        request.url = server.base() + "/api/bridge/items/i1/file";
        const Outcome out = download(client, request, 1000);
        EXPECT_FALSE(out.response) << "status " << out.response->status;
        EXPECT_FALSE(out.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(out.error.toStdString(), c.error.toStdString());
        }
    }

    // Whole answers of either framing still arrive, up to the limit exactly.
    const QByteArray limit(1000, 'd');
    for (const RawServer::Answer& whole :
         {RawServer::Answer(answer(200, limit)),
          RawServer::Answer(chunkedHead(200) + chunk(limit.left(400)) + chunk(limit.mid(400)) + chunk({}))}) {
        RawServer server([&](const QByteArray&) { return whole; });
        CurlHttpClient client(UrlScope({server.pattern()}));
        HttpRequest request;
        request.url = server.base() + "/file";
        const Outcome out = download(client, request, 1000);
        ASSERT_TRUE(out.response) << out.error.toStdString();
        EXPECT_EQ(out.response->body, limit);
    }
}

// Calls share one kept-alive connection; a connection the server closed while it was idle is replaced
// for a GET without the caller seeing it; a request whose answer had begun is never sent again.
TEST(BridgeTransport, KeepsConnectionsAliveAndNeverSendsTwice) {
    int served = 0;
    RawServer server([&](const QByteArray& request) -> RawServer::Answer {
        ++served;
        if (request.contains("/cut"))
            return {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(300, 'a'), true};
        if (request.contains("/drop"))
            return {{}, true}; // the server closes the connection without a word
        return answer(200, "ok");
    });
    CurlHttpClient client(UrlScope({server.pattern()}));
    auto get = [&](const char* path, QByteArray method = "GET") {
        HttpRequest request;
        request.method = std::move(method);
        request.url = server.base() + path;
        return send(client, request);
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get("/a").response.value_or(HttpResponse{}).body, "ok");
    EXPECT_EQ(server.connections(), 1);

    // A cut answer fails once and is not fetched again behind the caller's back.
    EXPECT_EQ(get("/cut").error, "the answer ended after 300 of 1000 bytes");
    EXPECT_EQ(served, 4);
    EXPECT_EQ(server.connections(), 1);

    // A kept-alive connection that closes before any answer: a GET goes once more on a new
    // connection, a POST fails rather than reach the server twice.
    EXPECT_EQ(get("/a").response.value_or(HttpResponse{}).body, "ok");
    const int before = served;
    EXPECT_EQ(get("/drop").error, "Connection closed");
    EXPECT_EQ(served, before + 2) << "a GET on a fresh connection, once";
    EXPECT_EQ(get("/a").response.value_or(HttpResponse{}).body, "ok");
    EXPECT_EQ(get("/drop", "POST").error, "Connection closed");
    EXPECT_EQ(served, before + 4);
}

// A request with the device token never leaves its origin by a redirect; one without it may move
// inside the scope; nothing leaves HTTPS for plain HTTP.
TEST(BridgeTransport, RedirectsKeepTheTokenOnItsOrigin) {
    RawServer far([](const QByteArray&) { return answer(200, "far"); });
    struct Case {
        const char* name;
        QString target;
        bool withToken;
        QString error; // empty: followed
    };
    RawServer near([](const QByteArray& request) -> RawServer::Answer {
        const qsizetype space = request.indexOf(' '), end = request.indexOf(' ', space + 1);
        const QByteArray path = request.mid(space + 1, end - space - 1);
        if (path.startsWith("/to?"))
            return answer(302, {}, "Location: " + QByteArray::fromPercentEncoding(path.mid(4)) + "\r\n");
        return answer(200, "near");
    });
    const QString otherPort = far.base() + "/x";
    const QString otherHost = QStringLiteral("http://localhost:%1/x").arg(near.port());
    const Case cases[] = {
        {"same origin", near.base() + "/here", true, {}},
        {"other port", otherPort, true, "redirect to another origin refused: " + otherPort},
        {"other host", otherHost, true, "redirect to another origin refused: " + otherHost},
        {"other port without a token", otherPort, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype farBefore = far.requests().size(), nearBefore = near.requests().size();
        CurlHttpClient client(UrlScope(
            {near.pattern(), far.pattern(), QStringLiteral("http://localhost:%1/*").arg(near.port())}));
        HttpRequest request;
        request.url = near.base() + "/to?" + QString::fromLatin1(QUrl::toPercentEncoding(c.target));
        if (c.withToken)
            request.headers = {{"Authorization", "Bearer secret"}};
        const Outcome out = send(client, request);
        settle();
        if (c.error.isEmpty()) {
            ASSERT_TRUE(out.response) << out.error.toStdString();
            const QByteArray received =
                (c.target.startsWith(near.base()) ? near.requests() : far.requests()).last();
            EXPECT_EQ(received.contains("Authorization: Bearer secret"), c.withToken)
                << received.toStdString();
        } else {
            EXPECT_EQ(out.error.toStdString(), c.error.toStdString());
            EXPECT_EQ(far.requests().size(), farBefore);
            EXPECT_EQ(near.requests().size(), nearBefore + 1) << "the far side heard nothing";
        }
    }
}

// OpenSSL, loaded by Qt for the HTTPS server below, keeps per-thread state that it frees after the
// leak check has run; only this binary starts TLS, so only it needs the exception.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}

// However it is scoped, a request that began on HTTPS never continues in plain text.
TEST(BridgeTransport, RedirectsNeverLeaveHttpsForHttp) {
    RawServer plain([](const QByteArray&) { return answer(200, "plain"); });
    const QString target = plain.base() + "/x";
    const nv::test::TestCertificates certificates;
    nv::test::TlsServer secure(certificates.good(), [location = target.toUtf8()](const QByteArray&) {
        return answer(302, {}, "Location: " + location + "\r\n");
    });
    // The client trusts the test authority as it trusts the cloud's own.
    nv::net::CurlHttpClientOptions options;
    options.scope = UrlScope({secure.base() + "/*", plain.pattern()});
    options.caFile = certificates.authority();
    CurlHttpClient client(options);
    for (const bool withToken : {false, true}) {
        HttpRequest request;
        request.url = secure.base() + "/api/bridge/items/i1/file";
        if (withToken)
            request.headers = {{"Authorization", "Bearer secret"}};
        EXPECT_EQ(send(client, request).error.toStdString(),
                  ("redirect from HTTPS to an insecure URL refused: " + target).toStdString());
    }
    settle();
    EXPECT_EQ(secure.requests().size(), 2);
    EXPECT_EQ(plain.connections(), 0);
}
