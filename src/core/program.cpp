#include "program.h"

#include "async/qt_clock.h"
#include "async/task_scope.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/native_command_client.h"
#include "log/categories.h"
#include "net/closable_http_client.h"
#include "net/curl_http_client.h"
#include "net/network_watcher.h"
#include "platform/instance_lock.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "updater/process_restart.h"
#include "updater/qt_self_updater.h"
#include "updater/update_checker.h"

#include <nv/build_settings.h>

#include <QCoreApplication>

namespace nv::core {

struct Program::Parts {
    Parts(Commands& commands, platform::Desktop* desktop, platform::InstanceLock& lock, Relaunch relaunch)
        : desktop(desktop)
        , credentials(QString::fromUtf8(build::kAppId))
        , config(store, credentials)
        , bridge(http, system, clock)
        , native(commands)
        , restart(
              clock, QCoreApplication::applicationFilePath(), [] { QCoreApplication::exit(0); },
              nv::updater::HandshakeRestart::kDefaultConfirmMs,
              // The new version waits for the lock; this one stops working over the same data.
              nv::updater::HandshakeRestart::Handover{[this, &lock] {
                                                          if (session)
                                                              session->stopWork();
                                                          lock.handOver();
                                                      },
                                                      [this, &lock] {
                                                          lock.takeBack();
                                                          if (session)
                                                              session->startRoute();
                                                      }},
              relaunch.arguments)
        , selfUpdater(http, clock, restart,
                      nv::updater::SelfUpdaterSettings{
                          QString::fromUtf8(build::kUpdateEndpoint),
                          QString::fromUtf8(build::kUpdatePublicKey),
                          nv::updater::ReleaseTarget{nv::updater::hostReleaseTarget(),
                                                     nv::updater::hostReleaseArchitecture(), std::nullopt,
                                                     QString::fromUtf8(build::kVersion)},
                          QCoreApplication::applicationFilePath(), build::kPackageManaged})
        , updates(std::make_unique<nv::updater::UpdateChecker>(selfUpdater, clock))
        , session(std::make_unique<Session>(
              Services{config, bridge, native, native, clock, system, network, *updates, desktop})) {
        // A program started by an update tells the one that started it that it works, once it has
        // shown so: a release that fails before then is rolled back.
        QObject::connect(session.get(), &Session::settled, session.get(),
                         [takingOver = std::move(relaunch.takingOver)] {
                             if (takingOver)
                                 takingOver();
                             updater::confirmProgramStarted(QCoreApplication::applicationFilePath());
                         });
    }

    Services services() {
        return {config, bridge, native, native, clock, system, network, *updates, desktop};
    }

    platform::Desktop* desktop;
    async::QtClock clock;
    net::CurlHttpClient transport;
    net::ClosableHttpClient http{transport};
    platform::QtSystemInfo system;
    net::QtNetworkWatcher network;
    platform::JsonFileStore store;
    platform::KeychainCredentialStore credentials;
    engine::ConfigStore config;
    engine::BridgeClient bridge;
    engine::NativeCommandClient native;
    nv::updater::HandshakeRestart restart;
    nv::updater::QtSelfUpdater selfUpdater;
    // The owners of the program's work, after the services they use: they go first, and end() ends
    // them before the services.
    std::unique_ptr<nv::updater::UpdateChecker> updates;
    std::unique_ptr<Session> session;
};

Program::Program(Commands& commands, platform::Desktop* desktop, platform::InstanceLock& lock,
                 Relaunch relaunch)
    : m_parts(std::make_unique<Parts>(commands, desktop, lock, std::move(relaunch))) {}

Program::~Program() = default;

Services Program::services() {
    return m_parts->services();
}

Session& Program::session() {
    return *m_parts->session;
}

void Program::end() {
    // The owners go first, so no step of their work continues into them. Cancelling the requests
    // under way then wakes the frames that wait on the network; they and the ones waiting on the store
    // or the print worker unwind while the services exist, instead of staying suspended for ever.
    m_parts->session.reset();
    m_parts->updates.reset();
    m_parts->http.close();
    if (!async::drainTasks(kEndBound))
        qCWarning(logging::lcUi).noquote()
            << async::runningTasks() << "tasks still waited at quit and were left as they were";
}

} // namespace nv::core
