#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace nv::test {

// An HTTP server on a loopback socket that answers exactly the bytes it is given, for faults the
// development cloud cannot show: refusing, never answering, cutting a body off, stalling mid-way.
class RawServer {
public:
    // What one request meets: these bytes, then the connection closed when `close` is set. No bytes
    // and no close: the request is never answered.
    // `more`, when set, is asked for the next piece each time the socket has sent everything, until
    // it answers nothing: a body of any size without holding it.
    struct Answer {
        Answer(QByteArray b = {}, bool c = false) // NOLINT: a plain answer converts implicitly
            : bytes(std::move(b))
            , close(c) {}
        QByteArray bytes;
        bool close;
        std::function<QByteArray()> more;
    };
    using Reply = std::function<Answer(const QByteArray& request)>;

    explicit RawServer(Reply reply = {})
        : m_reply(std::move(reply)) {
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::disconnected, [this] { ++m_disconnects; });
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    QString pattern() const { return base() + QStringLiteral("/*"); }
    int connections() const { return m_connections; }
    int disconnects() const { return m_disconnects; }
    const QList<QByteArray>& requests() const { return m_requests; }
    // How many requests the connection of the last request has carried, that one included; a reply may
    // ask it to treat a kept-alive connection differently.
    int requestsOnConnection() const { return m_last ? m_perConnection.at(m_last) : 0; }

    // More bytes on the connection that took the last request, e.g. the rest of a stalled body.
    void send(const QByteArray& bytes, bool close = false) {
        if (!m_last)
            return;
        m_last->write(bytes);
        if (close)
            m_last->disconnectFromHost();
    }

private:
    void onData(QTcpSocket* socket) {
        m_pending[socket] += socket->readAll();
        QByteArray& data = m_pending[socket];
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : data.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (data.size() < end + 4 + length)
            return;
        const QByteArray request = data.left(end + 4 + length);
        data.remove(0, request.size());
        m_requests.append(request);
        m_last = socket;
        ++m_perConnection[socket];
        if (m_reply) {
            const Answer answer = m_reply(request);
            if (!answer.bytes.isEmpty())
                socket->write(answer.bytes);
            if (answer.more)
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, more = answer.more] {
                    if (socket->bytesToWrite() == 0)
                        if (const QByteArray piece = more(); !piece.isEmpty())
                            socket->write(piece);
                });
            if (answer.close)
                socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    Reply m_reply;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::map<QTcpSocket*, QByteArray> m_pending;
    std::map<QTcpSocket*, int> m_perConnection;
    QList<QByteArray> m_requests;
    QTcpSocket* m_last = nullptr;
    int m_connections = 0;
    int m_disconnects = 0;
};

// A complete answer with a fixed length.
inline QByteArray answer(int status, const QByteArray& body, const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// The head of a chunked answer, and one chunk of it; an empty chunk ends the body.
inline QByteArray chunkedHead(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nTransfer-Encoding: chunked\r\n\r\n";
}
inline QByteArray chunk(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

} // namespace nv::test
