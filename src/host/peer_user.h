#pragma once

#include <QtGlobal>

#include <optional>
#include <sys/types.h>

namespace nv::host {

// The user id of the process at the other end of a connected local socket, as the kernel tells it;
// none when it cannot be asked.
std::optional<uid_t> peerUser(qintptr socketDescriptor);

} // namespace nv::host
