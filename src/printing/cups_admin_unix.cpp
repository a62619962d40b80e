// Unattended recovery on systems without an authorisation service that can be asked silently.
//
// The scheduler grants operator and administrator requests to members of its system group after
// authenticating them. A process can only be sure of that without a prompt when it runs as root
// and talks to the scheduler on this machine: over the domain socket the scheduler identifies root
// from the peer credentials, over the loopback interface libcups presents the root certificate from
// the scheduler's state folder, and root belongs to the system group in the scheduler's default
// configuration. Every other case (an ordinary user, a remote scheduler) might end at a password
// prompt, so it answers false and the caller reports that a password is needed.

#include "cups_recovery.h"
#include "cups_scheduler_host.h"

#include <unistd.h>

namespace nv::printing::cups {

bool adminOpsWithoutPrompt(std::span<const ipp_op_t> operations) {
    for (const ipp_op_t operation : operations) {
        if (!adminRight(operation))
            return false;
    }
    if (::getuid() != 0 || ::geteuid() != 0)
        return false;
    return isLocalScheduler(cupsServer());
}

} // namespace nv::printing::cups
