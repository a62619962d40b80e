/*
 * Keeps one configuration snapshot and the work that depends on it in step. A route stops the
 * loops, reloads the snapshot from the store, derives what is still missing, announces it and
 * starts the loops when nothing is. The sync cycle, loop, switcher, printer monitor and label
 * scheduler hold callbacks into the session that read the snapshot when called, so a reload
 * reaches them without rebuilding them. Pairing and binding write to the store, and their results
 * show in the snapshot after the next reload. Waits on services go through the task scope's guard,
 * which ends them when the session goes.
 */
#include "session.h"

#include "async/clock.h"
#include "async/service_error.h"
#include "engine/bridge_client.h"
#include "engine/config_changes.h"
#include "engine/config_store.h"
#include "engine/errors.h"
#include "engine/fallback.h"
#include "engine/label_deps.h"
#include "engine/make_mirror_deps.h"
#include "engine/mirror_queue.h"
#include "engine/native_command_client.h"
#include "labels/status_reporter.h"
#include "log/categories.h"
#include "net/network_watcher.h"
#include "platform/desktop.h"
#include "platform/leftovers.h"
#include "platform/system_info.h"

#include <QDateTime>

namespace nv::core {

using engine::ConfigPtr;

// Compares in lower case, so "macOS" gives "macos". A missing name, or one that is neither of the
// two, falls through to "linux".
QString osFamilyOf(const std::optional<QString>& platformName) {
    const QString name = platformName.value_or(QString()).toLower();
    if (name == u"macos")
        return QStringLiteral("macos");
    if (name == u"windows")
        return QStringLiteral("windows");
    return QStringLiteral("linux");
}

namespace {

// Whatever way the pass ends, what a stopped one left behind is cleaned up after it; in the folder
// only when the pass found it reachable, so a drive that hangs is not touched again.
[[nodiscard]] QCoro::Task<engine::SyncResult> mirrorAndTidy(engine::MirrorDeps deps,
                                                            std::optional<QString> expected, QString folder) {
    // Declared before the await so that its destructor runs on a return, on an exception and when
    // the suspended coroutine is destroyed. `folder` stays empty until the pass has ended without
    // a folder error, so a pass that throws cleans up without naming the folder.
    struct Tidy {
        QString folder;
        ~Tidy() { platform::removeLeftoversInBackground(platform::leftoverPlaces(folder)); }
    } tidy;
    engine::SyncResult result = co_await engine::mirrorQueue(std::move(deps), std::move(expected));
    if (!result.folderError)
        tidy.folder = std::move(folder);
    co_return result;
}

// Whether the folder can be mirrored now: listed, and on its drive. No folder set is none reachable.
[[nodiscard]] QCoro::Task<bool> folderReachable(std::optional<engine::MirrorDeps> deps) {
    if (!deps)
        co_return false;
    // The answers are dropped, since completing is what counts: a listing or drive query that
    // fails leaves as an exception, not as false. `deps` is taken by value so that its callables
    // live in the coroutine across both awaits.
    co_await deps->fs.files();
    co_await deps->fs.drive();
    co_return true;
}

} // namespace

// What the sync cycle asks of the session.
class Session::CycleHost final : public engine::SyncCycle::Host {
public:
    explicit CycleHost(Session& session)
        : m_session(session) {}

    ConfigPtr config() const override { return m_session.m_config; }
    [[nodiscard]] QCoro::Task<engine::SyncResult> mirror(ConfigPtr config) override {
        // Taken from the snapshot the cycle passes in, not from m_config, which a reload may
        // replace while the pass is running.
        const auto expected = config->machineId;
        return mirrorAndTidy(m_session.mirrorDeps(config), expected, config->targetDir.value_or(QString()));
    }
    [[nodiscard]] QCoro::Task<void> unauthorized() override { return m_session.forgetPairing(); }
    // Started rather than awaited, because the route stops the very loop the calling cycle runs
    // in.
    void machineDetached() override { m_session.startRoute(); }
    [[nodiscard]] QCoro::Task<void> saveConfig(engine::ConfigUpdates updates) override {
        return m_session.m_services.store.saveConfig(std::move(updates));
    }
    void setLastSync(engine::LastSync record) override {
        // Read before the record is moved away. A record without a result is stored too, but it
        // neither logs designs nor settles the session. Front ends hear of the record later,
        // through syncReported.
        const bool completed = record.result.has_value();
        m_session.m_lastSync = std::move(record);
        if (completed) {
            m_session.logLargerThanHoop();
            m_session.settle();
        }
    }
    void machineRenamed() override { emit m_session.machineChanged(); }
    std::optional<engine::LabelMode> labelMode() const override { return m_session.m_labelMode; }
    void setLabelMode(engine::LabelMode mode) override {
        if (m_session.m_labelMode == mode)
            return;
        m_session.m_labelMode = mode;
        emit m_session.labelModeChanged();
    }
    void setPrintsLabels(bool printsLabels) override { m_session.m_monitor->setPrintsLabels(printsLabels); }
    void requestLabelRun() override { m_session.m_labels->requestLabelRun(); }
    void syncNow(QString reason) override {
        m_session.m_tasks.start(m_session.m_syncLoop->syncNow(std::move(reason)));
    }
    void syncReported() override { m_session.publishLastSync(); }

private:
    Session& m_session;
};

// Builds the parts in the order they refer to each other: the cycle takes references to the host
// and the switcher, and the loop calls the cycle. No configuration is loaded and no loop started
// here; that takes a route. The monitor's onChange uses m_labels, which is created after the
// monitor, so the monitor must not be started before the constructor is done.
Session::Session(Services services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_osFamily(osFamilyOf(services.system.platformName())) {
    m_cycleHost = std::make_unique<CycleHost>(*this);
    // No configuration is loaded yet, so there is no folder to name; a mirroring pass cleans up
    // there later.
    platform::removeLeftoversInBackground(platform::leftoverPlaces({}));

    engine::MachineSwitcher::Deps switcherDeps;
    switcherDeps.cfg = [this] { return m_config; };
    // Pausing is a full reload: it stops the loops and also gives the switcher a fresh snapshot
    // through `cfg`.
    switcherDeps.pauseSync = [this] { return reload(); };
    switcherDeps.bind = [this](ConfigPtr config, QString id) {
        return m_services.bridge.bindMachine(std::move(config), std::move(id));
    };
    switcherDeps.saveConfig = [this](engine::ConfigUpdates updates) {
        return m_services.store.saveConfig(std::move(updates));
    };
    switcherDeps.resume = [this] { return route(); };
    // Differs from `resume` in that machineSwitched is emitted once the route has ended.
    switcherDeps.done = [this] { return routeAfterSwitch(); };
    m_switcher = std::make_unique<engine::MachineSwitcher>(std::move(switcherDeps), services.clock);
    m_cycle = std::make_unique<engine::SyncCycle>(*m_cycleHost, *m_switcher, services.clock);

    engine::SyncLoop::Deps loopDeps;
    loopDeps.wait = [this](std::optional<QString> since, std::shared_ptr<async::AbortSignal> abort) {
        return waitForChange(std::move(since), std::move(abort));
    };
    loopDeps.syncAll = [this] { return m_cycle->syncAll(); };
    loopDeps.folderReachable = [this] {
        // Built anew at each call, so the check follows the folder now configured. With no
        // configuration or no folder it passes nullopt, which answers false without touching a
        // drive.
        return folderReachable(m_config && m_config->targetDir ? std::optional(mirrorDeps(m_config))
                                                               : std::nullopt);
    };
    loopDeps.onState = [this](const engine::SyncState& state) {
        if (state == m_syncState)
            return;
        m_syncState = state;
        emit syncStateChanged();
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
    // A report still under way when the session goes neither saves nor posts anything more.
    reporterDeps.postStatus = m_tasks.guard(std::move(reporterDeps.postStatus));
    reporterDeps.saveConfig = m_tasks.guard(std::move(reporterDeps.saveConfig));
    reporterDeps.linkVersion = m_tasks.guard(std::move(reporterDeps.linkVersion));

    labels::PrinterMonitorDeps monitorDeps;
    monitorDeps.printerName = [this] { return m_config ? m_config->printerName : std::nullopt; };
    monitorDeps.autoResume = m_osFamily == u"macos";
    monitorDeps.status = [this] { return m_services.native.printerStatus(m_config); };
    monitorDeps.ensureErrorPolicy = [this] { return m_services.native.ensureErrorPolicy(m_config); };
    monitorDeps.resumePrinter = [this](bool interactive) {
        return m_services.native.resumePrinter(m_config, interactive);
    };
    // Must follow the three guard lines above, since it moves the callbacks into the reporter; a
    // guard applied later would wrap a moved-from function.
    monitorDeps.report = labels::statusReporter(std::move(reporterDeps));
    monitorDeps.onChange = [this](const labels::PrinterView& view) {
        if (view == m_printerView)
            return;
        // Stored before the signal, so a slot that reads printerView() gets the new view. The
        // scheduler is told last, after front ends have seen the change.
        m_printerView = view;
        emit printerViewChanged();
        // A printer whose fault is gone prints the held labels.
        m_labels->printerChanged(view.status);
    };
    // Owned as a QObject child, so it is deleted in the base class destructor, after m_config and
    // the other members its callbacks read are gone. The session's destructor therefore stops it
    // first.
    m_monitor = new labels::PrinterMonitor(std::move(monitorDeps), services.clock, this);

    labels::LabelSchedulerHost labelHost;
    labelHost.config = [this] { return m_config; };
    labelHost.makeLabelDeps = [this](ConfigPtr config) {
        // The services outlive the session only as long as the session: a pass still running ends with it.
        return engine::guardedBy(m_tasks, engine::makeLabelDeps(m_services.bridge, m_services.commands,
                                                                m_services.store, m_services.clock,
                                                                std::move(config)));
    };
    // Points into m_lastSync, so label messages can be changed in the record itself. It is null
    // while the record has no result, and must not be kept past the next setLastSync, which
    // replaces the record.
    labelHost.lastSyncErrors = [this]() -> QStringList* {
        return m_lastSync.result ? &m_lastSync.result->errors : nullptr;
    };
    labelHost.renderStatus = [this] { emit labelsChanged(); };
    labelHost.unauthorized = [this] { return forgetPairing(); };
    labelHost.syncNow = [this](QString reason) { return m_syncLoop->syncNow(std::move(reason)); };
    // Emits nothing by itself; labelsChanged comes from renderStatus and setHeldLabelCount.
    labelHost.setPendingLabelCount = [this](int count) { m_pendingLabelCount = count; };
    labelHost.setHeldLabelCount = [this](int count) {
        m_heldLabelCount = count;
        emit labelsChanged();
    };
    m_labels = new labels::LabelScheduler(std::move(labelHost), services.clock, this);

    // The checker outlives the session, so the returned function is kept and called in the
    // destructor; otherwise the checker would go on calling into a destroyed object.
    m_removeUpdateListener = m_services.updates.onUpdateState(
        [this](const updater::UpdateState& state) { emit updateStateChanged(state); });
}

Session::~Session() {
    // The timer's callback captures `this`, so it must not fire after this point. The handle is 0
    // when no timer is pending.
    m_services.clock.cancel(m_settleTimer);
    m_removeUpdateListener();
    m_syncLoop->stop();
    m_monitor->stop();
}

const updater::UpdateState& Session::updateState() const {
    return m_services.updates.state();
}

// Tests the same three values as route, and also holds before the first load, when there is no
// snapshot and the answer is false.
bool Session::complete() const {
    return m_config && m_config->deviceToken && m_config->machineId && m_config->targetDir;
}

// Once per design and hoop while the program runs: a sync every few seconds would repeat it.
void Session::logLargerThanHoop() {
    if (!m_config || !m_config->hoop || !m_lastSync.result || !m_lastSync.result->files)
        return;
    const engine::Hoop hoop = *m_config->hoop;
    for (const engine::SyncFile& file : *m_lastSync.result->files) {
        // A file without a summary has no known size, so it cannot be compared and is passed over.
        if (!file.summary || engine::fitsHoop(file.summary->widthMm, file.summary->heightMm, hoop))
            continue;
        // Keyed by content rather than by file name: the same design under two names is logged
        // once for a hoop, and once more after another hoop is chosen.
        const QString key = file.summary->sha256 + u' ' + engine::hoopText(hoop);
        if (m_loggedLarger.contains(key))
            continue;
        m_loggedLarger.insert(key);
        qCWarning(logging::lcFiles).noquote()
            << "design file" << file.filename << "written, but" << engine::largerThanText(hoop).toLower()
            << QStringLiteral("(%1 × %2 mm)")
                   .arg(file.summary->widthMm, 0, 'f', 1)
                   .arg(file.summary->heightMm, 0, 'f', 1);
    }
}

void Session::startRoute() {
    m_tasks.start(route());
}

QCoro::Task<void> Session::route() {
    emit routing();
    // A store file or credential service that cannot be read says nothing about the pairing: the
    // need is to read it again, never to pair.
    try {
        auto loading = m_tasks.guard(reload());
        co_await std::move(loading);
    } catch (const async::ServiceError& e) {
        // The failed load threw before m_config was assigned, so the previous snapshot, or none at
        // the first load, is still in place. The loops are already stopped, and they stay so until
        // a later route succeeds.
        m_loadError = engine::errorText(e);
        m_need = Need::Unreadable;
        emit needed(m_need);
        co_return;
    }
    m_loadError.clear();
    // The first missing value decides, in set-up order: with a token but neither machine nor
    // folder the need is Machine, and Folder comes up only at a route after the machine is saved.
    if (!m_config->deviceToken)
        m_need = Need::Pairing;
    else if (!m_config->machineId)
        m_need = Need::Machine;
    else if (!m_config->targetDir)
        m_need = Need::Folder;
    else
        m_need = Need::Ready;
    if (m_need != Need::Ready)
        settleLaterUnlessSyncing();
    emit needed(m_need);
    if (m_need == Need::Ready)
        startWork();
}

// A ServiceError does not leave route, which turns it into Need::Unreadable, so machineSwitched
// follows in that case too. `needed` has been emitted by then, and need() tells how the route
// ended.
QCoro::Task<void> Session::routeAfterSwitch() {
    auto routing = m_tasks.guard(route());
    co_await std::move(routing);
    emit machineSwitched();
}

// Coroutines are members, never capturing lambdas: a suspended lambda coroutine would outlive the
// closure it reads its captures from.
QCoro::Task<engine::SyncLoop::WaitAnswer> Session::waitForChange(std::optional<QString> since,
                                                                 std::shared_ptr<async::AbortSignal> abort) {
    // C++ allows no co_await inside a catch handler, so the exception is kept here, the pairing is
    // forgotten after the handler, and the same exception is then thrown on to the loop.
    std::exception_ptr unauthorized;
    try {
        auto waiting =
            m_tasks.guard(m_services.bridge.waitForChange(m_config, std::move(since), std::move(abort)));
        const auto answer = co_await std::move(waiting);
        co_return engine::SyncLoop::WaitAnswer{answer.version, answer.changed};
    } catch (const engine::UnauthorizedError&) {
        unauthorized = std::current_exception();
    }
    co_await forgetPairing();
    std::rethrow_exception(unauthorized);
}

QCoro::Task<QString> Session::linkVersion() {
    co_return m_services.system.appVersion().value_or(QStringLiteral("unknown"));
}

void Session::stopWork() {
    m_syncLoop->stop();
    m_monitor->stop();
    m_labels->stop();
}

// Checks nothing itself; route calls it once the need is Ready. The label scheduler is not started
// here, because its runs are asked for by the sync cycle, by printer changes and by the operator.
void Session::startWork() {
    m_syncLoop->start();
    m_monitor->start();
}

void Session::publishLastSync() {
    if (m_lastSync == m_publishedLastSync)
        return;
    // A copy, so that label messages changed later inside m_lastSync count as a difference at the
    // next call and are announced then.
    m_publishedLastSync = m_lastSync;
    emit syncStateChanged();
}

void Session::settle() {
    if (m_settled)
        return;
    // Set before the signal, so a slot that leads back here does not emit it a second time.
    m_settled = true;
    m_services.clock.cancel(m_settleTimer);
    m_settleTimer = 0;
    emit settled();
}

void Session::settleLaterUnlessSyncing() {
    // A pending timer is left alone, so repeated routes do not push the moment back: with routes
    // at 0 s and 40 s it still fires at 60 s.
    if (m_settled || m_settleTimer)
        return;
    m_settleTimer = m_services.clock.after(kSettleUnsyncedMs, [this] {
        // Cleared first, so that a later route can arm the timer again. If the set-up was
        // completed meanwhile, nothing settles here; the first completed sync does it instead.
        m_settleTimer = 0;
        if (!complete())
            settle();
    });
}

QCoro::Task<void> Session::reload() {
    // Comes before the load suspends, so the loops do not go on working with the old snapshot
    // while the store is read.
    stopWork();
    m_pendingLabelCount = 0;
    auto loading = m_tasks.guard(m_services.store.loadConfig());
    m_config = co_await std::move(loading);
    // A new object rather than a cleared one: a mirroring pass still running shares the old one
    // and must not mix its pairs into those of the new configuration.
    m_collisions = std::make_shared<engine::Collisions>();
    // A label mode belongs to a pairing: the next one is told by its first sync.
    if (!m_config->deviceToken)
        m_labelMode.reset();
}

engine::MirrorDeps Session::mirrorDeps(const ConfigPtr& config) {
    // A mirroring pass still under way when the session goes ends at its next step, before it touches
    // the services again. A file write already started completes (atomically) or not at all.
    engine::MirrorDeps deps =
        engine::makeMirrorDeps(m_services.bridge, m_services.commands, m_services.store, config);
    // The callables are wrapped one by one, so one added to MirrorDeps needs its own line here;
    // without it, a pass could still reach the services through it after the session has gone.
    deps.api.queue = m_tasks.guard(std::move(deps.api.queue));
    deps.api.file = m_tasks.guard(std::move(deps.api.file));
    deps.api.loaded = m_tasks.guard(std::move(deps.api.loaded));
    deps.fs.write = m_tasks.guard(std::move(deps.fs.write));
    deps.fs.remove = m_tasks.guard(std::move(deps.fs.remove));
    deps.fs.files = m_tasks.guard(std::move(deps.fs.files));
    deps.fs.driveNames = m_tasks.guard(std::move(deps.fs.driveNames));
    deps.fs.read = m_tasks.guard(std::move(deps.fs.read));
    deps.manifest.load = m_tasks.guard(std::move(deps.manifest.load));
    deps.manifest.save = m_tasks.guard(std::move(deps.manifest.save));
    deps.manifest.loadSummaries = m_tasks.guard(std::move(deps.manifest.loadSummaries));
    deps.manifest.saveSummaries = m_tasks.guard(std::move(deps.manifest.saveSummaries));
    deps.fs.drive = m_tasks.guard(std::move(deps.fs.drive));
    deps.collisions = m_collisions;
    deps.unread = unreadIn(config->targetDir.value_or(QString()));
    return deps;
}

std::shared_ptr<engine::UnreadFiles> Session::unreadIn(const QString& folder) {
    // Creates an empty entry for a folder not seen before, and the reference lets the line below
    // fill it in place. Going from folder A to B and back finds A's set again, as reloads do not
    // clear the map.
    std::shared_ptr<engine::UnreadFiles>& unread = m_unread[folder];
    if (!unread)
        unread = std::make_shared<engine::UnreadFiles>();
    return unread;
}

QCoro::Task<void> Session::clearPairing() {
    // Nothing more goes to the cloud with the old pairing: the loops would still hold its snapshot
    // while the store is cleared, and the route that follows would stop them only then.
    stopWork();
    qCInfo(logging::lcUi) << "pairing cleared";
    if (m_services.desktop)
        m_services.desktop->setOpensAtLogIn(false);
    // Changes the store alone: m_config keeps the old token until a reload, which forgetPairing
    // brings about by starting a route.
    auto clearing = m_tasks.guard(m_services.store.clearPairing());
    co_await std::move(clearing);
}

QCoro::Task<void> Session::forgetPairing() {
    co_await clearPairing();
    // Not awaited, because callers such as waitForChange belong to the loop that the route stops.
    // If clearing the store throws, no route is started.
    startRoute();
}

QCoro::Task<void> Session::manualSync() {
    // Goes through the label scheduler, which reaches the sync loop by its host's syncNow, rather
    // than to the loop directly.
    auto syncing = m_tasks.guard(m_labels->manualSync());
    co_await std::move(syncing);
}

void Session::printHeldLabels() {
    m_labels->printHeldLabels();
}

QCoro::Task<void> Session::resumePrinter() {
    auto resuming = m_tasks.guard(m_monitor->resume());
    co_await std::move(resuming);
}

void Session::sendItemEvent(QString id, QString type, std::optional<QString> note) {
    m_tasks.start(postItemEvent(std::move(id), std::move(type), std::move(note)));
}

QCoro::Task<void> Session::postItemEvent(QString id, QString type, std::optional<QString> note) {
    m_sendingItemEvent = id;
    emit itemEventChanged();
    // The operator can press again; the next sync shows the cloud's view either way.
    QString failed = QStringLiteral("%1 for item %2 not sent").arg(type, id);
    // A failed post becomes a log line, such as "sewn for item 42 not sent", instead of an
    // exception, so the steps below still run: the sending mark is cleared and the sync takes
    // place.
    auto posting = engine::orLogged(m_tasks.guard(m_services.bridge.postItemEvent(m_config, id, type, note)),
                                    logging::lcSync, std::move(failed));
    co_await std::move(posting);
    // Cleared before the sync, so the order counts as being sent for the length of the post and
    // not of the sync after it.
    m_sendingItemEvent.reset();
    emit itemEventChanged();
    auto syncing = m_tasks.guard(m_syncLoop->syncNow(QStringLiteral("confirm")));
    co_await std::move(syncing);
}

QCoro::Task<void> Session::pair(QString code) {
    auto pairing = m_tasks.guard(m_services.bridge.pair(m_config, std::move(code)));
    const QString token = co_await std::move(pairing);
    // The clock counts milliseconds since the epoch, written out in UTC: 0 would give
    // "1970-01-01T00:00:00.000Z".
    const QString pairedAt =
        QDateTime::fromMSecsSinceEpoch(m_services.clock.now(), Qt::UTC).toString(Qt::ISODateWithMs);
    auto saving = m_tasks.guard(m_services.store.saveConfig(engine::pairingSaved(token, pairedAt)));
    // Awaited before opening at log-in is turned on, so a failed save throws and leaves that
    // setting as it was. The new token reaches m_config at the next reload.
    co_await std::move(saving);
    qCInfo(logging::lcUi) << "paired";
    if (m_services.desktop)
        m_services.desktop->setOpensAtLogIn(true);
}

QCoro::Task<void> Session::bindMachine(ConfigPtr config, engine::Machine machine) {
    // `config` is copied into the call, not moved, because its token is needed for the comparison
    // after the await. Tokens are compared rather than snapshots, so a reload under the same
    // pairing does not keep the choice from being saved.
    auto binding = m_tasks.guard(m_services.bridge.bindMachine(config, machine.id));
    co_await std::move(binding);
    // Unpaired meanwhile: the machine belongs to a pairing that is gone, and the next one chooses anew.
    if (!m_config || m_config->deviceToken != config->deviceToken) {
        // Ends as a normal completion, not as an exception, so the caller sees no failure.
        qCInfo(logging::lcUi) << "machine bound under a pairing that is gone: not saved";
        co_return;
    }
    auto saving = m_tasks.guard(m_services.store.saveConfig(engine::machineBound(machine)));
    co_await std::move(saving);
}

QCoro::Task<void> Session::createMachine(ConfigPtr config, QString name, QString format) {
    // `config` is copied here and moved only into the binding below, so both steps run under the
    // same pairing. If the binding throws, the machine has already been created, and nothing here
    // removes it.
    auto creating =
        m_tasks.guard(m_services.bridge.createMachine(config, std::move(name), std::move(format)));
    engine::Machine created = co_await std::move(creating);
    auto binding = bindMachine(std::move(config), std::move(created));
    co_await std::move(binding);
}

QCoro::Task<void> Session::switchMachine(engine::Machine machine) {
    // The switcher does its work through the callbacks set in the constructor, so the reload, the
    // binding, the save and the closing route run in this session.
    co_await m_switcher->switchTo(std::move(machine));
}

bool Session::switching() const {
    return m_switcher->busy();
}

} // namespace nv::core
