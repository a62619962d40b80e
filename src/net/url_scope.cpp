#include "url_scope.h"

#include <nv/build_settings.h>
#include <QUrl>

namespace nv::net {

namespace {

// The URL as it will be sent: scheme and host in lower case, everything after the host unchanged.
// Matching the parsed form, not the raw text, keeps the check and the connection in agreement.
QString normalised(const QUrl& parsed) {
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty())
        return {};
    return parsed.toString(QUrl::FullyEncoded);
}

} // namespace

UrlScope::UrlScope(QStringList patterns) {
    for (QString pattern : patterns) {
        if (!pattern.endsWith(QLatin1String("/*")))
            continue;
        pattern.chop(1); // keep the "/"
        const QString prefix = normalised(QUrl(pattern, QUrl::StrictMode));
        if (!prefix.isEmpty() && prefix.endsWith(u'/'))
            m_prefixes.append(prefix);
    }
}

UrlScope UrlScope::standard() {
    QStringList patterns{QString::fromUtf8(nv::build::kServiceUrl) + QStringLiteral("/*"),
                         QString::fromUtf8(nv::build::kSecondHost) + QStringLiteral("/*")};
    for (const QString& origin : QString::fromUtf8(nv::build::kDevOrigins).split(u' ', Qt::SkipEmptyParts))
        patterns.append(origin + QStringLiteral("/*"));
    return UrlScope(patterns);
}

bool UrlScope::allows(const QUrl& url) const {
    const QString candidate = normalised(url);
    if (candidate.isEmpty())
        return false;
    for (const QString& prefix : m_prefixes)
        if (candidate.startsWith(prefix))
            return true;
    return false;
}

} // namespace nv::net
