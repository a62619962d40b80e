/*
 * Turns the stored configuration and the session's state into the screen shown in the window.
 * Control runs through route(): it reloads the configuration, shows the first setup step still
 * open, and starts the loops once pairing, machine and folder are all there. After that the
 * session's signals lead to redraws, while user actions run as tasks and mostly end in another
 * route. The current screen value steers both the top bar and which redraws take effect, so it has
 * to be set before routing or drawing. A new screen goes through setContent(), which retires the
 * previous one.
 */
#include "app_controller.h"

#include "async/attempt.h"
#include "async/clock.h"
#include "async/service_error.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/label_deps.h"
#include "engine/make_mirror_deps.h"
#include "engine/mirror_queue.h"
#include "labels/status_reporter.h"
#include "log/categories.h"
#include "machine_picker.h"
#include "net/network_watcher.h"
#include "platform/desktop.h"
#include "platform/leftovers.h"
#include "platform/system_info.h"
#include "ui/widgets/markup.h"
#include "ui/widgets/top_bar.h"

#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nv::ui {

using engine::ConfigPtr;

AppController::AppController(AppServices services, QWidget* host)
    : QObject(host)
    , m_services(services)
    , m_host(host)
    , m_topBar(new TopBar)
    , m_app(new QScrollArea) {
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
    // A range of 0 to 0 keeps the idle class; 0 to 120 drops it, so the handle appears.
    connect(bar, &QScrollBar::rangeChanged, bar,
            [bar](int min, int max) { setClasses(bar, max > min ? QString() : QStringLiteral("idle")); });
    box->addWidget(m_app, 1);
    // Adjusts the margins of content already on the page when the mode changes. setContent()
    // applies the same numbers to new content, so the two places must be changed together.
    connect(m_topBar, &TopBar::settingsModeChanged, this, [this](bool inSettings) {
        m_host->setProperty("inSettings", inSettings);
        setClasses(m_host, inSettings ? QStringLiteral("in-settings") : QString());
        if (QWidget* content = m_app->widget())
            content->layout()->setContentsMargins(inSettings ? 20 : 24, inSettings ? 6 : 8,
                                                  inSettings ? 20 : 24, inSettings ? 16 : 24);
    });

    // SessionRouter is a private base, so the conversion has to be made here, inside the class;
    // make_unique could not do it.
    m_session = std::make_unique<Session>(services, static_cast<SessionRouter&>(*this));
    connect(m_session.get(), &Session::syncStateChanged, this, [this] { renderStatus(); });
    connect(m_session.get(), &Session::printerViewChanged, this, [this] { renderStatus(); });
    connect(m_session.get(), &Session::labelsChanged, this, [this] { renderStatus(); });
    connect(m_session.get(), &Session::labelModeChanged, this, [this] { applyLabelMode(); });
    connect(m_session.get(), &Session::machineChanged, this, [this] { refreshMachineCell(); });
    // The settings take the new state into their one cell and keep the rest of the page as it is.
    // On the machine screen renderStatus() returns early, so nothing is drawn there.
    connect(m_session.get(), &Session::updateStateChanged, this, [this](const updater::UpdateState& state) {
        if (m_screen == Screen::Settings)
            refreshUpdateCell(state);
        else
            renderStatus();
    });
    connect(m_session.get(), &Session::settled, this, &AppController::settled);
    if (services.desktop)
        connect(services.desktop, &platform::Desktop::trayAvailabilityChanged, this,
                [this] { renderStatus(); });
}

AppController::~AppController() {
    // The timer belongs to the clock, which outlives this object, so a pending retry has to be
    // taken back here.
    m_services.clock.cancel(m_loadRetry);
    // What the session reports while it stops reaches no screen any more.
    m_session->disconnect(this);
    m_session->stopWork();
    // The screen on the page goes with the app: a machine picker whose list is still loading would
    // otherwise call back into it.
    const std::unique_ptr<QWidget> screen(m_app->takeWidget());
}

void AppController::load() {
    updateTopBar();
    m_services.updates.startUpdateChecks();
    startRoute();
}

// The screen is set first, so that the route gives the top bar its back button and its
// renderStatus() draws nothing. renderSettings() then replaces the machine picker.
QCoro::Task<void> AppController::switchDone() {
    m_screen = Screen::Settings;
    co_await route();
    renderSettings();
}

void AppController::stopWork() {
    m_session->stopWork();
}

// Routes instead of just restarting the loops: the configuration is read again, and if a part of
// it has gone meanwhile, the matching setup step appears.
void AppController::resume() {
    startRoute();
}

void AppController::startRoute() {
    m_tasks.start(route());
}

QCoro::Task<void> AppController::route() {
    // A route started by other means makes the waiting retry pointless; left alone, it would route
    // a second time.
    m_services.clock.cancel(m_loadRetry);
    m_loadRetry = 0;
    // A store file or credential service that cannot be read says nothing about the pairing: the
    // screen says what failed and the load is tried again, never the pairing step.
    std::optional<QString> unreadable;
    try {
        auto loading = m_tasks.guard(m_session->reload());
        co_await std::move(loading);
    } catch (const async::ServiceError& e) {
        unreadable = engine::errorText(e);
    }
    updateTopBar();
    if (unreadable) {
        showLoadError(*unreadable);
        co_return;
    }
    const bool complete = m_session->complete();
    if (m_services.desktop && !complete)
        m_services.desktop->needsTheUser();
    if (!complete)
        m_session->settleLaterUnlessSyncing();
    // The steps are checked in setup order and the first gap wins: with a token and a folder but
    // no machine, the machine step is shown.
    if (!config()->deviceToken) {
        showPairStep();
        co_return;
    }
    if (!config()->machineId) {
        showMachineStep();
        co_return;
    }
    if (!config()->targetDir) {
        showFolderStep();
        co_return;
    }
    // Draws before the loops start, so the status screen is in place when their first signals
    // arrive. With the settings open this call does nothing, but the work below still starts.
    renderStatus();
    m_session->startWork();
}

QCoro::Task<void> AppController::clearPairingAndRoute() {
    auto clearing = m_tasks.guard(m_session->clearPairing());
    co_await std::move(clearing);
    startRoute();
}

// Call it after updateTopBar(), since the margins follow the bar's mode, and set m_statusScreen or
// m_settingsScreen after it, since both are cleared here.
void AppController::setContent(QWidget* content) {
    // takeWidget() gives up ownership; setWidget() alone would delete the old screen on the spot.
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
    m_content = content;
    // The old screen lives on until the event loop deletes it, so the pointers would not clear
    // themselves in time and a redraw would go to the hidden screen.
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
        // The tray is asked at the moment of the click, so a tray that comes or goes later needs
        // no new top bar.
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
    // Needs a desktop service; the top bar's handler checks for one before it opens this menu.
    connect(quit, &QAction::triggered, this, [this] { m_services.desktop->quit(); });
    const auto* button = m_topBar->findChild<QWidget*>(QStringLiteral("menu"));
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// Callable at any time: it returns unless the status screen is current and setup is complete. The
// widget is built on the first call and later calls apply a fresh model to it, which keeps the
// page from being rebuilt on each signal.
void AppController::renderStatus() {
    if (m_screen != Screen::Status || !m_session->complete())
        return;
    const Session& session = *m_session;
    StatusModel model{*session.config(),
                      session.lastSync(),
                      session.syncState(),
                      session.printerView(),
                      session.pendingLabelCount(),
                      session.osFamily(),
                      session.updateState(),
                      m_noteEditingId,
                      m_sendingEventId,
                      !m_services.desktop || m_services.desktop->trayAvailable()};
    if (!m_statusScreen) {
        StatusActions actions;
        actions.syncNow = [this] { m_tasks.start(m_session->manualSync()); };
        actions.resumePrinter = [this] { m_tasks.start(m_session->resumePrinter()); };
        actions.sewn = [this](QString id) {
            m_tasks.start(sendItemEvent(std::move(id), QStringLiteral("sewn"), std::nullopt));
        };
        // The redraw has to come first, because the note field is looked up on the screen that has
        // just been given the order being edited.
        actions.problem = [this](QString id) {
            m_noteEditingId = id;
            renderStatus();
            if (QLineEdit* note = m_statusScreen ? m_statusScreen->openNote() : nullptr)
                note->setFocus();
        };
        // "  thread broke " is sent as "thread broke"; a note of blanks alone is sent as no note.
        actions.saveNote = [this](QString id, QString note) {
            note = note.trimmed();
            m_noteEditingId.reset();
            m_tasks.start(sendItemEvent(std::move(id), QStringLiteral("failed"),
                                        note.isEmpty() ? std::nullopt : std::optional<QString>(note)));
        };
        auto* screen = new StatusScreen(std::move(actions), m_services.pictures);
        setContent(screen);
        m_statusScreen = screen;
    }
    m_statusScreen->apply(model);
}

QCoro::Task<void> AppController::sendItemEvent(QString id, QString type, std::optional<QString> note) {
    // The mark is drawn before the event goes out and cleared before the sync, so redraws during
    // the sync no longer show the order as being sent.
    m_sendingEventId = id;
    renderStatus();
    auto posting = m_tasks.guard(m_session->postItemEvent(std::move(id), std::move(type), std::move(note)));
    co_await std::move(posting);
    m_sendingEventId.reset();
    auto syncing = m_tasks.guard(m_session->syncNow(QStringLiteral("confirm")));
    co_await std::move(syncing);
}

void AppController::openSettings() {
    m_screen = Screen::Settings;
    updateTopBar();
    renderSettings();
}

// A full route instead of a plain redraw, because the settings may have changed the configuration.
void AppController::closeSettings() {
    m_screen = Screen::Status;
    startRoute();
}

// Runs in this controller's task scope, not the caller's: the machine picker calls it too, and its
// own tasks end when its screen is replaced.
void AppController::unpairComputer() {
    m_tasks.start(unpair());
}

QCoro::Task<void> AppController::unpair() {
    auto clearing = m_tasks.guard(m_session->clearPairing());
    co_await std::move(clearing);
    m_screen = Screen::Status;
    co_await route();
}

// The path must be saved before the route, which reads the configuration back from the store. The
// route draws no settings itself, hence the redraw afterwards, skipped if the user has moved to
// another screen.
QCoro::Task<void> AppController::changeFolder(QString path) {
    engine::ConfigUpdates changes = engine::folderChosen(path);
    auto saving = m_tasks.guard(m_services.store.saveConfig(std::move(changes)));
    co_await std::move(saving);
    co_await route();
    if (m_screen == Screen::Settings)
        renderSettings();
}

// A running switch cannot be left this way, and a late call from a picker no longer shown changes
// nothing.
void AppController::cancelMachinePicker() {
    if (m_session->switching() || m_screen != Screen::Machine)
        return;
    openSettings();
}

QCoro::Task<void> AppController::useMachine(engine::Machine machine) {
    m_topBar->setButtonEnabled(false);
    // The failure is caught as a value so that the button is enabled again in either case; it is
    // then rethrown for the picker to report.
    auto switching = async::attempt(m_session->switchMachine(std::move(machine)));
    const async::Attempt<void> switched = co_await std::move(switching);
    m_topBar->setButtonEnabled(true);
    if (switched.failure)
        std::rethrow_exception(switched.failure);
}

} // namespace nv::ui

namespace nv::ui {

void AppController::openMachinePicker() {
    m_screen = Screen::Machine;
    // Screen and token are set before the picker is built, because its constructor already starts
    // loading. If the first picker holds 1 and a second is opened with 2, the first one's isOpen()
    // turns false and its late answers are dropped.
    const quint64 token = ++m_pickerToken;
    updateTopBar();
    PickerContext context;
    context.cfg = config();
    context.isOpen = [this, token] { return m_screen == Screen::Machine && m_pickerToken == token; };
    context.onUse = [this](engine::Machine machine) { return useMachine(std::move(machine)); };
    context.onCancel = [this] { cancelMachinePicker(); };
    context.onUnauthorized = [this] { unpairComputer(); };
    context.machines = &m_services.bridge;
    setContent(new MachinePicker(std::move(context)));
}

} // namespace nv::ui
