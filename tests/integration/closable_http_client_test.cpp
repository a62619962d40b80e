/*
 * Runs ClosableHttpClient over a curl client against a loopback server and checks how requests
 * end: by an answer, by closing, or by a caller's own abort signal. Each test starts sendInto
 * coroutines without awaiting them, then turns the Qt event loop with spinUntil until a flag or a
 * request count shows the state it needs. The coroutines write into Outcome objects on the test's
 * stack, so a test waits for a request to end before it leaves that scope.
 */
#include "async/service_error.h"
#include "coro.h"
#include "net/closable_http_client.h"
#include "net/curl_http_client.h"
#include "raw_server.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <optional>

using namespace nv::async;
using namespace nv::net;
using nv::test::answer;
using nv::test::RawServer;

// The client the page closes at quit, over the real HTTP client and a loopback server that answers
// some requests and never others.
namespace {

// Once ended is true, an empty status means the request failed and error holds the text.
struct Outcome {
    bool ended = false;
    std::optional<int> status;
    QString error;
};

// Takes the request by value so that it lives in the coroutine's own frame across the suspension.
// Only ServiceError is caught; after another exception ended stays false and the waiting test runs
// into its deadline.
QCoro::Task<void> sendInto(HttpClient& client, HttpRequest request, Outcome* out) {
    try {
        const HttpResponse response = co_await client.send(std::move(request));
        out->status = response.status;
    } catch (const ServiceError& e) {
        out->error = QString::fromUtf8(e.what());
    }
    // Set last, so whoever sees ended also sees the final status or error.
    out->ended = true;
}

// The bound only ends a failing test; it says nothing about speed.
bool spinUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more, so a condition met in the last pass counts even if the deadline has
    // expired.
    return done();
}

HttpRequest get(const RawServer& server, const QString& path) {
    HttpRequest request;
    request.url = server.base() + path;
    return request;
}

} // namespace

TEST(ClosableHttpClient, ClosingEndsEveryRequestUnderWayAndRefusesLaterOnes) {
    RawServer server([](const QByteArray& request) -> RawServer::Answer {
        if (request.startsWith("GET /answered "))
            return answer(200, "ok");
        return {}; // never answered
    });
    CurlHttpClient transport(UrlScope({server.pattern()}));
    ClosableHttpClient client(transport);

    Outcome answered;
    nv::test::leaveRunning(sendInto(client, get(server, "/answered"), &answered));
    ASSERT_TRUE(spinUntil([&] { return answered.ended; }));
    EXPECT_EQ(answered.status, 200) << answered.error.toStdString();

    // One waiting with an abort signal of its own, one without.
    Outcome plain, ownSignal;
    AbortController own;
    HttpRequest withSignal = get(server, "/wait");
    withSignal.signal = own.signal();
    nv::test::leaveRunning(sendInto(client, get(server, "/wait"), &plain));
    nv::test::leaveRunning(sendInto(client, std::move(withSignal), &ownSignal));
    // Three is the answered request plus the two waiting ones. Closing before both have reached
    // the server would not test requests under way.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 3; }));
    EXPECT_FALSE(plain.ended);
    EXPECT_FALSE(ownSignal.ended);

    client.close();
    ASSERT_TRUE(spinUntil([&] { return plain.ended && ownSignal.ended; }));
    EXPECT_FALSE(plain.status);
    EXPECT_FALSE(ownSignal.status);
    EXPECT_FALSE(plain.error.isEmpty());
    EXPECT_FALSE(own.aborted()) << "closing aborts the exchange, not the caller's own controller";

    // Counted after closing, so the late request is shown to open no connection either.
    const int connections = server.connections();
    Outcome late;
    nv::test::leaveRunning(sendInto(client, get(server, "/answered"), &late));
    ASSERT_TRUE(spinUntil([&] { return late.ended; }));
    EXPECT_FALSE(late.status) << "a request after closing is not sent";
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.connections(), connections);
}

TEST(ClosableHttpClient, ARequestsOwnAbortStillEndsItBeforeClosing) {
    RawServer server([](const QByteArray&) -> RawServer::Answer { return {}; });
    CurlHttpClient transport(UrlScope({server.pattern()}));
    ClosableHttpClient client(transport);

    Outcome waiting, other;
    AbortController own;
    HttpRequest request = get(server, "/wait");
    request.signal = own.signal();
    nv::test::leaveRunning(sendInto(client, std::move(request), &waiting));
    nv::test::leaveRunning(sendInto(client, get(server, "/wait"), &other));
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 2; }));

    // The reason is a ServiceError, the type sendInto catches.
    own.abort(std::make_exception_ptr(ServiceError(QStringLiteral("wait aborted"))));
    ASSERT_TRUE(spinUntil([&] { return waiting.ended; }));
    EXPECT_FALSE(waiting.status);
    EXPECT_FALSE(client.closed());
    EXPECT_FALSE(other.ended) << "one request's abort ends only that request";

    client.close();
    // This request writes into a local, so it has to end before the test returns.
    ASSERT_TRUE(spinUntil([&] { return other.ended; }));
}
