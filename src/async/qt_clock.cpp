/*
 * Runs timers on Qt's per-object timers while handing out ids of its own. Starting a timer files
 * it under both its id and Qt's number; a tick goes from Qt's number to the id and on to the
 * callback. Both maps change together, so a number found in one has its entry in the other.
 */
#include "qt_clock.h"

#include <QDateTime>
#include <QTimerEvent>

#include <algorithm>
#include <limits>

namespace nv::async {

QtClock::QtClock(QObject* parent)
    : QObject(parent) {}

QtClock::~QtClock() = default;

qint64 QtClock::now() const {
    return QDateTime::currentMSecsSinceEpoch();
}

TimerId QtClock::after(qint64 delayMs, std::function<void()> callback) {
    return start(delayMs, false, std::move(callback));
}

TimerId QtClock::every(qint64 periodMs, std::function<void()> callback) {
    return start(periodMs, true, std::move(callback));
}

TimerId QtClock::start(qint64 ms, bool repeating, std::function<void()> callback) {
    // The interval is an int here: a negative delay becomes 0, and one beyond about 24.8 days is
    // cut to that limit.
    const int qtTimer =
        startTimer(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    if (qtTimer == 0)
        return 0;
    const TimerId id = m_nextId++;
    m_timers.emplace(id,
                     Entry{qtTimer, repeating, std::make_shared<std::function<void()>>(std::move(callback))});
    m_byQtTimer.emplace(qtTimer, id);
    return id;
}

void QtClock::cancel(TimerId id) {
    const auto found = m_timers.find(id);
    if (found == m_timers.end())
        return;
    killTimer(found->second.qtTimer);
    // Qt may give the killed number to a later timer, so its mapping must not outlive it.
    m_byQtTimer.erase(found->second.qtTimer);
    m_timers.erase(found);
}

void QtClock::timerEvent(QTimerEvent* event) {
    const auto byQt = m_byQtTimer.find(event->timerId());
    if (byQt == m_byQtTimer.end())
        return;
    const auto found = m_timers.find(byQt->second);
    const std::shared_ptr<std::function<void()>> callback = found->second.callback;
    // A one-shot timer is forgotten before its callback runs: it may start or cancel timers itself.
    if (!found->second.repeating)
        cancel(found->first);
    (*callback)();
}

} // namespace nv::async
