#pragma once

#include <QByteArray>

namespace nv::host {

// Tells the service manager that started this process (systemd's notification socket, named by
// $NOTIFY_SOCKET) about it: "READY=1" once it serves, "MAINPID=<pid>" when a new version takes over
// from the process it started as. Does nothing where no service manager asked; answers whether the
// message went out.
bool notifyServiceManager(const QByteArray& state);

} // namespace nv::host
