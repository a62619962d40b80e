/*
 * Turns every incoming request into an owned Request and a movable Reply, so that an answer can be
 * written long after Qt's callback has returned. Control runs in a fixed order: handleRequest
 * copies the request, logs it if it is a bridge call, takes a fault for its path, and then hands
 * the pair to applyFault or dispatch. Logging comes before faults, so a bridge request that is
 * hung or refused still shows in the log. Ownership of the Reply moves along this path, and
 * whoever holds it last answers or keeps it.
 */
#include "http_server.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTimer>

namespace nv::devcloud {

namespace {

// The names are compared byte for byte with the method given to route(), so both sides must use
// the same upper-case spelling.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    default:
        return "OTHER";
    }
}

// Clients act on the number, so a status without an entry gets a filler word: 418 goes out as
// "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Keeps two forms of the address: "/downloads/a%2Fb?x=1" gives the path "/downloads/a/b" and the
// target "/downloads/a%2Fb?x=1". The log filter and the faults look at the path, while dispatch
// needs the target to tell an encoded slash from a separator.
Request copyRequest(const QHttpServerRequest& source) {
    Request request;
    request.method = methodName(source.method());
    const QUrl url = source.url();
    request.path = url.path(QUrl::FullyDecoded);
    request.target = url.path(QUrl::FullyEncoded);
    if (url.hasQuery())
        request.target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    request.query = source.query();
    request.headers = source.headers();
    request.body = source.body();
    return request;
}

} // namespace

// Returns the first match when a header is repeated. An absent header and an empty one look the
// same to the caller.
QByteArray Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// An empty body, malformed JSON and a valid array all give none, so handlers need one check for
// the lot.
std::optional<QJsonObject> Request::jsonObject() const {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The members are initialised in the order the class declares them, so m_responder must stay
// declared before m_socket, which is read from it.
Reply::Reply(QHttpServerResponder&& responder)
    : m_responder(std::make_unique<QHttpServerResponder>(std::move(responder)))
    , m_socket(m_responder->socket()) {}

// A Reply may be held while its client leaves: the QPointer turns null once the socket object is
// destroyed, and the state check covers a socket that still exists but is closing.
bool Reply::connected() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Reply::send(int status, const QByteArray& body, const QByteArray& contentType,
                 const QList<QPair<QByteArray, QByteArray>>& headers) {
    if (!connected())
        return;
    // Written by hand: Qt's responder only knows named status codes, and faults may ask for any.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // These two statuses carry no body in HTTP, so the given body and content type are dropped;
    // bytes sent anyway would be read as the start of the next response.
    const bool hasBody = status != 204 && status != 304;
    if (hasBody) {
        head += "Content-Type: " + contentType + "\r\n";
        // Gives the full size even when the body is to be cut. With 1000 bytes and a cut after
        // 100, the client is promised 1000, receives 100 and can tell that the transfer broke off.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    if (hasBody)
        m_socket->write(m_cutAfter ? body.left(*m_cutAfter) : body);
    // disconnectFromHost lets pending writes drain first, so the bytes before the cut still go
    // out. It closes the connection even if the body was shorter than the cut.
    if (m_cutAfter)
        m_socket->disconnectFromHost();
}

void Reply::json(int status, const QJsonObject& body) {
    send(status, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

void Reply::error(int status, const QString& message) {
    json(status, QJsonObject{{"error", message}});
}

HttpServer::HttpServer(QObject* parent)
    : QAbstractHttpServer(parent) {}

// The leading slash yields an empty first segment, so "/downloads/{}" is stored as "",
// "downloads", "{}". Routes are tried in the order of registration and the first match wins, so a
// specific pattern must be added before a general one.
void HttpServer::route(const QByteArray& method, const QString& pattern, Handler handler) {
    m_routes.push_back(Route{method, pattern.split(QLatin1Char('/')), std::move(handler)});
}

bool HttpServer::handleRequest(const QHttpServerRequest& source, QTcpSocket* socket) {
    Request request = copyRequest(source);
    if (request.path.startsWith(QLatin1String("/api/bridge/")))
        m_log.record(request);
    Reply reply(makeResponder(source, socket));
    if (!request.path.startsWith(QLatin1String("/control/"))) {
        if (auto fault = m_faults.take(request.path)) {
            applyFault(*fault, std::move(request), std::move(reply));
            return true;
        }
    }
    dispatch(std::move(request), std::move(reply));
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest& source, QTcpSocket* socket) {
    Reply(makeResponder(source, socket)).error(404, QStringLiteral("not found"));
}

void HttpServer::dispatch(Request request, Reply reply) {
    // Split before decoding: an id may hold an encoded "/" and is still one segment.
    QStringList segments;
    // "/downloads/a%2Fb" becomes "", "downloads", "a/b", three segments. Decoding before the split
    // would make four and miss the route.
    for (const QString& raw : request.target.section(QLatin1Char('?'), 0, 0).split(QLatin1Char('/')))
        segments.append(QUrl::fromPercentEncoding(raw.toLatin1()));
    for (const Route& route : m_routes) {
        if (route.method != request.method || route.segments.size() != segments.size())
            continue;
        QStringList params;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            if (route.segments[i] == QLatin1String("{}"))
                params.append(segments[i]);
            else
                match = route.segments[i] == segments[i];
        }
        if (match) {
            // The parameters stand in the order of the "{}" marks, left to right, and handlers
            // fetch them by index.
            request.params = params;
            route.handler(request, std::move(reply));
            return;
        }
    }
    // A known path asked with the wrong method ends here too, as a 404.
    reply.error(404, QStringLiteral("not found"));
}

// A hang wins over all other settings. Otherwise a cut and a delay combine with either the fault's
// own status or, when it has none, the normal answer.
void HttpServer::applyFault(const Fault& fault, Request request, Reply reply) {
    if (fault.hang) {
        // Keeping the Reply without writing to it is what makes the client wait. Replies whose
        // clients have gone are swept out here, each time another request is hung.
        std::erase_if(m_hung, [](const Reply& r) { return !r.connected(); });
        m_hung.push_back(std::move(reply));
        return;
    }
    if (fault.cutAfter)
        reply.cutAfter(*fault.cutAfter);
    // The fault is captured by value because the caller's copy is gone by the time a delayed
    // answer runs. Dispatching from here does not consult the fault table again, so a delayed
    // request uses up one fault, and its handler sees the state as it is after the delay.
    auto answer = [this, fault](Request request, Reply reply) {
        if (!fault.status) {
            dispatch(std::move(request), std::move(reply));
            return;
        }
        const QByteArray body = fault.body.value_or(QByteArrayLiteral("{\"error\":\"injected fault\"}"));
        const bool isJson = !QJsonDocument::fromJson(body).isNull();
        reply.send(*fault.status, body, isJson ? "application/json" : "text/plain; charset=utf-8");
    };
    if (fault.delayMs == 0) {
        answer(std::move(request), std::move(reply));
        return;
    }
    // QTimer wants a copyable functor; the request and the reply travel in a shared holder.
    auto held = std::make_shared<std::pair<Request, Reply>>(std::move(request), std::move(reply));
    // With the server as context object, the timer does not fire once the server has been
    // destroyed.
    QTimer::singleShot(fault.delayMs, this,
                       [held, answer] { answer(std::move(held->first), std::move(held->second)); });
}

} // namespace nv::devcloud
