#pragma once

#include "test_certificates.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace nv::test {

// An HTTPS server on 127.0.0.1 with a certificate from files: every whole request head is handed to
// `reply`, whose bytes go back as they are; no bytes close the connection. It counts what a client managed to
// send it, so a test can tell that nothing was sent over a connection the client refused.
class TlsServer {
public:
    using Reply = std::function<QByteArray(const QByteArray& request)>;

    // `protocols`: the application protocols (ALPN) the server picks from, in its order of preference.
    TlsServer(const TestCertificates::Server& identity, Reply reply, QList<QByteArray> protocols = {})
        : m_reply(std::move(reply)) {
        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(QSslCertificate(read(identity.certificate), QSsl::Pem));
        serving.setPrivateKey(QSslKey(read(identity.key), QSsl::Ec));
        if (!protocols.isEmpty())
            serving.setAllowedNextProtocols(protocols);
        m_server.setSslConfiguration(serving);
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen");
        // Watched from the handshake on: a connection whose handshake fails never becomes pending.
        QObject::connect(&m_server, &QSslServer::startedEncryptionHandshake, [this](QSslSocket* socket) {
            ++m_connections;
            QObject::connect(socket, &QSslSocket::encrypted, socket, [this, socket] {
                ++m_handshakes;
                m_protocols.append(socket->sslConfiguration().nextNegotiatedProtocol());
            });
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] { onData(socket); });
        });
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection()))
                m_sockets.emplace_back(socket);
        });
    }

    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()); }
    QString pattern() const { return base() + QStringLiteral("/*"); }
    int connections() const { return m_connections; }
    int handshakes() const { return m_handshakes; }
    qint64 bytesReceived() const { return m_bytes; }
    const QList<QByteArray>& requests() const { return m_requests; }
    // The protocol agreed on each connection that completed its handshake.
    const QList<QByteArray>& protocols() const { return m_protocols; }

private:
    static QByteArray read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        return file.readAll();
    }

    void onData(QSslSocket* socket) {
        const QByteArray bytes = socket->readAll();
        m_bytes += bytes.size();
        QByteArray& pending = m_pending[socket];
        pending += bytes;
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray request = pending.left(end + 4);
        pending.remove(0, request.size());
        m_requests.append(request);
        if (const QByteArray answer = m_reply(request); !answer.isEmpty())
            socket->write(answer);
        else
            socket->disconnectFromHost();
    }

    QSslServer m_server;
    Reply m_reply;
    std::vector<std::unique_ptr<QSslSocket>> m_sockets;
    std::map<QSslSocket*, QByteArray> m_pending;
    QList<QByteArray> m_requests;
    QList<QByteArray> m_protocols;
    int m_connections = 0;
    int m_handshakes = 0;
    qint64 m_bytes = 0;
};

} // namespace nv::test
