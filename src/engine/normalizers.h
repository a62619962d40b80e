#pragma once

#include "types.h"

#include <optional>
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <vector>

// Turn whatever the native side or the cloud answers into the page's own vocabularies. They accept
// any JSON value and never fail.
namespace nv::engine {

// The state a printing command names; Unknown for anything but one of its texts.
PrinterState normalizePrinterState(const QJsonValue& value);
// One of "pending", "printing", "completed", "failed", "unknown".
QString normalizeJobState(const QJsonValue& value);
PrinterStatus normalizePrinterStatus(const QJsonValue& answer, const QString& fallbackName);
QList<PrinterEntry> normalizePrinterList(const QJsonValue& answer);
// Both headers present, each a finite number from 10 to 200 inclusive; otherwise no size.
std::optional<LabelSize> labelSizeFromHeaders(const std::optional<QByteArray>& width,
                                              const std::optional<QByteArray>& height);
std::optional<LabelMode> normalizeLabelMode(const QJsonValue& value);
std::optional<Machine> normalizeBoundMachine(const QJsonValue& value);
// A machine of a list or create answer; none without an id.
std::optional<Machine> machineFrom(const QJsonValue& value);
// The machines of a list answer, in its order; entries without an id are left out.
std::vector<Machine> machinesFrom(const QJsonValue& answer);

// Why a machine's drive cannot hold a file of this name, or empty when it can: longer than 255 bytes
// in UTF-8, a leading dot, a control character (C0, DEL, C1) or an unpaired surrogate anywhere; on
// drives with FAT, exFAT or NTFS names (`driveNames`) also their forbidden characters, a trailing dot
// or space and the reserved device names.
QString driveNameProblem(const QString& name, bool driveNames);

// The form in which names compare on FAT, exFAT and macOS drives: case folded, NFC.
QString foldedName(const QString& name);

} // namespace nv::engine
