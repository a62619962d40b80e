#pragma once

#include "task_scope.h"

#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace nv::async {

// A step's ending: its value, or the failure it ended with.
template <typename T>
struct Attempt {
    std::optional<T> value;
    std::exception_ptr failure;
};

// Awaits `step` and answers how it ended, so the caller decides on the failure after the handler
// (no `co_await` inside a catch block). OwnerGone is not a failure of the step: it passes through.
template <typename T>
[[nodiscard]] QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> step) {
    Attempt<T> ending;
    try {
        ending.value.emplace(co_await std::move(step));
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        ending.failure = std::current_exception();
    }
    co_return ending;
}

// A step without a value: the failure, or none. (Not a bare exception_ptr: a task keeps its own
// failure in the same place as its value, so it cannot carry one as its value.)
template <>
struct Attempt<void> {
    std::exception_ptr failure;
};

[[nodiscard]] inline QCoro::Task<Attempt<void>> attempt(QCoro::Task<void> step) {
    Attempt<void> ending;
    try {
        co_await std::move(step);
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        ending.failure = std::current_exception();
    }
    co_return ending;
}

} // namespace nv::async
