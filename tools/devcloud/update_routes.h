#pragma once

namespace nv::devcloud {

class HttpServer;

// The self-updater's release endpoint (/api/updates/{target}/{arch}/{current_version}) and the
// package download (/downloads/nordvane-link-{version}) of one test release, which the control API
// publishes (POST /control/update/release), describes (GET) and withdraws (DELETE). Without a
// release, or with one that is not newer than the asking program, the endpoint answers 204.
void addUpdateRoutes(HttpServer& server);

// Forgets the published release, as a reset of the whole cloud does.
void withdrawUpdateRelease(HttpServer& server);

} // namespace nv::devcloud
