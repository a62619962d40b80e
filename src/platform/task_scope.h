#pragma once

#include <qcoro/qcorotask.h>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcTasks)

namespace nv::platform {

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
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    Token token() const { return Token(m_state); }
    const QString& owner() const { return m_state->owner; }

    // Starts work that nobody awaits, tied to this scope.
    void start(QCoro::Task<void> task) const;

    // Awaits a step of the owner's work; throws OwnerGone when the owner went away meanwhile.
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
    template <typename T>
    [[nodiscard]] static QCoro::Task<T> guarded(Token token, QCoro::Task<T> step) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
            if (!token)
                throw OwnerGone{};
        } else {
            T result = co_await std::move(step);
            if (!token)
                throw OwnerGone{};
            co_return result;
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

} // namespace nv::platform
