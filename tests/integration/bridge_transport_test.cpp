#include "coro.h"
#include "platform/qt_http_client.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

using namespace nv::platform;
using nv::test::runTask;

// The HTTP client against loopback sockets that misbehave on purpose: refusing, never answering,
// redirecting. The development cloud cannot be made to do these things.
namespace {

// Accepts connections on a free port, collects each request's raw bytes and answers it with what
// `reply` returns for it (nothing at all when that is empty).
class RawServer {
public:
    using Reply = std::function<QByteArray(const QByteArray& request)>;

    explicit RawServer(Reply reply = {})
        : m_reply(std::move(reply)) {
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::disconnected, [this] { ++m_disconnects; });
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { onData(socket); });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString pattern() const { return base() + QStringLiteral("/*"); }
    int connections() const { return m_connections; }
    int disconnects() const { return m_disconnects; }
    const QList<QByteArray>& requests() const { return m_requests; }

private:
    void onData(QTcpSocket* socket) {
        m_pending[socket] += socket->readAll();
        QByteArray& data = m_pending[socket];
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : data.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (data.size() < end + 4 + length)
            return;
        const QByteArray request = data.left(end + 4 + length);
        data.remove(0, request.size());
        m_requests.append(request);
        if (m_reply) {
            const QByteArray answer = m_reply(request);
            if (!answer.isEmpty())
                socket->write(answer);
        }
    }

    QTcpServer m_server;
    Reply m_reply;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::map<QTcpSocket*, QByteArray> m_pending;
    QList<QByteArray> m_requests;
    int m_connections = 0;
    int m_disconnects = 0;
};

QByteArray answer(int status, const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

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
    QtHttpClient client(UrlScope({server.pattern()}));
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
    QtHttpClient client; // the build's scope: service hosts and port 3030 only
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
    QtHttpClient client(UrlScope({inside.pattern()}));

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
    QtHttpClient client(UrlScope({silent.pattern()}));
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
    EXPECT_EQ(out->error, QtHttpClient::kCancelledMessage);
    spinUntil([&] { return silent.disconnects() == 1; }); // the connection is really closed

    // A signal aborted before the request sends nothing.
    EXPECT_EQ(send(client, request).error, QtHttpClient::kCancelledMessage);
    settle();
    EXPECT_EQ(silent.connections(), 1);
}

TEST(BridgeTransport, TransportFailuresCarryTheClientsMessage) {
    QString base;
    {
        RawServer gone;
        base = gone.base();
    } // the port is free again: connections are refused
    QtHttpClient client(UrlScope({base + "/*"}));
    HttpRequest request;
    request.url = base + "/api/bridge/queue";
    const Outcome out = send(client, request);
    EXPECT_FALSE(out.response);
    EXPECT_EQ(out.error, "Connection refused");
}
