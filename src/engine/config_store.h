#pragma once

#include "types.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonObject>
#include <QString>

namespace nv::platform {
class CredentialStore;
class KeyValueStore;
} // namespace nv::platform

namespace nv::engine {

// All persistent state of the page side: the keys of the store file (config.json), the device token
// in the credential store, the per-folder manifests and the label in-flight ledger. Every read goes to
// the store; nothing is cached here. The first use opens the store file and moves a device token that
// an older file still holds into the credential store.
class ConfigStore {
public:
    ConfigStore(platform::KeyValueStore& store, platform::CredentialStore& credentials);

    // A new record on every call. An absent key or JSON null is "not set"; serverUrl then defaults to
    // the service's base URL.
    [[nodiscard]] QCoro::Task<ConfigPtr> loadConfig();
    // Applies the pairs in order ("not set" deletes the key), then saves once. A failure part-way
    // still saves the pairs applied before it.
    [[nodiscard]] QCoro::Task<void> saveConfig(ConfigUpdates updates);
    // Forgets the pairing; serverUrl, printerName, printLabelsHere and the manifests stay.
    [[nodiscard]] QCoro::Task<void> clearPairing();

    // Entries in the manifest of the configured folder; 0 when no folder is set.
    [[nodiscard]] QCoro::Task<int> manifestCount(ConfigPtr config);
    [[nodiscard]] QCoro::Task<Manifest> loadManifest(QString folder);
    [[nodiscard]] QCoro::Task<void> saveManifest(QString folder, Manifest manifest);

    // The label in-flight ledger; its entries belong to the label pipeline.
    [[nodiscard]] QCoro::Task<QJsonObject> loadInFlight();
    [[nodiscard]] QCoro::Task<void> saveInFlight(QJsonObject ledger);

private:
    [[nodiscard]] QCoro::Task<void> ready();
    [[nodiscard]] QCoro::Task<void> prepare();
    [[nodiscard]] QCoro::Task<void> apply(ConfigUpdate update);
    std::optional<QString> text(const QString& key) const;

    platform::KeyValueStore& m_store;
    platform::CredentialStore& m_credentials;
    bool m_ready = false;
    std::optional<QCoro::Task<void>> m_preparing; // awaited by every caller of the first use
    // Per folder, the manifest this store last put in the store file: a pass that changes nothing
    // skips turning a thousand entries into JSON again.
    QHash<QString, Manifest> m_savedManifests;
};

} // namespace nv::engine
