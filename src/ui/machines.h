#pragma once

#include "engine/types.h"

#include <QJsonValue>
#include <QStringList>

#include <optional>
#include <vector>

namespace nv::ui {

// The machine formats offered when a machine is created; the first is preselected.
inline const QStringList kMachineFormats = {"PES", "DST", "EXP", "JEF", "VP3", "XXX"};

// A machine of a list or create answer; none without an id.
std::optional<engine::Machine> machineFrom(const QJsonValue& value);
// The machines of a list answer, in its order; entries without an id are left out.
std::vector<engine::Machine> machinesFrom(const QJsonValue& answer);

} // namespace nv::ui
