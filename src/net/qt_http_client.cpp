/*
 * Sends requests over pooled or new sockets and follows redirects until a final answer or an
 * exception. Both public calls end in one coroutine, which checks the URL against the scope, takes
 * an idle connection or makes a socket, writes the request as bytes and waits for the exchange to
 * end. A redirect goes round the loop again with a new URL and perhaps another method; a final
 * answer gives up its body first and then its connection, which returns to the pool. Calls in
 * progress share that pool, so it is touched only while the client is known to exist.
 */
#include "qt_http_client.h"

#include "async/service_error.h"

#include "http1_exchange.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace nv::net {

namespace {

QString refusal(const QUrl& url) {
    return QStringLiteral("url not allowed on the configured scope: ") + url.toString(QUrl::FullyEncoded);
}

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
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("redirect from HTTPS to an insecure URL refused: ") +
               to.toString(QUrl::FullyEncoded);
    // With a token even a step from http to https on the same host is refused, because the scheme
    // is part of the origin. Without one, another origin is acceptable here and only the scope
    // limits it.
    if (carriesToken && !sameOrigin(from, to))
        return QStringLiteral("redirect to another origin refused: ") + to.toString(QUrl::FullyEncoded);
    return {};
}

constexpr int kMaxRedirects = 20;
// Idle connections kept per origin; the program talks to one service with a few calls at once.
constexpr std::size_t kMaxIdlePerOrigin = 4;
// Servers close idle connections after a few seconds (5 s is common); one idle for longer is not used
// again, so that a request rarely meets a connection the server is closing.
constexpr auto kMaxIdleTime = std::chrono::seconds(4);

// Methods a server may see twice without harm.
bool isIdempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS";
}

QString originOf(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort(url)));
}

bool isTls(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QByteArray requestBytes(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                        const std::optional<QByteArray>& body) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl hands out an IPv6 host without its brackets, and a colon occurs in no other kind of
    // host. "::1" has to become "[::1]" or its colons would blur with the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != defaultPort(url))
        host += ':' + QByteArray::number(url.port());
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    // A POST, PUT or PATCH without a body still announces a length of 0, so the server does not
    // wait for one or reject the request. A GET gets the header only when a body is present, even
    // an empty one.
    const bool sendsBody = body || method == "POST" || method == "PUT" || method == "PATCH";
    if (sendsBody)
        bytes += "Content-Length: " + QByteArray::number(body ? body->size() : 0) + "\r\n";
    // The blank line ends the headers; the body must follow it directly.
    bytes += "\r\n";
    if (body)
        bytes += *body;
    return bytes;
}

std::optional<QByteArray> headerOf(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

QtHttpClient::QtHttpClient(UrlScope scope, QObject* parent)
    : QObject(parent)
    , m_scope(std::move(scope)) {}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    // No progress callback and no limit: the size of the body is not restricted from here.
    return exchange(std::move(request), {}, std::nullopt);
}

QCoro::Task<HttpResponse> QtHttpClient::download(HttpRequest request, ReceiveProgress onProgress,
                                                 qint64 maxBytes) {
    return exchange(std::move(request), std::move(onProgress), maxBytes);
}

// Hands ownership of a usable socket to the caller, trying the most recently stored first since it
// has the best chance of still being open. Rejected sockets are destroyed as the loop passes them,
// so a search that finds nothing leaves the list empty.
std::unique_ptr<QAbstractSocket> QtHttpClient::takeIdle(const QString& origin) {
    const auto found = m_idle.find(origin);
    if (found == m_idle.end())
        return nullptr;
    std::vector<Idle>& idle = found->second;
    const auto now = std::chrono::steady_clock::now();
    while (!idle.empty()) {
        Idle newest = std::move(idle.back());
        idle.pop_back();
        // A connection the server closed, or may be closing, or with bytes nobody asked for is no use.
        if (newest.socket->state() == QAbstractSocket::ConnectedState &&
            newest.socket->bytesAvailable() == 0 && now - newest.since < kMaxIdleTime)
            return std::move(newest.socket);
    }
    return nullptr;
}

void QtHttpClient::keepIdle(const QString& origin, std::unique_ptr<QAbstractSocket> socket) {
    std::vector<Idle>& idle = m_idle[origin];
    const auto now = std::chrono::steady_clock::now();
    // Dead and expired entries go first, so that they do not take up places under the cap.
    std::erase_if(idle, [now](const Idle& i) {
        return i.socket->state() != QAbstractSocket::ConnectedState || now - i.since >= kMaxIdleTime;
    });
    // With four live connections already stored, a fifth is not added and closes when the
    // parameter is destroyed. Appending keeps the list ordered from oldest to newest, which the
    // search from the back relies on.
    if (idle.size() < kMaxIdlePerOrigin)
        idle.push_back({std::move(socket), now});
}

// Takes its arguments by value because the coroutine is suspended while the network works, and
// references to the caller's objects could dangle by then.
QCoro::Task<HttpResponse> QtHttpClient::exchange(HttpRequest request, ReceiveProgress onProgress,
                                                 std::optional<qint64> maxBytes) {
    QUrl url(request.url, QUrl::TolerantMode);
    if (!m_scope.allows(url))
        throw async::ServiceError(refusal(url));
    const std::shared_ptr<async::AbortSignal> signal = request.signal;
    // Decided once for all hops, since each hop sends the same request headers.
    const bool carriesToken = headerOf(request.headers, "Authorization").has_value();
    // Checked after every wait: the client may be gone by then, and with it the idle connections.
    const QPointer<QtHttpClient> self(this);

    QByteArray method = request.method;
    std::optional<QByteArray> body = std::move(request.body);
    for (int redirects = 0;; ++redirects) {
        // Stands inside the loop so that a cancellation is also noticed before a redirect is
        // followed.
        if (signal && signal->aborted())
            throw async::ServiceError(QString::fromLatin1(kCancelledMessage));
        const QString origin = originOf(url);
        std::unique_ptr<Http1Exchange> exchange;
        // A kept-alive connection the server closed before answering most likely served nothing: a
        // request that may be seen twice goes again, once, on a fresh connection.
        for (bool fresh = false;; fresh = true) {
            std::unique_ptr<QAbstractSocket> socket = fresh ? nullptr : takeIdle(origin);
            std::optional<Http1Endpoint> endpoint;
            if (!socket) {
                // A new socket counts as fresh even on the first pass, so a Stale outcome on it
                // ends the loop.
                fresh = true;
                socket = isTls(url) ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
                // Filled in only for a new socket, which still has to connect; a pooled one goes
                // along without an endpoint.
                endpoint =
                    Http1Endpoint{url.host(), static_cast<quint16>(url.port(defaultPort(url))), isTls(url)};
            }
            Http1Exchange::Options options;
            options.headRequest = method == "HEAD";
            options.maxBytes = maxBytes;
            options.onProgress = onProgress;
            exchange = std::make_unique<Http1Exchange>(std::move(socket), std::move(endpoint),
                                                       requestBytes(method, url, request.headers, body),
                                                       std::move(options));
            // Connected before the start so that no abort is missed. With the exchange as
            // receiver, the connection disappears when the exchange is destroyed.
            if (signal)
                connect(signal.get(), &async::AbortSignal::abortRequested, exchange.get(),
                        &Http1Exchange::cancel);
            exchange->start();
            co_await exchange->done();
            if (!self)
                throw async::ServiceError(QString::fromLatin1(kCancelledMessage));
            if (exchange->outcome() != Http1Exchange::Outcome::Stale || fresh || !isIdempotent(method))
                break;
        }

        // Only Answered goes on below; the other outcomes throw. The TooLarge branch reads the
        // limit, so that outcome must occur only when a limit was given.
        switch (exchange->outcome()) {
        case Http1Exchange::Outcome::Answered:
            break;
        case Http1Exchange::Outcome::TooLarge:
            throw async::ServiceError(QStringLiteral("the answer is larger than %1 bytes").arg(*maxBytes));
        case Http1Exchange::Outcome::Stale:
            throw async::ServiceError(QStringLiteral("Connection closed"));
        case Http1Exchange::Outcome::Cancelled:
        case Http1Exchange::Outcome::Pending:
            throw async::ServiceError(QString::fromLatin1(kCancelledMessage));
        case Http1Exchange::Outcome::Failed:
            throw async::ServiceError(exchange->error());
        }

        const Http1ResponseParser& answer = exchange->answer();
        const std::optional<QByteArray> location = headerOf(answer.headers(), "Location");
        // A redirect status without a Location header is returned to the caller as an ordinary
        // answer.
        if (Http1Exchange::isRedirect(answer.status()) && location) {
            const QUrl target = url.resolved(QUrl(QString::fromLatin1(*location), QUrl::TolerantMode));
            if (!m_scope.allows(target))
                throw async::ServiceError(refusal(target));
            if (const auto refused = redirectRefusal(url, target, carriesToken))
                throw async::ServiceError(*refused);
            // The count starts at 0, so 20 redirects are followed and the 21st throws.
            if (redirects >= kMaxRedirects)
                throw async::ServiceError(QStringLiteral("Too many redirects"));
            // As browsers do: a 303, and a 301 or 302 after a POST, continue as a GET without a body.
            if (answer.status() == 303 ||
                ((answer.status() == 301 || answer.status() == 302) && method == "POST")) {
                // HEAD stays HEAD, since turning it into GET would fetch a body nobody asked for.
                // Statuses outside this condition, such as 307, repeat the method and body
                // unchanged.
                if (method != "HEAD")
                    method = "GET";
                body.reset();
            }
            // Continuing destroys this exchange without storing its connection, so the next hop
            // looks for another idle one or opens its own.
            url = target;
            continue;
        }

        HttpResponse response;
        response.status = answer.status();
        response.headers = answer.headers();
        // The answer belongs to the exchange, so status and headers are copied while it lives; the
        // body is taken before the connection is given away.
        response.body = exchange->takeBody();
        if (auto connection = exchange->takeReusableConnection())
            keepIdle(origin, std::move(connection));
        co_return response;
    }
}

} // namespace nv::net
