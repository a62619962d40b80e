#pragma once

#include "in_flight_ledger.h"
#include "label_chain.h"

#include "engine/label_deps.h"
#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nv::labels {

// How long a job that failed or cannot be read is given before the label is printed again.
constexpr qint64 kConfirmationWindowMs = 600000;
constexpr int kMaxPrintAttempts = 2;

// Texts shown to the user, `id` being the label id.
QString notConfirmedMessage(const QString& id);
QString printFailedMessage(const QString& id);
QString labelFailureMessage(const QString& id, const QString& text);
// The earlier job of a label due to be printed again could not be cancelled (`text` says why).
QString earlierJobMessage(const QString& id, const QString& text);
QString labelsFailureMessage(const QString& text);

struct Reconciliation {
    bool changed = false;
    int live = 0;          // jobs still pending or printing
    QSet<QString> expired; // labels whose job is over without confirmation: to be printed again
};

// Follows every job of the ledger (a working copy): acknowledges completed ones, marks labels held or
// given up and collects expired ones. `retryAcks` also retries acknowledgements that failed before;
// `reprintHeld` counts held labels as expired, to be printed again. An unauthorized answer aborts with
// that error; other failures become messages.
[[nodiscard]] QCoro::Task<Reconciliation> reconcileInFlight(InFlightLedger& ledger, QStringList& messages,
                                                            bool retryAcks, bool reprintHeld,
                                                            const engine::LabelDeps& deps);

struct InFlightCheck {
    QStringList messages;
    int live = 0;
};

// The label print pipeline: its two passes share one ledger and run one at a time.
class LabelPipeline {
public:
    // Prints what the cloud lists as waiting and follows what is in flight; answers the messages.
    // `retryGaveUp` gives labels that were given up a fresh start; `reprintHeld` prints held labels
    // again, each as one new job.
    [[nodiscard]] QCoro::Task<QStringList> printPendingLabels(engine::ConfigPtr cfg, engine::LabelDeps deps,
                                                              bool retryGaveUp, bool reprintHeld = false);
    // Follows the jobs in flight without printing anything or retrying acknowledgements.
    [[nodiscard]] QCoro::Task<InFlightCheck> checkInFlight(engine::ConfigPtr cfg, engine::LabelDeps deps);

private:
    LabelChain m_chain;
};

} // namespace nv::labels
