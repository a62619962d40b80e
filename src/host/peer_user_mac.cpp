/*
 * Relies on getpeereid; a failure gives none, since the initial 0 would name root.
 */
#include "peer_user.h"

#include <unistd.h>

namespace nv::host {

std::optional<uid_t> peerUser(qintptr socketDescriptor) {
    uid_t user = 0;
    gid_t group = 0;
    if (socketDescriptor < 0 || ::getpeereid(static_cast<int>(socketDescriptor), &user, &group) != 0)
        return std::nullopt;
    return user;
}

} // namespace nv::host
