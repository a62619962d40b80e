#include "machine_switcher.h"

#include "errors.h"
#include "log/categories.h"

#include <algorithm>
#include <QJsonValue>

namespace nv::engine {

namespace {

std::optional<QJsonValue> jsonOf(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return QJsonValue(*text);
}

ConfigUpdates machineUpdates(const std::optional<QString>& id, const std::optional<QString>& name,
                             const std::optional<QString>& format) {
    return {{QStringLiteral("machineId"), jsonOf(id)},
            {QStringLiteral("machineName"), jsonOf(name)},
            {QStringLiteral("machineFormat"), jsonOf(format)}};
}

bool isNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpStatusError& e) {
        return e.status() == 404;
    } catch (...) {
        return false;
    }
}

} // namespace

MachineSwitcher::MachineSwitcher(Deps deps, platform::Clock& clock)
    : m_deps(std::move(deps))
    , m_clock(clock) {
    m_deps.pauseSync = m_tasks.guard(std::move(m_deps.pauseSync));
    m_deps.bind = m_tasks.guard(std::move(m_deps.bind));
    m_deps.saveConfig = m_tasks.guard(std::move(m_deps.saveConfig));
    m_deps.resume = m_tasks.guard(std::move(m_deps.resume));
    m_deps.done = m_tasks.guard(std::move(m_deps.done));
}

QCoro::Task<BindingVerdict> MachineSwitcher::check(ConfigPtr config, BoundMachineId reported) {
    if (!reported.present() ||
        (reported.kind == BoundMachineId::Kind::Id && reported.id == config->machineId))
        co_return BindingVerdict::Ours;
    if (reported.kind == BoundMachineId::Kind::Null || !config->machineId)
        co_return BindingVerdict::Detached;

    const qint64 now = m_clock.now();
    std::erase_if(m_restores, [now](qint64 at) { return at <= now - kRestoreWindowMs; });
    if (std::ssize(m_restores) >= kMaxRestores)
        co_return BindingVerdict::Detached;

    std::exception_ptr failure;
    try {
        co_await m_deps.bind(config, *config->machineId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isNotFound(failure))
            co_return BindingVerdict::Detached; // the machine no longer exists in the cloud
        std::rethrow_exception(failure);
    }
    m_restores.push_back(now);
    co_return BindingVerdict::Restored;
}

QCoro::Task<void> MachineSwitcher::switchTo(Machine machine) {
    if (m_switching)
        throw Error(QStringLiteral("machine switch already running"));
    m_switching = true;
    struct ClearSwitching {
        bool& flag;
        platform::TaskScope::Token alive;
        ~ClearSwitching() {
            if (alive)
                flag = false;
        }
    } clearSwitching{m_switching, m_tasks.token()};

    const ConfigPtr previous = m_deps.cfg();
    const std::optional<QString> previousId = previous->machineId;

    std::exception_ptr failure;
    try {
        co_await m_deps.pauseSync();
        co_await m_deps.bind(m_deps.cfg(), machine.id);
        co_await m_deps.saveConfig(machineUpdates(machine.id, machine.name, machine.format));
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_await m_deps.done();
        co_return;
    }
    // The cloud no longer knows this device: the caller unpairs, so nothing is restored here.
    if (isUnauthorized(failure))
        std::rethrow_exception(failure);

    if (previousId) {
        // Best effort: the switch's own error is what the user sees.
        try {
            co_await m_deps.saveConfig(
                machineUpdates(previousId, previous->machineName, previous->machineFormat));
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            qCWarning(logging::lcSync).noquote()
                << "previous machine not saved back:" << errorText(std::current_exception());
        }
        try {
            co_await m_deps.bind(m_deps.cfg(), *previousId);
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            qCWarning(logging::lcSync).noquote()
                << "previous machine not bound again:" << errorText(std::current_exception());
        }
    }
    try {
        co_await m_deps.resume();
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        qCWarning(logging::lcSync).noquote()
            << "sync not resumed after the switch:" << errorText(std::current_exception());
        // The failed step is what went wrong; the picker shows that.
    }
    std::rethrow_exception(failure);
}

} // namespace nv::engine
