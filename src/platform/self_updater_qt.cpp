/*
 * Asks an endpoint for a release, and downloads, verifies and installs an update. Both requests go
 * through one helper that aborts them when a clock timer fires. For an install, the key and the
 * signature are parsed and matched before anything is requested; the body then goes to a staged
 * file, is verified there, and only after that is installed. Restarting is a separate call, passed
 * on to the restart object.
 */
#include "self_updater_qt.h"

#include "abort.h"
#include "http_client.h"
#include "minisign.h"
#include "self_updater_install.h"
#include "self_updater_restart.h"
#include "service_error.h"

namespace nv::platform {

// Awaited tasks are named locals, never temporaries of the co_await expression: GCC 12 may destroy such
// temporaries twice when the awaited task throws.
namespace {

constexpr const char* kSignatureFailed = "the update package failed its signature check: ";

// The request, abandoned with `timeoutText` when no answer has come within `limitMs`.
QCoro::Task<HttpResponse> sendWithin(HttpClient& http, Clock& clock, HttpRequest request, qint64 limitMs,
                                     QString timeoutText) {
    AbortController controller;
    request.signal = controller.signal();
    bool timedOut = false;
    // Started before the request is sent, and the limit covers the whole exchange, since the
    // awaited response includes the body. The callback refers to locals of this coroutine, so the
    // timer has to be cancelled on both ways out, before the frame ends.
    const TimerId timer = clock.after(limitMs, [&] {
        timedOut = true;
        controller.abort(std::make_exception_ptr(ServiceError(timeoutText)));
    });
    try {
        QCoro::Task<HttpResponse> sending = http.send(std::move(request));
        HttpResponse response = co_await sending;
        clock.cancel(timer);
        co_return response;
    } catch (...) {
        clock.cancel(timer);
        // An abort by the timer comes back as the client's own cancellation error; the flag tells
        // it apart from other failures, which are passed on unchanged.
        if (timedOut)
            throw ServiceError(timeoutText);
        throw;
    }
}

std::optional<qint64> contentLength(const HttpResponse& response) {
    const auto header = response.header("Content-Length");
    if (!header)
        return std::nullopt;
    bool ok = false;
    const qint64 length = header->trimmed().toLongLong(&ok);
    // Text that is no number, or a negative one, counts as no length: " 1024 " gives 1024, while
    // "abc" and "-5" give none.
    return ok && length >= 0 ? std::optional(length) : std::nullopt;
}

} // namespace

QtSelfUpdater::QtSelfUpdater(HttpClient& http, Clock& clock, ProcessRestart& restart,
                             SelfUpdaterSettings settings)
    : m_http(http)
    , m_clock(clock)
    , m_restart(restart)
    , m_settings(std::move(settings)) {}

QCoro::Task<std::optional<Update>> QtSelfUpdater::check() {
    HttpRequest request;
    request.url = releaseRequestUrl(m_settings.endpoint, m_settings.release);
    request.headers = {{"Accept", "application/json"}};
    QCoro::Task<HttpResponse> asking =
        sendWithin(m_http, m_clock, std::move(request), m_settings.checkTimeoutMs,
                   QStringLiteral("the update endpoint did not answer in time"));
    const HttpResponse response = co_await asking;
    // The status is not checked here but handed over with the body, so error answers reach
    // readReleaseResponse too.
    co_return readReleaseResponse(response.status, response.body, m_settings.release);
}

QCoro::Task<> QtSelfUpdater::downloadAndInstall(Update update, DownloadProgress progress) {
    // The progress function may be empty; events are then dropped.
    const auto emitEvent = [&progress](DownloadEvent event) {
        if (progress)
            progress(event);
    };

    // Everything that can be known to fail is refused before the download.
    const auto key = parseMinisignPublicKey(m_settings.publicKey.toUtf8());
    if (!key)
        throw ServiceError(QStringLiteral("the update public key is not usable: ") + key.error());
    const auto signature = parseMinisignSignature(update.signature.toUtf8());
    if (!signature)
        throw ServiceError(QString::fromLatin1(kSignatureFailed) + signature.error());
    // Comparing the ids first lets the error name both keys, and a mismatch costs no download.
    if (signature.value().keyId != key.value().keyId)
        throw ServiceError(
            QString::fromLatin1(kSignatureFailed) +
            QStringLiteral("signature made with key %1, expected key %2")
                .arg(minisignKeyIdText(signature.value().keyId), minisignKeyIdText(key.value().keyId)));
    StagedExecutable staged(m_settings.executablePath);

    HttpRequest request;
    request.url = update.url;
    QCoro::Task<HttpResponse> downloading =
        sendWithin(m_http, m_clock, std::move(request), m_settings.downloadTimeoutMs,
                   QStringLiteral("the update download did not finish in time"));
    const HttpResponse response = co_await downloading;
    // An HTTP error status arrives as an ordinary response, not as an exception, so without this
    // check an error page would be staged as the program.
    if (response.status < 200 || response.status > 299)
        throw ServiceError(QStringLiteral("failed to download the update: HTTP ") +
                           QString::number(response.status));
    // The events are sent once the whole body is here: 2000 bytes give Started, one Progress of
    // 2000, then Finished, and an empty body gives no Progress. Finished ends the download only;
    // verification or installation can still throw after it.
    emitEvent({DownloadEvent::Kind::Started, contentLength(response), 0});
    if (!response.body.isEmpty())
        emitEvent({DownloadEvent::Kind::Progress, std::nullopt, response.body.size()});
    emitEvent({DownloadEvent::Kind::Finished, std::nullopt, 0});

    // The file that is swapped in is the one that was verified.
    staged.write(response.body);
    if (const auto verified = verifyMinisignFile(key.value(), signature.value(), staged.path()); !verified)
        throw ServiceError(QString::fromLatin1(kSignatureFailed) + verified.error());
    // Reached only after verification has passed, since each failure above leaves by an exception.
    staged.install();
}

QCoro::Task<> QtSelfUpdater::restart() {
    QCoro::Task<> restarting = m_restart.restart();
    co_await restarting;
}

} // namespace nv::platform
