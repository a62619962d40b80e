#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace nv::labels {

// One label that went to the printer and is not confirmed yet.
struct InFlightEntry {
    QString jobId;                     // the spooler job id, as text
    std::optional<QString> printer;    // the printer the job went to; none for the default printer
    qint64 at = 0;                     // when the latest attempt was submitted, ms since the epoch
    std::optional<int> attempts;       // print attempts so far; none means 1
    std::optional<qint64> ackFailedAt; // the job completed but telling the cloud failed at that time
    std::optional<qint64> gaveUpAt;    // when the label was given up
    // The job completed but the printer reported a label fault (out of labels, a jam, an open cover):
    // no label came out. It is printed again once the fault is gone or the operator asks.
    std::optional<qint64> heldAt;

    int attemptCount() const { return attempts.value_or(1); }
    friend bool operator==(const InFlightEntry&, const InFlightEntry&) = default;
};

// Label id (the id of the order item) → its entry. Kept in the store under "inFlightLabels".
using InFlightLedger = QMap<QString, InFlightEntry>;

struct ParsedLedger {
    InFlightLedger ledger;
    int dropped = 0; // entries too damaged to follow, left out
};

// Reads the stored ledger, tolerating a damaged file: an entry that is not an object or has no job id
// is dropped (there is no job to follow); a missing or unusable submission time reads as long ago, so
// the entry's confirmation window is over; other unusable fields read as absent.
ParsedLedger ledgerFromJson(const QJsonObject& json);
QJsonObject toJson(const InFlightLedger& ledger);
QJsonObject toJson(const InFlightEntry& entry);

} // namespace nv::labels
