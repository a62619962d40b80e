#pragma once

#include <QtGlobal>

#include <coroutine>
#include <functional>

namespace nv::async {

using TimerId = quint64; // 0 means "no timer"

// Wall clock and timers of the page side. Everything with timers takes one of these, so tests can
// drive time by hand (see tests/support/virtual_clock.h).
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since the epoch.
    virtual qint64 now() const = 0;
    // One-shot timer.
    virtual TimerId after(qint64 delayMs, std::function<void()> callback) = 0;
    // Repeating timer.
    virtual TimerId every(qint64 periodMs, std::function<void()> callback) = 0;
    // Cancels a one-shot or repeating timer; 0 and ids that already ended are ignored.
    virtual void cancel(TimerId id) = 0;
};

// `co_await delay(clock, ms)` resumes the coroutine when the clock's one-shot timer fires.
class DelayAwaiter {
public:
    DelayAwaiter(Clock& clock, qint64 delayMs)
        : m_clock(clock)
        , m_delayMs(delayMs) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_clock.after(m_delayMs, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Clock& m_clock;
    qint64 m_delayMs;
};

inline DelayAwaiter delay(Clock& clock, qint64 delayMs) {
    return {clock, delayMs};
}

} // namespace nv::async
