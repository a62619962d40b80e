#pragma once

#include "clock.h"

#include <QObject>

#include <unordered_map>

class QTimer;

namespace nv::async {

// The program's clock: the system's wall clock and QTimer.
class QtClock final : public QObject, public Clock {
    Q_OBJECT
public:
    explicit QtClock(QObject* parent = nullptr);
    ~QtClock() override;

    qint64 now() const override;
    TimerId after(qint64 delayMs, std::function<void()> callback) override;
    TimerId every(qint64 periodMs, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    TimerId start(qint64 ms, bool repeating, std::function<void()> callback);

    TimerId m_nextId = 1;
    std::unordered_map<TimerId, QTimer*> m_timers; // owned as Qt children of this object
};

} // namespace nv::async
