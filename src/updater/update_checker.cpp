/*
 * Drives one update from question to restart and publishes each step as a single state value. A
 * timer tick or a direct call enters one coroutine, which asks the updater for a release, then who
 * may install it, and either announces it or downloads, installs and restarts. The current state
 * doubles as the lock: while it says that work is under way, a further check returns at once.
 * State changes go through one setter, which calls the listeners. Work that outlives the checker
 * holds a token and tests it before touching members.
 */
#include "update_checker.h"

#include "log/categories.h"
#include "self_updater.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nv::updater {

namespace {

using Kind = UpdateState::Kind;

// Each state is built from a fresh default, so nothing of the previous one, such as a failure text
// or a byte count, carries over.
UpdateState ofKind(Kind kind) {
    UpdateState state;
    state.kind = kind;
    return state;
}

// The conversion from epoch milliseconds yields local time, as the state's field promises.
UpdateState checkedAt(Kind kind, qint64 nowMs) {
    UpdateState state = ofKind(kind);
    state.checkedAt = QDateTime::fromMSecsSinceEpoch(nowMs);
    return state;
}

UpdateState available(const Update& update, UpdateInstaller installer, qint64 nowMs) {
    UpdateState state = checkedAt(Kind::Available, nowMs);
    state.version = update.version;
    state.installer = installer;
    state.url = update.url;
    return state;
}

// Why the program leaves a release alone, and what becomes of it, for the log.
const char* leftAloneBecause(UpdateInstaller installer) {
    return installer == UpdateInstaller::PackageManager
               ? "this build belongs to a system package, so the system's software updater installs it"
               : "the program's folder is not writable, so it is only announced, with where it can be had";
}

UpdateState installing(const QString& version) {
    UpdateState state = ofKind(Kind::Installing);
    state.version = version;
    return state;
}

UpdateState updating(const QString& version, qint64 downloaded, std::optional<qint64> total) {
    UpdateState state;
    state.kind = Kind::Updating;
    state.version = version;
    state.downloaded = downloaded;
    state.total = total;
    return state;
}

// The failure's text as the settings cell's tooltip shows it.
QString failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

UpdateChecker::UpdateChecker(SelfUpdater& updater, async::Clock& clock)
    : m_updater(updater)
    , m_clock(clock) {}

// The timer's callback captures this object, so the timer has to end with it.
UpdateChecker::~UpdateChecker() {
    m_clock.cancel(m_timer);
}

void UpdateChecker::startUpdateChecks() {
    // A second call leaves the running timer alone, so checks are not doubled.
    if (m_timer != 0)
        return;
    m_timer = m_clock.every(kCheckEveryMs, [this] { m_tasks.start(checkForUpdates()); });
    m_tasks.start(checkForUpdates());
}

QCoro::Task<> UpdateChecker::checkForUpdates() {
    // Nothing is awaited between this test and the change to Checking, so two callers cannot both
    // get through. A timer tick that lands here is dropped, not queued. Current, Available and
    // Failed let the next check pass, so an announced release is looked up again.
    if (m_state.kind == Kind::Checking || m_state.kind == Kind::Updating || m_state.kind == Kind::Installing)
        co_return;
    const async::TaskScope::Token alive = m_tasks.token();
    setState(ofKind(Kind::Checking));
    std::optional<QString> failure;
    // Awaited tasks are named locals (GCC 12: docs/coroutines.md).
    try {
        QCoro::Task<std::optional<Update>> checking = m_updater.check();
        const std::optional<Update> update = co_await checking;
        // The checker may have gone during the wait; the same test follows each await before a
        // member is used.
        if (!alive)
            co_return;
        if (!update) {
            qCInfo(logging::lcUpdate) << "update check: this version is current";
            setState(checkedAt(Kind::Current, m_clock.now()));
            co_return;
        }

        const QString version = update->version;
        QCoro::Task<UpdateInstaller> asking = m_updater.installer();
        const UpdateInstaller installer = co_await asking;
        if (!alive)
            co_return;
        if (installer != UpdateInstaller::Program) {
            qCInfo(logging::lcUpdate).noquote()
                << QStringLiteral("update check: version %1 found; %2")
                       .arg(version, QLatin1String(leftAloneBecause(installer)));
            setState(available(*update, installer, m_clock.now()));
            co_return;
        }
        qCInfo(logging::lcUpdate).noquote() << "update check: version" << version << "found; installing";
        qint64 downloaded = 0;
        std::optional<qint64> total;
        setState(updating(version, downloaded, total));
        // The counters and the version are captured by reference and live in this coroutine's
        // frame, which waits for the installation below. The token is a copy and is tested first.
        // With a size of 1000, chunks of 400 and 600 show as 400 and then 1000.
        DownloadProgress onEvent = [&, this, alive](const DownloadEvent& event) {
            if (!alive)
                return;
            switch (event.kind) {
            case DownloadEvent::Kind::Started:
                total = event.contentLength;
                downloaded = 0;
                setState(updating(version, downloaded, total));
                break;
            case DownloadEvent::Kind::Progress:
                downloaded += event.chunkLength;
                setState(updating(version, downloaded, total));
                break;
            case DownloadEvent::Kind::Finished:
                setState(installing(version));
                break;
            }
        };
        QCoro::Task<> installation = m_updater.downloadAndInstall(*update, std::move(onEvent));
        co_await installation;
        if (!alive)
            co_return;
        qCInfo(logging::lcUpdate).noquote() << "version" << version << "installed; restarting";
        // The state is not reset after a restart request that succeeds, so later ticks start no
        // second installation.
        QCoro::Task<> restarting = m_updater.restart();
        co_await restarting;
    } catch (...) {
        // Failures of the check, the installer question, the download and the restart all end
        // here. This part uses no member, so it also runs when the checker is gone.
        failure = failureText(std::current_exception());
        qCWarning(logging::lcUpdate).noquote() << "update failed:" << *failure;
    }
    if (failure && alive)
        setState(failed(*failure));
}

std::function<void()> UpdateChecker::onUpdateState(Listener listener) {
    // Ids are not reused, so calling the remover twice cannot take away a later listener. A new
    // listener is not told the present state; it hears from the next change on.
    const quint64 id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return [this, alive = m_tasks.token(), id] {
        if (alive)
            m_listeners.erase(id);
    };
}

void UpdateChecker::setState(UpdateState state) {
    // Equal states are not announced: a Started event without a size repeats the 0 bytes already
    // shown, and no listener is called.
    if (state == m_state)
        return;
    m_state = std::move(state);
    // A listener may add or remove listeners; the ones removed meanwhile are not called.
    std::vector<quint64> ids;
    for (const auto& [id, listener] : m_listeners)
        ids.push_back(id);
    // A listener may cause another state change, so the loop passes on a copy that stays the same
    // throughout.
    const UpdateState current = m_state;
    for (const quint64 id : ids) {
        const auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        // The copy keeps the function alive while it runs, even if it removes itself from the map.
        const Listener listener = it->second;
        listener(current);
    }
}

UpdateState UpdateChecker::failed(const QString& message) const {
    UpdateState state = checkedAt(Kind::Failed, m_clock.now());
    state.message = message;
    return state;
}

} // namespace nv::updater
