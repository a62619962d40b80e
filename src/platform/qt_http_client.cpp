#include "qt_http_client.h"

#include "service_error.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace nv::platform {

namespace {

QString refusal(const QUrl& url) {
    return QStringLiteral("url not allowed on the configured scope: ") + url.toString(QUrl::FullyEncoded);
}

// Without a limit, an announced length is trusted for the first allocation only up to this size.
constexpr qint64 kUnboundedReserve = 8 * 1024 * 1024;

int defaultPort(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Why a redirect from `from` to `to` is not followed; none when it may be. The client cannot take the
// device token off a redirected request, so a request that carries one stays on its origin.
std::optional<QString> redirectRefusal(const QUrl& from, const QUrl& to, bool carriesToken) {
    if (from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("redirect from HTTPS to an insecure URL refused: ") +
               to.toString(QUrl::FullyEncoded);
    if (carriesToken && !sameOrigin(from, to))
        return QStringLiteral("redirect to another origin refused: ") + to.toString(QUrl::FullyEncoded);
    return {};
}

std::optional<qint64> announcedLength(const QNetworkReply& reply) {
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? std::optional(length.toLongLong()) : std::nullopt;
}

// A reply error that happened while sending or receiving, as opposed to the error Qt attaches to an
// answered status (4xx, 5xx), which is an answer like any other.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    const int code = error;
    const bool answeredStatus =
        (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
        code == QNetworkReply::ProtocolInvalidOperationError ||
        (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
    return error != QNetworkReply::NoError && !answeredStatus;
}

// A body that ended before its announced length. An encoded body is decoded by Qt, so its length
// says nothing about what arrives here.
std::optional<QString> shortBody(const QNetworkReply& reply, const QByteArray& method, qint64 received) {
    const std::optional<qint64> total = announcedLength(reply);
    if (!total || method == "HEAD" || reply.hasRawHeader("Content-Encoding") || received >= *total)
        return {};
    return QStringLiteral("the answer ended after %1 of %2 bytes").arg(received).arg(*total);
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
    , m_scope(std::move(scope))
    , m_network(new QNetworkAccessManager(this)) {}

QtHttpClient::~QtHttpClient() = default;

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    return exchange(std::move(request), {}, std::nullopt);
}

QCoro::Task<HttpResponse> QtHttpClient::download(HttpRequest request, ReceiveProgress onProgress,
                                                 qint64 maxBytes) {
    return exchange(std::move(request), std::move(onProgress), maxBytes);
}

QCoro::Task<HttpResponse> QtHttpClient::exchange(HttpRequest request, ReceiveProgress onProgress,
                                                 std::optional<qint64> maxBytes) {
    const QUrl url(request.url, QUrl::TolerantMode);
    if (!m_scope.allows(url))
        throw ServiceError(refusal(url));
    if (request.signal && request.signal->aborted())
        throw ServiceError(QString::fromLatin1(kCancelledMessage));
    const bool carriesToken =
        std::any_of(request.headers.cbegin(), request.headers.cend(),
                    [](const auto& h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; });

    QNetworkRequest outgoing(url);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::UserVerifiedRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);

    QPointer<QNetworkReply> reply =
        request.body ? m_network->sendCustomRequest(outgoing, request.method, *request.body)
                     : m_network->sendCustomRequest(outgoing, request.method);
    // The handlers below write into this call's frame; they are cut off before the frame ends, since
    // the signal may still fire later (a controller aborted after its request was answered).
    bool cancelled = false;
    std::optional<QString> refusedRedirect;
    QByteArray body;
    const auto onRedirect = connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl& target) {
        refusedRedirect =
            m_scope.allows(target) ? redirectRefusal(url, target, carriesToken) : refusal(target);
        if (refusedRedirect) {
            reply->abort();
            return;
        }
        body.clear();
        emit reply->redirectAllowed();
    });
    // The body is taken as it comes, so it is held once and never piles up in the reply's buffer.
    // Any body counts against the limit, but only the body of a successful answer is progress:
    // redirects and error pages are not.
    bool tooLarge = false;
    // An answer announced too large is refused with its headers, before any of its body arrives.
    const auto onHeaders = connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply] {
        if (maxBytes && announcedLength(*reply).value_or(0) > *maxBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    const auto onReceive = connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
        const std::optional<qint64> total = announcedLength(*reply);
        const qint64 received = body.size() + reply->bytesAvailable();
        if (maxBytes && (received > *maxBytes || total.value_or(0) > *maxBytes)) {
            // Nothing of this frame is touched after the abort: the coroutine may have ended in it.
            tooLarge = true;
            reply->abort();
            return;
        }
        if (body.isEmpty() && total)
            body.reserve(std::min(*total, maxBytes.value_or(kUnboundedReserve)));
        body += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (onProgress && status >= 200 && status <= 299)
            onProgress(body.size(), total);
    });
    QMetaObject::Connection onAbort;
    if (request.signal) {
        onAbort = connect(request.signal.get(), &AbortSignal::abortRequested, reply, [&cancelled, reply] {
            cancelled = true;
            reply->abort();
        });
    }

    co_await reply.get();
    disconnect(onRedirect);
    disconnect(onAbort);
    disconnect(onReceive);
    disconnect(onHeaders);
    if (!reply)
        throw ServiceError(QString::fromLatin1(kCancelledMessage));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply.get(), [](QNetworkReply* r) { r->deleteLater(); });
    if (refusedRedirect)
        throw ServiceError(*refusedRedirect);
    if (cancelled)
        throw ServiceError(QString::fromLatin1(kCancelledMessage));
    if (tooLarge)
        throw ServiceError(QStringLiteral("the answer is larger than %1 bytes").arg(*maxBytes));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error()))
        throw ServiceError(reply->errorString());
    body += reply->readAll();
    if (const auto cut = shortBody(*reply, request.method, body.size()))
        throw ServiceError(*cut);

    HttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = std::move(body);
    co_return response;
}

} // namespace nv::platform
