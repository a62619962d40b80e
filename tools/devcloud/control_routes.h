#pragma once

namespace nv::devcloud {

class CloudState;
class HttpServer;

// The control API under /control/ for tests and the dashboard: no authentication (the server listens on
// 127.0.0.1 only), JSON in and out.
void addControlRoutes(HttpServer& server, CloudState& state);

} // namespace nv::devcloud
