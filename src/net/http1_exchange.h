#pragma once

#include "http1_response_parser.h"
#include "http_client.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <QAbstractSocket>
#include <QObject>
#include <QString>

namespace nv::net {

// Where a fresh connection goes; none for a connection that is already open.
struct Http1Endpoint {
    QString host;
    quint16 port = 0;
    bool tls = false;
};

// One request and its answer on one connection: connects when the connection is fresh, writes the
// request, reads the answer with Http1ResponseParser and ends. The owner co_awaits `done()`; the
// owner's coroutine is resumed from the event loop, never from inside a socket's signal, so it may
// destroy this exchange (and its socket) at once.
class Http1Exchange final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Pending,
        Answered,  // a whole answer, or the head of a redirect
        Failed,    // the connection or the answer failed; `error()` says how
        Stale,     // a kept-alive connection closed before any byte of the answer: nothing was served
        TooLarge,  // the body is or would be larger than the limit
        Cancelled, // cancel() was called
    };

    struct Options {
        bool headRequest = false;
        std::optional<qint64> maxBytes;
        // Told as the body of a 2xx answer arrives.
        ReceiveProgress onProgress;
        // Ends the exchange as soon as the head of a redirect with a target has arrived.
        bool stopAtRedirect = true;
    };

    // `endpoint` set: `socket` is unconnected and is connected here; unset: `socket` is an open,
    // kept-alive connection.
    Http1Exchange(std::unique_ptr<QAbstractSocket> socket, std::optional<Http1Endpoint> endpoint,
                  QByteArray request, Options options);
    ~Http1Exchange() override;

    void start();
    void cancel();

    struct Awaiter {
        Http1Exchange* exchange;
        bool await_ready() const noexcept { return exchange->m_outcome != Outcome::Pending; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { *exchange->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter done() { return Awaiter{this}; }

    Outcome outcome() const { return m_outcome; }
    const QString& error() const { return m_error; }
    const Http1ResponseParser& answer() const { return m_parser; }
    QByteArray takeBody() { return std::move(m_body); }
    // The connection, when the answer ended cleanly on it and another request may use it.
    std::unique_ptr<QAbstractSocket> takeReusableConnection();

    static bool isRedirect(int status);

private:
    void onConnected();
    void onReadable();
    void onEnded();
    void onSocketError(QAbstractSocket::SocketError error);
    void afterBytes();
    void end(Outcome outcome, const QString& error = {});

    std::unique_ptr<QAbstractSocket> m_socket;
    std::optional<Http1Endpoint> m_endpoint;
    QByteArray m_request;
    Options m_options;
    Http1ResponseParser m_parser;
    QByteArray m_body;
    Outcome m_outcome = Outcome::Pending;
    QString m_error;
    // Shared with the queued resumption, which must find out whether this exchange still exists.
    std::shared_ptr<std::coroutine_handle<>> m_waiter = std::make_shared<std::coroutine_handle<>>();
};

} // namespace nv::net
