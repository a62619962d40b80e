#pragma once

#include "async/abort.h"
#include "http_client.h"

namespace nv::net {

// An HttpClient over another whose requests can all be ended at once. At quit the program closes it:
// every request still under way fails as cancelled, so the work waiting on it unwinds while its
// owners' services still exist, and every later request fails before it is sent. Until then it only
// passes requests on; a request's own abort signal keeps working.
class ClosableHttpClient final : public HttpClient {
public:
    explicit ClosableHttpClient(HttpClient& client)
        : m_client(client) {}

    void close();
    bool closed() const { return m_closing.aborted(); }

    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;
    [[nodiscard]] QCoro::Task<HttpResponse> download(HttpRequest request, ReceiveProgress onProgress,
                                                     qint64 maxBytes) override;

private:
    // One exchange through the underlying client; `onProgress` and `maxBytes` only when downloading.
    [[nodiscard]] QCoro::Task<HttpResponse> exchange(HttpRequest request, ReceiveProgress onProgress,
                                                     std::optional<qint64> maxBytes);

    HttpClient& m_client;
    async::AbortController m_closing;
};

} // namespace nv::net
