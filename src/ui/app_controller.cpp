#include "app_controller.h"

#include "config_updates.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/label_deps.h"
#include "engine/make_mirror_deps.h"
#include "engine/mirror_queue.h"
#include "labels/status_reporter.h"
#include "log/categories.h"
#include "machine_picker.h"
#include "markup.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/leftovers.h"
#include "platform/network_watcher.h"
#include "platform/service_error.h"
#include "platform/system_info.h"
#include "top_bar.h"

#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nv::ui {

using engine::ConfigPtr;

QString osFamilyOf(const std::optional<QString>& platformName) {
    const QString name = platformName.value_or(QString()).toLower();
    if (name == u"macos")
        return QStringLiteral("macos");
    if (name == u"windows")
        return QStringLiteral("windows");
    return QStringLiteral("linux");
}

namespace {

// Whatever way the pass ends, what a stopped one left behind is cleaned up after it.
[[nodiscard]] QCoro::Task<engine::SyncResult> mirrorAndTidy(engine::MirrorDeps deps,
                                                            std::optional<QString> expected, QString folder) {
    struct Tidy {
        QString folder;
        ~Tidy() { platform::removeLeftoversInBackground(platform::leftoverPlaces(folder)); }
    } tidy{std::move(folder)};
    co_return co_await engine::mirrorQueue(std::move(deps), std::move(expected));
}

} // namespace

// What the sync cycle asks of the app.
class AppController::CycleHost final : public engine::SyncCycle::Host {
public:
    explicit CycleHost(AppController& app)
        : m_app(app) {}

    ConfigPtr config() const override { return m_app.m_config; }
    [[nodiscard]] QCoro::Task<engine::SyncResult> mirror(ConfigPtr config) override {
        const auto expected = config->machineId;
        return mirrorAndTidy(m_app.mirrorDeps(config), expected, config->targetDir.value_or(QString()));
    }
    [[nodiscard]] QCoro::Task<void> clearPairing() override { return m_app.clearPairing(); }
    void route() override { m_app.startRoute(); }
    [[nodiscard]] QCoro::Task<void> saveConfig(engine::ConfigUpdates updates) override {
        return m_app.m_services.store.saveConfig(std::move(updates));
    }
    void setLastSync(engine::LastSync record) override {
        const bool completed = record.result.has_value();
        m_app.m_lastSync = std::move(record);
        if (completed)
            m_app.settle();
    }
    void renderStatus() override { m_app.renderStatus(); }
    QString screen() const override { return m_app.screen(); }
    void refreshMachineCell() override { m_app.refreshMachineCell(); }
    std::optional<engine::LabelMode> labelMode() const override { return m_app.m_labelMode; }
    void setLabelMode(engine::LabelMode mode) override { m_app.m_labelMode = mode; }
    void applyLabelMode(engine::LabelMode mode) override { m_app.applyLabelMode(mode); }
    void setPrintsLabels(bool printsLabels) override { m_app.m_monitor->setPrintsLabels(printsLabels); }
    void requestLabelRun() override { m_app.m_labels->requestLabelRun(); }
    void syncNow(QString reason) override {
        m_app.m_tasks.start(m_app.m_syncLoop->syncNow(std::move(reason)));
    }

private:
    AppController& m_app;
};

AppController::AppController(AppServices services, QWidget* host)
    : QObject(host)
    , m_services(services)
    , m_host(host)
    , m_topBar(new TopBar)
    , m_app(new QScrollArea)
    , m_osFamily(osFamilyOf(services.system.platformName())) {
    auto* box = new QVBoxLayout(host);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(m_topBar);
    m_app->setObjectName(QStringLiteral("app"));
    m_app->setWidgetResizable(true);
    m_app->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: Tab goes from control to control, and the area scrolls to the focused one.
    m_app->setFocusPolicy(Qt::NoFocus);
    m_app->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_app->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // keeps room for its scroll bar
    // ...but shows a handle only when there is something to scroll.
    QScrollBar* bar = m_app->verticalScrollBar();
    setClasses(bar, QStringLiteral("idle"));
    connect(bar, &QScrollBar::rangeChanged, bar,
            [bar](int min, int max) { setClasses(bar, max > min ? QString() : QStringLiteral("idle")); });
    box->addWidget(m_app, 1);
    connect(m_topBar, &TopBar::settingsModeChanged, this, [this](bool inSettings) {
        m_host->setProperty("inSettings", inSettings);
        setClasses(m_host, inSettings ? QStringLiteral("in-settings") : QString());
        if (QWidget* content = m_app->widget())
            content->layout()->setContentsMargins(inSettings ? 20 : 24, inSettings ? 6 : 8,
                                                  inSettings ? 20 : 24, inSettings ? 16 : 24);
    });

    m_cycleHost = std::make_unique<CycleHost>(*this);
    platform::removeLeftoversInBackground(platform::leftoverPlaces({}));

    engine::MachineSwitcher::Deps switcherDeps;
    switcherDeps.cfg = [this] { return m_config; };
    switcherDeps.pauseSync = [this] { return pauseSync(); };
    switcherDeps.bind = [this](ConfigPtr config, QString id) {
        return m_services.bridge.bindMachine(std::move(config), std::move(id));
    };
    switcherDeps.saveConfig = [this](engine::ConfigUpdates updates) {
        return m_services.store.saveConfig(std::move(updates));
    };
    switcherDeps.resume = [this] { return route(); };
    switcherDeps.done = [this] { return switchDone(); };
    m_switcher = std::make_unique<engine::MachineSwitcher>(std::move(switcherDeps), services.clock);
    m_cycle = std::make_unique<engine::SyncCycle>(*m_cycleHost, *m_switcher, services.clock);

    engine::SyncLoop::Deps loopDeps;
    loopDeps.wait = [this](std::optional<QString> since, std::shared_ptr<platform::AbortSignal> abort) {
        return waitForChange(std::move(since), std::move(abort));
    };
    loopDeps.syncAll = [this] { return m_cycle->syncAll(); };
    loopDeps.onState = [this](const engine::SyncState& state) {
        m_syncState = state;
        renderStatus();
    };
    loopDeps.addOnlineListener = [this](std::function<void()> callback) {
        return m_services.network.onOnline(std::move(callback));
    };
    m_syncLoop = std::make_unique<engine::SyncLoop>(std::move(loopDeps), services.clock);

    labels::StatusReporterDeps reporterDeps;
    reporterDeps.cfg = [this] { return m_config; };
    reporterDeps.postStatus = [this](QJsonObject body) {
        return m_services.bridge.postStatus(m_config, body);
    };
    reporterDeps.saveConfig = [this](engine::ConfigUpdates updates) {
        return m_services.store.saveConfig(std::move(updates));
    };
    reporterDeps.linkVersion = [this] { return linkVersion(); };
    reporterDeps.os = m_osFamily;
    // A report still under way when the app goes neither saves nor posts anything more.
    reporterDeps.postStatus = m_tasks.guard(std::move(reporterDeps.postStatus));
    reporterDeps.saveConfig = m_tasks.guard(std::move(reporterDeps.saveConfig));
    reporterDeps.linkVersion = m_tasks.guard(std::move(reporterDeps.linkVersion));

    labels::PrinterMonitorDeps monitorDeps;
    monitorDeps.printerName = [this] { return m_config ? m_config->printerName : std::nullopt; };
    monitorDeps.autoResume = m_osFamily == u"macos";
    monitorDeps.status = [this] { return m_services.bridge.printerStatus(m_config); };
    monitorDeps.ensureErrorPolicy = [this] { return m_services.bridge.ensureErrorPolicy(m_config); };
    monitorDeps.resumePrinter = [this](bool interactive) {
        return m_services.bridge.resumePrinter(m_config, interactive);
    };
    monitorDeps.report = labels::statusReporter(std::move(reporterDeps));
    monitorDeps.onChange = [this](const labels::PrinterView& view) {
        m_printerView = view;
        renderStatus();
    };
    m_monitor = new labels::PrinterMonitor(std::move(monitorDeps), services.clock, this);

    labels::LabelSchedulerHost labelHost;
    labelHost.config = [this] { return m_config; };
    labelHost.makeLabelDeps = [this](ConfigPtr config) {
        // The services outlive the app only as long as the app: a pass still running ends with it.
        return engine::guardedBy(m_tasks, engine::makeLabelDeps(m_services.bridge, m_services.store,
                                                                m_services.clock, std::move(config)));
    };
    labelHost.lastSyncErrors = [this]() -> QStringList* {
        return m_lastSync.result ? &m_lastSync.result->errors : nullptr;
    };
    labelHost.renderStatus = [this] { renderStatus(); };
    labelHost.clearPairingAndRoute = [this] { return clearPairingAndRoute(); };
    labelHost.syncNow = [this](QString reason) { return m_syncLoop->syncNow(std::move(reason)); };
    labelHost.setPendingLabelCount = [this](int count) { m_pendingLabelCount = count; };
    m_labels = new labels::LabelScheduler(std::move(labelHost), services.clock, this);

    if (services.desktop)
        connect(services.desktop, &platform::Desktop::trayAvailabilityChanged, this,
                [this] { renderStatus(); });
}

AppController::~AppController() {
    m_services.clock.cancel(m_loadRetry);
    m_services.clock.cancel(m_settleTimer);
    if (m_removeUpdateListener)
        m_removeUpdateListener();
    m_syncLoop->stop();
    m_monitor->stop();
    // The screen on the page goes with the app: a machine picker whose list is still loading would
    // otherwise call back into it.
    const std::unique_ptr<QWidget> screen(m_app->takeWidget());
}

void AppController::load() {
    updateTopBar();
    m_services.updates.startUpdateChecks();
    m_removeUpdateListener = m_services.updates.onUpdateState([this](const UpdateState& state) {
        if (m_screen == Screen::Settings)
            refreshUpdateCell(state);
        else if (m_config && m_config->targetDir)
            renderStatus();
    });
    startRoute();
}

QString AppController::screen() const {
    switch (m_screen) {
    case Screen::Settings:
        return QStringLiteral("settings");
    case Screen::Machine:
        return QStringLiteral("machine");
    case Screen::Status:
        break;
    }
    return QStringLiteral("status");
}

// Coroutines are members, never capturing lambdas: a suspended lambda coroutine would outlive the
// closure it reads its captures from.
QCoro::Task<engine::SyncLoop::WaitAnswer>
AppController::waitForChange(std::optional<QString> since, std::shared_ptr<platform::AbortSignal> abort) {
    std::exception_ptr unauthorized;
    try {
        auto waiting =
            m_tasks.guard(m_services.bridge.waitForChange(m_config, std::move(since), std::move(abort)));
        const auto answer = co_await std::move(waiting);
        co_return engine::SyncLoop::WaitAnswer{answer.version, answer.changed};
    } catch (const engine::UnauthorizedError&) {
        unauthorized = std::current_exception();
    }
    co_await clearPairing();
    startRoute();
    std::rethrow_exception(unauthorized);
}

QCoro::Task<void> AppController::switchDone() {
    m_screen = Screen::Settings;
    co_await route();
    renderSettings();
}

QCoro::Task<QString> AppController::linkVersion() {
    co_return m_services.system.appVersion().value_or(QStringLiteral("unknown"));
}

void AppController::stopWork() {
    m_syncLoop->stop();
    m_monitor->stop();
    m_labels->cancelRecheck();
}

void AppController::resume() {
    startRoute();
}

void AppController::settle() {
    if (m_settled)
        return;
    m_settled = true;
    m_services.clock.cancel(m_settleTimer);
    m_settleTimer = 0;
    emit settled();
}

void AppController::settleLaterUnlessSyncing() {
    if (m_settled || m_settleTimer)
        return;
    m_settleTimer = m_services.clock.after(kSettleUnsyncedMs, [this] {
        m_settleTimer = 0;
        if (!configComplete())
            settle();
    });
}

QCoro::Task<void> AppController::pauseSync() {
    stopWork();
    m_pendingLabelCount = 0;
    auto loading = m_tasks.guard(m_services.store.loadConfig());
    m_config = co_await std::move(loading);
}

engine::MirrorDeps AppController::mirrorDeps(const ConfigPtr& config) const {
    // A mirroring pass still under way when the app goes ends at its next step, before it touches
    // the services again. A file write already started completes (atomically) or not at all.
    engine::MirrorDeps deps = engine::makeMirrorDeps(m_services.bridge, m_services.store, config);
    deps.api.queue = m_tasks.guard(std::move(deps.api.queue));
    deps.api.file = m_tasks.guard(std::move(deps.api.file));
    deps.api.loaded = m_tasks.guard(std::move(deps.api.loaded));
    deps.fs.write = m_tasks.guard(std::move(deps.fs.write));
    deps.fs.remove = m_tasks.guard(std::move(deps.fs.remove));
    deps.fs.files = m_tasks.guard(std::move(deps.fs.files));
    deps.fs.driveNames = m_tasks.guard(std::move(deps.fs.driveNames));
    deps.manifest.load = m_tasks.guard(std::move(deps.manifest.load));
    deps.manifest.save = m_tasks.guard(std::move(deps.manifest.save));
    return deps;
}

void AppController::startRoute() {
    m_tasks.start(route());
}

QCoro::Task<void> AppController::route() {
    m_services.clock.cancel(m_loadRetry);
    m_loadRetry = 0;
    // A store file or credential service that cannot be read says nothing about the pairing: the
    // screen says what failed and the load is tried again, never the pairing step.
    std::optional<QString> unreadable;
    try {
        co_await pauseSync();
    } catch (const platform::ServiceError& e) {
        unreadable = engine::errorText(e);
    }
    updateTopBar();
    if (unreadable) {
        showLoadError(*unreadable);
        co_return;
    }
    if (m_services.desktop && !configComplete())
        m_services.desktop->needsTheUser();
    if (!configComplete())
        settleLaterUnlessSyncing();
    if (!m_config->deviceToken) {
        m_labelMode.reset();
        showPairStep();
        co_return;
    }
    if (!m_config->machineId) {
        showMachineStep();
        co_return;
    }
    if (!m_config->targetDir) {
        showFolderStep();
        co_return;
    }
    renderStatus();
    m_syncLoop->start();
    m_monitor->start();
}

bool AppController::configComplete() const {
    return m_config && m_config->deviceToken && m_config->machineId && m_config->targetDir;
}

QCoro::Task<void> AppController::clearPairing() {
    qCInfo(logging::lcUi) << "pairing cleared";
    if (m_services.desktop)
        m_services.desktop->setOpensAtLogIn(false);
    auto clearing = m_tasks.guard(m_services.store.clearPairing());
    co_await std::move(clearing);
}

QCoro::Task<void> AppController::clearPairingAndRoute() {
    co_await clearPairing();
    startRoute();
}

void AppController::setContent(QWidget* content) {
    if (QWidget* old = m_app->takeWidget()) {
        // The old screen may be the sender of the click that led here: let it finish first.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("app-body"));
    auto* box = new QVBoxLayout(body);
    const bool inSettings = m_topBar->mode() == TopBar::Mode::Back;
    box->setContentsMargins(inSettings ? 20 : 24, inSettings ? 6 : 8, inSettings ? 20 : 24,
                            inSettings ? 16 : 24);
    box->addWidget(content);
    m_app->setWidget(body);
    m_statusScreen.clear();
    m_settingsScreen.clear();
}

void AppController::updateTopBar() {
    switch (m_screen) {
    case Screen::Settings:
        m_topBar->set(TopBar::Mode::Back, [this] { closeSettings(); });
        break;
    case Screen::Machine:
        m_topBar->set(
            TopBar::Mode::Back, [this] { cancelMachinePicker(); }, QStringLiteral("Machine"));
        break;
    case Screen::Status:
        m_topBar->set(TopBar::Mode::Menu, [this] {
            // Without a tray this menu is the one place left to quit from.
            if (m_services.desktop && !m_services.desktop->trayAvailable())
                showTopBarMenu();
            else
                openSettings();
        });
        break;
    }
}

void AppController::showTopBarMenu() {
    auto* menu = new QMenu(m_topBar);
    menu->setObjectName(QStringLiteral("topbar-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* settings = menu->addAction(QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("settings"));
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(settings, &QAction::triggered, this, [this] { openSettings(); });
    connect(quit, &QAction::triggered, this, [this] { m_services.desktop->quit(); });
    const auto* button = m_topBar->findChild<QWidget*>(QStringLiteral("menu"));
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void AppController::renderStatus() {
    if (m_screen != Screen::Status || !configComplete())
        return;
    StatusModel model{*m_config,
                      m_lastSync,
                      m_syncState,
                      m_printerView,
                      m_pendingLabelCount,
                      m_osFamily,
                      m_services.updates.state(),
                      m_noteEditingId,
                      m_sendingEventId,
                      !m_services.desktop || m_services.desktop->trayAvailable()};
    if (!m_statusScreen) {
        StatusActions actions;
        actions.syncNow = [this] { m_tasks.start(m_labels->manualSync()); };
        actions.resumePrinter = [this] { m_tasks.start(m_monitor->resume()); };
        actions.sewn = [this](QString id) {
            m_tasks.start(sendItemEvent(std::move(id), QStringLiteral("sewn"), std::nullopt));
        };
        actions.problem = [this](QString id) {
            m_noteEditingId = id;
            renderStatus();
            if (QLineEdit* note = m_statusScreen ? m_statusScreen->openNote() : nullptr)
                note->setFocus();
        };
        actions.saveNote = [this](QString id, QString note) {
            note = note.trimmed();
            m_noteEditingId.reset();
            m_tasks.start(sendItemEvent(std::move(id), QStringLiteral("failed"),
                                        note.isEmpty() ? std::nullopt : std::optional<QString>(note)));
        };
        auto* screen = new StatusScreen(std::move(actions));
        setContent(screen);
        m_statusScreen = screen;
    }
    m_statusScreen->apply(model);
}

QCoro::Task<void> AppController::sendItemEvent(QString id, QString type, std::optional<QString> note) {
    m_sendingEventId = id;
    renderStatus();
    try {
        auto posting = m_tasks.guard(m_services.bridge.postItemEvent(m_config, id, type, note));
        co_await std::move(posting);
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcSync).noquote()
            << type << "for item" << id << "not sent:" << engine::errorText(std::current_exception());
        // The operator can press again; the next sync shows the cloud's view either way.
    }
    m_sendingEventId.reset();
    const QString reason = QStringLiteral("confirm");
    co_await m_syncLoop->syncNow(reason);
}

void AppController::openSettings() {
    m_screen = Screen::Settings;
    updateTopBar();
    renderSettings();
}

void AppController::closeSettings() {
    m_screen = Screen::Status;
    startRoute();
}

void AppController::unpairComputer() {
    m_tasks.start(unpair());
}

QCoro::Task<void> AppController::unpair() {
    co_await clearPairing();
    m_screen = Screen::Status;
    co_await route();
}

QCoro::Task<void> AppController::changeFolder(QString path) {
    engine::ConfigUpdates changes = updates(set(QStringLiteral("targetDir"), path));
    auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
    co_await std::move(saving);
    co_await route();
    if (m_screen == Screen::Settings)
        renderSettings();
}

void AppController::cancelMachinePicker() {
    if (m_switcher->busy() || m_screen != Screen::Machine)
        return;
    openSettings();
}

QCoro::Task<void> AppController::useMachine(engine::Machine machine) {
    m_topBar->setButtonEnabled(false);
    std::exception_ptr failure;
    try {
        co_await m_switcher->switchTo(std::move(machine));
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    m_topBar->setButtonEnabled(true);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace nv::ui

namespace nv::ui {

void AppController::openMachinePicker() {
    m_screen = Screen::Machine;
    const quint64 token = ++m_pickerToken;
    updateTopBar();
    PickerContext context;
    context.cfg = m_config;
    context.isOpen = [this, token] { return m_screen == Screen::Machine && m_pickerToken == token; };
    context.onUse = [this](engine::Machine machine) { return useMachine(std::move(machine)); };
    context.onCancel = [this] { cancelMachinePicker(); };
    context.onUnauthorized = [this] { unpairComputer(); };
    context.listMachines = [this](ConfigPtr config) {
        return m_services.bridge.listMachines(std::move(config));
    };
    context.createMachine = [this](ConfigPtr config, QString name, QString format) {
        return m_services.bridge.createMachine(std::move(config), std::move(name), std::move(format));
    };
    setContent(new MachinePicker(std::move(context)));
}

} // namespace nv::ui
