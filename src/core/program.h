#pragma once

#include "session.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace nv {
class Commands;
}
namespace nv::platform {
class Desktop;
class InstanceLock;
} // namespace nv::platform

namespace nv::core {

// The services the program is composed of (clock, HTTP, store, credentials, bridge client, native
// command client, updater) and the session over them: what every front end runs on, less its own
// screens. It reaches the computer through `commands`; `desktop` is none where there is no desktop to
// ask about log-in. `lock` is the program's hold on its data folder, handed to a new version when an
// update restarts it.
class Program final {
public:
    // How an update starts the new version of this front end, and what the new version does as it
    // takes over, just before it confirms its start (tells a service manager which process to watch).
    struct Relaunch {
        QStringList arguments;
        std::function<void()> takingOver;
    };

    Program(Commands& commands, platform::Desktop* desktop, platform::InstanceLock& lock, Relaunch relaunch);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Services services();
    Session& session();

    // At quit, once the event loop has ended and the front end is gone: the session's work stops, and
    // what still waits on the store, the network or the print worker unwinds, for at most kEndBound,
    // while the services it waits on still exist. Only destroying the program remains afterwards.
    void end();

    static constexpr std::chrono::milliseconds kEndBound{3000};

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace nv::core
