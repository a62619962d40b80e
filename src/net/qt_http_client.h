#pragma once

#include "http_client.h"
#include "url_scope.h"

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class QAbstractSocket;
class QUrl;

namespace nv::net {

// HttpClient speaking HTTP/1.1 over Qt's TCP and TLS sockets, limited to a URL scope: a request outside
// it fails before anything is sent, and a redirect is followed only when its target lies inside it.
// Connections are kept alive and used again per origin. The client reads the answers itself so that
// it knows exactly when one is whole, and it never sends a request a second time on its own once any
// byte of the answer has arrived.
class QtHttpClient final : public QObject, public HttpClient {
    Q_OBJECT
public:
    static constexpr const char* kCancelledMessage = "request cancelled";

    explicit QtHttpClient(UrlScope scope = UrlScope::standard(), QObject* parent = nullptr);
    ~QtHttpClient() override;

    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;
    [[nodiscard]] QCoro::Task<HttpResponse> download(HttpRequest request, ReceiveProgress onProgress,
                                                     qint64 maxBytes) override;

private:
    // One exchange; `onProgress` and `maxBytes` only when downloading.
    [[nodiscard]] QCoro::Task<HttpResponse> exchange(HttpRequest request, ReceiveProgress onProgress,
                                                     std::optional<qint64> maxBytes);

    // An open connection to the URL's origin if one is idle, else none.
    std::unique_ptr<QAbstractSocket> takeIdle(const QString& origin);
    void keepIdle(const QString& origin, std::unique_ptr<QAbstractSocket> socket);

    UrlScope m_scope;
    struct Idle {
        std::unique_ptr<QAbstractSocket> socket;
        std::chrono::steady_clock::time_point since;
    };
    std::map<QString, std::vector<Idle>> m_idle; // by origin
};

} // namespace nv::net
