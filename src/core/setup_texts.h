#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace nv::core {

// The machine formats offered when a machine is created; the first is preselected.
inline const QStringList kMachineFormats = {"PES", "DST", "EXP", "JEF", "VP3", "XXX"};

// The machine steps' texts.
inline const QString kMachineNameMissingText = QStringLiteral("Enter a machine name.");
inline const QString kMachineNotSavedText = QStringLiteral("Could not save.");
inline const QString kMachineNotCreatedText = QStringLiteral("Could not create machine.");
inline const QString kMachineNotSwitchedText = QStringLiteral("Could not switch machine.");
inline const QString kMachinesUnreachableText = QStringLiteral("Server unreachable — will retry.");
inline const QString kDeviceUnpairedText = QStringLiteral("Device unpaired — start over.");

// The offered format `name` is, compared without regard to case; none when it is none of them.
std::optional<QString> machineFormatNamed(const QString& name);

// What the pairing step shows when pairing with a code failed with `failure`.
QString pairingFailureText(const std::exception_ptr& failure);

} // namespace nv::core
