/*
 * Keeps test time as a plain number beside a map of timers. Both advance and suspend fire through
 * fireNext, which picks afresh on every call, so callbacks and coroutines may add or cancel timers
 * in between.
 */
#include "virtual_clock.h"

#include "coro.h"

namespace nv::test {

async::TimerId VirtualClock::after(qint64 delayMs, std::function<void()> callback) {
    return add(delayMs, 0, std::move(callback));
}

async::TimerId VirtualClock::every(qint64 periodMs, std::function<void()> callback) {
    // A period of 0 would mean one-shot, so it becomes 1: every(0) then advance(3) fires at 0, 1,
    // 2 and 3 ms.
    return add(periodMs, qMax<qint64>(1, periodMs), std::move(callback));
}

async::TimerId VirtualClock::add(qint64 delayMs, qint64 period, std::function<void()> callback) {
    const async::TimerId id = m_nextId++;
    m_timers.emplace(id, Timer{m_now + qMax<qint64>(0, delayMs), period, std::move(callback)});
    return id;
}

void VirtualClock::cancel(async::TimerId id) {
    m_timers.erase(id);
}

qint64 VirtualClock::nextDueIn() const {
    qint64 best = -1;
    for (const auto& [id, t] : m_timers)
        if (best < 0 || t.due - m_now < best)
            best = t.due - m_now;
    return best;
}

bool VirtualClock::fireNext(qint64 until) {
    // Earliest due first; ties in the order the timers were made (ids grow).
    auto next = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        if (it->second.due <= until && (next == m_timers.end() || it->second.due < next->second.due))
            next = it;
    if (next == m_timers.end())
        return false;
    m_now = qMax(m_now, next->second.due);
    // Copied, and the timer rescheduled or erased before the call, because the callback may cancel
    // its own id.
    std::function<void()> callback = next->second.callback;
    if (next->second.period > 0)
        next->second.due = m_now + next->second.period;
    else
        m_timers.erase(next);
    callback();
    drainEvents();
    return true;
}

void VirtualClock::advance(qint64 ms) {
    const qint64 until = m_now + ms;
    drainEvents();
    while (fireNext(until)) {
    }
    // Covers the stretch after the last timer: every(100) with advance(250) fires at 100 and 200,
    // then time ends at 250.
    m_now = until;
    drainEvents();
}

void VirtualClock::suspend(qint64 ms) {
    m_now += ms;
    for (auto& [id, t] : m_timers)
        if (t.due < m_now)
            t.due = m_now;
    advance(0);
}

} // namespace nv::test
