#pragma once

// What one submitted job shares with the handler waiting for it: the claim flag and a reply
// channel of capacity one, plus the wake-up that lets the handler wait on the main thread without
// blocking it.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nv::async {

class ReplyState : public std::enable_shared_from_this<ReplyState> {
public:
    explicit ReplyState(QObject* mailbox)
        : m_mailbox(mailbox) {}
    virtual ~ReplyState() = default;

    // The claim flag moves once, from queued to started (the worker) or to abandoned (the handler);
    // the compare-and-swap lets exactly one side win.
    bool start() { return claim(kStarted); }
    bool abandon() { return claim(kAbandoned); }

    // Worker side, after the value (if any) is stored: the channel is finished, wake the waiter.
    void finish() {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        // The wake-up runs on the mailbox's thread, after the handler has either seen the channel
        // finished or parked itself: posting never loses it.
        QMetaObject::invokeMethod(
            m_mailbox, [self = shared_from_this()] { self->resume(); }, Qt::QueuedConnection);
    }

    bool finished() const {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }

    // Main-thread side: one parked wait at a time, resumed by the delivery or its own time limit.
    std::uint64_t park(std::coroutine_handle<> waiter) {
        m_waiter = waiter;
        return ++m_parkSeq;
    }
    void unpark(std::uint64_t seq) {
        if (m_parkSeq == seq)
            m_waiter = {};
    }
    void timeout(std::uint64_t seq) {
        if (m_parkSeq == seq)
            resume();
    }
    QObject* mailbox() const { return m_mailbox; }

protected:
    mutable std::mutex m_mutex;

private:
    static constexpr std::uint8_t kQueued = 0;
    static constexpr std::uint8_t kStarted = 1;
    static constexpr std::uint8_t kAbandoned = 2;

    bool claim(std::uint8_t to) {
        std::uint8_t expected = kQueued;
        return m_claim.compare_exchange_strong(expected, to);
    }
    void resume() {
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    std::atomic<std::uint8_t> m_claim{kQueued};
    QObject* m_mailbox;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
    std::uint64_t m_parkSeq = 0;
};

template <typename T>
class Reply final : public ReplyState {
public:
    using ReplyState::ReplyState;

    void store(T value) {
        const std::lock_guard lock(m_mutex);
        m_value.emplace(std::move(value));
    }
    // The value, once the channel is finished with one.
    std::optional<T> take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::nullopt);
    }

private:
    std::optional<T> m_value;
};

// The sending end held by the job. Dropping it without a value closes the channel, so a job that
// never ran or whose operation failed still ends its handler's wait.
template <typename T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<Reply<T>> reply)
        : m_reply(std::move(reply)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) = delete;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() {
        if (m_reply)
            m_reply->finish();
    }

    Reply<T>& reply() const { return *m_reply; }
    void send(T value) {
        m_reply->store(std::move(value));
        std::exchange(m_reply, nullptr)->finish();
    }

private:
    std::shared_ptr<Reply<T>> m_reply;
};

// `co_await WaitForReply(...)` on the main thread: resumes when the channel finishes or when
// `limit` has passed, whichever comes first; ready at once if the channel already finished.
class WaitForReply {
public:
    WaitForReply(std::shared_ptr<ReplyState> state, std::chrono::milliseconds limit)
        : m_state(std::move(state))
        , m_limit(limit) {}
    // Movable only before it is awaited: the coroutine machinery moves it into place.
    WaitForReply(WaitForReply&& other) noexcept
        : m_state(std::move(other.m_state))
        , m_limit(other.m_limit)
        , m_seq(std::exchange(other.m_seq, 0))
        , m_timer(std::move(other.m_timer)) {}
    WaitForReply& operator=(WaitForReply&&) = delete;
    WaitForReply(const WaitForReply&) = delete;
    WaitForReply& operator=(const WaitForReply&) = delete;
    ~WaitForReply() {
        if (m_seq)
            m_state->unpark(m_seq);
    }

    bool await_ready() const { return m_state->finished(); }
    // The time limit's timer goes with the wait: a reply that comes in time leaves no timer running
    // on for the rest of the limit (a pass of many files would otherwise leave one per file).
    void await_suspend(std::coroutine_handle<> waiter) {
        m_seq = m_state->park(waiter);
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, m_state->mailbox(),
                         [state = m_state, seq = m_seq] { state->timeout(seq); });
        m_timer->start(m_limit);
    }
    void await_resume() const {}

private:
    std::shared_ptr<ReplyState> m_state;
    std::chrono::milliseconds m_limit;
    std::uint64_t m_seq = 0;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace nv::async
