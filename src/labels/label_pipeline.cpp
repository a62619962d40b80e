#include "label_pipeline.h"

#include "async/attempt.h"
#include "async/task_scope.h"
#include "engine/errors.h"
#include "engine/fallback.h"
#include "log/categories.h"
#include "log/escape.h"

#include <exception>

namespace nv::labels {

namespace {

QString printerText(const std::optional<QString>& printer) {
    return printer ? logging::quoted(*printer) : QStringLiteral("(default printer)");
}

const QString kCompleted = QStringLiteral("completed");
const QString kFailed = QStringLiteral("failed");
const QString kHeld = QStringLiteral("held");
const QString kPending = QStringLiteral("pending");
const QString kPrinting = QStringLiteral("printing");
const QString kUnknown = QStringLiteral("unknown");

bool hasDeviceToken(const engine::ConfigPtr& cfg) {
    return cfg && cfg->deviceToken && !cfg->deviceToken->isEmpty();
}

// Steps are awaited through async::attempt: OwnerGone is no failure of a step and goes through, so
// a pass whose owner went ends at once instead of label by label.

// Built outside the coroutine: GCC 12 mishandles braced initializer lists inside coroutine bodies.
InFlightEntry newEntry(const QString& jobId, const std::optional<QString>& printer, qint64 at) {
    return InFlightEntry{jobId, printer, at, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Tells the cloud that the label printed.
[[nodiscard]] QCoro::Task<async::Attempt<void>> acknowledge(const engine::LabelDeps& deps,
                                                            const QString& id) {
    return async::attempt(deps.markPrinted(id));
}

// The unauthorized answer ends the whole pass; the caller forgets the pairing.
void passOnUnauthorized(const std::exception_ptr& failure) {
    if (engine::isUnauthorized(failure))
        std::rethrow_exception(failure);
}

[[nodiscard]] QCoro::Task<void> save(const engine::LabelDeps& deps, const InFlightLedger& ledger) {
    auto saving = deps.saveInFlight(toJson(ledger));
    co_await std::move(saving);
}

[[nodiscard]] QCoro::Task<QString> jobStateOf(const engine::LabelDeps& deps, const InFlightEntry& entry) {
    QString failed = QStringLiteral("job %1 state unknown").arg(entry.jobId);
    auto asking = engine::orFallback(deps.jobState(entry.jobId, entry.printer), kUnknown, logging::lcLabels,
                                     std::move(failed));
    co_return co_await std::move(asking);
}

// Prints the item's label; answers its job, or none when the label had nothing to print and the cloud
// was told it is done. `previous`: the label's earlier job, when this prints it again.
[[nodiscard]] QCoro::Task<std::optional<InFlightEntry>>
submit(const engine::LabelDeps& deps, const QString& id, std::optional<InFlightEntry> previous) {
    auto fetching = deps.fetchPdf(id);
    const std::optional<engine::LabelPdf> label = co_await std::move(fetching);
    if (!label) {
        // Nothing to print for this item: the cloud only needs to hear it is done.
        auto marking = deps.markPrinted(id);
        co_await std::move(marking);
        qCInfo(logging::lcLabels).noquote() << "label" << id << "has nothing to print; reported done";
        co_return std::nullopt;
    }
    const std::optional<QString> printer = deps.printer();
    auto printing = deps.print(label->pdf, label->size);
    const QString jobId = co_await std::move(printing);
    InFlightEntry submitted = newEntry(jobId, printer, deps.now());
    // A held label's job did not fail: the printer lacked labels or was open. That costs no attempt.
    if (previous)
        submitted.attempts = previous->heldAt ? previous->attempts : previous->attemptCount() + 1;
    qCInfo(logging::lcLabels).noquote()
        << "label" << id << (previous ? "reprinted" : "printed") << "as job" << jobId << "on"
        << printerText(printer) << "attempt" << submitted.attemptCount();
    co_return submitted;
}

struct EarlierJob {
    bool printAgain = false;
    std::optional<QString> message;
};

// Before a label is printed again, its earlier job must be unable to print: one still waiting in the
// spooler (a stopped queue, a spooler that was away) would come out beside the reprint. When that is
// not certain the label waits, in the ledger, for a later pass. `inLedger`: the earlier entry is
// still there (an expired one); otherwise it was a given-up one taken out for a fresh start.
QCoro::Task<EarlierJob> clearEarlierJob(const engine::LabelDeps& deps, InFlightLedger& ledger,
                                        const QString& id, InFlightEntry earlier, bool inLedger) {
    // A held label's job completed: it cannot print any more, and asking the spooler again would judge
    // it by the printer's reasons of now, not of its completion.
    if (earlier.heldAt)
        co_return EarlierJob{true, std::nullopt};
    auto cancelling = async::attempt(deps.cancelJob(earlier.jobId));
    const async::Attempt<QString> cancelled = co_await std::move(cancelling);
    std::exception_ptr failure = cancelled.failure;
    if (failure) {
        if (!inLedger) {
            ledger.insert(id, earlier);
            co_await save(deps, ledger);
        }
        co_return EarlierJob{false, earlierJobMessage(id, engine::errorText(failure))};
    }
    if (*cancelled.value != kCompleted)
        co_return EarlierJob{true, std::nullopt};

    // It printed after all: only the cloud still needs to hear it.
    auto acknowledging = acknowledge(deps, id);
    const async::Attempt<void> acknowledged = co_await std::move(acknowledging);
    failure = acknowledged.failure;
    std::optional<QString> message;
    if (failure) {
        passOnUnauthorized(failure);
        earlier.gaveUpAt.reset();
        earlier.ackFailedAt = deps.now();
        ledger.insert(id, earlier);
        message = labelFailureMessage(id, engine::errorText(failure));
    } else {
        ledger.remove(id);
    }
    co_await save(deps, ledger);
    co_return EarlierJob{false, message};
}

[[nodiscard]] QCoro::Task<QStringList> printPass(engine::ConfigPtr cfg, engine::LabelDeps deps,
                                                 bool retryGaveUp, bool reprintHeld) {
    QStringList messages;
    ParsedLedger parsed = ledgerFromJson(co_await deps.loadInFlight());
    InFlightLedger& ledger = parsed.ledger;
    bool changed = parsed.dropped > 0;

    // Given-up labels start afresh; their earlier jobs are still cancelled before a reprint.
    InFlightLedger restarted;
    if (retryGaveUp) {
        changed |= ledger.removeIf([&restarted](InFlightLedger::iterator it) {
            if (!it->gaveUpAt)
                return false;
            restarted.insert(it.key(), it.value());
            return true;
        }) > 0;
    }

    Reconciliation reconciled = co_await reconcileInFlight(ledger, messages, true, reprintHeld, deps);
    changed |= reconciled.changed;
    QSet<QString>& expired = reconciled.expired;

    if (cfg->printLabelsHere == false) {
        // Opted out: follow what is in flight, print nothing, not even a second attempt.
        for (const QString& id : expired) {
            qCInfo(logging::lcLabels).noquote() << "label" << id << "cancelled: labels are not printed here";
            ledger.remove(id);
        }
        if (changed || !expired.isEmpty())
            co_await save(deps, ledger);
        co_return messages;
    }
    if (changed)
        co_await save(deps, ledger);

    const QStringList pending = co_await deps.pending();
    const QSet<QString> wanted(pending.begin(), pending.end());
    const qsizetype dropped = ledger.removeIf([&](InFlightLedger::iterator it) {
        return (it->gaveUpAt || expired.contains(it.key())) && !wanted.contains(it.key());
    });
    if (dropped > 0)
        co_await save(deps, ledger);

    for (const QString& id : pending) {
        const auto found = ledger.constFind(id);
        const std::optional<InFlightEntry> previous =
            found != ledger.cend() ? std::optional(found.value()) : std::nullopt;
        // Taken out so that an id listed twice is handled once.
        if (previous && !expired.remove(id))
            continue;
        std::optional<InFlightEntry> earlier = previous;
        if (!earlier && restarted.contains(id))
            earlier = restarted.take(id);
        if (earlier) {
            const EarlierJob cleared =
                co_await clearEarlierJob(deps, ledger, id, *earlier, previous.has_value());
            if (cleared.message)
                messages << *cleared.message;
            if (!cleared.printAgain)
                continue;
        }

        auto submitting = async::attempt(submit(deps, id, previous));
        const async::Attempt<std::optional<InFlightEntry>> submission = co_await std::move(submitting);
        if (const std::exception_ptr& failure = submission.failure) {
            qCWarning(logging::lcLabels).noquote()
                << "label" << id << "not printed:" << engine::errorText(failure);
            passOnUnauthorized(failure);
            messages << labelFailureMessage(id, engine::errorText(failure));
            continue;
        }
        // Saved before the next label, so that a restart never prints a submitted job again. A store
        // failure ends the run: printing on without a record would risk duplicates.
        if (const std::optional<InFlightEntry>& submitted = *submission.value) {
            ledger.insert(id, *submitted);
            co_await save(deps, ledger);
        } else if (previous) {
            ledger.remove(id);
            co_await save(deps, ledger);
        }
    }
    co_return messages;
}

[[nodiscard]] QCoro::Task<InFlightCheck> checkPass(engine::LabelDeps deps) {
    ParsedLedger parsed = ledgerFromJson(co_await deps.loadInFlight());
    InFlightCheck check;
    const Reconciliation reconciled =
        co_await reconcileInFlight(parsed.ledger, check.messages, false, false, deps);
    if (reconciled.changed || parsed.dropped > 0)
        co_await save(deps, parsed.ledger);
    check.live = reconciled.live;
    co_return check;
}

} // namespace

QString notConfirmedMessage(const QString& id) {
    return QStringLiteral(
               "label %1: not confirmed by the printer \u2014 check it and press Sync now to retry")
        .arg(id);
}

QString printFailedMessage(const QString& id) {
    return QStringLiteral("label %1: print failed, will retry").arg(id);
}

QString earlierJobMessage(const QString& id, const QString& text) {
    return QStringLiteral("label %1: not printed again while its earlier job may still print: %2")
        .arg(id, text);
}

QString labelFailureMessage(const QString& id, const QString& text) {
    return QStringLiteral("label ") + id + QStringLiteral(": ") + text;
}

QString labelsFailureMessage(const QString& text) {
    return QStringLiteral("labels: ") + text;
}

[[nodiscard]] QCoro::Task<Reconciliation> reconcileInFlight(InFlightLedger& ledger, QStringList& messages,
                                                            bool retryAcks, bool reprintHeld,
                                                            const engine::LabelDeps& deps) {
    Reconciliation out;
    const QStringList ids = ledger.keys();
    for (const QString& id : ids) {
        InFlightEntry entry = ledger.value(id);

        if (entry.ackFailedAt) {
            // Printed already: only the acknowledgement is retried, never the print.
            if (!retryAcks)
                continue;
            auto acknowledging = acknowledge(deps, id);
            const async::Attempt<void> acknowledged = co_await std::move(acknowledging);
            const std::exception_ptr& failure = acknowledged.failure;
            if (!failure) {
                qCInfo(logging::lcLabels).noquote() << "label" << id << "acknowledged (job" << entry.jobId
                                                    << "on" << printerText(entry.printer) + u')';
                ledger.remove(id);
                out.changed = true;
            } else {
                qCWarning(logging::lcLabels).noquote()
                    << "label" << id << "acknowledgement failed again:" << engine::errorText(failure);
                passOnUnauthorized(failure);
                messages << labelFailureMessage(id, engine::errorText(failure));
            }
            continue;
        }

        if (entry.heldAt) {
            // Its job is over without a label: only a new job can print it, never the old one.
            if (reprintHeld)
                out.expired.insert(id);
            continue;
        }

        const QString state = co_await jobStateOf(deps, entry);
        if (state == kHeld) {
            qCWarning(logging::lcLabels).noquote()
                << "label" << id << "held: job" << entry.jobId << "on" << printerText(entry.printer)
                << "completed, but the printer reported a label fault; it waits for the printer";
            entry.gaveUpAt.reset();
            entry.heldAt = deps.now();
            ledger.insert(id, entry);
            out.changed = true;
        } else if (state == kCompleted) {
            // Also for a label given up before: it printed after all.
            auto acknowledging = acknowledge(deps, id);
            const async::Attempt<void> acknowledged = co_await std::move(acknowledging);
            const std::exception_ptr& failure = acknowledged.failure;
            if (!failure) {
                qCInfo(logging::lcLabels).noquote() << "label" << id << "acknowledged (job" << entry.jobId
                                                    << "on" << printerText(entry.printer) + u')';
                ledger.remove(id);
            } else {
                qCWarning(logging::lcLabels).noquote()
                    << "label" << id << "printed as job" << entry.jobId
                    << "but not acknowledged:" << engine::errorText(failure);
                passOnUnauthorized(failure);
                entry.ackFailedAt = deps.now();
                ledger.insert(id, entry);
                messages << labelFailureMessage(id, engine::errorText(failure));
            }
            out.changed = true;
        } else if (entry.gaveUpAt) {
            messages << notConfirmedMessage(id);
        } else if (state == kPending || state == kPrinting) {
            ++out.live;
        } else if (deps.now() - entry.at < kConfirmationWindowMs) {
            // Failed or unreadable: wait out the window; only a failure is worth telling.
            if (state == kFailed)
                messages << printFailedMessage(id);
        } else if (entry.attemptCount() < kMaxPrintAttempts) {
            qCInfo(logging::lcLabels).noquote()
                << "label" << id << "job" << entry.jobId << "on" << printerText(entry.printer)
                << "not confirmed (" + state + ")";
            out.expired.insert(id);
        } else {
            qCWarning(logging::lcLabels).noquote()
                << "label" << id << "given up after" << entry.attemptCount() << "attempts (job" << entry.jobId
                << "on" << printerText(entry.printer) + u')';
            entry.gaveUpAt = deps.now();
            ledger.insert(id, entry);
            out.changed = true;
            messages << notConfirmedMessage(id);
        }
    }
    co_return out;
}

QCoro::Task<QStringList> LabelPipeline::printPendingLabels(engine::ConfigPtr cfg, engine::LabelDeps deps,
                                                           bool retryGaveUp, bool reprintHeld) {
    if (!hasDeviceToken(cfg))
        co_return QStringList();
    // Named, not a temporary (GCC 12: docs/coroutines.md, 1).
    std::function<QCoro::Task<QStringList>()> pass = [cfg, deps = std::move(deps), retryGaveUp, reprintHeld] {
        return printPass(cfg, deps, retryGaveUp, reprintHeld);
    };
    QCoro::Task<QStringList> queued = m_chain.run(std::move(pass));
    co_return co_await std::move(queued);
}

QCoro::Task<InFlightCheck> LabelPipeline::checkInFlight(engine::ConfigPtr cfg, engine::LabelDeps deps) {
    if (!hasDeviceToken(cfg))
        co_return InFlightCheck{};
    std::function<QCoro::Task<InFlightCheck>()> pass = [deps = std::move(deps)] { return checkPass(deps); };
    QCoro::Task<InFlightCheck> queued = m_chain.run(std::move(pass));
    co_return co_await std::move(queued);
}

} // namespace nv::labels
