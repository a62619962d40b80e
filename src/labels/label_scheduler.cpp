/*
 * Decides when the pipeline's passes run and what becomes of their results. A requested run loops
 * in runLoop, then arms a timer whose recheck follows the jobs and arms it again while some are
 * live. Both coroutines note the configuration and the stop count before they wait and compare
 * them afterwards, so an outdated result is discarded. An unauthorized answer leads to clearing
 * the pairing instead of a message.
 */
#include "label_scheduler.h"

#include "engine/errors.h"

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
        // Cleared before the work starts, so that a request arriving while the pass is awaited is
        // still seen by the loop condition.
        m_labelRunAgain = false;
        const engine::ConfigPtr cfg = m_host.config();
        const quint64 stops = m_stops;
        // Taken and reset in one step: a further round does not retry given-up labels unless
        // manualSync() set the flag again meanwhile.
        const bool retryGaveUp = std::exchange(m_retryGaveUpNext, false);
        engine::LabelDeps deps = depsFor(cfg);
        if (deps.pending)
            deps.pending = [pending = deps.pending, setCount = m_host.setPendingLabelCount] {
                // Captures copies of the two functions rather than this, so the wrapper does not
                // reach into the scheduler.
                return countPending(pending, setCount);
            };

        QStringList messages;
        std::exception_ptr failure;
        try {
            messages = co_await m_pipeline.printPendingLabels(cfg, std::move(deps), retryGaveUp);
        } catch (...) {
            failure = std::current_exception();
        }
        // The object may have been destroyed during the wait, so this check precedes every use of
        // a member.
        if (!self)
            co_return;
        if (m_host.config() != cfg || m_stops != stops)
            break;
        if (failure && engine::isUnauthorized(failure)) {
            m_labelRunActive = false;
            const auto forget = m_host.clearPairingAndRoute;
            // The flag is already reset and the function is a local copy, so nothing here touches
            // the scheduler after the wait, even if clearing the pairing ends it.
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

void LabelScheduler::stop() {
    // A pass that noted 4 finds 5 when it resumes and drops its result, even if the configuration
    // is the same object.
    ++m_stops;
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
        check = co_await m_pipeline.checkInFlight(cfg, depsFor(cfg));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_host.config() != cfg || m_stops != stops)
        co_return;
    if (failure) {
        // Anything but the unauthorized answer waits for the next run or recheck.
        if (engine::isUnauthorized(failure)) {
            const auto forget = m_host.clearPairingAndRoute;
            co_await forget();
        }
        co_return;
    }
    mergeErrors(check.messages);
    // Only pending or printing jobs count as live. With none left the polling ends until a later
    // run arms it again.
    if (check.live > 0)
        scheduleRecheck();
}

engine::LabelDeps LabelScheduler::depsFor(const engine::ConfigPtr& cfg) const {
    // Without a configuration there is nothing to print with; the passes then do nothing.
    if (!cfg)
        return {};
    // Every step a pass takes is guarded: once the scheduler is gone, the pass ends at its next step.
    return engine::guardedBy(m_tasks, m_host.makeLabelDeps(cfg));
}

} // namespace nv::labels
