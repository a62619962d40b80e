#pragma once

#include "label_deps.h"
#include "machine_directory.h"
#include "types.h"

#include "async/abort.h"
#include "net/http_client.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace nv::async {
class Clock;
} // namespace nv::async
namespace nv::platform {
class SystemInfo;
} // namespace nv::platform

namespace nv::engine {

struct BridgeRequestOptions {
    QByteArray method = "GET";
    std::optional<QByteArray> body; // JSON text; none: no body and no Content-Type
    net::HttpHeaders headers;       // sent first; a later header of the same name wins
    std::shared_ptr<async::AbortSignal> signal;
    // The cloud may see the request twice without harm (net::HttpRequest::repeatable).
    bool repeatable = false;
};

// The long poll's answer: the cloud's change version and whether a sync is due.
struct WaitAnswer {
    QString version;
    bool changed = false;
};

// The one place that talks to the cloud's bridge API. Every call reads serverUrl and deviceToken from
// the configuration it is given, at the moment it is called, and keeps no state between calls.
//
// Failures: a call without an answer fails with "network: " + the HTTP client's message, 401 with
// UnauthorizedError, another status outside 200..299 with HttpStatusError ("HTTP 503 /api/bridge/queue"),
// a success body that is not JSON with the parser's message. The raw downloads (item file, label,
// test label) use their own words.
// (No default arguments on coroutines here; overloads stand in for them. GCC 12: docs/coroutines.md, 4.)
class BridgeClient final : public MachineDirectory {
public:
    static constexpr qint64 kBindLimitMs = 15000;
    static constexpr qint64 kStatusLimitMs = 10000;
    // Calls that bring no abort signal of their own: a cloud that takes a request and never answers
    // must not hold the sync cycle or the label chain for good.
    static constexpr qint64 kRequestLimitMs = 30000;
    // The raw downloads end when no byte has arrived for this long: a big file on a slow line still
    // arrives, a stalled one ends.
    static constexpr qint64 kDownloadIdleLimitMs = 30000;
    // The most the cloud may send, refused as soon as it is announced or has arrived.
    static constexpr qint64 kDesignFileLimitBytes = 256 * 1024 * 1024;
    static constexpr qint64 kLabelLimitBytes = 32 * 1024 * 1024;
    static constexpr qint64 kJsonLimitBytes = 8 * 1024 * 1024;

    BridgeClient(net::HttpClient& http, const platform::SystemInfo& system, async::Clock& clock);

    [[nodiscard]] QCoro::Task<QJsonValue> bridgeRequest(ConfigPtr config, QString path,
                                                        BridgeRequestOptions options);
    [[nodiscard]] QCoro::Task<QJsonValue> bridgeRequest(ConfigPtr config,
                                                        QString path); // GET, no extra headers

    // Answers the new device token.
    [[nodiscard]] QCoro::Task<QString> pair(ConfigPtr config, QString code);
    [[nodiscard]] QCoro::Task<std::vector<Machine>> listMachines(ConfigPtr config) override;
    [[nodiscard]] QCoro::Task<Machine> createMachine(ConfigPtr config, QString name, QString format) override;
    // Fails as a network error when the cloud does not answer within kBindLimitMs.
    [[nodiscard]] QCoro::Task<void> bindMachine(ConfigPtr config, QString machineId) override;
    // `note` goes out only when it is a non-empty text.
    [[nodiscard]] QCoro::Task<void> postItemEvent(ConfigPtr config, QString itemId, QString type,
                                                  std::optional<QString> note);
    [[nodiscard]] QCoro::Task<void> postItemEvent(ConfigPtr config, QString itemId, QString type);
    // The queue answer, unchanged.
    [[nodiscard]] QCoro::Task<QJsonValue> queue(ConfigPtr config);
    // The long poll; bounded only by `signal`.
    [[nodiscard]] QCoro::Task<WaitAnswer> waitForChange(ConfigPtr config, std::optional<QString> since,
                                                        std::shared_ptr<async::AbortSignal> signal);
    // Sends the status record; answers whether the cloud wants this computer to print labels.
    // Fails as a network error when the cloud does not answer within kStatusLimitMs.
    [[nodiscard]] QCoro::Task<bool> postStatus(ConfigPtr config, QJsonObject record);
    [[nodiscard]] QCoro::Task<QStringList> pendingLabels(ConfigPtr config);
    [[nodiscard]] QCoro::Task<void> markPrinted(ConfigPtr config, QString itemId);

    // Raw downloads.
    [[nodiscard]] QCoro::Task<QByteArray> itemFile(ConfigPtr config, QString itemId);
    [[nodiscard]] QCoro::Task<std::optional<LabelPdf>> fetchPdf(ConfigPtr config, QString itemId);
    // The cloud's test label, to be printed at once.
    [[nodiscard]] QCoro::Task<LabelPdf> testLabel(ConfigPtr config);
    // X-Link-Timezone and X-Link-Locale, each only when known and 1 to 64 printable ASCII characters.
    net::HttpHeaders localeHeaders() const;

private:
    [[nodiscard]] QCoro::Task<QJsonValue> limitedRequest(ConfigPtr config, QString path,
                                                         BridgeRequestOptions options, qint64 limitMs);
    [[nodiscard]] QCoro::Task<net::HttpResponse> rawGet(ConfigPtr config, QString path,
                                                        net::HttpHeaders extra, qint64 maxBytes);

    net::HttpClient& m_http;
    const platform::SystemInfo& m_system;
    async::Clock& m_clock;
};

} // namespace nv::engine
