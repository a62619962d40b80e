#include "page.h"

#include "async/qt_clock.h"
#include "async/task_scope.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "log/categories.h"
#include "net/closable_http_client.h"
#include "net/curl_http_client.h"
#include "net/network_watcher.h"
#include "platform/data_dir.h"
#include "platform/instance_lock.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "ui/app/app_router.h"
#include "ui/qt_dialogs.h"
#include "ui/screens/status/design_pictures.h"
#include "updater/process_restart.h"
#include "updater/qt_self_updater.h"
#include "updater/update_checker.h"

#include <nv/build_settings.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QWidget>

namespace nv::ui {

QString styleSheet() {
    QFile file(QStringLiteral(":/nordvane/style.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

struct Page::Parts {
    Parts(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock)
        : dialogs(host)
        , credentials(QString::fromUtf8(build::kAppId))
        , config(store, credentials)
        , bridge(http, commands, system, clock)
        , restart(
              clock, QCoreApplication::applicationFilePath(), [] { QCoreApplication::exit(0); },
              nv::updater::HandshakeRestart::kDefaultConfirmMs,
              // The new version waits for the lock; this one stops working over the same data.
              nv::updater::HandshakeRestart::Handover{[this, &lock] {
                                                          if (app)
                                                              app->stopWork();
                                                          lock.handOver();
                                                      },
                                                      [this, &lock] {
                                                          lock.takeBack();
                                                          if (app)
                                                              app->resume();
                                                      }})
        , selfUpdater(http, clock, restart,
                      nv::updater::SelfUpdaterSettings{
                          QString::fromUtf8(build::kUpdateEndpoint),
                          QString::fromUtf8(build::kUpdatePublicKey),
                          nv::updater::ReleaseTarget{nv::updater::hostReleaseTarget(),
                                                     nv::updater::hostReleaseArchitecture(), std::nullopt,
                                                     QString::fromUtf8(build::kVersion)},
                          QCoreApplication::applicationFilePath(), build::kPackageManaged})
        , updates(std::make_unique<nv::updater::UpdateChecker>(selfUpdater, clock))
        , pictures(std::make_unique<DesignPictures>(bridge,
                                                    platform::dataDirectory() + QStringLiteral("/pictures")))
        , app(std::make_unique<AppRouter>(AppServices{config, bridge, clock, dialogs, clipboard, system,
                                                      network, *updates, &desktop, pictures.get()},
                                          host)) {}

    async::QtClock clock;
    net::CurlHttpClient transport;
    net::ClosableHttpClient http{transport};
    platform::QtSystemInfo system;
    net::QtNetworkWatcher network;
    QtDialogs dialogs;
    QtClipboard clipboard;
    platform::JsonFileStore store;
    platform::KeychainCredentialStore credentials;
    engine::ConfigStore config;
    engine::BridgeClient bridge;
    nv::updater::HandshakeRestart restart;
    nv::updater::QtSelfUpdater selfUpdater;
    // The owners of the page's work, after the services they use: they go first, and end() ends
    // them before the services.
    std::unique_ptr<nv::updater::UpdateChecker> updates;
    std::unique_ptr<DesignPictures> pictures;
    std::unique_ptr<AppRouter> app;
};

Page::Page(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock)
    : QObject(host)
    , m_parts(std::make_unique<Parts>(host, commands, desktop, lock)) {}

Page::~Page() = default;

void Page::load() {
    // A program started by an update tells the one that started it that it works, once it has shown
    // so: a release that fails before then is rolled back.
    connect(m_parts->app.get(), &AppRouter::settled, this,
            [] { updater::confirmProgramStarted(QCoreApplication::applicationFilePath()); });
    qApp->setStyleSheet(styleSheet());
    m_parts->app->load();
}

void Page::end() {
    // The owners go first, so no step of their work continues into them. Cancelling the requests
    // under way then wakes the frames that wait on the network; they and the ones waiting on the store
    // or the print worker unwind while the services exist, instead of staying suspended for ever.
    m_parts->app.reset();
    m_parts->pictures.reset();
    m_parts->updates.reset();
    m_parts->http.close();
    if (!async::drainTasks(kEndBound))
        qCWarning(logging::lcUi).noquote()
            << async::runningTasks() << "tasks still waited at quit and were left as they were";
}

} // namespace nv::ui
