#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace nv::labels {

// Runs passes over the in-flight ledger one after another: a pass starts only after the one before
// it has ended, whether that one succeeded or failed. A pass's failure reaches only its own caller.
// The queue is shared with the passes under way, so a pass that ends after the chain's owner went away
// still hands over to the next one (which then ends at its first guarded step) and touches nothing gone.
class LabelChain {
public:
    LabelChain() = default;
    LabelChain(const LabelChain&) = delete;
    LabelChain& operator=(const LabelChain&) = delete;

    template <typename T>
    [[nodiscard]] QCoro::Task<T> run(std::function<QCoro::Task<T>()> pass) {
        const std::shared_ptr<Queue> queue = m_queue;
        co_await Turn{*queue};
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await pass();
            } catch (...) {
                failure = std::current_exception();
            }
            release(*queue);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await pass());
            } catch (...) {
                failure = std::current_exception();
            }
            release(*queue);
            if (failure)
                std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }

    bool busy() const { return m_queue->busy; }

private:
    struct Queue {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

    // Suspends until the chain is free, then holds it.
    struct Turn {
        Queue& queue;
        bool await_ready() {
            if (queue.busy)
                return false;
            queue.busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { queue.waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // Hands the chain to the next waiting pass (which then holds it), or frees it.
    static void release(Queue& queue);

    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
};

} // namespace nv::labels
