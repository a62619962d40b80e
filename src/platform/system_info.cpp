/*
 * Reports facts about the computer from Qt and the build settings, giving none where Qt has no
 * useful answer.
 */
#include "system_info.h"

#include <nv/build_settings.h>
#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

namespace nv::platform {

namespace {

// Qt answers some queries with "unknown" or an empty text instead of failing; both become none
// here, also when padded with spaces.
std::optional<QString> known(QString value) {
    value = value.trimmed();
    if (value.isEmpty() || value == u"unknown")
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QString> QtSystemInfo::platformName() const {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    // Only platforms without a fixed name above ask at run time, so this branch alone can give
    // none.
    return known(QSysInfo::kernelType());
#endif
}

std::optional<QString> QtSystemInfo::systemVersion() const {
    return known(QSysInfo::productVersion());
}

std::optional<QString> QtSystemInfo::hostName() const {
    return known(QSysInfo::machineHostName());
}

std::optional<QString> QtSystemInfo::timeZone() const {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // Only a name the time zone database knows is an IANA name worth reporting.
    if (id.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id))
        return std::nullopt;
    return QString::fromUtf8(id);
}

std::optional<QString> QtSystemInfo::uiLanguage() const {
    const QStringList languages = QLocale::system().uiLanguages();
    // The first entry is the preferred language. "C" is the neutral locale and names no language,
    // so it is not reported.
    if (languages.isEmpty() || languages.first() == u"C")
        return std::nullopt;
    return known(languages.first());
}

std::optional<QString> QtSystemInfo::appVersion() const {
    return QString::fromUtf8(nv::build::kVersion);
}

} // namespace nv::platform
