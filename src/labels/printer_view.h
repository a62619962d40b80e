#pragma once

#include "engine/types.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace nv::labels {

// What the printer monitor publishes for the status screen's printer rows.
struct PrinterView {
    bool visible = false;
    std::optional<engine::PrinterStatus> status;
    bool resumeOffered = false;
    bool resuming = false;
    bool resumeFailed = false;
    friend bool operator==(const PrinterView&, const PrinterView&) = default;
};

// A printer status as the cloud and the view key see it: `name`, `state`, `reasons`, `queued`.
QJsonObject toJson(const engine::PrinterStatus& status);
// The same, or JSON null for no status.
QJsonValue toJson(const std::optional<engine::PrinterStatus>& status);
QJsonObject toJson(const PrinterView& view);

// Compact serialised form; states handed on are compared by it.
QString serialised(const QJsonValue& value);

} // namespace nv::labels
