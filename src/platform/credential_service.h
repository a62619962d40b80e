#pragma once

#include <qcoro/qcorotask.h>

namespace nv::platform {

// Whether this session has a credential service at all: on Linux a session bus with the Secret
// Service running or startable on demand. Without one the token lives in the fallback file; with
// one, a keychain failure is a failure of the service (locked, denied, timed out), never "no token".
[[nodiscard]] QCoro::Task<bool> credentialServiceExists();

// Whether the service's default keyring is locked; false when there is none or it cannot be asked.
[[nodiscard]] QCoro::Task<bool> credentialServiceLocked();

} // namespace nv::platform
