#include "qt_self_updater.h"

#include "async/abort.h"
#include "async/service_error.h"
#include "minisign.h"
#include "net/http_client.h"
#include "process_restart.h"
#include "staged_executable.h"

#include <qcoro/qcorofuture.h>
#include <QObject>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace nv::updater {

// Awaited tasks are named locals (GCC 12: docs/coroutines.md, 1).
namespace {

constexpr const char* kSignatureFailed = "the update package failed its signature check: ";
// Between the keys of the public key setting.
const QRegularExpression kKeySeparators(QStringLiteral("[\\s;,]+"));

// The exchange `start` makes with the request, abandoned with `timeoutText` when no answer has come
// within `limitMs`.
template <typename Start>
[[nodiscard]] QCoro::Task<net::HttpResponse> within(async::Clock& clock, net::HttpRequest request,
                                                    qint64 limitMs, QString timeoutText, Start start) {
    async::AbortController controller;
    request.signal = controller.signal();
    bool timedOut = false;
    const async::TimerId timer = clock.after(limitMs, [&] {
        timedOut = true;
        controller.abort(std::make_exception_ptr(async::ServiceError(timeoutText)));
    });
    try {
        QCoro::Task<net::HttpResponse> sending = start(std::move(request));
        net::HttpResponse response = co_await sending;
        clock.cancel(timer);
        co_return response;
    } catch (...) {
        clock.cancel(timer);
        if (timedOut)
            throw async::ServiceError(timeoutText);
        throw;
    }
}

// The package, with the client's failures told as download failures.
[[nodiscard]] QCoro::Task<net::HttpResponse> fetchPackage(net::HttpClient& http, net::HttpRequest request,
                                                          net::ReceiveProgress onProgress, qint64 maxBytes) {
    std::optional<QString> failure;
    try {
        QCoro::Task<net::HttpResponse> fetching =
            http.download(std::move(request), std::move(onProgress), maxBytes);
        net::HttpResponse response = co_await fetching;
        co_return response;
    } catch (const async::ServiceError& error) {
        failure = QString::fromUtf8(error.what());
    }
    throw async::ServiceError(QStringLiteral("failed to download the update: ") + *failure);
}

std::optional<qint64> contentLength(const net::HttpResponse& response) {
    const auto header = response.header("Content-Length");
    if (!header)
        return std::nullopt;
    bool ok = false;
    const qint64 length = header->trimmed().toLongLong(&ok);
    return ok && length >= 0 ? std::optional(length) : std::nullopt;
}

// Turns the client's running byte counts into the updater's events: Started once, then a Progress for
// every new piece.
class DownloadEvents {
public:
    explicit DownloadEvents(DownloadProgress listener)
        : m_listener(std::move(listener)) {}

    // Told from inside the HTTP client (inside libcurl's callbacks), where the listener must not run:
    // it may show a window, spin an event loop or cancel the download. It hears of it from the event
    // loop; what is still on its way when this object goes is dropped with it.
    void arrived(qint64 bytes, std::optional<qint64> total) {
        QMetaObject::invokeMethod(
            &m_context, [this, bytes, total] { received(bytes, total); }, Qt::QueuedConnection);
    }

    void received(qint64 bytes, std::optional<qint64> total) {
        start(total);
        if (bytes > m_reported) {
            emitEvent({DownloadEvent::Kind::Progress, std::nullopt, bytes - m_reported});
            m_reported = bytes;
        }
    }
    // The whole body is there; what was not reported on the way is reported now.
    void finished(const net::HttpResponse& response) {
        start(contentLength(response));
        received(response.body.size(), std::nullopt);
        emitEvent({DownloadEvent::Kind::Finished, std::nullopt, 0});
    }

private:
    void start(std::optional<qint64> total) {
        if (m_started)
            return;
        m_started = true;
        emitEvent({DownloadEvent::Kind::Started, total, 0});
    }
    void emitEvent(const DownloadEvent& event) const {
        if (m_listener)
            m_listener(event);
    }

    DownloadProgress m_listener;
    QObject m_context;
    bool m_started = false;
    qint64 m_reported = 0;
};

} // namespace

QtSelfUpdater::QtSelfUpdater(net::HttpClient& http, async::Clock& clock, ProcessRestart& restart,
                             SelfUpdaterSettings settings)
    : m_http(http)
    , m_clock(clock)
    , m_restart(restart)
    , m_settings(std::move(settings)) {}

QCoro::Task<std::optional<Update>> QtSelfUpdater::check() {
    net::HttpRequest request;
    request.url = releaseRequestUrl(m_settings.endpoint, m_settings.release);
    request.headers = {{"Accept", "application/json"}};
    QCoro::Task<net::HttpResponse> asking =
        within(m_clock, std::move(request), m_settings.checkTimeoutMs,
               QStringLiteral("the update endpoint did not answer in time"),
               [this](net::HttpRequest r) { return m_http.send(std::move(r)); });
    const net::HttpResponse response = co_await asking;
    co_return readReleaseResponse(response.status, response.body, m_settings.release);
}

QCoro::Task<UpdateInstaller> QtSelfUpdater::installer() {
    if (m_settings.packageManaged)
        co_return UpdateInstaller::PackageManager;
    // The folder is looked at on a thread of the pool: the main thread never waits on the disk.
    QFuture<bool> looking = QtConcurrent::run(programFolderWritable, m_settings.executablePath);
    const bool writable = co_await looking;
    co_return writable ? UpdateInstaller::Program : UpdateInstaller::ReadOnlyFolder;
}

QCoro::Task<> QtSelfUpdater::downloadAndInstall(Update update, DownloadProgress progress) {
    // Everything that can be known to fail is refused before the download.
    // The current key and the next: a release signed with either installs, so a key is rotated in one
    // release.
    QStringList settings = m_settings.publicKey.split(kKeySeparators, Qt::SkipEmptyParts);
    if (settings.isEmpty())
        settings << QString(); // refused below with the key parser's own reason
    if (settings.size() > 2)
        throw async::ServiceError(
            QStringLiteral("the update public key is not usable: expected one or two keys"));
    std::vector<MinisignPublicKey> keys;
    for (const QString& setting : settings) {
        const auto key = parseMinisignPublicKey(setting.toUtf8());
        if (!key)
            throw async::ServiceError(QStringLiteral("the update public key is not usable: ") + key.error());
        keys.push_back(key.value());
    }
    const auto signature = parseMinisignSignature(update.signature.toUtf8());
    if (!signature)
        throw async::ServiceError(QString::fromLatin1(kSignatureFailed) + signature.error());
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignPublicKey& k) {
        return k.keyId == signature.value().keyId;
    });
    if (key == keys.end()) {
        QStringList expected;
        for (const MinisignPublicKey& k : keys)
            expected << minisignKeyIdText(k.keyId);
        throw async::ServiceError(
            QString::fromLatin1(kSignatureFailed) +
            QStringLiteral("signature made with key %1, expected key %2")
                .arg(minisignKeyIdText(signature.value().keyId), expected.join(QStringLiteral(" or "))));
    }
    StagedExecutable staged(m_settings.executablePath);

    net::HttpRequest request;
    request.url = update.url;
    DownloadEvents events(std::move(progress));
    const qint64 maxBytes = m_settings.maxPackageBytes;
    QCoro::Task<net::HttpResponse> downloading =
        within(m_clock, std::move(request), m_settings.downloadTimeoutMs,
               QStringLiteral("the update download did not finish in time"),
               [this, &events, maxBytes](net::HttpRequest r) {
                   return fetchPackage(
                       m_http, std::move(r),
                       [&events](qint64 bytes, std::optional<qint64> total) { events.arrived(bytes, total); },
                       maxBytes);
               });
    const net::HttpResponse response = co_await downloading;
    if (response.status < 200 || response.status > 299)
        throw async::ServiceError(QStringLiteral("failed to download the update: HTTP ") +
                                  QString::number(response.status));
    events.finished(response);

    // The bytes are verified where they are, in memory: nothing of an unverified package reaches the
    // disk, let alone as an executable file, and what is written is exactly what was verified.
    if (const auto verified = verifyMinisign(*key, signature.value(), response.body); !verified)
        throw async::ServiceError(QString::fromLatin1(kSignatureFailed) + verified.error());
    try {
        checkSignedRelease(signature.value().trustedComment, update, m_settings.release);
    } catch (const async::ServiceError& e) {
        throw async::ServiceError(QString::fromLatin1(kSignatureFailed) + QString::fromUtf8(e.what()));
    }
    staged.write(response.body);
    staged.install();
}

QCoro::Task<> QtSelfUpdater::restart() {
    QCoro::Task<> restarting = m_restart.restart();
    co_await restarting;
}

} // namespace nv::updater
