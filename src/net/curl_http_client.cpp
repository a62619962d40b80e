/*
 * Sends HTTP requests as libcurl transfers and follows redirects itself, one transfer per hop.
 * Both send and download enter exchange, which checks the URL against the scope, runs a
 * CurlTransfer on the client's driver and waits for it. It then throws a ServiceError, goes round
 * again with the redirect's target, or returns the answer. URL, method and body may change between
 * hops; headers, size limit and abort signal stay the same.
 */
#include "curl_http_client.h"

#include "curl_transfer.h"
#include "user_agent.h"

#include "async/service_error.h"
#include "platform/system_info.h"

#include <QPointer>
#include <QUrl>

#include <memory>

namespace nv::net {

using async::ServiceError;
using net::HttpHeaders;
using net::HttpRequest;
using net::HttpResponse;

namespace {

constexpr int kMaxRedirects = 20;

// Thrown from plain code (GCC 12: docs/coroutines.md).
[[noreturn]] void fail(const QString& message) {
    throw ServiceError(message);
}

[[noreturn]] void failCancelled() {
    fail(QString::fromLatin1(CurlHttpClient::kCancelledMessage));
}

[[noreturn]] void failRefused(const QUrl& url) {
    fail(QStringLiteral("url not allowed on the configured scope: ") + url.toString(QUrl::FullyEncoded));
}

// Makes an HTTPS URL without a port equal to one with port 443 in sameOrigin; any other scheme
// counts as 80.
int defaultPort(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Why a redirect from `from` to `to` is not followed; none when it may be. A request that carries the
// device token stays on its origin.
std::optional<QString> redirectRefusal(const QUrl& from, const QUrl& to, bool carriesToken) {
    // HTTP to HTTPS passes this test, but with a token the differing scheme then fails sameOrigin
    // below.
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("redirect from HTTPS to an insecure URL refused: ") +
               to.toString(QUrl::FullyEncoded);
    if (carriesToken && !sameOrigin(from, to))
        return QStringLiteral("redirect to another origin refused: ") + to.toString(QUrl::FullyEncoded);
    return {};
}

// The first match wins. A header that is present but empty still gives a value, so an empty
// Authorization counts as carrying the token.
std::optional<QByteArray> headerOf(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// GET and HEAD are safe by their meaning; any other method only when the caller says so.
bool mayRepeat(const QByteArray& method, bool repeatable) {
    return repeatable || method == "GET" || method == "HEAD";
}

TransferSetup setupFor(const CurlHttpClientOptions& options, const QByteArray& method, const QUrl& url,
                       const HttpRequest& request, const std::optional<QByteArray>& body,
                       const net::ReceiveProgress& onProgress, qint64 maxBytes) {
    TransferSetup setup;
    setup.method = method;
    setup.url = url;
    setup.headers = request.headers;
    setup.body = body;
    // Judged by this hop's method: a POST not marked repeatable gets a fresh connection, but once
    // a 303 has turned it into a GET the next hop may reuse one.
    setup.freshConnection = !mayRepeat(method, request.repeatable);
    setup.maxBytes = maxBytes;
    setup.onProgress = onProgress;
    setup.userAgent = options.userAgent;
    setup.caFile = options.caFile;
    setup.connectLimitMs = options.connectLimitMs;
    return setup;
}

CurlHttpClientOptions withScope(net::UrlScope scope) {
    CurlHttpClientOptions options;
    options.scope = std::move(scope);
    return options;
}

} // namespace

CurlHttpClient::CurlHttpClient(net::UrlScope scope, QObject* parent)
    : CurlHttpClient(withScope(std::move(scope)), parent) {}

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    if (m_options.userAgent.isEmpty())
        m_options.userAgent = net::userAgent(platform::QtSystemInfo());
}

CurlHttpClient::~CurlHttpClient() = default;

QCoro::Task<HttpResponse> CurlHttpClient::send(HttpRequest request) {
    return exchange(std::move(request), {}, kSendLimitBytes);
}

QCoro::Task<HttpResponse> CurlHttpClient::download(HttpRequest request, net::ReceiveProgress onProgress,
                                                   qint64 maxBytes) {
    return exchange(std::move(request), std::move(onProgress), maxBytes);
}

QCoro::Task<HttpResponse> CurlHttpClient::exchange(HttpRequest request, net::ReceiveProgress onProgress,
                                                   qint64 maxBytes) {
    QUrl url(request.url, QUrl::TolerantMode);
    if (!m_options.scope.allows(url))
        failRefused(url);
    const std::shared_ptr<async::AbortSignal> signal = request.signal;
    // Decided once, as each hop sends the same headers; comparing neighbouring hops therefore
    // keeps the whole chain on the first origin.
    const bool carriesToken = headerOf(request.headers, "Authorization").has_value();
    // Checked after every wait: the client may be gone by then, and with it the multi handle.
    const QPointer<CurlHttpClient> self(this);

    QByteArray method = request.method;
    std::optional<QByteArray> body = std::move(request.body);
    for (int redirects = 0;; ++redirects) {
        // Needed on each hop: a signal that fired before the connect below would never reach the
        // new transfer.
        if (signal && signal->aborted())
            failCancelled();
        const auto transfer = std::make_unique<CurlTransfer>(
            m_driver, setupFor(m_options, method, url, request, body, onProgress, maxBytes));
        // The signal may outlive this hop; with the transfer as receiver, the connection goes when
        // the transfer does.
        if (signal)
            connect(signal.get(), &async::AbortSignal::abortRequested, transfer.get(), &CurlTransfer::cancel);
        transfer->start();
        co_await transfer->done();
        // Tested before the outcome, so a client destroyed during the wait reports a cancellation
        // even if an answer had arrived.
        if (!self)
            failCancelled();

        // The fail functions never return, so only Answered gets past this switch.
        switch (transfer->outcome()) {
        case CurlTransfer::Outcome::Answered:
            break;
        case CurlTransfer::Outcome::TooLarge:
            fail(QStringLiteral("the answer is larger than %1 bytes").arg(maxBytes));
        case CurlTransfer::Outcome::Cancelled:
        case CurlTransfer::Outcome::Pending:
            failCancelled();
        case CurlTransfer::Outcome::Failed:
            fail(transfer->error());
        }

        const int status = transfer->status();
        const std::optional<QByteArray> location = headerOf(transfer->headers(), "Location");
        // A redirect status without a Location is handed to the caller as an ordinary answer.
        if (CurlTransfer::isRedirect(status) && location) {
            // A relative Location is resolved against this hop's URL, not the first one: "c" from
            // /a/b gives /a/c.
            const QUrl target = url.resolved(QUrl(QString::fromLatin1(*location), QUrl::TolerantMode));
            if (!m_options.scope.allows(target))
                failRefused(target);
            if (const auto refused = redirectRefusal(url, target, carriesToken))
                fail(*refused);
            // The counter is 0 at the first answer, so twenty redirects are followed and the
            // twenty-first fails here, after 21 transfers.
            if (redirects >= kMaxRedirects)
                fail(QStringLiteral("Too many redirects"));
            // As browsers do: a 303, and a 301 or 302 after a POST, continue as a GET without a body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                // HEAD stays HEAD. A PUT becomes a GET after a 303, but after a 301 it is sent
                // again as a PUT with its body.
                if (method != "HEAD")
                    method = "GET";
                body.reset();
            }
            url = target;
            continue;
        }

        HttpResponse response;
        response.status = status;
        response.headers = transfer->headers();
        response.body = transfer->takeBody();
        co_return response;
    }
}

} // namespace nv::net
