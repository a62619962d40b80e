// Unattended recovery on macOS: the system's authorisation service tells, without showing any
// dialog, whether the current user already holds the printing right an operation needs.

#include "cups_recovery.h"

#include <Security/Authorization.h>

#include <memory>

namespace nv::printing::cups {

namespace {

struct AuthorizationDeleter {
    void operator()(AuthorizationRef ref) const { AuthorizationFree(ref, kAuthorizationFlagDefaults); }
};
using ScopedAuthorization = std::unique_ptr<std::remove_pointer_t<AuthorizationRef>, AuthorizationDeleter>;

bool grantedWithoutPrompt(const char* right) {
    AuthorizationRef raw = nullptr;
    if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &raw) != errAuthorizationSuccess)
        return false;
    const ScopedAuthorization authorization(raw);
    AuthorizationItem item{right, 0, nullptr, 0};
    AuthorizationRights rights{1, &item};
    // Extending rights without kAuthorizationFlagInteractionAllowed never shows a dialog: the
    // right is either held already or refused.
    return AuthorizationCopyRights(authorization.get(), &rights, nullptr, kAuthorizationFlagExtendRights,
                                   nullptr) == errAuthorizationSuccess;
}

} // namespace

bool adminOpsWithoutPrompt(std::span<const ipp_op_t> operations) {
    for (const ipp_op_t operation : operations) {
        const char* right = adminRight(operation);
        if (!right || !grantedWithoutPrompt(right))
            return false;
    }
    return true;
}

} // namespace nv::printing::cups
