#pragma once

namespace nv::devcloud {

class CloudState;
class HttpServer;
class WaitRoom;

// The device-facing API under /api/bridge/: every call but pairing carries a device token.
void addBridgeRoutes(HttpServer& server, CloudState& state, WaitRoom& waits);

} // namespace nv::devcloud
