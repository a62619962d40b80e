#pragma once

#include "engine/machine_switcher.h"
#include "engine/mirror_deps.h"
#include "engine/sync_cycle.h"
#include "engine/sync_loop.h"
#include "engine/types.h"
#include "labels/label_scheduler.h"
#include "labels/printer_monitor.h"
#include "labels/printer_view.h"
#include "platform/task_scope.h"
#include "status_screen.h"
#include "update_checker.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QScrollArea;
class QWidget;

namespace nv::engine {
class BridgeClient;
class ConfigStore;
} // namespace nv::engine
namespace nv::platform {
class Clipboard;
class Clock;
class Desktop;
class Dialogs;
class NetworkWatcher;
class SystemInfo;
} // namespace nv::platform

namespace nv::ui {

class CellButton;
class TopBar;

// The services the page works with; all outlive the controller.
struct AppServices {
    engine::ConfigStore& store;
    engine::BridgeClient& bridge;
    platform::Clock& clock;
    platform::Dialogs& dialogs;
    platform::Clipboard& clipboard;
    const platform::SystemInfo& system;
    platform::NetworkWatcher& network;
    UpdateChecker& updates;
    platform::Desktop* desktop = nullptr; // none where nothing asks about the tray or log-in
};

// The top of the page side: owns the window's content, the app state every screen is drawn from and
// the long-lived loops, and decides what the user sees (`route`).
class AppController final : public QObject {
    Q_OBJECT
public:
    enum class Screen { Status, Settings, Machine };

    AppController(AppServices services, QWidget* host);
    ~AppController() override;

    // The page-load sequence: top bar, update checks, update listener, route.
    void load();

    [[nodiscard]] QCoro::Task<void> route();
    [[nodiscard]] QCoro::Task<void> pauseSync();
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
    const engine::ConfigPtr& currentConfig() const { return m_config; }
    const engine::LastSync& lastSync() const { return m_lastSync; }
    engine::SyncLoop& syncLoop() { return *m_syncLoop; }
    labels::PrinterMonitor& printerMonitor() { return *m_monitor; }
    labels::LabelScheduler& labelScheduler() { return *m_labels; }

    std::optional<engine::LabelMode> labelMode() const { return m_labelMode; }

    // How long a program with nothing to sync yet (not paired, or no machine or folder) runs after its
    // first screen before it counts as working.
    static constexpr qint64 kSettleUnsyncedMs = 60000;

signals:
    // Once: the first sync cycle completed, or the program ran kSettleUnsyncedMs with nothing to sync.
    // A new version confirms its start here, so a release that fails before is rolled back.
    void settled();

public:
    const labels::PrinterView& printerView() const { return m_printerView; }
    int pendingLabelCount() const { return m_pendingLabelCount; }

private:
    class CycleHost;
    friend class CycleHost;

    void startRoute(); // route, started and not waited for
    engine::MirrorDeps mirrorDeps(const engine::ConfigPtr& config) const;
    void settle();
    void settleLaterUnlessSyncing();
    QString screen() const;
    [[nodiscard]] QCoro::Task<void> clearPairing();
    void setContent(QWidget* content);
    void showLoadError(const QString& error);
    void showPairStep(const QString& error = {});
    void showMachineStep();
    void showFolderStep(const QString& error = {});
    void renderSettings();
    [[nodiscard]] QCoro::Task<void> drawSettings();
    void applyLabelMode(std::optional<engine::LabelMode> mode);
    void refreshMachineCell();
    void refreshUpdateCell(const UpdateState& state);
    [[nodiscard]] QCoro::Task<void> printTestLabel(QPointer<CellButton> cell);
    bool copyText(const QString& text);
    [[nodiscard]] QCoro::Task<void> pickNewFolder(bool reachableAtDrawing);
    [[nodiscard]] QCoro::Task<void> pair(QString code);
    [[nodiscard]] QCoro::Task<void> pickFolder();
    [[nodiscard]] QCoro::Task<void> sendItemEvent(QString id, QString type, std::optional<QString> note);
    [[nodiscard]] QCoro::Task<void> clearPairingAndRoute();
    [[nodiscard]] QCoro::Task<void> unpair();
    [[nodiscard]] QCoro::Task<engine::SyncLoop::WaitAnswer>
    waitForChange(std::optional<QString> since, std::shared_ptr<platform::AbortSignal> abort);
    [[nodiscard]] QCoro::Task<void> switchDone();
    [[nodiscard]] QCoro::Task<void> syncFromSettings();
    [[nodiscard]] QCoro::Task<void> confirmUnpair();
    [[nodiscard]] QCoro::Task<QString> linkVersion();
    bool configComplete() const;

    AppServices m_services;
    QWidget* m_host;
    TopBar* m_topBar;
    QScrollArea* m_app;

    Screen m_screen = Screen::Status;
    engine::ConfigPtr m_config;
    quint64 m_loadRetry = 0; // timer of the next try after the configuration could not be read
    quint64 m_settleTimer = 0;
    bool m_settled = false;
    engine::LastSync m_lastSync;
    engine::SyncState m_syncState;
    labels::PrinterView m_printerView;
    int m_pendingLabelCount = 0;
    std::optional<engine::LabelMode> m_labelMode;
    QString m_osFamily;
    std::optional<QString> m_noteEditingId;
    std::optional<QString> m_sendingEventId;
    QPointer<StatusScreen> m_statusScreen; // while it is the screen shown
    quint64 m_pickerToken = 0; // the machine picker's open token: valid while equal and on that screen
    std::function<void()> m_removeUpdateListener;

    std::unique_ptr<CycleHost> m_cycleHost;
    std::unique_ptr<engine::MachineSwitcher> m_switcher;
    std::unique_ptr<engine::SyncCycle> m_cycle;
    std::unique_ptr<engine::SyncLoop> m_syncLoop;
    labels::PrinterMonitor* m_monitor;
    labels::LabelScheduler* m_labels;
    // Work of the screens and of the services the app hands out ends here when the app goes.
    platform::TaskScope m_tasks{QStringLiteral("AppController")}; // last: ends first
};

// "macos", "windows" or "linux" from the platform's name.
QString osFamilyOf(const std::optional<QString>& platformName);

} // namespace nv::ui
