/*
 * Parks long-poll replies in a map, each with its own single-shot timer. A state change runs
 * settle over every wait, a timeout runs it with final set for one, and an ended wait is erased
 * along with its timer.
 */
#include "wait_room.h"

namespace nv::devcloud {

WaitRoom::WaitRoom(CloudState& state, QObject* parent)
    : QObject(parent)
    , m_state(state) {
    connect(&m_state, &CloudState::changed, this, &WaitRoom::wake);
}

void WaitRoom::hold(const QString& token, const QString& since, int holdMs, Reply&& reply) {
    const quint64 id = m_nextId++;
    std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, this, [this, id] { expire(id); });
    timer->start(holdMs);
    m_waits.emplace(id, Wait{token, since, std::move(reply), std::move(timer)});
}

bool WaitRoom::settle(Wait& wait, bool final) {
    const Device* device = m_state.device(wait.token);
    if (!device || device->revoked) {
        wait.reply.error(401, QStringLiteral("unauthorized"));
        return true;
    }
    const QString version = m_state.versionOf(*device);
    const bool changed = version != wait.since;
    // On a wake, an unchanged version keeps the wait, unless its reply is no longer connected;
    // then it ends unanswered.
    if (!changed && !final)
        return !wait.reply.connected();
    wait.reply.json(200, QJsonObject{{"version", version}, {"changed", changed}});
    return true;
}

void WaitRoom::wake() {
    for (auto it = m_waits.begin(); it != m_waits.end();)
        it = settle(it->second, false) ? m_waits.erase(it) : std::next(it);
}

void WaitRoom::expire(quint64 id) {
    // Looking up by id, not a stored iterator, tolerates a wait that wake has already erased.
    const auto it = m_waits.find(id);
    if (it == m_waits.end())
        return;
    settle(it->second, true);
    m_waits.erase(it);
}

} // namespace nv::devcloud
