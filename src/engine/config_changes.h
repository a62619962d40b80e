#pragma once

#include "types.h"

#include <optional>
#include <QString>

// The configuration's changes by what they mean: the one place that names its keys for writing.
// Plain functions, so coroutines build their updates without braced lists (GCC 12:
// docs/coroutines.md, 3).
namespace nv::engine {

ConfigUpdates pairingSaved(const QString& deviceToken, const QString& pairedAt);
ConfigUpdates folderChosen(const QString& path);
// None: labels go to the system's default printer.
ConfigUpdates printerChosen(const std::optional<QString>& printer);
ConfigUpdates machineBound(const Machine& machine);
// The bound machine's name and format, as the cloud now calls them.
ConfigUpdates machineRenamed(const Machine& machine);
// A binding given back, with whatever parts of it there were; an absent part is removed.
ConfigUpdates machineRestored(const std::optional<QString>& id, const std::optional<QString>& name,
                              const std::optional<QString>& format);
// The hoop used on the machine `machineId`; none: "Not set". Kept per machine, so a machine bound again
// later still has its hoop.
ConfigUpdates hoopChosen(const QString& machineId, const std::optional<Hoop>& hoop);
// The machine and its folder: this computer is at no machine.
ConfigUpdates machineForgotten();

} // namespace nv::engine
