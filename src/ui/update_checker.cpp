/*
 * Looks for a new version at start and on a timer, installs it where the program may do so itself,
 * and puts the progress into words. A check is one coroutine that moves the state from Checking to
 * Current or Available, or through Updating and Installing to a restart; an exception leads to
 * Failed. State changes go through setState, which tells the listeners. The checker can be
 * destroyed while a check is suspended, so the coroutine tests its token after awaiting and before
 * it touches members again. The functions at the end depend on nothing but the state passed to
 * them.
 */
#include "update_checker.h"

#include "engine/errors.h"
#include "log/categories.h"
#include "platform/self_updater.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nv::ui {

namespace {

using Kind = UpdateState::Kind;

// Starts from a default state, so version, byte counts and message of the previous state don't
// carry over.
UpdateState ofKind(Kind kind) {
    UpdateState state;
    state.kind = kind;
    return state;
}

UpdateState checkedAt(Kind kind, qint64 nowMs) {
    UpdateState state = ofKind(kind);
    state.checkedAt = QDateTime::fromMSecsSinceEpoch(nowMs);
    return state;
}

UpdateState available(const QString& version, qint64 nowMs) {
    UpdateState state = checkedAt(Kind::Available, nowMs);
    state.version = version;
    return state;
}

// Why the system's software updater installs a release, for the log.
const char* leftToSystemBecause(platform::UpdateInstaller installer) {
    return installer == platform::UpdateInstaller::PackageManager ? "this build belongs to a system package"
                                                                  : "the program's folder is not writable";
}

UpdateState installing(const QString& version) {
    UpdateState state = ofKind(Kind::Installing);
    state.version = version;
    return state;
}

// An empty total means that the size is not known, which the texts and the bar below treat as
// progress without a percentage.
UpdateState updating(const QString& version, qint64 downloaded, std::optional<qint64> total) {
    UpdateState state;
    state.kind = Kind::Updating;
    state.version = version;
    state.downloaded = downloaded;
    state.total = total;
    return state;
}

// Rounds to the nearest whole number: 0.426 gives 43. From 0.995 upward it gives 100, so 100 can
// show shortly before the download ends.
int wholePercent(double fraction) {
    return static_cast<int>(std::lround(fraction * 100));
}

// Counts 1024 × 1024 bytes to the megabyte, with one decimal: 1572864 bytes give "1.5 MB".
QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1024 / 1024, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

UpdateChecker::UpdateChecker(platform::SelfUpdater& updater, platform::Clock& clock)
    : m_updater(updater)
    , m_clock(clock) {}

// The timer's callback holds this, so the timer has to be cancelled before the object goes.
UpdateChecker::~UpdateChecker() {
    m_clock.cancel(m_timer);
}

// A non-zero m_timer marks the checks as started, so a second call changes nothing. The first
// check is started directly rather than left to the timer.
void UpdateChecker::startUpdateChecks() {
    if (m_timer != 0)
        return;
    m_timer = m_clock.every(kCheckEveryMs, [this] { m_tasks.start(checkForUpdates()); });
    m_tasks.start(checkForUpdates());
}

// A call during a running check ends at once, which keeps a timer tick from starting a second
// download. This works because Checking is set before the first await.
QCoro::Task<> UpdateChecker::checkForUpdates() {
    if (m_state.kind == Kind::Checking || m_state.kind == Kind::Updating || m_state.kind == Kind::Installing)
        co_return;
    // Held in the coroutine's own frame, so it can still be read after a suspension during which
    // this was destroyed.
    const platform::TaskScope::Token alive = m_tasks.token();
    setState(ofKind(Kind::Checking));
    std::optional<QString> failure;
    // Awaited tasks are named locals (GCC 12: docs/coroutines.md).
    try {
        QCoro::Task<std::optional<platform::Update>> checking = m_updater.check();
        const std::optional<platform::Update> update = co_await checking;
        if (!alive)
            co_return;
        if (!update) {
            qCInfo(logging::lcUpdate) << "update check: this version is current";
            setState(checkedAt(Kind::Current, m_clock.now()));
            co_return;
        }

        const QString version = update->version;
        QCoro::Task<platform::UpdateInstaller> asking = m_updater.installer();
        const platform::UpdateInstaller installer = co_await asking;
        if (!alive)
            co_return;
        // With another installer the check stops at Available: the user is told of the version and
        // nothing is downloaded.
        if (installer != platform::UpdateInstaller::Program) {
            qCInfo(logging::lcUpdate).noquote()
                << QStringLiteral("update check: version %1 found; %2, so the system's software updater "
                                  "installs it")
                       .arg(version, QLatin1String(leftToSystemBecause(installer)));
            setState(available(version, m_clock.now()));
            co_return;
        }
        qCInfo(logging::lcUpdate).noquote() << "update check: version" << version << "found; installing";
        qint64 downloaded = 0;
        std::optional<qint64> total;
        setState(updating(version, downloaded, total));
        // version, downloaded and total are captured by reference and live in this coroutine's
        // frame, so the callback may run only while the await on the installation keeps that frame
        // alive. The token is copied.
        platform::DownloadProgress onEvent = [&, this, alive](const platform::DownloadEvent& event) {
            if (!alive)
                return;
            switch (event.kind) {
            case platform::DownloadEvent::Kind::Started:
                // The first point at which a size can be known. The count returns to zero, so
                // bytes from before a new start are not counted in.
                total = event.contentLength;
                downloaded = 0;
                setState(updating(version, downloaded, total));
                break;
            case platform::DownloadEvent::Kind::Progress:
                // An event carries the size of its own chunk, not the sum so far: chunks of 300
                // and 200 bytes make 500.
                downloaded += event.chunkLength;
                setState(updating(version, downloaded, total));
                break;
            case platform::DownloadEvent::Kind::Finished:
                setState(installing(version));
                break;
            }
        };
        QCoro::Task<> installation = m_updater.downloadAndInstall(*update, std::move(onEvent));
        co_await installation;
        if (!alive)
            co_return;
        qCInfo(logging::lcUpdate).noquote() << "version" << version << "installed; restarting";
        // Still inside the try block, so a restart that throws ends in Failed although the
        // installation itself went through.
        QCoro::Task<> restarting = m_updater.restart();
        co_await restarting;
    } catch (...) {
        failure = engine::errorText(std::current_exception());
        qCWarning(logging::lcUpdate).noquote() << "update failed:" << *failure;
    }
    // Also reached without an error when restart() returns, in which case the state stays as it
    // is. After an exception the token decides, because this may be gone by then.
    if (failure && alive)
        setState(failed(*failure));
}

// The listener hears of later changes and is not told the present state. The returned function
// removes it, and does nothing once the checker is gone.
std::function<void()> UpdateChecker::onUpdateState(Listener listener) {
    const quint64 id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return [this, alive = m_tasks.token(), id] {
        if (alive)
            m_listeners.erase(id);
    };
}

// Setting an equal state again notifies nobody.
void UpdateChecker::setState(UpdateState state) {
    if (state == m_state)
        return;
    m_state = std::move(state);
    // A listener may add or remove listeners; the ones removed meanwhile are not called.
    std::vector<quint64> ids;
    // Ids are collected first because a listener that changes the map could invalidate an iterator
    // in use. A listener added during the round waits for the next change.
    for (const auto& [id, listener] : m_listeners)
        ids.push_back(id);
    const UpdateState current = m_state;
    for (const quint64 id : ids) {
        const auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        // Copied so that a listener which removes itself doesn't destroy the function that is
        // running.
        const Listener listener = it->second;
        listener(current);
    }
}

UpdateState UpdateChecker::failed(const QString& message) const {
    UpdateState state = checkedAt(Kind::Failed, m_clock.now());
    state.message = message;
    return state;
}

// A missing or zero total gives no fraction, which also avoids the division by zero. More bytes
// than announced are held at 1: 1100 of 1000 gives 1.0.
std::optional<double> updateFraction(const UpdateState& state) {
    if (state.kind != Kind::Updating || !state.total || *state.total == 0)
        return std::nullopt;
    return std::min(1.0, static_cast<double>(state.downloaded) / static_cast<double>(*state.total));
}

QString updateLabel(const UpdateState& state) {
    switch (state.kind) {
    case Kind::Checking:
        return QStringLiteral("Checking…");
    case Kind::Updating: {
        QString label = QStringLiteral("Update ") + state.version;
        // The percentage is added when the size is known: "Update 2.1 · 43 %", otherwise just
        // "Update 2.1".
        if (const auto fraction = updateFraction(state))
            label += QStringLiteral(" · %1 %").arg(wholePercent(*fraction));
        return label;
    }
    case Kind::Installing:
        return QStringLiteral("Installing…");
    case Kind::Current:
        return QStringLiteral("Up to date");
    case Kind::Available:
        return QStringLiteral("Version %1 is available — install it with your system's software updater")
            .arg(state.version);
    case Kind::Failed:
        return QStringLiteral("Check failed");
    case Kind::Idle:
        break;
    }
    return QStringLiteral("Check");
}

QString updateDetail(const UpdateState& state, const QLocale& locale) {
    switch (state.kind) {
    case Kind::Updating:
        // The same condition as in updateFraction, so sizes appear here exactly when the label has
        // a percentage.
        if (state.total && *state.total != 0)
            return megabytes(state.downloaded) + QStringLiteral(" of ") + megabytes(*state.total);
        return QStringLiteral("Downloading ") + state.version;
    case Kind::Installing:
        return QStringLiteral("Installing ") + state.version +
               QStringLiteral(" — the app will close and open again.");
    case Kind::Current:
    case Kind::Available:
        return QStringLiteral("Checked ") + (state.checkedAt
                                                 ? locale.toString(*state.checkedAt, QLocale::LongFormat)
                                                 : QStringLiteral("—"));
    case Kind::Failed:
        return state.message;
    case Kind::Idle:
    case Kind::Checking:
        break;
    }
    return QStringLiteral("Check for updates");
}

// The outer optional says whether there is a bar, the inner one whether it has a value. Installing
// shows a full bar.
std::optional<UpdateBar> updateBar(const UpdateState& state) {
    if (state.kind == Kind::Installing)
        return UpdateBar{100};
    if (state.kind != Kind::Updating)
        return std::nullopt;
    if (const auto fraction = updateFraction(state))
        return UpdateBar{wholePercent(*fraction)};
    // Wrapped in UpdateBar on purpose: a bare nullopt would mean no bar instead of the moving one.
    return UpdateBar{std::nullopt};
}

} // namespace nv::ui
