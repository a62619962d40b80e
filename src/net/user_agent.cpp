/*
 * Assembles the agent text from system facts that may each be missing. Every variable part passes
 * through one filter before it is joined, so the spaces, semicolon and parentheses in the result
 * come only from the joining code.
 */
#include "user_agent.h"

#include "platform/system_info.h"

#include <QStringList>
#include <QSysInfo>

namespace nv::net {

namespace {

// Printable ASCII outside the comment's own delimiters; anything else could end the header or the
// comment early.
QByteArray plain(const QString& text) {
    QByteArray kept;
    for (const QChar c : text)
        if (c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'(' && c != u')' && c != u';' && c != u'\\')
            kept += static_cast<char>(c.unicode());
    return kept;
}

} // namespace

QByteArray userAgent(const platform::SystemInfo& system) {
    QByteArray agent = "NordvaneLink/" + plain(system.appVersion().value_or(QStringLiteral("0")));
    QByteArray os = plain(system.platformName().value_or(QString()));
    // The filter drops spaces too, so "Some OS" and "1.2" become "SomeOS 1.2"; the one space is
    // added here.
    if (const QByteArray version = plain(system.systemVersion().value_or(QString())); !version.isEmpty())
        os += os.isEmpty() ? version : ' ' + version;
    const QByteArray arch = plain(QSysInfo::currentCpuArchitecture());
    // The semicolon appears only between two known parts. With one missing, joining both yields
    // just the other.
    if (!os.isEmpty() && !arch.isEmpty())
        agent += " (" + os + "; " + arch + ')';
    else if (!os.isEmpty() || !arch.isEmpty())
        agent += " (" + os + arch + ')';
    return agent;
}

} // namespace nv::net
