#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace nv::core {

// The machine formats offered when a machine is created; the first is preselected.
inline const QStringList kMachineFormats = {"PES", "DST", "EXP", "JEF", "VP3", "XXX"};

// The offered format `name` is, compared without regard to case; none when it is none of them.
std::optional<QString> machineFormatNamed(const QString& name);

// What the pairing step shows when pairing with a code failed with `failure`.
QString pairingFailureText(const std::exception_ptr& failure);

} // namespace nv::core
