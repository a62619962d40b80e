/*
 * Turns each kind of configuration change into a list of keys and values, in the form that
 * ConfigStore::saveConfig applies in order. An entry without a value asks for its key to be
 * removed, and a key that is not listed keeps what it has. Nothing is stored here.
 */
#include "config_changes.h"

#include <QJsonValue>

namespace nv::engine {

namespace {

const QString kDeviceToken = QStringLiteral("deviceToken");
const QString kPairedAt = QStringLiteral("pairedAt");
const QString kTargetDir = QStringLiteral("targetDir");
const QString kPrinterName = QStringLiteral("printerName");
const QString kMachineId = QStringLiteral("machineId");
const QString kMachineName = QStringLiteral("machineName");
const QString kMachineFormat = QStringLiteral("machineFormat");
const QString kHoopOf = QStringLiteral("hoop.");

// Keeps none apart from empty: none stays none and so removes the key, while an empty text is
// stored as an empty string.
std::optional<QJsonValue> jsonOf(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return QJsonValue(*text);
}

} // namespace

ConfigUpdates pairingSaved(const QString& deviceToken, const QString& pairedAt) {
    return {{kDeviceToken, QJsonValue(deviceToken)}, {kPairedAt, QJsonValue(pairedAt)}};
}

ConfigUpdates folderChosen(const QString& path) {
    return {{kTargetDir, QJsonValue(path)}};
}

ConfigUpdates printerChosen(const std::optional<QString>& printer) {
    return {{kPrinterName, jsonOf(printer)}};
}

ConfigUpdates machineBound(const Machine& machine) {
    return machineRestored(machine.id, machine.name, machine.format);
}

ConfigUpdates machineRenamed(const Machine& machine) {
    return {{kMachineName, QJsonValue(machine.name)}, {kMachineFormat, QJsonValue(machine.format)}};
}

ConfigUpdates machineRestored(const std::optional<QString>& id, const std::optional<QString>& name,
                              const std::optional<QString>& format) {
    return {{kMachineId, jsonOf(id)}, {kMachineName, jsonOf(name)}, {kMachineFormat, jsonOf(format)}};
}

// For machine "m7" the key is "hoop.m7"; without a hoop only that one entry is removed.
ConfigUpdates hoopChosen(const QString& machineId, const std::optional<Hoop>& hoop) {
    return {{kHoopOf + machineId, hoop ? std::optional(hoopToJson(*hoop)) : std::nullopt}};
}

// The hoop entries, the printer and the pairing are not listed and so stay.
ConfigUpdates machineForgotten() {
    return {{kMachineId, std::nullopt},
            {kMachineName, std::nullopt},
            {kMachineFormat, std::nullopt},
            {kTargetDir, std::nullopt}};
}

} // namespace nv::engine
