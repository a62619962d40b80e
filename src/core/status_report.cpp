/*
 * Turns one StatusFacts into the two answers to `status`: a JSON object, and lines a person reads.
 * Both are assembled from small helpers, roughly one per row, that read the facts and change
 * nothing. The decisions that matter to both (did the sync succeed, which error counts, is the
 * printer shown, which orders exist) are made once, in syncOk, syncError, shownPrinter and orders,
 * so the two forms agree. An absent machine, folder, sync or printer is null in the JSON; in the
 * text it is a sentence, often with the command to type next, or no line at all.
 */
#include "status_report.h"

#include "designs/design_check.h"
#include "status_texts.h"

#include <QDateTime>
#include <QJsonArray>

namespace nv::core {

namespace {

// Keeps the key in the object with an explicit null when there is no text. A text that is present
// but empty stays a string, so a reader can tell the two apart.
QJsonValue textOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Qt::ISODate drops the milliseconds and marks UTC with a Z: 0 gives "1970-01-01T00:00:00Z".
QString isoUtc(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODate);
}

// Needs a result: a pass that ended without one is not ok, even with no error recorded. A result
// free of errors still does not count when the pass was offline.
bool syncOk(const engine::LastSync& lastSync) {
    return lastSync.result && lastSync.result->errors.isEmpty() && !lastSync.offline;
}

// The sync's own first error; for a pass that failed as a whole, the loop's.
std::optional<QString> syncError(const StatusFacts& facts) {
    // Only the first error is reported here: errors "a" and "b" give "a".
    if (facts.lastSync.result && !facts.lastSync.result->errors.isEmpty())
        return facts.lastSync.result->errors.first();
    // A good sync hides whatever error the loop still holds. A failed one can yield none as well,
    // when the loop has no error either; lastSyncLine then says "offline".
    return syncOk(facts.lastSync) ? std::nullopt : facts.syncState.lastError;
}

// Either value is enough: a time without a result is a pass that brought nothing back, and is
// reported as failed, not as "none yet".
bool hasLastSync(const engine::LastSync& lastSync) {
    return lastSync.at || lastSync.result;
}

// The printer row is shown only while the monitor watches a printer that told its state.
const engine::PrinterStatus* shownPrinter(const labels::PrinterView& view) {
    // The pointer leads into `view`, so it must not outlive the facts it came from.
    return view.visible && view.status ? &*view.status : nullptr;
}

// Returns a reference without copying: into `lastSync` when it has files, otherwise to one static
// empty list that outlives every call. Callers can loop without testing for a missing result or
// file list.
const std::vector<engine::SyncFile>& orders(const engine::LastSync& lastSync) {
    static const std::vector<engine::SyncFile> none;
    return lastSync.result && lastSync.result->files ? *lastSync.result->files : none;
}

QJsonValue machineJson(const engine::LinkConfig& config) {
    // The id alone decides whether there is a machine; a missing name or format becomes an empty
    // string below, not null.
    if (!config.machineId)
        return QJsonValue::Null;
    QJsonObject machine;
    machine.insert(QStringLiteral("id"), *config.machineId);
    machine.insert(QStringLiteral("name"), config.machineName.value_or(QString()));
    machine.insert(QStringLiteral("format"), config.machineFormat.value_or(QString()));
    return machine;
}

QJsonValue folderJson(const StatusFacts& facts) {
    if (!facts.config.targetDir)
        return QJsonValue::Null;
    QJsonObject folder;
    folder.insert(QStringLiteral("path"), *facts.config.targetDir);
    // FolderReach describes config.targetDir only, so it is read after the check that a folder is
    // set.
    folder.insert(QStringLiteral("reachable"), facts.folder.reachable);
    folder.insert(QStringLiteral("reason"), textOrNull(facts.folder.reason));
    return folder;
}

QJsonValue lastSyncJson(const StatusFacts& facts) {
    if (!hasLastSync(facts.lastSync))
        return QJsonValue::Null;
    QJsonObject lastSync;
    // A sync can have a result but no time, so the time is tested separately from hasLastSync.
    lastSync.insert(QStringLiteral("at"), facts.lastSync.at ? QJsonValue(isoUtc(*facts.lastSync.at))
                                                            : QJsonValue(QJsonValue::Null));
    lastSync.insert(QStringLiteral("ok"), syncOk(facts.lastSync));
    lastSync.insert(QStringLiteral("error"), textOrNull(syncError(facts)));
    return lastSync;
}

QJsonArray ordersJson(const engine::LastSync& lastSync) {
    QJsonArray list;
    for (const engine::SyncFile& file : orders(lastSync)) {
        QJsonObject order;
        order.insert(QStringLiteral("id"), file.id);
        order.insert(QStringLiteral("file"), file.filename);
        // Uses the fixed word for programs, such as "on_machine", where the text form uses the
        // badge with its symbol.
        order.insert(QStringLiteral("state"), orderStateWord(file));
        order.insert(QStringLiteral("summary"), file.summary
                                                    ? QJsonValue(designs::summaryToJson(*file.summary))
                                                    : QJsonValue(QJsonValue::Null));
        list.append(order);
    }
    return list;
}

QJsonValue printerJson(const StatusFacts& facts) {
    const engine::PrinterStatus* status = shownPrinter(facts.printer);
    if (!status)
        return QJsonValue::Null;
    QJsonObject printer;
    printer.insert(QStringLiteral("name"), status->name);
    printer.insert(QStringLiteral("state"), printerStateText(*status));
    // The text counts pendingLabels only, whereas labelsWaiting in statusJson adds the held ones.
    // With 2 pending and 1 held, a paused printer says "2 labels waiting" and labelsWaiting is 3.
    printer.insert(QStringLiteral("text"), printerStatusText(*status, facts.pendingLabels));
    return printer;
}

QJsonObject updateJson(const updater::UpdateState& update) {
    QJsonObject json;
    json.insert(QStringLiteral("state"), updateStateText(update.kind));
    json.insert(QStringLiteral("version"),
                update.version.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(update.version));
    return json;
}

QString machineLine(const engine::LinkConfig& config) {
    if (!config.machineId)
        return QStringLiteral("Machine: none — choose one with: nordvane-link machine ID");
    // The three values go in with one arg call, which fills all places in a single pass. Chained
    // calls would also replace a "%2" that happened to stand in the machine's name.
    return QStringLiteral("Machine: %1 (%2, id %3)")
        .arg(config.machineName.value_or(QString()), config.machineFormat.value_or(QString()),
             *config.machineId);
}

QString folderLine(const StatusFacts& facts) {
    if (!facts.config.targetDir)
        return QStringLiteral("Folder: none — set it with: nordvane-link folder PATH");
    // A reachable folder shows just its path; the reason is used only for one that is not, with
    // "unknown" where none was given.
    if (facts.folder.reachable)
        return QStringLiteral("Folder: ") + *facts.config.targetDir;
    return QStringLiteral("Folder: %1 — not reachable: %2")
        .arg(*facts.config.targetDir, facts.folder.reason.value_or(QStringLiteral("unknown")));
}

QString lastSyncLine(const StatusFacts& facts) {
    if (!hasLastSync(facts.lastSync))
        return QStringLiteral("Last sync: none yet");
    // The ellipsis stands in for the time of a sync that has a result but no recorded time.
    const QString at = facts.lastSync.at ? isoUtc(*facts.lastSync.at) : QStringLiteral("…");
    if (syncOk(facts.lastSync))
        return QStringLiteral("Last sync: %1, ok").arg(at);
    return QStringLiteral("Last sync: %1, failed: %2")
        .arg(at, syncError(facts).value_or(QStringLiteral("offline")));
}

QString updateLine(const updater::UpdateState& update) {
    const QString state = updateStateText(update.kind);
    return update.version.isEmpty() ? QStringLiteral("Update: ") + state
                                    : QStringLiteral("Update: %1 %2").arg(state, update.version);
}

// Builds, for example, "  rose.pes — On machine ✓ — 120 × 85 mm · 12,345 stitches · 6 colours".
// The summary and the problem are each added only when there is one, so no dangling dash appears.
QString orderLine(const engine::SyncFile& file) {
    QString line =
        QStringLiteral("  ") + file.filename + QStringLiteral(" — ") + orderStateText(orderStateOf(file));
    if (file.summary)
        line += QStringLiteral(" — ") + designs::summaryLine(*file.summary);
    if (!file.problem.isEmpty())
        line += QStringLiteral(" — ") + file.problem;
    return line;
}

} // namespace

// The one place the printer's state becomes a word for the command line.
QString printerStateText(const engine::PrinterStatus& status) {
    return engine::toText(status.state);
}

QString updateStateText(updater::UpdateState::Kind kind) {
    using Kind = updater::UpdateState::Kind;
    // There is no default case, so a compiler can warn when a new Kind is left out here. Failed
    // leaves the switch and shares the final return.
    switch (kind) {
    case Kind::Idle:
        return QStringLiteral("idle");
    case Kind::Checking:
        return QStringLiteral("checking");
    case Kind::Current:
        return QStringLiteral("current");
    case Kind::Available:
        return QStringLiteral("available");
    case Kind::Updating:
        return QStringLiteral("updating");
    case Kind::Installing:
        return QStringLiteral("installing");
    case Kind::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// These words are part of the JSON answer, so changing one breaks whoever reads it; the badges in
// orderStateText can be reworded freely.
QString orderStateWord(const engine::SyncFile& file) {
    switch (orderStateOf(file)) {
    case OrderState::Failed:
        return QStringLiteral("failed");
    case OrderState::OnMachine:
        return QStringLiteral("on_machine");
    case OrderState::Sending:
        break;
    }
    return QStringLiteral("sending");
}

QJsonObject statusJson(const StatusFacts& facts) {
    QJsonObject json;
    json.insert(QStringLiteral("running"), facts.running);
    // Says only whether a device token is stored; the token itself stays out of the answer.
    json.insert(QStringLiteral("paired"), facts.config.deviceToken.has_value());
    json.insert(QStringLiteral("machine"), machineJson(facts.config));
    json.insert(QStringLiteral("folder"), folderJson(facts));
    json.insert(QStringLiteral("lastSync"), lastSyncJson(facts));
    // Without a sync result this is an empty array, not null, so a reader can loop over it at
    // once.
    json.insert(QStringLiteral("orders"), ordersJson(facts.lastSync));
    json.insert(QStringLiteral("printer"), printerJson(facts));
    json.insert(QStringLiteral("labelsWaiting"), facts.pendingLabels + facts.heldLabels);
    json.insert(QStringLiteral("update"), updateJson(facts.update));
    return json;
}

QString statusText(const StatusFacts& facts) {
    QStringList lines;
    lines << (facts.running ? QStringLiteral("Nordvane Link is running.")
                            : QStringLiteral("Nordvane Link is not running; this is its stored set-up."));
    // Without a token the machine and folder lines are left out, since pairing comes first. The
    // JSON still reports both from the stored configuration.
    if (!facts.config.deviceToken) {
        lines << QStringLiteral("Paired: no — pair with: nordvane-link pair CODE");
    } else {
        lines << QStringLiteral("Paired: yes") << machineLine(facts.config) << folderLine(facts);
    }
    lines << lastSyncLine(facts);
    if (const engine::PrinterStatus* printer = shownPrinter(facts.printer))
        lines << QStringLiteral("Printer: %1 — %2")
                     .arg(printer->name, printerStatusText(*printer, facts.pendingLabels));
    lines << QStringLiteral("Labels waiting: %1").arg(facts.pendingLabels + facts.heldLabels);
    lines << updateLine(facts.update);
    // Refers to the list inside `facts` or to the static empty one; both last until the function
    // returns.
    const std::vector<engine::SyncFile>& files = orders(facts.lastSync);
    // The count appears once a sync has a result, even as "Orders: 0". Without a result the line
    // is missing, which keeps "no orders" apart from "not known yet".
    if (facts.lastSync.result)
        lines << QStringLiteral("Orders: %1").arg(files.size());
    for (const engine::SyncFile& file : files)
        lines << orderLine(file);
    // join puts newlines only between lines, so the last one is added by hand.
    return lines.join(u'\n') + u'\n';
}

} // namespace nv::core
