#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace nv::labels {

// Runs passes over the in-flight ledger one after another: a pass starts only after the one before
// it has ended, whether that one succeeded or failed. A pass's failure reaches only its own caller.
class LabelChain {
public:
    LabelChain() = default;
    LabelChain(const LabelChain&) = delete;
    LabelChain& operator=(const LabelChain&) = delete;

    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> pass) {
        co_await Turn{*this};
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await pass();
            } catch (...) {
                failure = std::current_exception();
            }
            release();
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await pass());
            } catch (...) {
                failure = std::current_exception();
            }
            release();
            if (failure)
                std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }

    bool busy() const { return m_busy; }

private:
    // Suspends until the chain is free, then holds it.
    struct Turn {
        LabelChain& chain;
        bool await_ready() {
            if (chain.m_busy)
                return false;
            chain.m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { chain.m_waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // Hands the chain to the next waiting pass (which then holds it), or frees it.
    void release();

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace nv::labels
