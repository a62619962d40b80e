#include "label_scheduler.h"

#include "engine/errors.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <utility>

namespace nv::labels {

namespace {

const QString kManualReason = QStringLiteral("manual");

[[nodiscard]] QCoro::Task<QStringList> countPending(std::function<QCoro::Task<QStringList>()> pending,
                                                    std::function<void(int)> setCount) {
    QStringList ids = co_await pending();
    setCount(static_cast<int>(ids.size()));
    co_return ids;
}

int heldIn(const QJsonObject& ledger) {
    int held = 0;
    for (const QJsonValue entry : ledger)
        held += entry.toObject().contains(u"heldAt") ? 1 : 0;
    return held;
}

// Every ledger a pass reads or writes tells how many labels are held.
[[nodiscard]] QCoro::Task<QJsonObject> loadCounted(std::function<QCoro::Task<QJsonObject>()> load,
                                                   std::function<void(int)> held) {
    QJsonObject ledger = co_await load();
    held(heldIn(ledger));
    co_return ledger;
}

[[nodiscard]] QCoro::Task<void> saveCounted(std::function<QCoro::Task<void>(QJsonObject)> save,
                                            QJsonObject ledger, std::function<void(int)> held) {
    const int count = heldIn(ledger);
    co_await save(std::move(ledger));
    held(count);
}

// The same call, ending the pass as the owner's going would once `stopped` holds.
template <typename R, typename... Args>
std::function<R(Args...)> unlessStopped(std::function<R(Args...)> call,
                                        const std::function<bool()>& stopped) {
    if (!call)
        return call;
    return [call = std::move(call), stopped](Args... args) -> R {
        if (stopped())
            throw async::OwnerGone{};
        return call(std::move(args)...);
    };
}

} // namespace

LabelScheduler::LabelScheduler(LabelSchedulerHost host, async::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_clock(clock) {}

// The timer callback captures this, so it must not outlive the object.
LabelScheduler::~LabelScheduler() {
    m_clock.cancel(m_recheckTimer);
}

void LabelScheduler::requestLabelRun() {
    // Requests made during a run collapse into one flag: three of them cause one more round, not
    // three.
    if (m_labelRunActive) {
        m_labelRunAgain = true;
        return;
    }
    m_labelRunActive = true;
    m_tasks.start(runLoop());
}

QCoro::Task<void> LabelScheduler::runLoop() {
    const QPointer<LabelScheduler> self(this);
    do {
        m_labelRunAgain = false;
        const engine::ConfigPtr cfg = m_host.config();
        const quint64 stops = m_stops;
        const bool retryGaveUp = std::exchange(m_retryGaveUpNext, false);
        const bool reprintHeld = std::exchange(m_reprintHeldNext, false);
        engine::LabelDeps deps = depsFor(cfg, stops);
        if (deps.pending)
            deps.pending = [pending = deps.pending, setCount = m_host.setPendingLabelCount] {
                return countPending(pending, setCount);
            };

        QStringList messages;
        std::exception_ptr failure;
        try {
            messages = co_await m_pipeline.printPendingLabels(cfg, std::move(deps), retryGaveUp, reprintHeld);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Stale results are dropped, but a run requested meanwhile still goes.
        if (m_host.config() != cfg || m_stops != stops)
            continue;
        if (failure && engine::isUnauthorized(failure)) {
            m_labelRunActive = false;
            const auto forget = m_host.unauthorized;
            co_await forget();
            co_return;
        }
        mergeErrors(failure ? QStringList{labelsFailureMessage(engine::errorText(failure))} : messages);
        scheduleRecheck();
    } while (m_labelRunAgain);
    m_labelRunActive = false;
}

QCoro::Task<void> LabelScheduler::manualSync() {
    // Set before the sync is asked for, so that a label run requested during that sync already
    // finds it.
    m_retryGaveUpNext = true;
    const auto syncNow = m_host.syncNow;
    co_await syncNow(kManualReason);
}

void LabelScheduler::mergeErrors(const QStringList& texts) {
    if (texts.isEmpty())
        return;
    QStringList* errors = m_host.lastSyncErrors();
    if (!errors)
        return;
    bool appended = false;
    for (const QString& text : texts) {
        if (!errors->contains(text)) {
            errors->append(text);
            appended = true;
        }
    }
    if (appended)
        m_host.renderStatus();
}

void LabelScheduler::scheduleRecheck() {
    // One timer at a time: a run that ends while a recheck is armed keeps the earlier due time.
    if (m_recheckTimer != 0)
        return;
    m_recheckTimer = m_clock.after(kRecheckDelayMs, [this] {
        // Zero means that no timer is armed. It is reset before the recheck starts, as
        // scheduleRecheck() would otherwise refuse to arm the next one.
        m_recheckTimer = 0;
        m_tasks.start(recheckInFlight());
    });
}

void LabelScheduler::printHeldLabels() {
    m_reprintHeldNext = true;
    requestLabelRun();
}

void LabelScheduler::printerChanged(const std::optional<engine::PrinterStatus>& status) {
    if (!status)
        return;
    if (status->state == engine::PrinterState::Error) {
        m_printerFault = true;
    } else if (status->state == engine::PrinterState::Ready ||
               status->state == engine::PrinterState::Printing) {
        // Only a fault seen to go: a printer that never shows one would otherwise print the held
        // labels again at every change, each time without a label coming out.
        if (std::exchange(m_printerFault, false) && m_heldCount > 0)
            printHeldLabels();
    }
}

void LabelScheduler::setHeldCount(int count) {
    if (count == m_heldCount)
        return;
    m_heldCount = count;
    if (m_host.setHeldLabelCount)
        m_host.setHeldLabelCount(count);
}

void LabelScheduler::stop() {
    ++m_stops;
    // A run asked for before the stop belongs to the work that ended; one asked for after it still goes.
    m_labelRunAgain = false;
    m_reprintHeldNext = false;
    m_printerFault = false;
    setHeldCount(0);
    m_clock.cancel(m_recheckTimer);
    m_recheckTimer = 0;
}

QCoro::Task<void> LabelScheduler::recheckInFlight() {
    const QPointer<LabelScheduler> self(this);
    const engine::ConfigPtr cfg = m_host.config();
    const quint64 stops = m_stops;
    InFlightCheck check;
    std::exception_ptr failure;
    try {
        check = co_await m_pipeline.checkInFlight(cfg, depsFor(cfg, stops));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_host.config() != cfg || m_stops != stops)
        co_return;
    if (failure) {
        // Anything but the unauthorized answer waits for the next run or recheck.
        if (engine::isUnauthorized(failure)) {
            const auto forget = m_host.unauthorized;
            co_await forget();
        }
        co_return;
    }
    mergeErrors(check.messages);
    if (check.live > 0)
        scheduleRecheck();
}

engine::LabelDeps LabelScheduler::depsFor(const engine::ConfigPtr& cfg, quint64 stops) {
    // Without a configuration there is nothing to print with; the passes then do nothing.
    if (!cfg)
        return {};
    // A pass that began before a stop ends at its next step: after an unpairing it would otherwise
    // print with the old pairing and write its ledger over the cleared one.
    const std::function<bool()> stopped = [this, stops] { return m_stops != stops; };
    engine::LabelDeps deps = m_host.makeLabelDeps(cfg);
    deps.pending = unlessStopped(std::move(deps.pending), stopped);
    deps.fetchPdf = unlessStopped(std::move(deps.fetchPdf), stopped);
    deps.print = unlessStopped(std::move(deps.print), stopped);
    deps.jobState = unlessStopped(std::move(deps.jobState), stopped);
    deps.cancelJob = unlessStopped(std::move(deps.cancelJob), stopped);
    deps.markPrinted = unlessStopped(std::move(deps.markPrinted), stopped);
    deps.loadInFlight = unlessStopped(std::move(deps.loadInFlight), stopped);
    deps.saveInFlight = unlessStopped(std::move(deps.saveInFlight), stopped);
    const QPointer<LabelScheduler> self(this);
    const std::function<void(int)> held = [self, stopped](int count) {
        if (self && !stopped())
            self->setHeldCount(count);
    };
    if (deps.loadInFlight)
        deps.loadInFlight = [load = std::move(deps.loadInFlight), held] { return loadCounted(load, held); };
    if (deps.saveInFlight)
        deps.saveInFlight = [save = std::move(deps.saveInFlight), held](QJsonObject ledger) {
            return saveCounted(save, std::move(ledger), held);
        };
    // Every step a pass takes is guarded: once the scheduler is gone, the pass ends at its next step.
    // The guard comes first, so the stop and count above never touch a scheduler that is gone.
    return engine::guardedBy(m_tasks, std::move(deps));
}

} // namespace nv::labels
