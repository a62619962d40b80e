#pragma once

#include <QCoreApplication>
#include <qcoro/qcorotask.h>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

namespace nv::test {

// Runs a coroutine to completion inside a nested event loop. A coroutine that does not finish within
// `watchdogMs` of real time aborts the test binary, so a hang shows as a failure, never as a stuck run.
template <typename T>
T runTask(QCoro::Task<T>&& task, int watchdogMs = 60000) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        std::fprintf(stderr, "test watchdog: coroutine did not finish\n");
        std::abort();
    });
    watchdog.start(watchdogMs);
    // QCoro::waitFor neither needs nor handles everything: it asks results to be default-constructible
    // and never returns when the coroutine throws. So the task runs inside one that keeps both.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    auto keep = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(keep());
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Leaves a task running that the test does not await; the test looks at its effects instead.
template <typename T>
void leaveRunning(QCoro::Task<T>&& task) {
    const QCoro::Task<T> running = std::move(task);
}

// Processes pending Qt events, including those posted by the events it processes.
inline void drainEvents() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace nv::test
