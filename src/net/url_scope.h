#pragma once

#include <QString>
#include <QStringList>

class QUrl;

namespace nv::net {

// The URLs the HTTP client may reach: patterns "X/*", each matching every URL that starts with "X/",
// with the scheme and host compared without regard to case.
class UrlScope {
public:
    explicit UrlScope(QStringList patterns);

    // The build's scope: the service's base URL, the second host and, in a build made for development
    // (NV_DEV_ORIGINS), the local development server on port 3030.
    static UrlScope standard();

    bool allows(const QUrl& url) const;

private:
    QStringList m_prefixes; // normalised "X/"
};

} // namespace nv::net
