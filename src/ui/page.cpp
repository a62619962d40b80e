#include "page.h"

#include "app_controller.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "log/categories.h"
#include "net/curl_http_client.h"
#include "platform/closable_http_client.h"
#include "platform/instance_lock.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/network_watcher.h"
#include "platform/qt_clock.h"
#include "platform/self_updater_qt.h"
#include "platform/self_updater_restart.h"
#include "platform/system_info.h"
#include "platform/task_scope.h"
#include "qt_dialogs.h"
#include "update_checker.h"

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
              platform::HandshakeRestart::kDefaultConfirmMs,
              // The new version waits for the lock; this one stops working over the same data.
              platform::HandshakeRestart::Handover{[this, &lock] {
                                                       if (app)
                                                           app->stopWork();
                                                       lock.handOver();
                                                   },
                                                   [this, &lock] {
                                                       lock.takeBack();
                                                       if (app)
                                                           app->resume();
                                                   }})
        , updater(
              http, clock, restart,
              platform::SelfUpdaterSettings{
                  QString::fromUtf8(build::kUpdateEndpoint), QString::fromUtf8(build::kUpdatePublicKey),
                  platform::ReleaseTarget{platform::hostReleaseTarget(), platform::hostReleaseArchitecture(),
                                          std::nullopt, QString::fromUtf8(build::kVersion)},
                  QCoreApplication::applicationFilePath(), build::kPackageManaged})
        , updates(std::make_unique<UpdateChecker>(updater, clock))
        , app(std::make_unique<AppController>(
              AppServices{config, bridge, clock, dialogs, clipboard, system, network, *updates, &desktop},
              host)) {}

    platform::QtClock clock;
    net::CurlHttpClient transport;
    platform::ClosableHttpClient http{transport};
    platform::QtSystemInfo system;
    platform::QtNetworkWatcher network;
    QtDialogs dialogs;
    QtClipboard clipboard;
    platform::JsonFileStore store;
    platform::KeychainCredentialStore credentials;
    engine::ConfigStore config;
    engine::BridgeClient bridge;
    platform::HandshakeRestart restart;
    platform::QtSelfUpdater updater;
    // The owners of the page's work, after the services they use: they go first, and end() ends
    // them before the services.
    std::unique_ptr<UpdateChecker> updates;
    std::unique_ptr<AppController> app;
};

Page::Page(QWidget* host, Commands& commands, platform::Desktop& desktop, platform::InstanceLock& lock)
    : QObject(host)
    , m_parts(std::make_unique<Parts>(host, commands, desktop, lock)) {}

Page::~Page() = default;

void Page::load() {
    // A program started by an update tells the one that started it that it works, once it has shown
    // so: a release that fails before then is rolled back.
    connect(m_parts->app.get(), &AppController::settled, this,
            [] { platform::confirmProgramStarted(QCoreApplication::applicationFilePath()); });
    qApp->setStyleSheet(styleSheet());
    m_parts->app->load();
}

void Page::end() {
    // The owners go first, so no step of their work continues into them. Cancelling the requests
    // under way then wakes the frames that wait on the network; they and the ones waiting on the store
    // or the print worker unwind while the services exist, instead of staying suspended for ever.
    m_parts->app.reset();
    m_parts->updates.reset();
    m_parts->http.close();
    if (!platform::drainTasks(kEndBound))
        qCWarning(logging::lcUi).noquote()
            << platform::runningTasks() << "tasks still waited at quit and were left as they were";
}

} // namespace nv::ui
