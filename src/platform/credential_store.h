#pragma once

#include <optional>
#include <qcoro/qcorotask.h>
#include <QString>

namespace nv::platform {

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
