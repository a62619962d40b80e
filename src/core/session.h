#pragma once

#include "async/task_scope.h"
#include "engine/machine_switcher.h"
#include "engine/mirror_deps.h"
#include "engine/sync_cycle.h"
#include "engine/sync_loop.h"
#include "engine/types.h"
#include "labels/label_scheduler.h"
#include "labels/printer_monitor.h"
#include "labels/printer_view.h"
#include "updater/update_checker.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace nv::engine {
class BridgeClient;
class ConfigStore;
class NativeCommandClient;
class NativeCommands;
} // namespace nv::engine
namespace nv::async {
class Clock;
} // namespace nv::async
namespace nv::net {
class NetworkWatcher;
} // namespace nv::net
namespace nv::platform {
class Desktop;
class SystemInfo;
} // namespace nv::platform

namespace nv::core {

// The services the session works with; all outlive it.
struct Services {
    engine::ConfigStore& store;
    engine::BridgeClient& bridge;          // the cloud
    engine::NativeCommandClient& commands; // the native side, for the mirroring and the label chain
    engine::NativeCommands& native;        // the same, as the printer and folder questions
    async::Clock& clock;
    const platform::SystemInfo& system;
    net::NetworkWatcher& network;
    updater::UpdateChecker& updates;
    platform::Desktop* desktop = nullptr; // none where nothing asks about log-in
};

// What the loaded configuration calls for before anything can sync, in the order of the set-up.
enum class Need {
    Unreadable, // the store file or the credential service could not be read (see Session::loadError)
    Pairing,
    Machine,
    Folder,
    Ready, // paired, bound to a machine and given a folder: the work runs
};

// A problem note being typed on the status screen: the order it is for and its text so far.
struct NoteDraft {
    QString itemId;
    QString text;
    bool operator==(const NoteDraft&) const = default;
};

// The state every front end is drawn from and the long-lived work behind it: the configuration
// snapshot, the sync loop and cycle, the printer monitor, the label scheduler and the update checker's
// state. It decides what the program needs next (`Need`) and says so through `needed`; front ends route
// on that and learn of changes through the other signals, never reaching into the loops themselves.
class Session final : public QObject {
    Q_OBJECT
public:
    explicit Session(Services services, QObject* parent = nullptr);
    ~Session() override;

    const engine::ConfigPtr& config() const { return m_config; }
    const engine::LastSync& lastSync() const { return m_lastSync; }
    const engine::SyncState& syncState() const { return m_syncState; }
    const labels::PrinterView& printerView() const { return m_printerView; }
    int pendingLabelCount() const { return m_pendingLabelCount; }
    int heldLabelCount() const { return m_heldLabelCount; }
    // "Print waiting labels": the held labels go to the printer again, each once.
    void printHeldLabels();
    std::optional<engine::LabelMode> labelMode() const { return m_labelMode; }
    const updater::UpdateState& updateState() const;
    // "macos", "windows" or "linux".
    const QString& osFamily() const { return m_osFamily; }
    // Paired, bound to a machine and given a folder: the sync can run.
    bool complete() const;
    // What the last route found the program needs.
    Need need() const { return m_need; }
    // Why the configuration could not be read, when the need is Unreadable.
    const QString& loadError() const { return m_loadError; }

    // Loads the configuration again, says what it calls for (`needed`) and starts the work when
    // nothing is missing.
    [[nodiscard]] QCoro::Task<void> route();
    // route, started and not waited for.
    void startRoute();

    // Stops the work and loads the configuration again; throws ServiceError when it cannot be read.
    [[nodiscard]] QCoro::Task<void> reload();
    // Starts the sync loop and the printer monitor for the loaded configuration.
    void startWork();
    // Stops the loops (sync, printer monitor, label rechecks) at once.
    void stopWork();
    // Stops the work and forgets the pairing in the store (and opening at log-in).
    [[nodiscard]] QCoro::Task<void> clearPairing();
    // The cloud no longer knows this computer, or the user unpaired it: the pairing is forgotten and
    // the program routes to the step that pairs it again.
    [[nodiscard]] QCoro::Task<void> forgetPairing();
    // What a started route will show still counts as not yet settled while nothing can sync.
    void settleLaterUnlessSyncing();

    // The operator's "Sync now": completes with the sync.
    [[nodiscard]] QCoro::Task<void> manualSync();
    [[nodiscard]] QCoro::Task<void> resumePrinter();
    // Sends an order's "sewn" or "failed" event, then syncs so the order shows the cloud's answer; a
    // failure is logged. It goes on when the screen that asked is left.
    void sendItemEvent(QString id, QString type, std::optional<QString> note);
    // The order whose event is being sent, if one is.
    const std::optional<QString>& sendingItemEvent() const { return m_sendingItemEvent; }
    // The problem note being typed. It outlives the status screen, which a visit to the settings makes
    // anew, and stays until it is saved.
    const std::optional<NoteDraft>& noteDraft() const { return m_noteDraft; }
    void setNoteDraft(std::optional<NoteDraft> draft) { m_noteDraft = std::move(draft); }
    // Pairs this computer by the code and saves the token the cloud issues; throws when the pairing
    // failed. The cloud uses the code up as it answers, so the answer is saved whichever screen is shown
    // by then: the work is the session's, not the step's.
    [[nodiscard]] QCoro::Task<void> pair(QString code);
    // Binds this computer to `machine` under `config`'s pairing and saves the choice, also when the step
    // that asked is left meanwhile; not saved once that pairing is gone. Throws when the binding failed.
    [[nodiscard]] QCoro::Task<void> bindMachine(engine::ConfigPtr config, engine::Machine machine);
    // Creates the machine in the workshop, then binds it as bindMachine does.
    [[nodiscard]] QCoro::Task<void> createMachine(engine::ConfigPtr config, QString name, QString format);
    // Binds this computer to `machine`; throws when the switch failed.
    [[nodiscard]] QCoro::Task<void> switchMachine(engine::Machine machine);
    bool switching() const;
    // Logs each design of the last sync larger than the machine's hoop, once per design and hoop: at
    // each sync, and when the hoop is chosen.
    void logLargerThanHoop();

    engine::SyncLoop& syncLoop() { return *m_syncLoop; }
    labels::PrinterMonitor& printerMonitor() { return *m_monitor; }
    labels::LabelScheduler& labelScheduler() { return *m_labels; }

    // How long a program with nothing to sync yet (not paired, or no machine or folder) runs after its
    // first screen before it counts as working.
    static constexpr qint64 kSettleUnsyncedMs = 60000;

signals:
    // Each is emitted when the value it names changed, compared as a value.
    void syncStateChanged();   // the loop's state or the last sync's record
    void printerViewChanged(); // the printer row
    void labelsChanged();      // pending or held labels, or label messages among the errors
    void labelModeChanged();
    void machineChanged();   // the bound machine's name or format, learnt by a sync
    void itemEventChanged(); // an order's event is being sent, or no longer
    void updateStateChanged(const nv::updater::UpdateState& state);
    // A route has started: the configuration is being loaded again.
    void routing();
    // A route has loaded the configuration: what the program needs now. Emitted at every route, before
    // the work starts.
    void needed(nv::core::Need need);
    // A machine switch has ended and the configuration is loaded again.
    void machineSwitched();
    // Once: the first sync cycle completed, or the program ran kSettleUnsyncedMs with nothing to sync.
    // A new version confirms its start here, so a release that fails before is rolled back.
    void settled();

private:
    class CycleHost;
    friend class CycleHost;

    void settle();
    // The last sync's record as the cycle completed it, told when it differs from the one told last.
    void publishLastSync();
    std::shared_ptr<engine::UnreadFiles> unreadIn(const QString& folder);
    engine::MirrorDeps mirrorDeps(const engine::ConfigPtr& config);
    [[nodiscard]] QCoro::Task<void> routeAfterSwitch();
    [[nodiscard]] QCoro::Task<void> postItemEvent(QString id, QString type, std::optional<QString> note);
    [[nodiscard]] QCoro::Task<engine::SyncLoop::WaitAnswer>
    waitForChange(std::optional<QString> since, std::shared_ptr<async::AbortSignal> abort);
    [[nodiscard]] QCoro::Task<QString> linkVersion();

    Services m_services;
    QString m_osFamily;
    engine::ConfigPtr m_config;
    Need m_need = Need::Pairing;
    QString m_loadError;
    // Colliding pairs of the folder's queue items, remembered while the configuration stands.
    std::shared_ptr<engine::Collisions> m_collisions = std::make_shared<engine::Collisions>();
    // Per folder, the files that gave no summary: not read again while the program runs.
    std::map<QString, std::shared_ptr<engine::UnreadFiles>> m_unread;
    engine::LastSync m_lastSync;
    engine::LastSync m_publishedLastSync;
    engine::SyncState m_syncState;
    labels::PrinterView m_printerView;
    int m_pendingLabelCount = 0;
    int m_heldLabelCount = 0;
    std::optional<engine::LabelMode> m_labelMode;
    std::optional<QString> m_sendingItemEvent;
    QSet<QString> m_loggedLarger; // designs logged as larger than the hoop, with that hoop
    std::optional<NoteDraft> m_noteDraft;
    quint64 m_settleTimer = 0;
    bool m_settled = false;
    std::function<void()> m_removeUpdateListener;

    std::unique_ptr<CycleHost> m_cycleHost;
    std::unique_ptr<engine::MachineSwitcher> m_switcher;
    std::unique_ptr<engine::SyncCycle> m_cycle;
    std::unique_ptr<engine::SyncLoop> m_syncLoop;
    labels::PrinterMonitor* m_monitor;
    labels::LabelScheduler* m_labels;
    // Work of the loops and of the services the session hands out ends here when the session goes.
    async::TaskScope m_tasks{QStringLiteral("Session")}; // last: ends first
};

// "macos", "windows" or "linux" from the platform's name.
QString osFamilyOf(const std::optional<QString>& platformName);

} // namespace nv::core
