/*
 * Implements the clock on Qt timers that are children of this object, so they need its thread's
 * event loop to fire. One-shot and repeating timers share `start`, and the map holds those that
 * can still be cancelled.
 */
#include "qt_clock.h"

#include <QDateTime>
#include <QTimer>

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
    // Ids count up from 1, which leaves 0 free for "no timer".
    const TimerId id = m_nextId++;
    auto* timer = new QTimer(this); // owned by this object; removed in cancel() or after firing
    timer->setSingleShot(!repeating);
    // QTimer takes an int: -5 becomes 0, and a longer delay is cut to the int maximum.
    timer->setInterval(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    connect(timer, &QTimer::timeout, this, [this, id, repeating, callback = std::move(callback)] {
        if (!repeating) {
            // Forget the timer before the callback runs: it may start or cancel timers itself.
            if (auto it = m_timers.find(id); it != m_timers.end()) {
                // Deletion is deferred because this lambda runs inside the timer's own signal.
                it->second->deleteLater();
                m_timers.erase(it);
            }
        }
        callback();
    });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
}

void QtClock::cancel(TimerId id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    // Stopped at once, since the deferred deletion happens later.
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

} // namespace nv::async
