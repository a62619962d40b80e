#pragma once

#include "engine/types.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Texts of the settings screen, kept apart from the widgets so they can be checked as tables.
namespace nv::ui {

QString labelModeText(const std::optional<engine::LabelMode>& mode);

struct PrinterOption {
    QString id;
    QString name;
};
// "Default printer" first, then the listed printers, then a configured printer no longer listed.
QList<PrinterOption> printerOptions(const QList<engine::PrinterEntry>& printers,
                                    const std::optional<QString>& configured);
// Index of the option to select: the configured printer's, else the first.
int selectedPrinterOption(const QList<PrinterOption>& options, const std::optional<QString>& configured);

// "—", hours and minutes for today, else the locale's short date and time.
QString syncTimeText(const std::optional<qint64>& at, const QDateTime& now);
QString fileCountText(int count);

struct Diagnostics {
    QString version;
    QString platform;
    QString systemVersion;
    std::optional<QString> machineName;
    std::optional<QString> machineFormat;
    std::optional<QString> folder;
    bool folderReachable = false;
    int manifestCount = 0;
    std::optional<qint64> lastSyncAt;
    std::optional<QString> lastError;
    QString serverUrl;
    std::optional<QString> pairedAt;
    QStringList logLines{}; // the program's latest log lines, below the nine
};
// The nine lines the user copies for support, then the log lines after an empty line.
QString diagnosticsText(const Diagnostics& d);

} // namespace nv::ui
