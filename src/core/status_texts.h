#pragma once

#include "engine/mirror_queue.h"
#include "engine/sync_cycle.h"
#include "engine/sync_loop.h"
#include "engine/types.h"

#include <QString>
#include <QStringList>

namespace nv::core {

// "Ready", "Paused · 3 labels waiting", "Out of labels", … for the printer row.
QString printerStatusText(const engine::PrinterStatus& status, int pendingLabelCount);
// The plain words for an error state's reasons.
QString reasonText(const QStringList& reasons);
// The errors shown: the loop's own first when it is offline, at most three.
QStringList shownErrors(const engine::LastSync& lastSync, const engine::SyncState& syncState);

// Where an order of the last sync stands.
enum class OrderState {
    Sending,   // not on the machine yet
    OnMachine, // the manifest lists it
    Failed,    // the cloud reports it as failed
};
OrderState orderStateOf(const engine::SyncFile& file);
// The order's badge: "Sending…", "On machine ✓", "Problem ⚠".
QString orderStateText(OrderState state);

} // namespace nv::core
