#pragma once

#include "designs/design_check.h"
#include "hoop.h"
#include "printer_state.h"

#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace nv::engine {

// The configuration record read from the store. The app holds one current record (the configuration
// snapshot) behind a shared pointer; its identity is the staleness token of long asynchronous work:
// work remembers the pointer it started with and drops its result when the current one differs.
struct LinkConfig {
    QString serverUrl;
    std::optional<QString> deviceToken;
    std::optional<QString> machineId;
    std::optional<QString> machineName;
    std::optional<QString> machineFormat;
    std::optional<QString> targetDir;
    std::optional<QString> pairedAt;
    std::optional<QString> printerName;
    std::optional<bool> printLabelsHere;
    std::optional<Hoop> hoop; // the bound machine's, chosen on this computer
};
using ConfigPtr = std::shared_ptr<LinkConfig>;

// One pair of a partial configuration update: a store key and its new value, or "not set"
// (std::nullopt), which deletes the key. Updates are applied in order, then saved once.
struct ConfigUpdate {
    QString key;
    std::optional<QJsonValue> value;
};
using ConfigUpdates = std::vector<ConfigUpdate>;

// Per folder: cloud item id → file name of a design file that the mirroring wrote there.
using Manifest = QMap<QString, QString>;

// Beside a manifest: cloud item id → what the design file of that item is.
using Summaries = QMap<QString, designs::DesignSummary>;

struct Machine {
    QString id;
    QString name;
    QString format;
    friend bool operator==(const Machine&, const Machine&) = default;
};

struct QueueItem {
    QString id;
    QString filename;
    QString status;
};

// Label size in millimetres; each side from 10 to 200.
struct LabelSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LabelSize&, const LabelSize&) = default;
};

enum class LabelMode { Off, Manual, Auto };

// Page-side forms of the printing commands' records.
struct PrinterEntry {
    QString id;
    QString name;
    friend bool operator==(const PrinterEntry&, const PrinterEntry&) = default;
};

struct PrinterStatus {
    QString name;
    PrinterState state = PrinterState::Unknown;
    QStringList reasons;
    quint32 queued = 0;
    friend bool operator==(const PrinterStatus&, const PrinterStatus&) = default;
};

} // namespace nv::engine
