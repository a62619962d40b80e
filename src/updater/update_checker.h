#pragma once

#include "async/clock.h"
#include "async/task_scope.h"
#include "self_updater.h"

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace nv::updater {

// The update checker's one current state for the whole page.
struct UpdateState {
    // Available: a newer release that the program cannot install itself.
    enum class Kind { Idle, Checking, Current, Available, Updating, Installing, Failed };
    Kind kind = Kind::Idle;
    std::optional<QDateTime> checkedAt; // Current, Available, Failed: local time of the check
    QString version;                    // Available, Updating, Installing
    qint64 downloaded = 0;              // Updating: bytes so far
    std::optional<qint64> total;        // Updating: bytes, when the server told the size
    QString message;                    // Failed
    // Available: who can put the release in place instead, and where its package is.
    UpdateInstaller installer = UpdateInstaller::Program;
    QString url;
    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// Keeps the program up to date: checks at start and every 6 hours (and on request), installs a newer
// release without asking, reports progress and restarts into it. Where the program cannot install it
// (a system package, a folder closed to writes) it only tells that the release exists.
class UpdateChecker {
public:
    static constexpr qint64 kCheckEveryMs = 21'600'000;
    using Listener = std::function<void(const UpdateState&)>;

    UpdateChecker(SelfUpdater& updater, async::Clock& clock);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // A check now, then one every 6 hours whatever the outcome of the last.
    void startUpdateChecks();
    // One check, download, installation and restart; does nothing while one is under way.
    [[nodiscard]] QCoro::Task<> checkForUpdates();

    // Adds a listener for every change of the state; call the answer to remove it.
    std::function<void()> onUpdateState(Listener listener);
    const UpdateState& state() const { return m_state; }

private:
    void setState(UpdateState state);
    UpdateState failed(const QString& message) const;

    SelfUpdater& m_updater;
    async::Clock& m_clock;
    UpdateState m_state;
    async::TimerId m_timer = 0;
    std::map<quint64, Listener> m_listeners;
    quint64 m_nextListener = 1;
    // Work still under way when the checker goes checks this before touching it.
    async::TaskScope m_tasks{QStringLiteral("UpdateChecker")}; // last: ends first
};

} // namespace nv::updater
