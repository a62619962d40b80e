/*
 * Checks how labels already sent to a printer are written to a JSON object, keyed by label, and
 * read back. A sound ledger must survive the round trip unchanged. A damaged one is repaired field
 * by field, and an entry is dropped, and counted, only when its job id is unusable.
 */
#include "labels/in_flight_ledger.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

using nv::labels::InFlightEntry;
using nv::labels::InFlightLedger;
using nv::labels::ledgerFromJson;

namespace {

TEST(InFlightLedger, RoundTripsThroughTheStoredObject) {
    // Between them the four entries set every optional field at least once, so a field lost in
    // either direction breaks the final comparison.
    InFlightLedger ledger;
    ledger.insert("fresh",
                  InFlightEntry{"12", std::nullopt, 1000, std::nullopt, std::nullopt, std::nullopt, {}});
    // The values after the printer are the time, the number of attempts and three optional time
    // marks; the last of these is set for the held entry.
    ledger.insert("reprinted", InFlightEntry{"13", "Zebra", 2000, 2, std::nullopt, 2500, {}});
    ledger.insert("acked", InFlightEntry{"14", std::nullopt, 3000, std::nullopt, 3500, std::nullopt, {}});
    ledger.insert("held", InFlightEntry{"15", "Zebra", 4000, std::nullopt, std::nullopt, std::nullopt, 4200});
    const QJsonObject stored = nv::labels::toJson(ledger);
    // A fresh entry holds exactly the job, its printer and the time.
    EXPECT_EQ(stored.value("fresh").toObject(),
              (QJsonObject{{"jobId", "12"}, {"printer", QJsonValue::Null}, {"at", 1000}}));
    const auto parsed = ledgerFromJson(stored);
    EXPECT_EQ(parsed.dropped, 0);
    EXPECT_EQ(parsed.ledger, ledger);
}

TEST(InFlightLedger, DamagedEntriesAreReadSanely) {
    struct Case {
        const char* name;
        QJsonValue stored;
        std::optional<InFlightEntry> expected; // none: dropped
    };
    // Rounded to a double this is 2^53, and the case below multiplies it by 4 to get 2^55, well
    // outside the exact range.
    const qint64 big = 9007199254740993LL; // beyond the exact integers of a double
    // The job id is what an entry cannot do without; the number 77 is accepted as the text "77". A
    // bad time becomes 0 and a bad optional field is left empty. Attempts of 2.7 are cut to 2,
    // while 0 counts as none stored.
    const Case cases[] = {
        {"not an object", QJsonValue("junk"), std::nullopt},
        {"null", QJsonValue(QJsonValue::Null), std::nullopt},
        {"list", QJsonArray{1, 2}, std::nullopt},
        {"no job id", QJsonObject{{"at", 5}}, std::nullopt},
        {"empty job id", QJsonObject{{"jobId", ""}, {"at", 5}}, std::nullopt},
        {"job id object", QJsonObject{{"jobId", QJsonObject()}, {"at", 5}}, std::nullopt},
        {"numeric job id", QJsonObject{{"jobId", 77}, {"at", 5}}, InFlightEntry{"77", {}, 5, {}, {}, {}, {}}},
        {"time unreadable", QJsonObject{{"jobId", "1"}, {"at", "yesterday"}},
         InFlightEntry{"1", {}, 0, {}, {}, {}, {}}},
        {"time missing", QJsonObject{{"jobId", "1"}}, InFlightEntry{"1", {}, 0, {}, {}, {}, {}}},
        {"time out of range", QJsonObject{{"jobId", "1"}, {"at", 1e300}},
         InFlightEntry{"1", {}, 0, {}, {}, {}, {}}},
        {"printer not text", QJsonObject{{"jobId", "1"}, {"printer", 3}, {"at", 5}},
         InFlightEntry{"1", {}, 5, {}, {}, {}, {}}},
        {"attempts zero", QJsonObject{{"jobId", "1"}, {"at", 5}, {"attempts", 0}},
         InFlightEntry{"1", {}, 5, {}, {}, {}, {}}},
        {"attempts text", QJsonObject{{"jobId", "1"}, {"at", 5}, {"attempts", "two"}},
         InFlightEntry{"1", {}, 5, {}, {}, {}, {}}},
        {"attempts fraction", QJsonObject{{"jobId", "1"}, {"at", 5}, {"attempts", 2.7}},
         InFlightEntry{"1", {}, 5, 2, {}, {}, {}}},
        {"marks not numbers",
         QJsonObject{{"jobId", "1"}, {"at", 5}, {"gaveUpAt", true}, {"ackFailedAt", "x"}},
         InFlightEntry{"1", {}, 5, {}, {}, {}, {}}},
        {"mark out of range",
         QJsonObject{{"jobId", "1"}, {"at", 5}, {"gaveUpAt", static_cast<double>(big) * 4}},
         InFlightEntry{"1", {}, 5, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry per ledger, so the drop count is either 0 or 1 and belongs to this case.
        const auto parsed = ledgerFromJson(QJsonObject{{"A", c.stored}});
        if (c.expected) {
            EXPECT_EQ(parsed.dropped, 0);
            // Stops here if the entry is absent, since value() would otherwise hand back a default
            // one to compare.
            ASSERT_TRUE(parsed.ledger.contains("A"));
            EXPECT_EQ(parsed.ledger.value("A"), *c.expected);
        } else {
            EXPECT_EQ(parsed.dropped, 1);
            EXPECT_TRUE(parsed.ledger.isEmpty());
        }
    }
}

} // namespace
