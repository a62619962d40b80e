#include "sync_cycle.h"

#include "errors.h"
#include "log/categories.h"

#include <QJsonValue>

namespace nv::engine {

namespace {

const QString kSettings = QStringLiteral("settings");

ConfigUpdates forgetMachine() {
    return {{QStringLiteral("machineId"), std::nullopt},
            {QStringLiteral("machineName"), std::nullopt},
            {QStringLiteral("machineFormat"), std::nullopt},
            {QStringLiteral("targetDir"), std::nullopt}};
}

ConfigUpdates machineNames(const Machine& machine) {
    return {{QStringLiteral("machineName"), QJsonValue(machine.name)},
            {QStringLiteral("machineFormat"), QJsonValue(machine.format)}};
}

} // namespace

SyncCycle::SyncCycle(Host& host, MachineSwitcher& switcher, platform::Clock& clock)
    : m_host(host)
    , m_switcher(switcher)
    , m_clock(clock) {}

SyncCycle::~SyncCycle() = default;

QCoro::Task<void> SyncCycle::syncAll() {
    const auto alive = m_tasks.token();
    const ConfigPtr config = m_host.config();
    const auto replaced = [&] { return m_host.config() != config; };
    const bool labelsOffHere = config->printLabelsHere == false;
    const qint64 startedAt = m_clock.now();

    std::optional<SyncResult> mirrored;
    std::exception_ptr failure;
    try {
        mirrored = co_await m_host.mirror(config);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        if (replaced())
            co_return;
        if (isUnauthorized(failure)) {
            qCWarning(logging::lcSync)
                << "sync: the cloud no longer accepts this computer (401); pairing cleared";
            co_await m_host.clearPairing();
            if (alive)
                m_host.route();
            co_return;
        }
        qCWarning(logging::lcSync).noquote()
            << "sync failed after" << m_clock.now() - startedAt << "ms:" << errorText(failure);
        m_host.setLastSync({m_clock.now(), std::nullopt, true});
        m_host.renderStatus();
        std::rethrow_exception(failure);
    }
    SyncResult result = std::move(*mirrored);
    if (replaced())
        co_return;

    BindingVerdict verdict = BindingVerdict::Ours;
    try {
        verdict = co_await m_switcher.check(config, result.boundMachineId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        if (replaced())
            co_return;
        if (isUnauthorized(failure)) {
            qCWarning(logging::lcSync)
                << "sync: the cloud no longer accepts this computer (401); pairing cleared";
            co_await m_host.clearPairing();
            if (alive)
                m_host.route();
            co_return;
        }
        std::rethrow_exception(failure);
    }
    if (replaced())
        co_return;

    if (verdict == BindingVerdict::Restored) {
        // The next cycle, right after this one, mirrors the restored machine's queue.
        m_host.syncNow(QStringLiteral("restored"));
        co_return;
    }
    if (verdict == BindingVerdict::Detached) {
        // The pairing stays; the folder's files and manifest stay for whatever machine comes next.
        co_await m_host.saveConfig(forgetMachine());
        if (alive)
            m_host.route();
        co_return;
    }

    if (const auto& machine = result.boundMachine;
        machine && machine->id == config->machineId &&
        (machine->name != config->machineName || machine->format != config->machineFormat)) {
        config->machineName = machine->name;
        config->machineFormat = machine->format;
        try {
            co_await m_host.saveConfig(machineNames(*machine));
        } catch (...) {
            qCWarning(logging::lcSync).noquote()
                << "machine name not saved:" << errorText(std::current_exception());
            // The snapshot already holds the new name; the next cycle tries the store again.
        }
        if (!alive || replaced())
            co_return;
        if (m_host.screen() == kSettings)
            m_host.refreshMachineCell();
    }

    const std::optional<QString> queueError = result.queueError;
    const std::optional<QString> folderError = result.folderError;

    qCInfo(logging::lcSync).noquote()
        << "sync done in" << m_clock.now() - startedAt << "ms:" << result.written << "written,"
        << result.removed << "deleted," << result.errors.size() << "errors"
        << (result.errors.isEmpty() ? QString() : result.errors.first());
    const std::optional<bool> printsLabels = result.printsLabels;
    const std::optional<LabelMode> labelMode = result.labelMode;
    m_host.setLastSync({m_clock.now(), std::move(result), queueError.has_value()});
    if (printsLabels)
        m_host.setPrintsLabels(*printsLabels && !labelsOffHere);
    if (labelMode && labelMode != m_host.labelMode()) {
        m_host.setLabelMode(*labelMode);
        if (m_host.screen() == kSettings)
            m_host.applyLabelMode(*labelMode);
    }
    m_host.requestLabelRun();
    m_host.renderStatus();
    if (queueError)
        throw Error(*queueError, ErrorKind::Queue);
    // The cloud's side is done; the sync loop looks for the folder until it is back.
    if (folderError)
        throw Error(*folderError, ErrorKind::Folder);
}

} // namespace nv::engine
