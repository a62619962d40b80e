#pragma once

#include "folder_rules.h"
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
    // Each drive seen at a folder has a manifest of its own; with no drive, the one of the drive
    // seen there last. A manifest kept for the folder alone goes to the first drive seen there.
    [[nodiscard]] QCoro::Task<Manifest> loadManifest(QString folder, std::optional<QString> drive);
    [[nodiscard]] QCoro::Task<void> saveManifest(QString folder, QString drive, Manifest manifest);
    // What the designs of a drive's manifest are, by item id; with no drive, those of the drive seen
    // there last. Kept under a key of their own, so a manifest stored before them reads as it did.
    [[nodiscard]] QCoro::Task<Summaries> loadSummaries(QString folder, std::optional<QString> drive);
    [[nodiscard]] QCoro::Task<void> saveSummaries(QString folder, QString drive, Summaries summaries);
    // The drive the folder was last seen on.
    [[nodiscard]] QCoro::Task<std::optional<DriveRecord>> loadDrive(QString folder);
    [[nodiscard]] QCoro::Task<void> saveDrive(QString folder, DriveRecord drive);

    // The label in-flight ledger; its entries belong to the label pipeline.
    [[nodiscard]] QCoro::Task<QJsonObject> loadInFlight();
    [[nodiscard]] QCoro::Task<void> saveInFlight(QJsonObject ledger);

private:
    [[nodiscard]] QCoro::Task<void> ready();
    [[nodiscard]] QCoro::Task<void> prepare();
    [[nodiscard]] QCoro::Task<void> apply(ConfigUpdate update);
    std::optional<QString> text(const QString& key) const;
    std::optional<DriveRecord> driveRecord(const QString& folder) const;

    platform::KeyValueStore& m_store;
    platform::CredentialStore& m_credentials;
    bool m_ready = false;
    std::optional<QCoro::Task<void>> m_preparing; // awaited by every caller of the first use
    // Per folder and drive, the manifest this store last put in the store file: a pass that changes nothing
    // skips turning a thousand entries into JSON again.
    QHash<QString, Manifest> m_savedManifests;
    QHash<QString, Summaries> m_savedSummaries; // the same for the summaries
    // The stored entries the last manifest was read from or saved as, with that manifest: while the
    // store file holds the same entries, a pass takes it as it is instead of building it anew.
    struct ReadManifest {
        QJsonObject stored;
        Manifest manifest;
    };
    std::optional<ReadManifest> m_readManifest;
};

} // namespace nv::engine
