/*
 * Plays scripted raw HTTP answers to the real curl client and checks the error text that
 * BridgeClient ends with. A table of endpoints gives each call its size limit and message prefix,
 * so the same cases run over design files, label PDFs and JSON answers. Server and client share
 * one thread and its event loop, which the tests must keep turning. Idle limits run on a virtual
 * clock: a test first waits for bytes to arrive for real, then moves the clock by hand.
 */
#include "coro.h"
#include "engine/bridge_client.h"
#include "engine/errors.h"
#include "net/curl_http_client.h"
#include "platform/system_info.h"
#include "raw_server.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>

using namespace nv::engine;
using nv::net::CurlHttpClient;
using nv::test::chunk;
using nv::test::chunkedHead;
using nv::test::RawServer;
using nv::test::runTask;

// The bridge client's downloads and JSON answers against a server that misbehaves on purpose: each
// answer that does not arrive whole, or is larger than its limit, fails the call.
namespace {

// Fixed answers, so the client's requests do not vary with the machine the test runs on.
struct NoSystem final : nv::platform::SystemInfo {
    std::optional<QString> platformName() const override { return QStringLiteral("linux"); }
    std::optional<QString> systemVersion() const override { return std::nullopt; }
    std::optional<QString> hostName() const override { return std::nullopt; }
    std::optional<QString> timeZone() const override { return std::nullopt; }
    std::optional<QString> uiLanguage() const override { return std::nullopt; }
    std::optional<QString> appVersion() const override { return QStringLiteral("1.4.3"); }
};

constexpr qint64 kMiB = 1024 * 1024;

// One call of the client and the text it failed with; empty when it succeeded.
using Call = std::function<QCoro::Task<void>(BridgeClient&, ConfigPtr)>;

// The call and the config are held in the coroutine's frame, but the client is a reference and
// must outlive the returned task.
QCoro::Task<QString> failureOf(Call call, BridgeClient& client, ConfigPtr config) {
    try {
        co_await call(client, std::move(config));
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
    co_return QString();
}

struct Endpoint {
    const char* name;
    Call call;
    // Serves both to build answers one step over the limit and to spell out the expected message.
    qint64 limit;
    QString prefix; // before the client's own message
};

const Endpoint kEndpoints[] = {
    {"design file",
     [](BridgeClient& c, ConfigPtr config) -> QCoro::Task<void> { co_await c.itemFile(config, "i1"); },
     BridgeClient::kDesignFileLimitBytes,
     {}},
    {"label PDF",
     [](BridgeClient& c, ConfigPtr config) -> QCoro::Task<void> { co_await c.fetchPdf(config, "i1"); },
     BridgeClient::kLabelLimitBytes,
     {}},
    {"JSON answer", [](BridgeClient& c, ConfigPtr config) -> QCoro::Task<void> { co_await c.queue(config); },
     BridgeClient::kJsonLimitBytes, "network: "},
};

// Has no time limit, so the condition must be one that events on this thread bring about.
void spinUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// The real client, telling the test how much of a download has arrived.
class WatchedHttp final : public nv::net::HttpClient {
public:
    explicit WatchedHttp(const QString& pattern)
        : m_http(nv::net::UrlScope({pattern})) {}
    QCoro::Task<nv::net::HttpResponse> send(nv::net::HttpRequest request) override {
        return m_http.send(std::move(request));
    }
    QCoro::Task<nv::net::HttpResponse>
    download(nv::net::HttpRequest request, nv::net::ReceiveProgress onProgress, qint64 maxBytes) override {
        // Progress is noted here and then passed on unchanged, so the client's own handling of it
        // still runs. The limit goes through untouched as well.
        return m_http.download(
            std::move(request),
            [this, onProgress](qint64 bytes, std::optional<qint64> total) {
                received = bytes;
                onProgress(bytes, total);
            },
            maxBytes);
    }
    // A running total, not the size of the last piece: the tests wait for it to read 10 and then
    // 20.
    qint64 received = 0;

private:
    nv::net::CurlHttpClient m_http;
};

class BridgeDownloadTest : public ::testing::Test {
protected:
    // Uses a new HTTP client and BridgeClient for each call, scoped to this server's address. The
    // clock belongs to the fixture and is shared by the calls, so a timer left behind by one of
    // them would show in its pending count.
    QString failure(RawServer& server, const Endpoint& endpoint) {
        nv::net::CurlHttpClient http(nv::net::UrlScope({server.pattern()}));
        BridgeClient client(http, m_system, m_clock);
        auto config = std::make_shared<LinkConfig>();
        config->serverUrl = server.base();
        config->deviceToken = QStringLiteral("token");
        return runTask(failureOf(endpoint.call, client, config));
    }

    NoSystem m_system;
    nv::test::VirtualClock m_clock;
};

// Ends with the blank line that closes the headers, so a caller can append the body directly.
QByteArray head(const char* framing) {
    return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n") + framing + "\r\n\r\n";
}

} // namespace

TEST_F(BridgeDownloadTest, AnswersCutOffOrTooLargeFailTheCall) {
    for (const Endpoint& endpoint : kEndpoints) {
        const QString tooLarge = QStringLiteral("the answer is larger than %1 bytes").arg(endpoint.limit);
        struct Case {
            const char* name;
            RawServer::Answer answer;
            QString error; // empty: any failure of the client
        };
        RawServer::Answer tooLong(head("Transfer-Encoding: chunked"));
        // One MiB past the limit, then silence: the server shares this thread with the client, and a
        // stream without end could keep it from ever handing the client what arrived.
        tooLong.more = [left = endpoint.limit / kMiB + 1]() mutable {
            // The count is limit / kMiB + 1, which exceeds the limit even when it is not a whole
            // number of MiB: for 2.5 MiB it would be 3 chunks. After that the empty array stands
            // for nothing more to send.
            return left-- > 0 ? chunk(QByteArray(kMiB, 'x')) : QByteArray();
        };
        // The first case promises 1000 bytes and delivers 300; the second sends one chunk without
        // the zero-length chunk that ends a chunked body. "announced too large" sends headers
        // alone, so the refusal has to come from the Content-Length, before any body arrives.
        const Case cases[] = {
            {"fixed length cut off", {head("Content-Length: 1000") + QByteArray(300, '['), true}, {}},
            {"chunked cut off", {head("Transfer-Encoding: chunked") + chunk(QByteArray(300, '[')), true}, {}},
            {"announced too large",
             {head("Content-Length: " + QByteArray::number(endpoint.limit + 1))},
             tooLarge},
            {"chunked too large", tooLong, tooLarge},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(endpoint.name) + ", " + c.name);
            // The handler returns a copy of the case's answer and leaves the one in the table as
            // it was.
            RawServer server([&](const QByteArray&) { return c.answer; });
            const QString text = failure(server, endpoint);
            EXPECT_TRUE(text.startsWith(endpoint.prefix)) << text.toStdString();
            // The prefix alone is not enough: the client has to add a message of its own after it.
            EXPECT_GT(text.size(), endpoint.prefix.size()) << text.toStdString();
            if (!c.error.isEmpty()) {
                EXPECT_EQ(text.toStdString(), (endpoint.prefix + c.error).toStdString());
            }
            EXPECT_EQ(m_clock.pending(), 0u) << "no timer outlives the call";
        }
    }
}

// A raw download ends when nothing has arrived for the idle limit, however long it has run.
TEST_F(BridgeDownloadTest, DownloadsEndWhenIdleNotWhenLong) {
    const qint64 idle = BridgeClient::kDownloadIdleLimitMs;
    for (const Endpoint& endpoint : {kEndpoints[0], kEndpoints[1]}) {
        for (const bool stalls : {false, true}) {
            SCOPED_TRACE(std::string(endpoint.name) + (stalls ? ", stalls" : ", slow"));
            // Announces 30 bytes and sends 10, which leaves the download open. The test sends the
            // other 20 itself or lets it stall.
            RawServer server([](const QByteArray&) {
                return RawServer::Answer(head("Content-Length: 30") + "0123456789");
            });
            WatchedHttp http(server.pattern());
            BridgeClient client(http, m_system, m_clock);
            auto config = std::make_shared<LinkConfig>();
            config->serverUrl = server.base();
            config->deviceToken = QStringLiteral("token");
            // The task starts running here, before anything awaits it, so the download is under
            // way while the test moves the clock.
            auto pending = failureOf(endpoint.call, client, config);
            // Each piece arrives within the idle limit; together they take twice as long.
            spinUntil([&] { return http.received == 10; });
            // One millisecond short of the limit, so the download must still be alive. In the
            // stalling case the next single millisecond ends it.
            m_clock.advance(idle - 1);
            if (stalls) {
                m_clock.advance(1);
                spinUntil([&] { return pending.isReady(); });
                EXPECT_EQ(runTask(std::move(pending)), CurlHttpClient::kCancelledMessage);
                continue;
            }
            server.send("abcdefghij");
            // The clock may move only after these bytes have reached the client; otherwise the
            // wait would still count from the first piece.
            spinUntil([&] { return http.received == 20; });
            // The virtual time now adds up to 2 * (idle - 1): with a limit of 1000 ms that would
            // be 1998 ms, yet no single gap reached 1000.
            m_clock.advance(idle - 1);
            server.send("klmnopqrst");
            EXPECT_TRUE(runTask(std::move(pending)).isEmpty());
            EXPECT_EQ(m_clock.pending(), 0u);
        }
    }
}
