#pragma once

#include "engine/types.h"

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace nv::labels {

// The part of the cloud's answer to a status report that the monitor uses.
struct StatusReportAnswer {
    bool printsLabels = false;
};

// Reports a printer status (or none) to the cloud and answers whether this computer prints labels.
using ReportStatus =
    std::function<QCoro::Task<StatusReportAnswer>(std::optional<engine::PrinterStatus> status)>;

struct StatusReporterDeps {
    std::function<engine::ConfigPtr()> cfg; // the current configuration
    // POST /api/bridge/status; answers whether the cloud says this computer prints labels.
    std::function<QCoro::Task<bool>(QJsonObject body)> postStatus;
    std::function<QCoro::Task<void>(engine::ConfigUpdates)> saveConfig;
    std::function<QCoro::Task<QString>()> linkVersion; // the program's version, "unknown" if unreadable
    QString os;                                        // "macos", "windows" or "linux"
};

// The body of a status report, keys in the order the cloud expects.
QJsonObject statusReportBody(const QString& linkVersion, const QString& os, bool printLabelsHere,
                             const std::optional<engine::PrinterStatus>& printer);

// The report function of the printer monitor. It also ends a stored opt-out of label printing
// (`printLabelsHere` false) as soon as the cloud no longer assigns labels to this computer. A failed
// post is passed on; a failed removal of the opt-out is ignored.
ReportStatus statusReporter(StatusReporterDeps deps);

} // namespace nv::labels
