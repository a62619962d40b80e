/*
 * Starting at log-in is switched on by writing a desktop entry into the autostart folder and off
 * by deleting it. The file is the only state: each query reads it again, so changes made by other
 * programs are seen. Reading takes values from the main group alone, and writing passes the
 * program path through two layers of escaping before it reaches the Exec line.
 */
#include "login_item_xdg.h"

#include <nv/build_settings.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace nv::platform {

namespace {

// The value of `key` in the [Desktop Entry] group, or none.
std::optional<QString> entryValue(const QByteArray& content, const QByteArray& key) {
    bool inEntry = false;
    for (const QByteArray& raw : content.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any other group header ends the search area, so a "Hidden" key under an action group
            // is not picked up.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf('=');
        // Splitting at the first '=' keeps later ones in the value. The first matching line wins,
        // and "Name[de]" does not match "Name".
        if (eq > 0 && line.left(eq).trimmed() == key)
            return QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
    return std::nullopt;
}

} // namespace

// Two layers apply, inner first: Exec quoting, then string escaping. "a$b" becomes "a\$b" and then
// "a\\$b"; a single backslash ends up as four. The outer quotes are added last so that neither
// pass escapes them.
QString desktopExecQuoted(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
        if (c == u'%') // a field code otherwise
            quoted += c;
    }
    // The whole value is a string of the desktop entry: a backslash is written twice, and a line break,
    // tab or carriage return as its escape, so the path cannot start a line of its own.
    QString value;
    for (const QChar c : std::as_const(quoted)) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return u'"' + value + u'"';
}

XdgLoginItem::XdgLoginItem(QString autostartFolder, QString programPath)
    : m_folder(std::move(autostartFolder))
    , m_program(std::move(programPath)) {}

QString XdgLoginItem::entryPath() const {
    return m_folder + u'/' + QString::fromUtf8(build::kAppId) + QStringLiteral(".desktop");
}

bool XdgLoginItem::enabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    // A missing "Hidden" counts as false and a missing "X-GNOME-Autostart-enabled" as true, so an
    // entry with neither key is enabled.
    if (entryValue(content, "Hidden").value_or(QString()) == u"true")
        return false;
    return entryValue(content, "X-GNOME-Autostart-enabled").value_or(QStringLiteral("true")) != u"false";
}

bool XdgLoginItem::setEnabled(bool on) {
    // An entry that is already absent counts as success.
    if (!on)
        return !QFile::exists(entryPath()) || QFile::remove(entryPath());
    // A desktop entry has no way to write other control characters.
    if (std::any_of(m_program.begin(), m_program.end(), [](QChar c) {
            return (c.unicode() < 0x20 || c.unicode() == 0x7f) && c != u'\n' && c != u'\t' && c != u'\r';
        }))
        return false;
    if (!QDir().mkpath(m_folder))
        return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The arg() call with several strings fills all markers in one pass. Chained calls would scan
    // the inserted path again and could replace a "%4" inside it.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Comment=%2\n"
                                         "Exec=%3 %4\n"
                                         "Icon=%5\n"
                                         "Terminal=false\n"
                                         "Hidden=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(QString::fromUtf8(build::kProductName), QString::fromUtf8(build::kTagline),
                                   desktopExecQuoted(m_program), QString::fromLatin1(kStartedAtLogInArgument),
                                   QString::fromUtf8(build::kAppId));
    file.write(entry.toUtf8());
    // An earlier entry stays in place until commit() renames the finished temporary file over it.
    return file.commit();
}

std::unique_ptr<LoginItem> systemLoginItem(const QString& programPath) {
    return std::make_unique<XdgLoginItem>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/autostart"),
        programPath);
}

} // namespace nv::platform
