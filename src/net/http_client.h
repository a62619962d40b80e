#pragma once

#include "async/abort.h"

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QPair>
#include <QString>

namespace nv::net {

// Header name and value pairs, in the order they are sent or were received.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    HttpHeaders headers;
    std::optional<QByteArray> body; // none: the request has no body at all
    std::shared_ptr<async::AbortSignal> signal;
    // Whether the server may see this request twice without harm; GET and HEAD always may. Such a
    // request is sent once more on a fresh connection when a kept-alive one closed before any byte of
    // its answer came. Any other request goes on a fresh connection of its own, so that it is never
    // sent twice.
    bool repeatable = false;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// How far a download has come: bytes of the body received so far, and its full size when the server
// told it.
using ReceiveProgress = std::function<void(qint64 received, std::optional<qint64> total)>;

// The page side's HTTP client. Any status with its whole body is an answer; every other ending
// (refused URL or redirect, connection, name resolution, TLS, cancellation, a body cut off before its
// announced length or its last chunk, a body larger than the client takes) throws, as a ServiceError
// with the client's own message. A header value with a line break or a NUL byte is never sent.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // Like send, for large bodies: reports progress as the body of a successful (2xx) answer arrives,
    // and fails with "the answer is larger than N bytes" as soon as the body is announced or found to
    // be larger than `maxBytes`, without waiting for the rest.
    [[nodiscard]] virtual QCoro::Task<HttpResponse> download(HttpRequest request, ReceiveProgress onProgress,
                                                             qint64 maxBytes) = 0;
};

} // namespace nv::net
