/*
 * Runs a step to its end and turns a failure into a logged warning and the answer false, so the
 * caller can go on.
 */
#include "fallback.h"

namespace nv::engine {

QCoro::Task<bool> orLogged(QCoro::Task<void> step, LogCategory category, QString failed) {
    auto attempting = async::attempt(std::move(step));
    const async::Attempt<void> ending = co_await std::move(attempting);
    if (!ending.failure)
        co_return true;
    qCWarning(category).noquote() << failed + QLatin1Char(':') << errorText(ending.failure);
    co_return false;
}

} // namespace nv::engine
