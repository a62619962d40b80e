/*
 * Reads SO_PEERCRED; a negative descriptor, a failed call or an answer of another size gives none,
 * since the zeroed struct would name root.
 */
#include "peer_user.h"

#include <sys/socket.h>

namespace nv::host {

std::optional<uid_t> peerUser(qintptr socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 ||
        ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace nv::host
