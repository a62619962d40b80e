#include "http1_exchange.h"

#include <QCoreApplication>
#include <QSslSocket>

#include <algorithm>

namespace nv::net {

namespace {

// Without a limit, an announced length is trusted for the first allocation only up to this size.
constexpr qint64 kUnboundedReserve = 8 * 1024 * 1024;

} // namespace

Http1Exchange::Http1Exchange(std::unique_ptr<QAbstractSocket> socket, std::optional<Http1Endpoint> endpoint,
                             QByteArray request, Options options)
    : m_socket(std::move(socket))
    , m_endpoint(std::move(endpoint))
    , m_request(std::move(request))
    , m_options(std::move(options))
    , m_parser(m_options.headRequest) {}

Http1Exchange::~Http1Exchange() {
    // Closing a socket emits signals; none may reach this half-destroyed object.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool Http1Exchange::isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void Http1Exchange::start() {
    QAbstractSocket* socket = m_socket.get();
    connect(socket, &QAbstractSocket::readyRead, this, &Http1Exchange::onReadable);
    connect(socket, &QAbstractSocket::disconnected, this, &Http1Exchange::onEnded);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Http1Exchange::onSocketError);
    if (!m_endpoint) {
        onConnected();
        return;
    }
    if (auto* tls = qobject_cast<QSslSocket*>(socket); tls && m_endpoint->tls) {
        connect(tls, &QSslSocket::encrypted, this, &Http1Exchange::onConnected);
        tls->connectToHostEncrypted(m_endpoint->host, m_endpoint->port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &Http1Exchange::onConnected);
        socket->connectToHost(m_endpoint->host, m_endpoint->port);
    }
}

void Http1Exchange::cancel() {
    if (m_outcome == Outcome::Pending)
        end(Outcome::Cancelled);
}

void Http1Exchange::onConnected() {
    if (m_outcome != Outcome::Pending)
        return;
    // Requests are small and written whole; waiting to fill a segment only adds latency.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(m_request);
    m_request.clear();
    // Bytes that arrived on a kept-alive connection before this request belong to no answer of ours.
    if (m_socket->bytesAvailable() > 0)
        onReadable();
}

void Http1Exchange::onReadable() {
    if (m_outcome != Outcome::Pending)
        return;
    const QByteArray bytes = m_socket->readAll();
    m_parser.feed(bytes, [this](QByteArrayView piece) {
        // The whole body at once when its length is known: growing it step by step would hold two
        // copies at each step.
        if (m_body.capacity() == 0 && m_parser.contentLength())
            m_body.reserve(
                std::min(*m_parser.contentLength(), m_options.maxBytes.value_or(kUnboundedReserve)));
        m_body.append(piece);
    });
    afterBytes();
}

void Http1Exchange::afterBytes() {
    using State = Http1ResponseParser::State;
    if (m_parser.state() == State::Failed) {
        end(Outcome::Failed, m_parser.error());
        return;
    }
    if (!m_parser.headComplete())
        return;
    const int status = m_parser.status();
    if (m_options.stopAtRedirect && isRedirect(status)) {
        end(Outcome::Answered);
        return;
    }
    const std::optional<qint64> max = m_options.maxBytes;
    // An answer announced too large is refused with its headers, before any of its body is used.
    if (max && (m_parser.contentLength().value_or(0) > *max || m_parser.bodyReceived() > *max)) {
        end(Outcome::TooLarge);
        return;
    }
    if (m_options.onProgress && status >= 200 && status <= 299 && m_parser.bodyReceived() > 0)
        m_options.onProgress(m_parser.bodyReceived(), m_parser.contentLength());
    if (m_parser.state() == State::Done)
        end(Outcome::Answered);
}

void Http1Exchange::onEnded() {
    if (m_outcome != Outcome::Pending)
        return;
    // What the socket still holds is read before the end counts.
    if (m_socket->bytesAvailable() > 0) {
        onReadable();
        if (m_outcome != Outcome::Pending)
            return;
    }
    if (!m_endpoint && !m_parser.receivedAnything()) {
        end(Outcome::Stale);
        return;
    }
    m_parser.endOfStream();
    afterBytes();
}

void Http1Exchange::onSocketError(QAbstractSocket::SocketError error) {
    if (m_outcome != Outcome::Pending)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onEnded();
        return;
    }
    if (!m_endpoint && !m_parser.receivedAnything() &&
        (error == QAbstractSocket::NetworkError || error == QAbstractSocket::SocketResourceError)) {
        end(Outcome::Stale);
        return;
    }
    // The socket's own text leaves the host out; a person needs it to see which name failed.
    if (error == QAbstractSocket::HostNotFoundError && m_endpoint) {
        end(Outcome::Failed, QStringLiteral("Host %1 not found").arg(m_endpoint->host));
        return;
    }
    end(Outcome::Failed, m_socket->errorString());
}

std::unique_ptr<QAbstractSocket> Http1Exchange::takeReusableConnection() {
    if (!m_socket || !m_parser.reusable() || m_socket->state() != QAbstractSocket::ConnectedState ||
        m_socket->bytesAvailable() > 0)
        return nullptr;
    m_socket->disconnect(this);
    return std::move(m_socket);
}

void Http1Exchange::end(Outcome outcome, const QString& error) {
    m_outcome = outcome;
    m_error = error;
    if (outcome != Outcome::Answered || !m_parser.reusable()) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // The waiter resumes from the event loop, outside any signal of the socket or of this object: it
    // may destroy both at once.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr(m_waiter)] {
            if (const auto waiter = weak.lock())
                if (const auto handle = std::exchange(*waiter, {}))
                    handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace nv::net
