/*
 * Decides from the text of a server name alone, without any lookup, whether it means this machine;
 * a leading slash marks a socket path.
 */
#include "cups_scheduler_host.h"

#include <QString>

namespace nv::printing::cups {

bool isLocalScheduler(const char* server) {
    if (!server || server[0] == '\0')
        return false;
    if (server[0] == '/')
        return true;
    const QString host = QString::fromUtf8(server);
    return host.compare(u"localhost", Qt::CaseInsensitive) == 0 || host == u"127.0.0.1" || host == u"::1" ||
           host == u"[::1]";
}

} // namespace nv::printing::cups
