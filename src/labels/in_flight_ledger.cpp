/*
 * Converts the in-flight ledger to and from the JSON object kept in the store, keyed by label id.
 * Reading checks each field's type and range: an unusable one falls back to its default, except
 * the job id, without which the whole entry is left out and counted. The label passes save the
 * ledger again when that count is above zero.
 */
#include "in_flight_ledger.h"

#include <QJsonValue>

#include <cmath>

namespace nv::labels {

namespace {

// Whole milliseconds or counts as stored in JSON; anything else (text, fractions beyond the exact
// integer range of a double, infinities) is not a usable value.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    constexpr double kExact = 9007199254740992.0; // 2^53
    // Checked before the cast, since converting a double that is out of range for qint64 is
    // undefined behaviour.
    if (!std::isfinite(number) || std::fabs(number) > kExact)
        return std::nullopt;
    // The cast drops a fraction: 12.7 becomes 12.
    return static_cast<qint64>(number);
}

std::optional<QString> jobIdOf(const QJsonValue& value) {
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    // A numeric id is still the job's id.
    if (const auto number = wholeNumber(value); number && *number >= 0)
        return QString::number(*number);
    return std::nullopt;
}

} // namespace

ParsedLedger ledgerFromJson(const QJsonObject& json) {
    ParsedLedger parsed;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonObject stored = it.value().toObject();
        const auto jobId = it.value().isObject() ? jobIdOf(stored.value(u"jobId")) : std::nullopt;
        if (!jobId) {
            ++parsed.dropped;
            continue;
        }
        InFlightEntry entry;
        entry.jobId = *jobId;
        if (const QJsonValue printer = stored.value(u"printer"); printer.isString())
            entry.printer = printer.toString();
        entry.at = wholeNumber(stored.value(u"at")).value_or(0);
        // Capped before narrowing to int: 5000 reads as 1000, while 0 or -3 stays unset and so
        // counts as one attempt.
        if (const auto attempts = wholeNumber(stored.value(u"attempts")); attempts && *attempts >= 1)
            entry.attempts = static_cast<int>(qMin<qint64>(*attempts, 1000));
        entry.ackFailedAt = wholeNumber(stored.value(u"ackFailedAt"));
        entry.gaveUpAt = wholeNumber(stored.value(u"gaveUpAt"));
        entry.heldAt = wholeNumber(stored.value(u"heldAt"));
        parsed.ledger.insert(it.key(), entry);
    }
    return parsed;
}

QJsonObject toJson(const InFlightEntry& entry) {
    QJsonObject json{
        {QStringLiteral("jobId"), entry.jobId},
        {QStringLiteral("printer"),
         entry.printer ? QJsonValue(*entry.printer) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("at"), entry.at},
    };
    // Unset optionals are left out, whereas an unset printer is written as null; ledgerFromJson
    // reads both back as unset.
    if (entry.attempts)
        json.insert(QStringLiteral("attempts"), *entry.attempts);
    if (entry.ackFailedAt)
        json.insert(QStringLiteral("ackFailedAt"), *entry.ackFailedAt);
    if (entry.gaveUpAt)
        json.insert(QStringLiteral("gaveUpAt"), *entry.gaveUpAt);
    if (entry.heldAt)
        json.insert(QStringLiteral("heldAt"), *entry.heldAt);
    return json;
}

QJsonObject toJson(const InFlightLedger& ledger) {
    QJsonObject json;
    for (auto it = ledger.begin(); it != ledger.end(); ++it)
        json.insert(it.key(), toJson(it.value()));
    return json;
}

} // namespace nv::labels
