/*
 * Relays traffic between a client and the host its first line names, so a test can point a client
 * at url() and read requestLines() afterwards. Client bytes are collected until the first CRLF,
 * then a second socket is opened to the target and the two are joined by signals. Nothing moves
 * unless the event loop runs.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nv::test {

// A forward proxy for plain http:// URLs on 127.0.0.1: it notes the request line of each connection
// and passes the bytes both ways between the client and the server that line names.
class HttpProxy {
public:
    HttpProxy() {
        // No port is given, so the system picks a free one, which url() reads back.
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                m_sockets.emplace_back(client);
                QObject::connect(client, &QTcpSocket::readyRead, [this, client] { onClient(client); });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QList<QByteArray>& requestLines() const { return m_lines; }

private:
    struct Tunnel {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray early; // what the client sent before the server was reached
    };

    void onClient(QTcpSocket* client) {
        // A std::map keeps its elements in place as others are added, so the connected handler
        // below can hold this reference.
        Tunnel& tunnel = m_tunnels[client];
        tunnel.client = client;
        if (tunnel.upstream) {
            // Bytes arriving while the connection is still being made join the buffer, which keeps
            // them in order.
            if (tunnel.upstream->state() == QAbstractSocket::ConnectedState)
                tunnel.upstream->write(client->readAll());
            else
                tunnel.early += client->readAll();
            return;
        }
        tunnel.early += client->readAll();
        const qsizetype lineEnd = tunnel.early.indexOf("\r\n");
        if (lineEnd < 0)
            return;
        const QByteArray line = tunnel.early.left(lineEnd);
        m_lines.append(line);
        const QUrl target(QString::fromLatin1(line.split(' ').value(1)));
        auto* upstream = new QTcpSocket(client); // goes with the client's socket
        tunnel.upstream = upstream;
        QObject::connect(upstream, &QTcpSocket::connected,
                         [upstream, &tunnel] { upstream->write(std::exchange(tunnel.early, {})); });
        QObject::connect(upstream, &QTcpSocket::readyRead,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        upstream->connectToHost(target.host(), static_cast<quint16>(target.port(80)));
    }

    QTcpServer m_server;
    // Declared after m_server so the sockets, which are its children, are deleted first and not
    // twice.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::map<QTcpSocket*, Tunnel> m_tunnels;
    QList<QByteArray> m_lines;
};

} // namespace nv::test
