// What `status` reports, built from plain values: the JSON object's keys and values and the lines a
// person reads.
#include "core/status_report.h"

#include "designs/design_check.h"

#include <gtest/gtest.h>
#include <QJsonArray>

using namespace nv;

namespace {

// The JSON and text tests build this design again with rose() and run it through the designs
// functions, so a value changed here moves both sides of the comparison, and the wording of a
// summary is not pinned.
designs::DesignSummary rose() {
    designs::DesignSummary summary;
    summary.format = designs::Format::Pes;
    summary.widthMm = 120;
    summary.heightMm = 85;
    summary.stitches = 12345;
    summary.colours = 1;
    summary.threads = {designs::Rgb{255, 0, 0}};
    summary.sha256 = QStringLiteral("ab12");
    return summary;
}

// A running program that synced three orders, watches a paused printer and holds labels.
core::StatusFacts busyWorkshop() {
    // facts.folder is left at its default, which has to read as reachable with no reason once
    // targetDir is set. No flag says paired either; that key has to follow from the configuration.
    core::StatusFacts facts;
    facts.running = true;
    facts.config.deviceToken = QStringLiteral("token-1");
    facts.config.machineId = QStringLiteral("m1");
    facts.config.machineName = QStringLiteral("Brother PR680W");
    facts.config.machineFormat = QStringLiteral("PES");
    facts.config.targetDir = QStringLiteral("/media/machine");
    facts.lastSync.at = 1798963200000; // 2027-01-03T08:00:00Z
    engine::SyncResult result;
    // The two flags pick the state: true, false is on_machine; false, false is sending; false,
    // true is failed. The text in o3 shows up only in the lines for a person, as its JSON entry
    // has no key for it.
    result.files = std::vector<engine::SyncFile>{
        {"o1", "rose.pes", true, false, {}, rose()},
        {"o2", "tulip.pes", false, false, {}, std::nullopt},
        {"o3", "lily.pes", false, true, QStringLiteral("Renamed in the cloud"), std::nullopt},
    };
    facts.lastSync.result = result;
    facts.printer.visible = true;
    // The closing 2 is the printer's own queue and stays out of labelsWaiting, which adds 2
    // pending and 1 held to 3, not 5.
    facts.printer.status = engine::PrinterStatus{"labels", engine::PrinterState::Paused, {}, 2};
    facts.pendingLabels = 2;
    facts.heldLabels = 1;
    facts.update.kind = updater::UpdateState::Kind::Available;
    facts.update.version = QStringLiteral("1.4.0");
    return facts;
}

// Nested objects are compared whole, so an extra or lost inner key fails here. An extra key at the
// top level would pass; the list of keys in AbsentFactsAreNull catches that.
TEST(StatusJson, ReportsEveryFactUnderItsKey) {
    const QJsonObject json = core::statusJson(busyWorkshop());
    EXPECT_EQ(json["running"], true);
    EXPECT_EQ(json["paired"], true);
    EXPECT_EQ(json["machine"], (QJsonObject{{"id", "m1"}, {"name", "Brother PR680W"}, {"format", "PES"}}));
    EXPECT_EQ(json["folder"],
              (QJsonObject{{"path", "/media/machine"}, {"reachable", true}, {"reason", QJsonValue::Null}}));
    EXPECT_EQ(json["lastSync"],
              (QJsonObject{{"at", "2027-01-03T08:00:00Z"}, {"ok", true}, {"error", QJsonValue::Null}}));
    EXPECT_EQ(
        json["orders"],
        (QJsonArray{
            QJsonObject{{"id", "o1"},
                        {"file", "rose.pes"},
                        {"state", "on_machine"},
                        {"summary", designs::summaryToJson(rose())}},
            QJsonObject{
                {"id", "o2"}, {"file", "tulip.pes"}, {"state", "sending"}, {"summary", QJsonValue::Null}},
            QJsonObject{
                {"id", "o3"}, {"file", "lily.pes"}, {"state", "failed"}, {"summary", QJsonValue::Null}},
        }));
    EXPECT_EQ(json["printer"],
              (QJsonObject{{"name", "labels"}, {"state", "paused"}, {"text", "Paused · 2 labels waiting"}}));
    EXPECT_EQ(json["labelsWaiting"], 3) << "pending and held";
    EXPECT_EQ(json["update"], (QJsonObject{{"state", "available"}, {"version", "1.4.0"}}));
}

// What is not there is null, never left out: the keys stay the same.
TEST(StatusJson, AbsentFactsAreNull) {
    core::StatusFacts facts;
    const QJsonObject json = core::statusJson(facts);
    // QJsonObject returns its keys sorted, so this list must be alphabetical, and a new top-level
    // key has to be added in its sorted place.
    EXPECT_EQ(json.keys(), (QStringList{"folder", "labelsWaiting", "lastSync", "machine", "orders", "paired",
                                        "printer", "running", "update"}));
    EXPECT_EQ(json["paired"], false);
    EXPECT_EQ(json["machine"], QJsonValue::Null);
    EXPECT_EQ(json["folder"], QJsonValue::Null);
    EXPECT_EQ(json["lastSync"], QJsonValue::Null);
    // Here orders is an empty array and update, below, an object in state idle, so a reader can
    // use both without a null check.
    EXPECT_EQ(json["orders"], QJsonArray{});
    EXPECT_EQ(json["printer"], QJsonValue::Null);
    EXPECT_EQ(json["update"], (QJsonObject{{"state", "idle"}, {"version", QJsonValue::Null}}));

    // A printer row the monitor does not show is none.
    facts.printer.status = engine::PrinterStatus{"labels", engine::PrinterState::Ready, {}, 0};
    EXPECT_EQ(core::statusJson(facts)["printer"], QJsonValue::Null);
}

// A sync that failed: its own first error; one that failed as a whole: the loop's error.
TEST(StatusJson, FailedSyncSaysWhy) {
    // The two error sources get different texts, so the test can tell which one is reported: the
    // result's own errors win, and syncState.lastError shows once the result is gone.
    core::StatusFacts facts = busyWorkshop();
    facts.folder = core::FolderReach{false, QStringLiteral("folder not reachable: /media/machine")};
    facts.lastSync.result->errors = QStringList{"folder not reachable: /media/machine", "other"};
    facts.lastSync.result->folderError = QStringLiteral("folder not reachable: /media/machine");
    facts.syncState.online = false;
    facts.syncState.lastError = QStringLiteral("HTTP 503 /api/bridge/wait");
    QJsonObject json = core::statusJson(facts);
    EXPECT_EQ(json["folder"].toObject()["reachable"], false);
    EXPECT_EQ(json["folder"].toObject()["reason"], "folder not reachable: /media/machine");
    EXPECT_EQ(json["lastSync"].toObject()["ok"], false);
    EXPECT_EQ(json["lastSync"].toObject()["error"], "folder not reachable: /media/machine");

    // The time in lastSync.at stays, so lastSync is still an object and not null. The orders come
    // from the result and vanish with it, although busyWorkshop had three.
    facts.lastSync.result.reset();
    facts.lastSync.offline = true;
    json = core::statusJson(facts);
    EXPECT_EQ(json["lastSync"].toObject()["ok"], false);
    EXPECT_EQ(json["lastSync"].toObject()["error"], "HTTP 503 /api/bridge/wait");
    EXPECT_EQ(json["orders"], QJsonArray{});
}

// The text is compared as one string, which fixes the order of the lines, the spacing and the
// closing newline. The order on the machine adds its design summary, the failed one its reason,
// and the one being sent nothing.
TEST(StatusText, TellsTheSameFactsInLines) {
    EXPECT_EQ(core::statusText(busyWorkshop()), "Nordvane Link is running.\n"
                                                "Paired: yes\n"
                                                "Machine: Brother PR680W (PES, id m1)\n"
                                                "Folder: /media/machine\n"
                                                "Last sync: 2027-01-03T08:00:00Z, ok\n"
                                                "Printer: labels — Paused · 2 labels waiting\n"
                                                "Labels waiting: 3\n"
                                                "Update: available 1.4.0\n"
                                                "Orders: 3\n"
                                                "  rose.pes — On machine ✓ — " +
                                                    designs::summaryLine(rose()) +
                                                    "\n"
                                                    "  tulip.pes — Sending…\n"
                                                    "  lily.pes — Problem ⚠ — Renamed in the cloud\n");
    // Unlike the JSON, the text drops an absent machine, folder, printer or order list. The last
    // sync, label count and update lines remain with their empty values.
    EXPECT_EQ(core::statusText(core::StatusFacts{}),
              "Nordvane Link is not running; this is its stored set-up.\n"
              "Paired: no — pair with: nordvane-link pair CODE\n"
              "Last sync: none yet\n"
              "Labels waiting: 0\n"
              "Update: idle\n");
}

} // namespace
