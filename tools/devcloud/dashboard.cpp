/*
 * Reads the dashboard page from the Qt resources once, at registration, and serves that copy for
 * GET / with caching turned off.
 */
#include "dashboard.h"

#include "http_server.h"

#include <QFile>

namespace nv::devcloud {

void addDashboardRoute(HttpServer& server) {
    QFile file(QStringLiteral(":/devcloud/dashboard.html"));
    file.open(QIODevice::ReadOnly);
    const QByteArray page = file.readAll();
    server.route("GET", "/", [page](const Request&, Reply&& reply) {
        reply.send(200, page, "text/html; charset=utf-8", {{"Cache-Control", "no-store"}});
    });
}

} // namespace nv::devcloud
