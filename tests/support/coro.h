#pragma once

#include <QCoreApplication>
#include <qcoro/qcorotask.h>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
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
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(std::move(task));
    } else {
        // Results need not be default-constructible, which QCoro::waitFor asks of them.
        std::optional<T> result;
        auto store = [&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); };
        QCoro::waitFor(store());
        return std::move(*result);
    }
}

// Processes pending Qt events, including those posted by the events it processes.
inline void drainEvents() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace nv::test
