#include "closable_http_client.h"

#include "async/service_error.h"

#include <QObject>

namespace nv::net {

namespace {

// Cuts a connection when the frame that made it ends: the handlers write into that frame.
struct ScopedConnection {
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};

// A plain function, not part of the coroutine (GCC 12: docs/coroutines.md).
std::exception_ptr closingReason() {
    return std::make_exception_ptr(
        async::ServiceError(QStringLiteral("request cancelled: the program is quitting")));
}

} // namespace

void ClosableHttpClient::close() {
    m_closing.abort(closingReason());
}

QCoro::Task<HttpResponse> ClosableHttpClient::send(HttpRequest request) {
    return exchange(std::move(request), {}, std::nullopt);
}

QCoro::Task<HttpResponse> ClosableHttpClient::download(HttpRequest request, ReceiveProgress onProgress,
                                                       qint64 maxBytes) {
    return exchange(std::move(request), std::move(onProgress), maxBytes);
}

QCoro::Task<HttpResponse> ClosableHttpClient::exchange(HttpRequest request, ReceiveProgress onProgress,
                                                       std::optional<qint64> maxBytes) {
    // The underlying client watches one signal: it fires for the request's own abort and for closing.
    async::AbortController either;
    const std::shared_ptr<async::AbortSignal> own = request.signal;
    const std::shared_ptr<async::AbortSignal> closing = m_closing.signal();
    if (own && own->aborted())
        either.abort(own->reason());
    if (closing->aborted())
        either.abort(closing->reason());
    ScopedConnection onOwn;
    if (own)
        onOwn.connection =
            QObject::connect(own.get(), &async::AbortSignal::abortRequested, own.get(),
                             [&either, signal = own.get()] { either.abort(signal->reason()); });
    ScopedConnection onClosing;
    onClosing.connection =
        QObject::connect(closing.get(), &async::AbortSignal::abortRequested, closing.get(),
                         [&either, signal = closing.get()] { either.abort(signal->reason()); });
    request.signal = either.signal();
    // Named locals, never temporaries of co_await (GCC 12: docs/coroutines.md).
    QCoro::Task<HttpResponse> exchanged =
        maxBytes ? m_client.download(std::move(request), std::move(onProgress), *maxBytes)
                 : m_client.send(std::move(request));
    co_return co_await std::move(exchanged);
}

} // namespace nv::net
