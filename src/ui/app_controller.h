#pragma once

#include "async/task_scope.h"
#include "engine/types.h"
#include "settings_screen.h"
#include "status_screen.h"
#include "ui/app/session.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QScrollArea;
class QWidget;

namespace nv::ui {

class TopBar;

// The top of the page side: owns the window's content and the session, and decides what the user sees
// (`route`). Each screen is a view of the session's state, built when its route is entered and updated
// in place as the session's signals tell of changes.
class AppController final : public QObject, private SessionRouter {
    Q_OBJECT
public:
    enum class Screen { Status, Settings, Machine };

    AppController(AppServices services, QWidget* host);
    ~AppController() override;

    // The page-load sequence: top bar, update checks, route.
    void load();

    [[nodiscard]] QCoro::Task<void> route() override;
    // Stops the loops (sync, printer monitor, label rechecks) at once; resume() routes again.
    void stopWork();
    void resume();
    void renderStatus();
    void openSettings();
    void closeSettings();
    void unpairComputer();
    [[nodiscard]] QCoro::Task<void> changeFolder(QString path);
    void openMachinePicker();
    void cancelMachinePicker();
    [[nodiscard]] QCoro::Task<void> useMachine(engine::Machine machine);
    void updateTopBar();
    // The top bar's menu where no tray is: "Settings" and "Quit".
    void showTopBarMenu();

    Screen currentScreen() const { return m_screen; }
    Session& session() { return *m_session; }
    const Session& session() const { return *m_session; }

signals:
    // The session has settled (see Session::settled).
    void settled();

private:
    [[nodiscard]] QCoro::Task<void> switchDone() override;
    void startRoute(); // route, started and not waited for
    void setContent(QWidget* content);
    void showLoadError(const QString& error);
    void showPairStep(const QString& error = {});
    void showMachineStep();
    void showFolderStep(const QString& error = {});
    void renderSettings();
    [[nodiscard]] QCoro::Task<void> drawSettings();
    void applyLabelMode();
    void refreshMachineCell();
    void refreshUpdateCell(const updater::UpdateState& state);
    SettingsActions settingsActions();
    [[nodiscard]] QCoro::Task<void> printTestLabel();
    bool copyText(const QString& text);
    [[nodiscard]] QCoro::Task<void> pickNewFolder(bool reachableAtDrawing);
    [[nodiscard]] QCoro::Task<void> pair(QString code);
    [[nodiscard]] QCoro::Task<void> pickFolder();
    [[nodiscard]] QCoro::Task<void> sendItemEvent(QString id, QString type, std::optional<QString> note);
    [[nodiscard]] QCoro::Task<void> clearPairingAndRoute();
    [[nodiscard]] QCoro::Task<void> unpair();
    [[nodiscard]] QCoro::Task<void> syncFromSettings();
    [[nodiscard]] QCoro::Task<void> confirmUnpair();
    const engine::ConfigPtr& config() const { return m_session->config(); }

    AppServices m_services;
    QWidget* m_host;
    TopBar* m_topBar;
    QScrollArea* m_app;

    Screen m_screen = Screen::Status;
    quint64 m_loadRetry = 0; // timer of the next try after the configuration could not be read
    std::optional<QString> m_noteEditingId;
    std::optional<QString> m_sendingEventId;
    QPointer<QWidget> m_content;               // the screen shown
    QPointer<StatusScreen> m_statusScreen;     // while it is the screen shown
    QPointer<SettingsScreen> m_settingsScreen; // while it is the screen shown
    quint64 m_settingsDrawing = 0;             // the latest drawing of the settings
    quint64 m_pickerToken = 0; // the machine picker's open token: valid while equal and on that screen
    std::unique_ptr<Session> m_session;
    // Work of the screens ends here when the app goes.
    async::TaskScope m_tasks{QStringLiteral("AppController")}; // last: ends first
};

} // namespace nv::ui
