#pragma once

#include <qcoro/qcorotask.h>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcTasks)

namespace nv::async {

// Ends an owned task at its next step once its owner is gone. Deliberately no std::exception, so that
// handlers for ordinary failures never take it for one; handlers that catch everything must not touch
// their owner afterwards (they check the scope, as every continuation does).
struct OwnerGone {};

// The one way asynchronous work of an owner runs: awaited by its caller, or started here. The owner
// holds the scope as its last member, so the scope ends first when the owner is destroyed. From then
// on no step of the owner's tasks continues into the owner: every guarded step throws OwnerGone
// instead of resuming, and no guarded call is made any more. A task started here that ends with a
// failure is logged with the owner's name, never dropped in silence.
//
// QCoro tasks cannot be cancelled (a dropped task runs to its end), so work already handed to the
// store, the network or the print worker finishes on its own; only what follows it is skipped.
class TaskScope {
public:
    // What a coroutine frame holds to ask whether its owner still exists.
    class Token {
    public:
        bool alive() const { return m_state && m_state->alive; }
        explicit operator bool() const { return alive(); }

    private:
        friend class TaskScope;
        struct State {
            bool alive = true;
            QString owner;
        };
        explicit Token(std::shared_ptr<const State> state)
            : m_state(std::move(state)) {}
        std::shared_ptr<const State> m_state;
    };

    explicit TaskScope(QString owner);
    ~TaskScope();
    // Ends the owner's work now, as its destruction would, for an owner that goes away later.
    void end() { m_state->alive = false; }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    Token token() const { return Token(m_state); }
    const QString& owner() const { return m_state->owner; }

    // Starts work that nobody awaits, tied to this scope.
    void start(QCoro::Task<void> task) const;

    // Awaits a step of the owner's work; throws OwnerGone when the owner went away meanwhile, also
    // when the step failed.
    template <typename T>
    [[nodiscard]] QCoro::Task<T> guard(QCoro::Task<T> step) const {
        return guarded(token(), std::move(step));
    }

    // The same function with every call guarded; once the owner is gone it is not called at all.
    template <typename T, typename... Args>
    std::function<QCoro::Task<T>(Args...)> guard(std::function<QCoro::Task<T>(Args...)> call) const {
        if (!call)
            return {};
        return [token = token(), call = std::move(call)](Args... args) {
            return guardedCall(token, call, std::forward<Args>(args)...);
        };
    }

    // A plain function: throws OwnerGone instead of calling it once the owner is gone.
    template <typename R, typename... Args>
    std::function<R(Args...)> guard(std::function<R(Args...)> call) const {
        if (!call)
            return {};
        return [token = token(), call = std::move(call)](Args... args) -> R {
            if (!token)
                throw OwnerGone{};
            return call(std::forward<Args>(args)...);
        };
    }

private:
    // However the step ended, a gone owner ends it in OwnerGone: not even a handler for the step's
    // own failure runs.
    template <typename T>
    [[nodiscard]] static QCoro::Task<T> guarded(Token token, QCoro::Task<T> step) {
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(step);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!token)
                throw OwnerGone{};
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<T> result;
            try {
                T value = co_await std::move(step);
                result.emplace(std::move(value));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!token)
                throw OwnerGone{};
            if (failure)
                std::rethrow_exception(failure);
            co_return std::move(*result);
        }
    }

    template <typename T, typename... Args>
    [[nodiscard]] static QCoro::Task<T> guardedCall(Token token, std::function<QCoro::Task<T>(Args...)> call,
                                                    Args... args) {
        if (!token)
            throw OwnerGone{};
        // Named locals, never temporaries of co_await (GCC 12: docs/coroutines.md).
        QCoro::Task<T> step = call(std::forward<Args>(args)...);
        QCoro::Task<T> checked = guarded(std::move(token), std::move(step));
        co_return co_await std::move(checked);
    }

    std::shared_ptr<Token::State> m_state;
};

// Tasks started through any scope that have not ended yet.
int runningTasks();

// Runs the event loop until every task started through a scope has ended, or `bound` has passed;
// answers whether they all ended. At quit, after the owners stopped their work, this lets the frames
// still waiting on the store, the network or the print worker unwind while the services they wait on
// still exist.
bool drainTasks(std::chrono::milliseconds bound);

} // namespace nv::async
