#pragma once

#include "async/clock.h"
#include "release_target.h"
#include "self_updater.h"

namespace nv::net {
class HttpClient;
} // namespace nv::net

namespace nv::updater {

class ProcessRestart;

// How the program updates itself; the app passes the build settings, tests their own.
struct SelfUpdaterSettings {
    QString endpoint;  // release endpoint, with placeholders
    QString publicKey; // base64 of the minisign public key file; two, apart, while a key is rotated
    ReleaseTarget release;
    QString executablePath;      // the installed program file that an update replaces
    bool packageManaged = false; // a system package's build: updates are only announced
    // A server that stops answering must not hold the update checks forever.
    qint64 checkTimeoutMs = 30'000;
    qint64 downloadTimeoutMs = 600'000;
    // Far above any real package; what is larger is refused before it fills memory or disk.
    qint64 maxPackageBytes = 512LL * 1024 * 1024;
};

// The self-updater for a program installed as one executable file: the package is the new program
// file, signed with minisign, and replaces the installed one in place. A system package's build, or a
// program in a folder the user may not write, leaves that to the system's software updater.
class QtSelfUpdater final : public SelfUpdater {
public:
    QtSelfUpdater(net::HttpClient& http, async::Clock& clock, ProcessRestart& restart,
                  SelfUpdaterSettings settings);

    [[nodiscard]] QCoro::Task<std::optional<Update>> check() override;
    [[nodiscard]] QCoro::Task<UpdateInstaller> installer() override;
    [[nodiscard]] QCoro::Task<> downloadAndInstall(Update update, DownloadProgress progress) override;
    [[nodiscard]] QCoro::Task<> restart() override;

private:
    net::HttpClient& m_http;
    async::Clock& m_clock;
    ProcessRestart& m_restart;
    SelfUpdaterSettings m_settings;
};

} // namespace nv::updater
