#include "coro.h"
#include "net/curl_http_client.h"
#include "raw_server.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <QStringList>
#include <vector>

using namespace nv::net;
using nv::net::CurlHttpClient;
using nv::test::answer;
using nv::test::RawServer;
using nv::test::runTask;

// The glue between libcurl's multi handle and Qt's event loop, seen from the client over real loopback
// sockets: notifiers that follow what curl wants, sockets that close under them, waiters resumed from
// the event loop and transfers that outlive their client.
namespace {

// Collects what Qt says about socket notifiers: a notifier on a closed or reused socket shows there.
class NotifierWarnings {
public:
    NotifierWarnings() {
        s_seen = &m_seen;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains(QLatin1String("otifier"), Qt::CaseInsensitive) ||
                text.contains(QLatin1String("socket"), Qt::CaseInsensitive))
                s_seen->append(text);
        });
    }
    ~NotifierWarnings() {
        qInstallMessageHandler(m_previous);
        s_seen = nullptr;
    }
    const QStringList& seen() const { return m_seen; }

private:
    static inline QStringList* s_seen = nullptr;
    QStringList m_seen;
    QtMessageHandler m_previous = nullptr;
};

QCoro::Task<QByteArray> bodyOf(HttpClient& client, HttpRequest request) {
    const HttpResponse response = co_await client.send(std::move(request));
    co_return response.body;
}

HttpRequest get(const QString& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

} // namespace

// Many transfers at once share the multi handle; once all have ended, no notifier is left switched on
// and none is left behind.
TEST(CurlMultiDriver, ManyTransfersAtOnceEndWithNothingWatched) {
    RawServer server(
        [](const QByteArray& request) { return answer(200, request.left(request.indexOf(' ', 4))); });
    CurlHttpClient client(UrlScope({server.pattern()}));
    auto all = [](CurlHttpClient& c, QString base) -> QCoro::Task<QStringList> {
        std::vector<QCoro::Task<QByteArray>> running;
        for (int i = 0; i < 24; ++i)
            running.push_back(bodyOf(c, get(base + QStringLiteral("/item/%1").arg(i))));
        QStringList bodies;
        for (QCoro::Task<QByteArray>& task : running)
            bodies.append(QString::fromLatin1(co_await std::move(task)));
        co_return bodies;
    };
    const QStringList bodies = runTask(all(client, server.base()));
    ASSERT_EQ(bodies.size(), 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(bodies[i], QStringLiteral("GET /item/%1").arg(i));
    nv::test::drainEvents();
    EXPECT_EQ(client.driver().transfers(), 0);
    EXPECT_EQ(client.driver().enabledNotifiers(), 0);
}

// A body much larger than a socket's buffer needs the write notifier on for as long as curl wants to
// write; switched off too early, the upload would stall for good.
TEST(CurlMultiDriver, LargeUploadsKeepWriting) {
    RawServer server([](const QByteArray& request) {
        return answer(200, QByteArray::number(request.size() - request.indexOf("\r\n\r\n") - 4));
    });
    CurlHttpClient client(UrlScope({server.pattern()}));
    for (const qsizetype size : {qsizetype(1), qsizetype(300 * 1024), qsizetype(16 * 1024 * 1024)}) {
        HttpRequest request = get(server.base() + "/upload");
        request.method = "POST";
        request.repeatable = true;
        request.body = QByteArray(size, 'u');
        EXPECT_EQ(runTask(bodyOf(client, request)), QByteArray::number(size));
    }
}

// Connections the server closes, after an answer or while idle, go with their notifiers: no notifier
// ever watches a closed socket or one whose number came back for a new connection.
TEST(CurlMultiDriver, ClosedSocketsLeaveNoNotifierBehind) {
    const NotifierWarnings warnings;
    int served = 0;
    RawServer server([&](const QByteArray&) -> RawServer::Answer {
        ++served;
        // Every other answer closes its connection; the rest stay open until the server drops them.
        if (served % 2 == 0)
            return {answer(200, "closing", "Connection: close\r\n"), true};
        return answer(200, "kept");
    });
    CurlHttpClient client(UrlScope({server.pattern()}));
    for (int i = 0; i < 40; ++i) {
        const QByteArray body = runTask(bodyOf(client, get(server.base() + "/x")));
        EXPECT_EQ(body, served % 2 == 0 ? "closing" : "kept");
    }
    nv::test::drainEvents();
    EXPECT_EQ(client.driver().enabledNotifiers(), 0);
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join(u'\n').toStdString();
}

// The waiter is resumed from the event loop, after curl has returned: it may destroy the client, and
// with it the multi handle, as soon as it has its answer.
TEST(CurlMultiDriver, AWaiterMayDestroyTheClientAtOnce) {
    RawServer server([](const QByteArray&) { return answer(200, "done"); });
    auto run = [](QString base, QString pattern) -> QCoro::Task<QByteArray> {
        auto client = std::make_unique<CurlHttpClient>(UrlScope({pattern}));
        HttpRequest request = get(base + "/x");
        QCoro::Task<HttpResponse> sending = client->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        client.reset();
        co_return response.body;
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(runTask(run(server.base(), server.pattern())), "done");
}

// A client destroyed while a request is under way ends it: the request fails as cancelled and its
// connection closes.
TEST(CurlMultiDriver, DestroyingTheClientEndsItsRequests) {
    RawServer silent; // accepts and never answers
    auto client = std::make_unique<CurlHttpClient>(UrlScope({silent.pattern()}));
    std::optional<QString> failure;
    auto run = [](HttpClient& c, HttpRequest r, std::optional<QString>& into) -> QCoro::Task<> {
        try {
            co_await c.send(std::move(r));
            into = QString();
        } catch (const std::exception& e) {
            into = QString::fromUtf8(e.what());
        }
    };
    nv::test::leaveRunning(run(*client, get(silent.base() + "/wait"), failure));
    spinUntil([&] { return silent.requests().size() == 1; });
    client.reset();
    spinUntil([&] { return failure.has_value(); });
    EXPECT_EQ(*failure, CurlHttpClient::kCancelledMessage);
    spinUntil([&] { return silent.disconnects() == 1; });
}
