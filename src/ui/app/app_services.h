#pragma once

#include "core/session.h"

namespace nv::platform {
class Clipboard;
class Dialogs;
} // namespace nv::platform

namespace nv::ui {

class DesignPictures;

// The services the screens work with; all outlive the session and the screens.
struct AppServices {
    engine::ConfigStore& store;
    engine::BridgeClient& bridge;
    engine::NativeCommandClient& commands;
    engine::NativeCommands& native;
    async::Clock& clock;
    platform::Dialogs& dialogs;
    platform::Clipboard& clipboard;
    const platform::SystemInfo& system;
    net::NetworkWatcher& network;
    updater::UpdateChecker& updates;
    platform::Desktop* desktop = nullptr; // none where nothing asks about the tray or log-in
    DesignPictures* pictures = nullptr;   // none: the orders show placeholders for their designs

    // Those the session works with.
    core::Services core() const {
        return {store, bridge, commands, native, clock, system, network, updates, desktop};
    }
};

} // namespace nv::ui
