/*
 * Turns the settings' values into the texts and the printer list the screen shows. The functions
 * share no state and work from their arguments, apart from dates and times, which follow the
 * default locale and the local time zone. The two printer functions belong together: the index
 * from selectedPrinterOption points into the list that printerOptions made for the same configured
 * printer.
 */
#include "settings_texts.h"

#include <QLocale>
#include <QRegularExpression>

namespace nv::ui {

// An unknown mode gives an empty text. Auto leaves the switch for the last return, so a value
// without a case would read "Automatic" too.
QString labelModeText(const std::optional<engine::LabelMode>& mode) {
    if (!mode)
        return {};
    switch (*mode) {
    case engine::LabelMode::Off:
        return QStringLiteral("Off");
    case engine::LabelMode::Manual:
        return QStringLiteral("On request");
    case engine::LabelMode::Auto:
        break;
    }
    return QStringLiteral("Automatic");
}

QList<PrinterOption> printerOptions(const QList<engine::PrinterEntry>& printers,
                                    const std::optional<QString>& configured) {
    QList<PrinterOption> options{{QString(), QStringLiteral("Default printer")}};
    bool listed = false;
    for (const auto& p : printers) {
        options.append({p.id, p.name});
        listed = listed || (configured && p.id == *configured);
    }
    // An empty id already means the default entry at the front, so it is not added again. A
    // printer no longer listed has no known name and shows its id instead.
    if (configured && !configured->isEmpty() && !listed)
        options.append({*configured, *configured});
    return options;
}

// No configured printer becomes an empty id, which matches the default entry at index 0. If ids
// repeat, the first one wins.
int selectedPrinterOption(const QList<PrinterOption>& options, const std::optional<QString>& configured) {
    const QString wanted = configured.value_or(QString());
    for (int i = 0; i < options.size(); ++i)
        if (options[i].id == wanted)
            return i;
    return 0;
}

namespace {

// The locale's short time format as hours and minutes, the hour in two digits ("h:mm AP" → "hh:mm AP",
// "HH:mm:ss" → "HH:mm"); the rest of the locale's format (12 or 24 hours, separators, AM/PM) stays.
QString hoursAndMinutes(QString format) {
    // Takes the separator before the seconds along: "h:mm:ss AP" loses ":ss" and becomes "h:mm
    // AP". Excluding h, H and m keeps the match from reaching back over the minutes.
    static const QRegularExpression seconds(QStringLiteral("[^hHm]*s+"));
    static const QRegularExpression singleHour(QStringLiteral("(?<![hH])([hH])(?![hH])"));
    return format.remove(seconds).replace(singleHour, QStringLiteral("\\1\\1"));
}

} // namespace

QString syncTimeText(const std::optional<qint64>& at, const QDateTime& now) {
    if (!at)
        return QStringLiteral("—");
    const QLocale locale;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(*at).toLocalTime();
    // Both dates are compared in local time, so the day changes at local midnight: a sync at 23:50
    // seen at 00:10 already shows its date.
    if (when.date() == now.toLocalTime().date())
        return locale.toString(when.time(), hoursAndMinutes(locale.timeFormat(QLocale::ShortFormat)));
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QString fileCountText(int count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("file")
                                                             : QStringLiteral("files"));
}

QString diagnosticsText(const Diagnostics& d) {
    const QLocale locale;
    const auto full = [&](const QDateTime& t) {
        return locale.toString(t.toLocalTime(), QLocale::LongFormat);
    };
    QString paired = QStringLiteral("—");
    if (d.pairedAt) {
        // A pairing time that cannot be parsed is copied as it stands, so the information is not
        // lost.
        const QDateTime t = QDateTime::fromString(*d.pairedAt, Qt::ISODateWithMs);
        paired = t.isValid() ? full(t) : *d.pairedAt;
    }
    const QStringList lines{
        QStringLiteral("Nordvane Link ") + d.version,
        QStringLiteral("System: ") + d.platform + u' ' + d.systemVersion,
        QStringLiteral("Machine: ") + d.machineName.value_or(QStringLiteral("—")) + QStringLiteral(" (") +
            d.machineFormat.value_or(QStringLiteral("PES")) + u')',
        QStringLiteral("Folder: ") + d.folder.value_or(QStringLiteral("—")) + QStringLiteral(" (") +
            (d.folderReachable ? QStringLiteral("reachable") : QStringLiteral("NOT reachable")) + u')',
        QStringLiteral("Files in machine: ") + QString::number(d.manifestCount),
        QStringLiteral("Last sync: ") +
            (d.lastSyncAt ? full(QDateTime::fromMSecsSinceEpoch(*d.lastSyncAt)) : QStringLiteral("—")),
        QStringLiteral("Last error: ") + d.lastError.value_or(QStringLiteral("none")),
        QStringLiteral("Server: ") + d.serverUrl,
        QStringLiteral("Paired: ") + paired,
    };
    if (d.logLines.isEmpty())
        return lines.join(u'\n');
    return lines.join(u'\n') + QStringLiteral("\n\n") + d.logLines.join(u'\n');
}

} // namespace nv::ui
