#pragma once

#include "http_client.h"
#include "url_scope.h"

#include <QObject>

class QNetworkAccessManager;

namespace nv::platform {

// HttpClient over QNetworkAccessManager, limited to a URL scope: a request outside it fails before
// anything is sent, and a redirect is followed only when its target lies inside it.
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

    UrlScope m_scope;
    QNetworkAccessManager* m_network; // child of this object
};

} // namespace nv::platform
