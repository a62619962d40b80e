#pragma once

#include "async/service_error.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QString>

namespace nv::platform {

// The credential service is there but failed to answer a read (locked, access denied, timed out):
// whether a token exists is unknown.
class CredentialUnavailable : public async::ServiceError {
public:
    using async::ServiceError::ServiceError;
};

// Where the device token lives: the operating system's protected credential storage. Failures
// throw ServiceError; the token never appears in any message.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> readToken() = 0;
    [[nodiscard]] virtual QCoro::Task<void> writeToken(QString token) = 0;
    [[nodiscard]] virtual QCoro::Task<void> deleteToken() = 0;
};

} // namespace nv::platform
