#pragma once

#include "faults.h"
#include "request_log.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nv::devcloud {

// One request, copied out of Qt's per-connection request object so that it outlives the handler call.
struct Request {
    QByteArray method;
    QString path;   // decoded, without query
    QString target; // path and query as sent
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QStringList params; // the segments matched by "{}" in the route

    QByteArray header(const QByteArray& name) const;
    // The body as a JSON object, or none when it is not one.
    std::optional<QJsonObject> jsonObject() const;
};

// The way back to one client. It may be kept and answered later (held long polls, delays); answering
// a client that has gone away does nothing.
class Reply {
public:
    explicit Reply(QHttpServerResponder&& responder);

    bool connected() const;
    void send(int status, const QByteArray& body, const QByteArray& contentType,
              const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void json(int status, const QJsonObject& body);
    void error(int status, const QString& message);
    // The next answer's body stops after `bytes` and the connection closes: a dropped connection.
    void cutAfter(qsizetype bytes) { m_cutAfter = bytes; }

private:
    std::optional<qsizetype> m_cutAfter;
    std::unique_ptr<QHttpServerResponder> m_responder;
    QPointer<QTcpSocket> m_socket;
};

using Handler = std::function<void(const Request&, Reply&&)>;

// An HTTP server on Qt's bare server class: it logs bridge requests, applies injected faults and
// dispatches to handlers by method and path pattern ("{}" stands for one path segment).
class HttpServer final : public QAbstractHttpServer {
    Q_OBJECT

public:
    explicit HttpServer(QObject* parent = nullptr);

    void route(const QByteArray& method, const QString& pattern, Handler handler);

    FaultTable& faults() { return m_faults; }
    RequestLog& log() { return m_log; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    void dispatch(Request request, Reply reply);
    void applyFault(const Fault& fault, Request request, Reply reply);

    std::vector<Route> m_routes;
    FaultTable m_faults;
    RequestLog m_log;
    std::vector<Reply> m_hung;
};

} // namespace nv::devcloud
