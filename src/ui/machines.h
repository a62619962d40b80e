#pragma once

#include "engine/types.h"

#include <QJsonValue>
#include <QStringList>

#include <optional>

namespace nv::ui {

// The machine formats offered when a machine is created; the first is preselected.
inline const QStringList kMachineFormats = {"PES", "DST", "EXP", "JEF", "VP3", "XXX"};

// A machine of a list or create answer; none without an id.
std::optional<engine::Machine> machineFrom(const QJsonValue& value);

} // namespace nv::ui
