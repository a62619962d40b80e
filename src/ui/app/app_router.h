#pragma once

#include "app_services.h"
#include "async/task_scope.h"
#include "core/session.h"
#include "engine/types.h"
#include "screen_presenter.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QScrollArea;
class QWidget;

namespace nv::ui {

class TopBar;

// The top of the window's page side: owns the window's content and the top bar, and decides what the
// user sees from what the session says the program needs. Each screen is a presenter with its view,
// made when its route is entered and left with it; the presenter draws the session's state and carries out
// what is done on the screen.
class AppRouter final : public QObject {
    Q_OBJECT
public:
    enum class Screen { Status, Settings, Machine };

    AppRouter(AppServices services, core::Session& session, QWidget* host);
    ~AppRouter() override;

    // The page-load sequence: top bar, update checks, route.
    void load();

    // Loads the configuration again and shows the screen it calls for: the status screen, or the step
    // of the set-up that is missing. The settings and the machine picker stay while they are open.
    [[nodiscard]] QCoro::Task<void> route();
    // route, started and not waited for.
    void startRoute();
    // Stops the loops (sync, printer monitor, label rechecks) at once; resume() routes again.
    void stopWork();
    void resume();
    // Draws the status screen anew, when it is the one shown.
    void renderStatus();
    void openSettings();
    void closeSettings();
    void unpairComputer();
    void openMachinePicker();
    void cancelMachinePicker();
    void updateTopBar();
    // The top bar's menu where no tray is: "Settings" and "Quit".
    void showTopBarMenu();

    Screen currentScreen() const { return m_screen; }
    core::Session& session() { return *m_session; }
    const core::Session& session() const { return *m_session; }

signals:
    // The session has settled (see Session::settled).
    void settled();

private:
    // Shows the screen the session says the program needs.
    void show(core::Need need);
    void switchDone();
    [[nodiscard]] QCoro::Task<void> useMachine(engine::Machine machine);
    void showLoadError(const QString& error);
    void showPairStep();
    void showMachineStep();
    void showFolderStep();
    void showStatus();
    // Leaves the screen shown and enters `next`'s.
    void present(std::unique_ptr<ScreenPresenter> next);
    template <typename P>
    P* presented() const {
        return qobject_cast<P*>(m_presenter.data());
    }
    void setContent(QWidget* content);
    const engine::ConfigPtr& config() const { return m_session->config(); }

    AppServices m_services;
    QWidget* m_host;
    TopBar* m_topBar;
    QScrollArea* m_app;

    Screen m_screen = Screen::Status;
    core::Session* m_session;
    // The screen's presenter and those left whose widgets are still on the page until the next
    // screen's replace them; all are the router's children.
    QPointer<ScreenPresenter> m_presenter;
    std::vector<QPointer<ScreenPresenter>> m_left;
    // The router's own work (routing, unpairing, a machine switch) ends here when the app goes.
    async::TaskScope m_tasks{QStringLiteral("AppRouter")}; // last: ends first
};

} // namespace nv::ui
