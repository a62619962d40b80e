#pragma once

#include "curl_handles.h"
#include "curl_multi_driver.h"

#include "net/http_client.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <utility>

namespace nv::net {

// What one exchange sends and how it may use the connection.
struct TransferSetup {
    QByteArray method = "GET";
    QUrl url;
    net::HttpHeaders headers;
    std::optional<QByteArray> body;
    // On a connection of its own, closed afterwards: a dead kept-alive connection is then never a
    // reason for curl to send the request a second time.
    bool freshConnection = false;
    std::optional<qint64> maxBytes;
    // Told as the body of a 2xx answer arrives, from inside curl: it must not call back into the
    // transfer or the driver. What it throws ends the transfer as Failed.
    net::ReceiveProgress onProgress;
    long connectLimitMs = 10000; // name lookup included
    QByteArray userAgent;
    QString caFile; // empty: the system's certificate store
};

// One request and its answer on one libcurl easy handle, run by a CurlMultiDriver. It keeps the
// answer's head, enforces the size and head limits on the bytes as they arrive, and ends early at the
// head of a redirect. The owner co_awaits `done()`; the owner's coroutine is resumed from the event
// loop, never from inside curl, so it may destroy this transfer, or the driver, at once.
class CurlTransfer final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Pending,
        Answered,  // a whole answer, or the head of a redirect
        Failed,    // `error()` says why
        TooLarge,  // the body is or would be larger than the limit
        Cancelled, // cancel() was called, or the driver went away
    };

    // Limits on what a peer may send outside a body.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    CurlTransfer(CurlMultiDriver& driver, TransferSetup setup);
    ~CurlTransfer() override;

    // Fails (outcome Failed) at once, sending nothing, when a header cannot be sent as it is.
    void start();
    // Takes effect from the event loop, never inside a curl callback.
    void cancel();

    struct Awaiter {
        CurlTransfer* transfer;
        bool await_ready() const noexcept { return transfer->m_outcome != Outcome::Pending; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { *transfer->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Awaiter done() { return Awaiter{this}; }

    Outcome outcome() const { return m_outcome; }
    const QString& error() const { return m_error; }
    int status() const { return m_status; }
    const net::HttpHeaders& headers() const { return m_headers; }
    QByteArray takeBody() { return std::move(m_body); }

    static bool isRedirect(int status);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer) noexcept;
    static size_t onBody(char* data, size_t size, size_t count, void* transfer) noexcept;
    void stopOnException() noexcept;
    bool takeHeaderLine(QByteArrayView line);
    bool takeBody(QByteArrayView piece);
    bool endOfHead();
    std::optional<QString> buildHeaderList();
    void configure();
    QString cutText() const;
    QString certificateText() const;
    enum class Resumption { Now, FromEventLoop };
    void finished(CURLcode result, CurlMultiDriver::From from);
    std::pair<Outcome, QString> endingOf(CURLcode result) const;
    QString failureText(CURLcode result) const;
    void end(Outcome outcome, const QString& error = {}, Resumption resumption = Resumption::FromEventLoop);

    QPointer<CurlMultiDriver> m_driver;
    // What the easy handle points into, declared before it so that it outlives the handle.
    TransferSetup m_setup;
    ScopedCurlSlist m_headerList;
    QByteArray m_urlBytes;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    ScopedCurlEasy m_easy;
    bool m_running = false;
    bool m_cancelRequested = false;

    // The answer as it arrives. An aborting callback leaves its reason here.
    int m_status = 0;
    net::HttpHeaders m_headers;
    qsizetype m_headBytes = 0;
    bool m_headComplete = false;
    bool m_chunked = false;
    bool m_encoded = false; // a content coding that curl decodes
    std::optional<qint64> m_contentLength;
    qint64 m_received = 0;
    QByteArray m_body;
    std::optional<Outcome> m_stop;
    QString m_stopError;

    Outcome m_outcome = Outcome::Pending;
    QString m_error;
    // Shared with the queued resumption, which must find out whether this transfer still exists.
    std::shared_ptr<std::coroutine_handle<>> m_waiter = std::make_shared<std::coroutine_handle<>>();
};

} // namespace nv::net
