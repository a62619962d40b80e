#pragma once

namespace nv::devcloud {

class HttpServer;

// GET / serves one self-contained page that shows the state and drives the control API.
void addDashboardRoute(HttpServer& server);

} // namespace nv::devcloud
