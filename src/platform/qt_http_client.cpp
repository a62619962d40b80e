#include "qt_http_client.h"

#include "service_error.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace nv::platform {

namespace {

QString refusal(const QUrl& url) {
    return QStringLiteral("url not allowed on the configured scope: ") + url.toString(QUrl::FullyEncoded);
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
    std::optional<QUrl> refusedRedirect;
    const auto onRedirect = connect(reply, &QNetworkReply::redirected, reply, [&, reply](const QUrl& target) {
        if (m_scope.allows(target)) {
            emit reply->redirectAllowed();
        } else {
            refusedRedirect = target;
            reply->abort();
        }
    });
    // Any body counts against the limit, but only the body of a successful answer is progress:
    // redirects and error pages are not.
    bool tooLarge = false;
    QMetaObject::Connection onReceive;
    if (maxBytes) {
        // readyRead comes with every piece; downloadProgress is held back to one signal in 100 ms, so
        // a fast download would report nothing until its end. The body is read only at the end, so
        // what is available is what has been received.
        onReceive = connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
            const qint64 received = reply->bytesAvailable();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            const std::optional<qint64> total =
                length.isValid() ? std::optional(length.toLongLong()) : std::nullopt;
            if (received > *maxBytes || total.value_or(0) > *maxBytes) {
                // Nothing of this frame is touched after the abort: the coroutine may have ended in it.
                tooLarge = true;
                reply->abort();
                return;
            }
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (onProgress && status >= 200 && status <= 299)
                onProgress(received, total);
        });
    }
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
    if (!reply)
        throw ServiceError(QString::fromLatin1(kCancelledMessage));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply.get(), [](QNetworkReply* r) { r->deleteLater(); });
    if (refusedRedirect)
        throw ServiceError(refusal(*refusedRedirect));
    if (cancelled)
        throw ServiceError(QString::fromLatin1(kCancelledMessage));
    if (tooLarge)
        throw ServiceError(QStringLiteral("the answer is larger than %1 bytes").arg(*maxBytes));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw ServiceError(reply->errorString());

    HttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
    co_return response;
}

} // namespace nv::platform
