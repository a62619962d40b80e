/*
 * Sends the state as one datagram to the socket named in the environment, without waiting for the
 * receiver.
 */
#include "service_notify.h"

#include <nv/unique_fd.h>

#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace nv::host {

bool notifyServiceManager(const QByteArray& state) {
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    // A path, or a name in the abstract namespace written with a leading '@'.
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@') ||
        static_cast<size_t>(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // An abstract name starts with a zero byte, put in after the copy, which would overwrite it.
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    // Counts no terminating zero, which would become part of an abstract name: "@ab" gives the
    // offset of sun_path plus 3.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(path.size()));
    // A full receiver queue makes this fail at once instead of blocking the caller.
    return ::sendto(fd.get(), state.constData(), static_cast<size_t>(state.size()),
                    MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                    length) == state.size();
}

} // namespace nv::host
