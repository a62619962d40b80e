#pragma once

#include "async/clock.h"

#include <map>

namespace nv::test {

// A clock whose time moves only when a test says so. Timers fire in due order while time advances,
// with Qt events processed after each one so that coroutine continuations run in between.
class VirtualClock final : public async::Clock {
public:
    static constexpr qint64 kStart = 1'781'000'000'000; // a fixed moment in 2026

    explicit VirtualClock(qint64 start = kStart)
        : m_now(start) {}

    qint64 now() const override { return m_now; }
    async::TimerId after(qint64 delayMs, std::function<void()> callback) override;
    async::TimerId every(qint64 periodMs, std::function<void()> callback) override;
    void cancel(async::TimerId id) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // The computer sleeps for `ms`: time jumps, then every overdue timer fires once (a repeating one
    // is scheduled again from the new time), as system timers behave after a wake-up.
    void suspend(qint64 ms);
    // Number of timers still armed.
    std::size_t pending() const { return m_timers.size(); }
    // Milliseconds until the next timer falls due, or -1 when none is armed.
    qint64 nextDueIn() const;

private:
    struct Timer {
        qint64 due;
        qint64 period; // 0 for one-shot
        std::function<void()> callback;
    };
    async::TimerId add(qint64 delayMs, qint64 period, std::function<void()> callback);
    bool fireNext(qint64 until);

    qint64 m_now;
    async::TimerId m_nextId = 1;
    std::map<async::TimerId, Timer> m_timers;
};

} // namespace nv::test
