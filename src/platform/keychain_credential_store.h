#pragma once

#include "credential_store.h"

namespace nv::platform {

// CredentialStore over QtKeychain (Keychain, Credential Manager, Secret Service). Where no credential
// service answers (no session bus, no unlocked keyring), the token goes to a file readable by the
// user alone (mode 0600 from its creation, in a 0700 folder); reading tries the keychain first, then that
// file, made 0600 first when others could read it.
class KeychainCredentialStore final : public CredentialStore {
public:
    static constexpr const char* kKey = "deviceToken";

    // The fallback file of the program: "device-token" in the data folder.
    static QString defaultFallbackPath();

    explicit KeychainCredentialStore(QString service, QString fallbackPath = defaultFallbackPath());

    [[nodiscard]] QCoro::Task<std::optional<QString>> readToken() override;
    [[nodiscard]] QCoro::Task<void> writeToken(QString token) override;
    [[nodiscard]] QCoro::Task<void> deleteToken() override;

    const QString& fallbackPath() const { return m_fallbackPath; }

private:
    QString m_service;
    QString m_fallbackPath;
};

} // namespace nv::platform
