/*
 * Runs one sync pass: the host mirrors the queue, the switcher judges the machine binding, and the
 * outcome goes back through the host. The verdict comes before the result is stored, so a restored
 * or detached machine ends the pass without a report. After mirroring and after the check, the
 * pass stops quietly if this object is gone or the host has another configuration. An unauthorized
 * failure in either step clears the pairing and ends the pass normally, while other failures are
 * rethrown.
 */
#include "sync_cycle.h"

#include "async/attempt.h"
#include "config_changes.h"
#include "errors.h"
#include "log/categories.h"

#include <QJsonValue>

namespace nv::engine {

namespace {

// Built outside the coroutine: GCC 12 mishandles braced initializer lists inside coroutine bodies.
LastSync offlineSince(qint64 at) {
    return LastSync{at, std::nullopt, true};
}

} // namespace

SyncCycle::SyncCycle(Host& host, MachineSwitcher& switcher, async::Clock& clock)
    : m_host(host)
    , m_switcher(switcher)
    , m_clock(clock) {}

SyncCycle::~SyncCycle() = default;

// True means that the failure has been dealt with here and the caller must return without
// rethrowing it.
QCoro::Task<bool> SyncCycle::unpairIfRefused(std::exception_ptr failure) {
    if (!isUnauthorized(failure))
        co_return false;
    qCWarning(logging::lcSync) << "sync: the cloud no longer accepts this computer (401); pairing cleared";
    auto unpairing = m_host.unauthorized();
    co_await std::move(unpairing);
    co_return true;
}

QCoro::Task<void> SyncCycle::syncAll() {
    // Test this before replaced() after a wait: replaced() reads m_host, which must not be touched
    // once the object is gone.
    const auto alive = m_tasks.token();
    const ConfigPtr config = m_host.config();
    // Compares the pointers, not the contents, so the in-place edit of the machine name below does
    // not count as a replacement.
    const auto replaced = [&] { return m_host.config() != config; };
    const bool labelsOffHere = config->printLabelsHere == false;
    const qint64 startedAt = m_clock.now();

    auto mirroring = async::attempt(m_host.mirror(config));
    async::Attempt<SyncResult> mirrored = co_await std::move(mirroring);
    if (!alive || replaced())
        co_return;
    if (const std::exception_ptr failure = mirrored.failure) {
        auto unpairing = unpairIfRefused(failure);
        const bool unpaired = co_await std::move(unpairing);
        if (unpaired)
            co_return;
        qCWarning(logging::lcSync).noquote()
            << "sync failed after" << m_clock.now() - startedAt << "ms:" << errorText(failure);
        // Published before the rethrow, so the host shows a failed pass with its time even though
        // there is no result.
        m_host.setLastSync(offlineSince(m_clock.now()));
        m_host.syncReported();
        std::rethrow_exception(failure);
    }
    SyncResult result = std::move(*mirrored.value);

    auto checking = async::attempt(m_switcher.check(config, result.boundMachineId));
    const async::Attempt<BindingVerdict> checked = co_await std::move(checking);
    if (!alive || replaced())
        co_return;
    if (const std::exception_ptr failure = checked.failure) {
        auto unpairing = unpairIfRefused(failure);
        const bool unpaired = co_await std::move(unpairing);
        if (unpaired)
            co_return;
        // Here the last sync stays as it was and nothing is reported; the caller learns of the
        // failure from the exception alone.
        std::rethrow_exception(failure);
    }
    const BindingVerdict verdict = *checked.value;

    if (verdict == BindingVerdict::Restored) {
        // The next cycle, right after this one, mirrors the restored machine's queue.
        m_host.syncNow(QStringLiteral("restored"));
        co_return;
    }
    // The save comes first: if it throws, machineDetached() is not called.
    if (verdict == BindingVerdict::Detached) {
        // The pairing stays; the folder's files and manifest stay for whatever machine comes next.
        co_await m_host.saveConfig(machineForgotten());
        if (alive)
            m_host.machineDetached();
        co_return;
    }

    // Only a new name or format of the same machine is taken over here; a record with a different
    // id is ignored.
    if (const auto& machine = result.boundMachine;
        machine && machine->id == config->machineId &&
        (machine->name != config->machineName || machine->format != config->machineFormat)) {
        config->machineName = machine->name;
        config->machineFormat = machine->format;
        try {
            co_await m_host.saveConfig(machineRenamed(*machine));
        } catch (...) {
            qCWarning(logging::lcSync).noquote()
                << "machine name not saved:" << errorText(std::current_exception());
            // The snapshot already holds the new name; the next cycle tries the store again.
        }
        if (!alive || replaced())
            co_return;
        m_host.machineRenamed();
    }

    // Copied out now because the result is moved into the last sync below, before these are
    // needed.
    const std::optional<QString> queueError = result.queueError;
    const std::optional<QString> folderError = result.folderError;

    qCInfo(logging::lcSync).noquote()
        << "sync done in" << m_clock.now() - startedAt << "ms:" << result.written << "written,"
        << result.removed << "deleted," << result.errors.size() << "errors"
        << (result.errors.isEmpty() ? QString() : result.errors.first());
    const std::optional<bool> printsLabels = result.printsLabels;
    const std::optional<LabelMode> labelMode = result.labelMode;
    // Only a queue error sets the offline flag; with a folder error alone the cloud was still
    // reached.
    m_host.setLastSync({m_clock.now(), std::move(result), queueError.has_value()});
    // The local switch can only turn printing off: true from the cloud with labels off here gives
    // false. Without an answer the host's setting stays.
    if (printsLabels)
        m_host.setPrintsLabels(*printsLabels && !labelsOffHere);
    if (labelMode && labelMode != m_host.labelMode())
        m_host.setLabelMode(*labelMode);
    // Requested after both settings are updated, so the run does not start from the old ones.
    m_host.requestLabelRun();
    m_host.syncReported();
    // Thrown after the report, so the partial result stays published. When both errors are set,
    // the queue error is the one thrown.
    if (queueError)
        throw Error(*queueError, ErrorKind::Queue);
    // The cloud's side is done; the sync loop looks for the folder until it is back.
    if (folderError)
        throw Error(*folderError, ErrorKind::Folder);
}

} // namespace nv::engine
