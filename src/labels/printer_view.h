#pragma once

#include "engine/types.h"

#include <QJsonObject>
#include <QJsonValue>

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

// A printer status as the cloud sees it: `name`, `state`, `reasons`, `queued`.
QJsonObject toJson(const engine::PrinterStatus& status);
// The same, or JSON null for no status.
QJsonValue toJson(const std::optional<engine::PrinterStatus>& status);

} // namespace nv::labels
