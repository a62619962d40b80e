#pragma once

#include <QStringList>

namespace nv::ui {

// The machine formats offered when a machine is created; the first is preselected.
inline const QStringList kMachineFormats = {"PES", "DST", "EXP", "JEF", "VP3", "XXX"};

} // namespace nv::ui
