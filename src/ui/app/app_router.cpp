/*
 * Puts one screen at a time on the page, chosen from m_screen and from what the session signals. A
 * route only asks the session; the answer comes back through Session::needed to show(), which
 * picks a screen while m_screen is Status and otherwise leaves the settings or the machine picker
 * alone. present() swaps the presenters and setContent() the widgets, perhaps later. m_screen has
 * to be set before updateTopBar(), and the bar before a screen is presented, because the bar takes
 * its mode from m_screen and the page its margins from the bar.
 */
#include "app_router.h"

#include "async/attempt.h"
#include "async/clock.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "log/categories.h"
#include "platform/desktop.h"
#include "ui/screens/machines/machine_picker_presenter.h"
#include "ui/screens/machines/machine_step_presenter.h"
#include "ui/screens/onboarding/folder_step_presenter.h"
#include "ui/screens/onboarding/load_error_presenter.h"
#include "ui/screens/onboarding/pairing_presenter.h"
#include "ui/screens/settings/settings_presenter.h"
#include "ui/screens/status/status_presenter.h"
#include "ui/widgets/markup.h"
#include "ui/widgets/top_bar.h"

#include <QFrame>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace nv::ui {

AppRouter::AppRouter(AppServices services, core::Session& session, QWidget* host)
    : QObject(host)
    , m_services(services)
    , m_host(host)
    , m_topBar(new TopBar)
    , m_app(new QScrollArea)
    , m_session(&session) {
    // The top bar and the scroll area were made without a parent; adding them to this layout hands
    // them to the host.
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
    // rangeChanged comes only when the range changes, so the bar needs its idle look set once by
    // hand.
    setClasses(bar, QStringLiteral("idle"));
    connect(bar, &QScrollBar::rangeChanged, bar,
            [bar](int min, int max) { setClasses(bar, max > min ? QString() : QStringLiteral("idle")); });
    box->addWidget(m_app, 1);
    // Changes the margins of the content already on the page; setContent() uses the same numbers
    // for the next one, so the two must be kept alike.
    connect(m_topBar, &TopBar::settingsModeChanged, this, [this](bool inSettings) {
        m_host->setProperty("inSettings", inSettings);
        setClasses(m_host, inSettings ? QStringLiteral("in-settings") : QString());
        if (QWidget* content = m_app->widget())
            content->layout()->setContentsMargins(inSettings ? 20 : 24, inSettings ? 6 : 8,
                                                  inSettings ? 20 : 24, inSettings ? 16 : 24);
    });

    connect(m_session, &core::Session::settled, this, &AppRouter::settled);
    connect(m_session, &core::Session::routing, this, [this] {
        if (auto* loadError = presented<LoadErrorPresenter>())
            loadError->cancelRetry();
    });
    connect(m_session, &core::Session::needed, this, &AppRouter::show);
    connect(m_session, &core::Session::machineSwitched, this, &AppRouter::switchDone);
}

// The order matters: the local `screen` deletes the page when this body ends, then the members go,
// m_tasks first, and the presenters last, as QObject children.
AppRouter::~AppRouter() {
    // What the session reports while it stops reaches no screen any more.
    m_session->disconnect(this);
    if (m_presenter) {
        m_session->disconnect(m_presenter);
        m_presenter->leave();
    }
    m_session->stopWork();
    // The screen on the page goes with the app, before the presenters (children of the router) that
    // its buttons call.
    const std::unique_ptr<QWidget> screen(m_app->takeWidget());
}

void AppRouter::load() {
    updateTopBar();
    m_services.updates.startUpdateChecks();
    startRoute();
}

void AppRouter::switchDone() {
    m_screen = Screen::Settings;
    openSettings();
}

void AppRouter::stopWork() {
    m_session->stopWork();
}

void AppRouter::resume() {
    startRoute();
}

void AppRouter::startRoute() {
    m_tasks.start(route());
}

// Shows nothing by itself: the screen follows from the session's `needed` signal.
QCoro::Task<void> AppRouter::route() {
    auto routing = m_tasks.guard(m_session->route());
    co_await std::move(routing);
}

// With the settings open and a folder missing, the desktop is still told, but the screen stays;
// closeSettings() routes again, and the folder step appears then.
void AppRouter::show(core::Need need) {
    updateTopBar();
    if (m_services.desktop && need != core::Need::Ready && need != core::Need::Unreadable)
        m_services.desktop->needsTheUser();
    // The settings and the machine picker stay open over the screen the configuration calls for.
    if (m_screen != Screen::Status)
        return;
    switch (need) {
    case core::Need::Unreadable:
        showLoadError(m_session->loadError());
        break;
    case core::Need::Pairing:
        showPairStep();
        break;
    case core::Need::Machine:
        showMachineStep();
        break;
    case core::Need::Folder:
        showFolderStep();
        break;
    case core::Need::Ready:
        showStatus();
        break;
    }
}

// The screens of the status route. One already shown stays, with what the user typed in it.
void AppRouter::showLoadError(const QString& error) {
    if (!presented<LoadErrorPresenter>())
        present(std::make_unique<LoadErrorPresenter>(m_services, *m_session));
    presented<LoadErrorPresenter>()->showError(error);
}

void AppRouter::showPairStep() {
    if (presented<PairingPresenter>())
        return;
    present(std::make_unique<PairingPresenter>(*m_session));
}

void AppRouter::showMachineStep() {
    MachineStepContext context;
    context.cfg = config();
    // `drawnFor` is fixed now while config() is read at each call, so this turns false once the
    // session holds another configuration.
    context.isCurrent = [this, drawnFor = config()] { return config() == drawnFor; };
    context.machines = &m_services.bridge;
    // Inside the lambda `config` is the captured value, not the method: the session is given the
    // configuration this step was drawn for, even if its own has changed since.
    context.bind = [this, config = config()](engine::Machine machine) {
        return m_session->bindMachine(config, std::move(machine));
    };
    context.create = [this, config = config()](QString name, QString format) {
        return m_session->createMachine(config, std::move(name), std::move(format));
    };
    // Routes again instead of naming the next step, so the session decides what is still missing.
    context.onBound = [this] { startRoute(); };
    context.onUnauthorized = [this] { m_tasks.start(m_session->forgetPairing()); };
    present(std::make_unique<MachineStepPresenter>(std::move(context), m_services.clock));
}

void AppRouter::showFolderStep() {
    // A folder step already shown is kept and only loses its error message.
    if (auto* step = presented<FolderStepPresenter>()) {
        step->showError({});
        return;
    }
    present(std::make_unique<FolderStepPresenter>(m_services, *m_session));
}

void AppRouter::showStatus() {
    if (!presented<StatusPresenter>())
        present(std::make_unique<StatusPresenter>(m_services, *m_session));
    // Has to follow present(), since renderStatus() draws only a presenter that is already the
    // current one.
    renderStatus();
}

void AppRouter::present(std::unique_ptr<ScreenPresenter> next) {
    if (m_presenter) {
        m_presenter->leave();
        m_session->disconnect(m_presenter);
        if (m_services.desktop)
            m_services.desktop->disconnect(m_presenter);
        // Its widgets may stay on the page until the next screen's are ready (the settings gather
        // theirs first); it goes with them.
        m_left.push_back(m_presenter);
    }
    // Ownership passes from the unique_ptr to the router as QObject parent. m_presenter is set
    // before any setContent(), which compares against it to decide whether to call shown().
    ScreenPresenter* presenter = next.release();
    presenter->setParent(this);
    m_presenter = presenter;
    connect(presenter, &ScreenPresenter::viewReplaced, this,
            [this, presenter] { setContent(presenter->view()); });
    // A presenter without a view yet leaves the old widgets on the page; its viewReplaced signal
    // brings the new ones in.
    if (presenter->view())
        setContent(presenter->view());
}

void AppRouter::setContent(QWidget* content) {
    // QScrollArea::setWidget() deletes the widget it replaces on the spot, so the old one is taken
    // out first.
    if (QWidget* old = m_app->takeWidget()) {
        // The old screen may be the sender of the click that led here: let it finish first.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // Queued after the old page's own deletion, so the widgets go before the presenters they call.
    // A pointer is null if its presenter is already gone.
    for (const QPointer<ScreenPresenter>& left : m_left)
        if (left)
            left->deleteLater();
    m_left.clear();
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("app-body"));
    auto* box = new QVBoxLayout(body);
    // Back mode covers both the settings and the machine picker: 20, 6, 20, 16 there, against 24,
    // 8, 24, 24 on the status route.
    const bool inSettings = m_topBar->mode() == TopBar::Mode::Back;
    box->setContentsMargins(inSettings ? 20 : 24, inSettings ? 6 : 8, inSettings ? 20 : 24,
                            inSettings ? 16 : 24);
    box->addWidget(content);
    m_app->setWidget(body);
    if (m_presenter && m_presenter->view() == content)
        m_presenter->shown();
}

void AppRouter::updateTopBar() {
    switch (m_screen) {
    case Screen::Settings:
        m_topBar->set(TopBar::Mode::Back, [this] { closeSettings(); });
        break;
    case Screen::Machine:
        m_topBar->set(
            TopBar::Mode::Back, [this] { cancelMachinePicker(); }, QStringLiteral("Machine"));
        break;
    case Screen::Status:
        // The tray is asked for at each click, so one that came or went since the bar was set
        // counts at once.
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

void AppRouter::showTopBarMenu() {
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself when closed.
    auto* menu = new QMenu(m_topBar);
    menu->setObjectName(QStringLiteral("topbar-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* settings = menu->addAction(QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("settings"));
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(settings, &QAction::triggered, this, [this] { openSettings(); });
    // Relies on a desktop being there, which the top bar's handler checks before it opens this
    // menu.
    connect(quit, &QAction::triggered, this, [this] { m_services.desktop->quit(); });
    // Finds the bar's button by object name; the new QMenu is also a child of the bar, so it must
    // not be called "menu" too.
    const auto* button = m_topBar->findChild<QWidget*>(QStringLiteral("menu"));
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void AppRouter::renderStatus() {
    if (auto* status = presented<StatusPresenter>())
        status->render();
}

void AppRouter::openSettings() {
    m_screen = Screen::Settings;
    updateTopBar();
    if (auto* settings = presented<SettingsPresenter>()) {
        settings->render();
        return;
    }
    // Coming back from the machine picker also ends here, because the picker took the place of the
    // earlier settings presenter.
    auto settings = std::make_unique<SettingsPresenter>(m_services, *m_session);
    connect(settings.get(), &SettingsPresenter::machinePickerWanted, this, &AppRouter::openMachinePicker);
    connect(settings.get(), &SettingsPresenter::unpairWanted, this, &AppRouter::unpairComputer);
    present(std::move(settings));
    presented<SettingsPresenter>()->render();
}

void AppRouter::closeSettings() {
    // Set before routing, since show() changes no screen unless m_screen is Status.
    m_screen = Screen::Status;
    startRoute();
}

void AppRouter::unpairComputer() {
    // The settings or picker widgets stay up until the session names a need and show() replaces
    // them.
    m_screen = Screen::Status;
    m_tasks.start(m_session->forgetPairing());
}

void AppRouter::openMachinePicker() {
    m_screen = Screen::Machine;
    updateTopBar();
    PickerContext context;
    context.cfg = config();
    context.onUse = [this](engine::Machine machine) { return useMachine(std::move(machine)); };
    context.onCancel = [this] { cancelMachinePicker(); };
    context.onUnauthorized = [this] { unpairComputer(); };
    context.machines = &m_services.bridge;
    present(std::make_unique<MachinePickerPresenter>(std::move(context)));
}

void AppRouter::cancelMachinePicker() {
    // A running switch cannot be cancelled; when it succeeds, switchDone() opens the settings. The
    // second test drops a cancel that arrives after the picker was left.
    if (m_session->switching() || m_screen != Screen::Machine)
        return;
    openSettings();
}

QCoro::Task<void> AppRouter::useMachine(engine::Machine machine) {
    m_topBar->setButtonEnabled(false);
    // The attempt holds a failure back until the button works again; it is then rethrown to
    // whoever awaits onUse.
    auto switching = async::attempt(m_session->switchMachine(std::move(machine)));
    const async::Attempt<void> switched = co_await std::move(switching);
    m_topBar->setButtonEnabled(true);
    if (switched.failure)
        std::rethrow_exception(switched.failure);
}

} // namespace nv::ui
