#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace nv::updater {

// A release newer than the running program, as the release endpoint described it.
struct Update {
    QString version;
    QString currentVersion;
    QString notes;
    std::optional<QDateTime> pubDate; // UTC
    QString url;
    QString signature; // base64 of the package's .minisig file
};

// What happens while a package downloads, in this order: one Started, any number of Progress, one
// Finished.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<qint64> contentLength; // Started: the package size, when the server told it
    qint64 chunkLength = 0;              // Progress: bytes received with this event
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// Who puts a newer release in place.
enum class UpdateInstaller {
    Program,        // the program replaces its own file
    PackageManager, // a system package's build: the system's software updater replaces it
    ReadOnlyFolder, // the program's folder is not the user's to write: the same
};

// Finds, fetches, verifies and installs new releases of the program, and restarts into them.
// Failures throw ServiceError with a text for the user.
class SelfUpdater {
public:
    virtual ~SelfUpdater() = default;

    // Asks the release endpoint; none when there is no newer release.
    [[nodiscard]] virtual QCoro::Task<std::optional<Update>> check() = 0;
    // Who installs a release that check() found; asked each time, as a folder's mode can change.
    [[nodiscard]] virtual QCoro::Task<UpdateInstaller> installer() = 0;
    // Downloads the package, verifies its signature and replaces the installed program. On failure the
    // installed program is left as it was.
    [[nodiscard]] virtual QCoro::Task<> downloadAndInstall(Update update, DownloadProgress progress) = 0;
    // Starts the installed program and ends this one once the new one is up.
    [[nodiscard]] virtual QCoro::Task<> restart() = 0;
};

} // namespace nv::updater
