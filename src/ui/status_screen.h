#pragma once

#include "engine/sync_cycle.h"
#include "engine/sync_loop.h"
#include "engine/types.h"
#include "labels/printer_view.h"
#include "update_checker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace nv::ui {

// Everything the status screen shows, read from the app state at each drawing.
struct StatusModel {
    const engine::LinkConfig& config;
    const engine::LastSync& lastSync;
    const engine::SyncState& syncState;
    const labels::PrinterView& printer;
    int pendingLabelCount = 0;
    QString osFamily;
    const UpdateState& update;
    std::optional<QString> noteEditingId;  // the order whose problem note is being typed
    std::optional<QString> sendingEventId; // the order whose event is being sent
    bool trayAvailable = true;             // the subtitle tells where the program lives
};

struct StatusActions {
    std::function<void()> syncNow;
    std::function<void()> resumePrinter;
    std::function<void(QString id)> sewn;
    std::function<void(QString id)> problem;
    std::function<void(QString id, QString note)> saveNote;
};

// Builds the status screen's content.
QWidget* buildStatusScreen(const StatusModel& model, const StatusActions& actions);

// "Ready", "Paused · 3 labels waiting", "Out of labels", … for the printer row.
QString printerStatusText(const engine::PrinterStatus& status, int pendingLabelCount);
// The plain words for an error state's reasons.
QString reasonText(const QStringList& reasons);
// The errors shown: the loop's own first when it is offline, at most three.
QStringList shownErrors(const engine::LastSync& lastSync, const engine::SyncState& syncState);
// The time of day of the last sync in the user's locale, with seconds; "…" before the first.
QString lastSyncTimeText(const std::optional<qint64>& at);

} // namespace nv::ui
