#pragma once

#include "engine/sync_cycle.h"
#include "engine/sync_loop.h"
#include "engine/types.h"
#include "labels/printer_view.h"
#include "updater/update_checker.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace nv::core {

// Whether the machine's folder can be mirrored, and why not when it cannot.
struct FolderReach {
    bool reachable = true;
    std::optional<QString> reason;
    friend bool operator==(const FolderReach&, const FolderReach&) = default;
};

// What `status` reports: the session's values as they are when it is asked.
struct StatusFacts {
    bool running = false;
    engine::LinkConfig config;
    FolderReach folder; // of config.targetDir, when one is set
    engine::LastSync lastSync;
    engine::SyncState syncState;
    labels::PrinterView printer;
    int pendingLabels = 0;
    int heldLabels = 0;
    updater::UpdateState update;
};

// The printer's state as a word: "ready", "printing", "paused", "offline", "error", "not_found", …
QString printerStateText(const engine::PrinterStatus& status);
// The update checker's state as a word: "idle", "checking", "current", "available", "updating",
// "installing", "failed".
QString updateStateText(updater::UpdateState::Kind kind);
// An order's state as a word: "sending", "on_machine", "failed".
QString orderStateWord(const engine::SyncFile& file);

// `status --json`: running, paired, machine, folder, lastSync, orders, printer, labelsWaiting, update.
QJsonObject statusJson(const StatusFacts& facts);
// `status`: the same facts as lines a person reads, each ending in a newline.
QString statusText(const StatusFacts& facts);

} // namespace nv::core
