#pragma once

#include "clock.h"

#include <QObject>

#include <memory>
#include <unordered_map>

namespace nv::async {

// The program's clock: the system's wall clock and Qt's timers, each started on this object itself
// (no QTimer made, connected and deleted per timer: a request arms and cancels one or two of them).
class QtClock final : public QObject, public Clock {
    Q_OBJECT
public:
    explicit QtClock(QObject* parent = nullptr);
    ~QtClock() override;

    qint64 now() const override;
    TimerId after(qint64 delayMs, std::function<void()> callback) override;
    TimerId every(qint64 periodMs, std::function<void()> callback) override;
    void cancel(TimerId id) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Entry {
        int qtTimer;
        bool repeating;
        // Shared, so that a callback that cancels its own timer is not destroyed while it runs.
        std::shared_ptr<std::function<void()>> callback;
    };

    TimerId start(qint64 ms, bool repeating, std::function<void()> callback);

    TimerId m_nextId = 1; // never reused, unlike Qt's timer numbers
    std::unordered_map<TimerId, Entry> m_timers;
    std::unordered_map<int, TimerId> m_byQtTimer;
};

} // namespace nv::async
