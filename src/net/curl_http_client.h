#pragma once

#include "curl_multi_driver.h"

#include "net/http_client.h"
#include "net/url_scope.h"

#include <optional>
#include <QByteArray>
#include <QObject>
#include <QString>

namespace nv::net {

struct CurlHttpClientOptions {
    net::UrlScope scope = net::UrlScope::standard();
    QByteArray userAgent; // empty: this program's, from the system's facts
    // A PEM file of the only authorities trusted; empty: the system's certificate store. Tests point
    // it at their own authority.
    QString caFile;
    // The longest a request may take to reach the server, its name lookup included.
    long connectLimitMs = 10000;
};

// HttpClient on libcurl's multi interface, driven by Qt's event loop, limited to a URL scope: a request
// outside it fails before anything is sent, and a redirect is followed only by the client's own rules
// (the token stays on its origin, never from HTTPS to HTTP, inside the scope, at most 20 hops).
//
// Connections and resolved names are shared by every request of one client. Connecting is limited to
// 10 s unless the options say otherwise, IPv4 and IPv6 tried side by side; proxies come from the environment
// (https_proxy, http_proxy, no_proxy) as curl reads them; HTTPS verifies the peer and its host name, and
// speaks HTTP/2 where the server offers it. A request the server may see twice (HttpRequest::repeatable) is
// sent once more on a fresh connection when a kept-alive one closed before any byte of its answer; any other
// request goes on a connection of its own, so it is never sent twice.
class CurlHttpClient final : public QObject, public net::HttpClient {
    Q_OBJECT
public:
    static constexpr const char* kCancelledMessage = "request cancelled";
    // The most an answer to send() may hold; download() takes its own limit.
    static constexpr qint64 kSendLimitBytes = 8 * 1024 * 1024;

    explicit CurlHttpClient(net::UrlScope scope = net::UrlScope::standard(), QObject* parent = nullptr);
    explicit CurlHttpClient(CurlHttpClientOptions options, QObject* parent = nullptr);
    ~CurlHttpClient() override;

    [[nodiscard]] QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override;
    [[nodiscard]] QCoro::Task<net::HttpResponse>
    download(net::HttpRequest request, net::ReceiveProgress onProgress, qint64 maxBytes) override;

    const CurlMultiDriver& driver() const { return m_driver; }
    const QByteArray& userAgent() const { return m_options.userAgent; }

private:
    [[nodiscard]] QCoro::Task<net::HttpResponse> exchange(net::HttpRequest request,
                                                          net::ReceiveProgress onProgress, qint64 maxBytes);

    CurlHttpClientOptions m_options;
    CurlMultiDriver m_driver;
};

} // namespace nv::net
