#pragma once

#include "errors.h"

#include "async/attempt.h"

#include <QLoggingCategory>
#include <QString>

// "Run this step, log its failure, go on without it": for steps whose failure is not the caller's to
// decide on (a best-effort save, a question whose answer has a safe default). OwnerGone passes through.
namespace nv::engine {

using LogCategory = const QLoggingCategory& (*)();

// Logs "<failed>: <error text>" as a warning under `category` when `step` fails, and answers
// `fallback` then.
template <typename T>
[[nodiscard]] QCoro::Task<T> orFallback(QCoro::Task<T> step, T fallback, LogCategory category,
                                        QString failed) {
    auto attempting = async::attempt(std::move(step));
    async::Attempt<T> ending = co_await std::move(attempting);
    if (!ending.failure)
        co_return std::move(*ending.value);
    qCWarning(category).noquote() << failed + QLatin1Char(':') << errorText(ending.failure);
    co_return fallback;
}

// The same for a step without a value; answers whether it succeeded.
[[nodiscard]] QCoro::Task<bool> orLogged(QCoro::Task<void> step, LogCategory category, QString failed);

} // namespace nv::engine
