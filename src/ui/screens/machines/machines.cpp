/*
 * Awaits a machine listing and turns its failure into flags, so that a screen can branch on the
 * result.
 */
#include "machines.h"

#include "async/attempt.h"
#include "engine/errors.h"
#include "log/categories.h"

namespace nv::ui {

QCoro::Task<MachineListing> machineListing(QCoro::Task<std::vector<engine::Machine>> listing) {
    auto attempting = async::attempt(std::move(listing));
    async::Attempt<std::vector<engine::Machine>> listed = co_await std::move(attempting);
    MachineListing out;
    out.unauthorized = engine::isUnauthorized(listed.failure);
    // The flags exclude each other: an unauthorized answer leaves failed false and is not logged
    // here.
    out.failed = listed.failure && !out.unauthorized;
    if (out.failed)
        qCWarning(logging::lcUi).noquote() << "machines not listed:" << engine::errorText(listed.failure);
    // Without a value, machines stays empty.
    if (listed.value)
        out.machines = std::move(*listed.value);
    co_return out;
}

} // namespace nv::ui
