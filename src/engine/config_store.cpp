/*
 * Keeps this computer's configuration, drive records, manifests, design summaries and label ledger
 * in a key-value store, and the device token in the credential store. The coroutines pass through
 * ready() before they touch the store; it opens the store and moves a clear-text token out of it.
 * Writes are set and remove calls followed by a save, and loadConfig builds a new LinkConfig from
 * the stores on each call. Manifests and summaries are kept per folder and drive, with copies in
 * memory that spare repeated conversion and writing.
 */
#include "config_store.h"

#include "device_token.h"
#include "errors.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "platform/credential_store.h"
#include "platform/key_value_store.h"

#include <nv/build_settings.h>

namespace nv::engine {

namespace {

// These two stand before kPairingKeys because it copies them while it is built, and globals of one
// file are built in the order they are defined.
const QString kDeviceToken = QStringLiteral("deviceToken");
const QString kInFlight = QStringLiteral("inFlightLabels");
// What forgetting the pairing deletes, in this order.
const QStringList kPairingKeys{kDeviceToken,
                               QStringLiteral("machineId"),
                               QStringLiteral("machineName"),
                               QStringLiteral("machineFormat"),
                               QStringLiteral("targetDir"),
                               QStringLiteral("pairedAt"),
                               kInFlight};

// Before drives were told apart, one manifest per folder; the first drive seen there adopts it.
QString folderManifestKey(const QString& folder) {
    // The folder "/media/usb" gives "manifest:/media/usb" here and "manifests:/media/usb" below;
    // the one letter keeps the two layouts apart.
    return QStringLiteral("manifest:") + folder;
}

// Per folder: drive id → that drive's manifest.
QString driveManifestsKey(const QString& folder) {
    return QStringLiteral("manifests:") + folder;
}

// Per folder: drive id → item id → the summary of that item's design (designs::summaryToJson).
QString driveSummariesKey(const QString& folder) {
    return QStringLiteral("summaries:") + folder;
}

QString driveKey(const QString& folder) {
    return QStringLiteral("drive:") + folder;
}

// Built outside the coroutines (GCC 12: docs/coroutines.md, 3).
QJsonObject driveJson(const DriveRecord& drive) {
    return QJsonObject{{QStringLiteral("mountRoot"), drive.mountRoot}, {QStringLiteral("id"), drive.id}};
}

// An entry that cannot be read back is left out: its design is read again from the folder.
Summaries summariesOf(const QJsonObject& stored) {
    Summaries summaries;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (auto summary = designs::summaryFromJson(it.value().toObject()))
            summaries.insert(it.key(), std::move(*summary));
    return summaries;
}

// The reverse of summariesOf; each summary goes under its item id.
QJsonObject summariesJson(const Summaries& summaries) {
    QJsonObject stored;
    for (auto it = summaries.cbegin(); it != summaries.cend(); ++it)
        stored.insert(it.key(), designs::summaryToJson(it.value()));
    return stored;
}

} // namespace

ConfigStore::ConfigStore(platform::KeyValueStore& store, platform::CredentialStore& credentials)
    : m_store(store)
    , m_credentials(credentials) {}

// Callers that arrive while prepare() is running wait for that same task, so the store is opened
// and the token moved once. A failure reaches those waiting and leaves m_ready false; the finished
// task is then replaced on the next call.
QCoro::Task<void> ConfigStore::ready() {
    if (m_ready)
        co_return;
    // A first use that failed is tried again by the next one.
    if (!m_preparing || m_preparing->isReady())
        m_preparing.emplace(prepare());
    co_await *m_preparing;
}

QCoro::Task<void> ConfigStore::prepare() {
    co_await m_store.open();
    if (const auto old = m_store.get(kDeviceToken)) {
        // An older store file kept the token in clear text. Move it to the credential store; should
        // that fail, it stays where it is and is read from there until a later start succeeds.
        bool moved = !old->isString() || old->toString().isEmpty();
        // A value that is no text, or an empty one, holds no token worth moving, so it goes
        // straight to removal.
        if (!moved) {
            try {
                QString token = old->toString();
                co_await m_credentials.writeToken(std::move(token));
                moved = true;
            } catch (const std::exception& e) {
                qCWarning(logging::lcSync).noquote()
                    << "device token stays in the store file for now:" << e.what();
            }
        }
        // The clear-text copy is removed only after the credential store has taken the token, so a
        // failure in between cannot lose it.
        if (moved) {
            m_store.remove(kDeviceToken);
            co_await m_store.save();
        }
    }
    // Set last: when opening or saving throws, this line is not reached and the next caller
    // prepares again.
    m_ready = true;
}

// A value of another type counts as absent. It does not wait for the store, so the caller must
// have awaited ready() first.
std::optional<QString> ConfigStore::text(const QString& key) const {
    const auto value = m_store.get(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

QCoro::Task<ConfigPtr> ConfigStore::loadConfig() {
    co_await ready();
    auto config = std::make_shared<LinkConfig>();
    config->serverUrl = text(QStringLiteral("serverUrl")).value_or(QString::fromUtf8(nv::build::kServiceUrl));
    // The store file is asked first: it has a token only while the move in prepare() has not
    // succeeded, and that token is then the one to use.
    config->deviceToken = text(kDeviceToken);
    if (!config->deviceToken)
        config->deviceToken = co_await m_credentials.readToken();
    if (config->deviceToken) {
        // Done before the warning below and before the configuration is handed out, so the token
        // is registered ahead of later log lines.
        logging::neverLog(*config->deviceToken);
        // Kept as it is: the bridge refuses to send it, with kBadStoredToken, until the computer is
        // paired again.
        if (!isSendableToken(*config->deviceToken))
            qCWarning(logging::lcSync).noquote()
                << "the stored device token holds a space or a control character";
    }
    config->machineId = text(QStringLiteral("machineId"));
    config->machineName = text(QStringLiteral("machineName"));
    config->machineFormat = text(QStringLiteral("machineFormat"));
    config->targetDir = text(QStringLiteral("targetDir"));
    config->pairedAt = text(QStringLiteral("pairedAt"));
    config->printerName = text(QStringLiteral("printerName"));
    if (const auto here = m_store.get(QStringLiteral("printLabelsHere")); here && here->isBool())
        config->printLabelsHere = here->toBool();
    // The hoop is looked up under the bound machine's id, so without a machine there is none even
    // if hoop entries are stored.
    if (config->machineId)
        if (const auto hoop = m_store.get(QStringLiteral("hoop.") + *config->machineId))
            config->hoop = hoopFromJson(*hoop);
    co_return config;
}

// Applies one change without saving; saveConfig saves after the last one. A missing, null or
// undefined value means removal.
QCoro::Task<void> ConfigStore::apply(ConfigUpdate update) {
    const bool unset = !update.value || update.value->isNull() || update.value->isUndefined();
    if (update.key != kDeviceToken) {
        if (unset)
            m_store.remove(update.key);
        else
            m_store.set(update.key, *update.value);
        co_return;
    }
    // The token never goes into the store file; a copy an older file kept goes away with it.
    if (!unset && !update.value->isString())
        throw Error(QStringLiteral("deviceToken: not a text"));
    if (unset)
        co_await m_credentials.deleteToken();
    else {
        QString token = update.value->toString();
        logging::neverLog(token);
        co_await m_credentials.writeToken(std::move(token));
    }
    // Reached only when the credential store has done its part; if that throws, a copy in the
    // store file stays as it was.
    m_store.remove(kDeviceToken);
}

// Applies the changes in order and stops at the first failure, but still saves those already
// applied. For the updates of pairingSaved, a token that cannot be written means that pairedAt is
// not set either.
QCoro::Task<void> ConfigStore::saveConfig(ConfigUpdates updates) {
    co_await ready();
    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and the save below has to be awaited.
    std::exception_ptr failure;
    for (auto& update : updates) {
        try {
            co_await apply(std::move(update));
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    if (!failure) {
        co_await m_store.save();
        co_return;
    }
    try {
        co_await m_store.save();
    } catch (const std::exception& e) {
        qCWarning(logging::lcSync).noquote() << "configuration not saved:" << e.what();
        // The first failure is the one to report.
    }
    std::rethrow_exception(failure);
}

// The token comes first in kPairingKeys, so when it cannot be deleted the other keys stay too.
// Hoops, printer, manifests and drive records are not in the list. This is no coroutine: it hands
// on the task of saveConfig, which owns the moved list.
QCoro::Task<void> ConfigStore::clearPairing() {
    ConfigUpdates updates;
    for (const QString& key : kPairingKeys)
        updates.push_back({key, std::nullopt});
    return saveConfig(std::move(updates));
}

// Counts the manifest of the drive last recorded for the folder, as no drive is named; without a
// configuration or a folder the answer is 0.
QCoro::Task<int> ConfigStore::manifestCount(ConfigPtr config) {
    if (!config || !config->targetDir)
        co_return 0;
    QString folder = *config->targetDir;
    auto loading = loadManifest(std::move(folder), std::nullopt);
    const Manifest manifest = co_await std::move(loading);
    co_return static_cast<int>(manifest.size());
}

// Without a drive, the one recorded for the folder is used. A drive with an entry gets its own
// manifest. The old per-folder manifest is read only while no drive has an entry: once drive A has
// one, an unknown drive B gets an empty manifest, not A's files.
QCoro::Task<Manifest> ConfigStore::loadManifest(QString folder, std::optional<QString> drive) {
    co_await ready();
    if (!drive)
        if (const auto seen = driveRecord(folder))
            drive = seen->id;
    const QJsonObject byDrive = m_store.get(driveManifestsKey(folder)).value_or(QJsonValue()).toObject();
    QJsonObject stored;
    if (drive && byDrive.contains(*drive))
        stored = byDrive.value(*drive).toObject();
    else if (byDrive.isEmpty())
        stored = m_store.get(folderManifestKey(folder)).value_or(QJsonValue()).toObject();
    // The manifest depends on nothing but the stored JSON, so equal JSON allows the last result to
    // be reused, whichever folder or drive it came from.
    if (m_readManifest && m_readManifest->stored == stored) {
        Manifest kept = m_readManifest->manifest; // a copy (GCC 12: docs/coroutines.md, 5)
        co_return kept;
    }
    Manifest manifest;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value().isString()) // anything else names no file this program wrote
            manifest.insert(it.key(), it.value().toString());
    m_readManifest.emplace();
    m_readManifest->stored = stored;
    m_readManifest->manifest = manifest;
    co_return manifest;
}

QCoro::Task<void> ConfigStore::saveManifest(QString folder, QString drive, Manifest manifest) {
    co_await ready();
    // The null character marks where the folder ends; without it, folder "a" with drive "bc" and
    // folder "ab" with drive "c" would share one key.
    const QString cacheKey = folder + QChar(0) + drive;
    const auto saved = m_savedManifests.constFind(cacheKey);
    if (saved == m_savedManifests.constEnd() || *saved != manifest) {
        QJsonObject stored;
        for (auto it = manifest.cbegin(); it != manifest.cend(); ++it)
            stored.insert(it.key(), it.value());
        // The whole per-drive object is read, changed and set again, so the other drives'
        // manifests in this folder survive.
        QJsonObject byDrive = m_store.get(driveManifestsKey(folder)).value_or(QJsonValue()).toObject();
        byDrive.insert(drive, stored);
        m_store.set(driveManifestsKey(folder), byDrive);
        // The drive has now adopted the old manifest; with an entry per drive, loadManifest no
        // longer reads it.
        m_store.remove(folderManifestKey(folder));
        m_savedManifests.insert(cacheKey, manifest);
        m_readManifest.emplace();
        m_readManifest->stored = stored;
        m_readManifest->manifest = manifest;
    }
    // Runs for an unchanged manifest too: m_savedManifests is filled before the save, so after a
    // failed save this is what tries again.
    co_await m_store.save();
}

// Chooses the drive as loadManifest does, but there is no older layout to fall back on: no known
// drive means no summaries.
QCoro::Task<Summaries> ConfigStore::loadSummaries(QString folder, std::optional<QString> drive) {
    co_await ready();
    if (!drive)
        if (const auto seen = driveRecord(folder))
            drive = seen->id;
    if (!drive)
        co_return Summaries();
    const QJsonObject byDrive = m_store.get(driveSummariesKey(folder)).value_or(QJsonValue()).toObject();
    co_return summariesOf(byDrive.value(*drive).toObject());
}

QCoro::Task<void> ConfigStore::saveSummaries(QString folder, QString drive, Summaries summaries) {
    co_await ready();
    const QString cacheKey = folder + QChar(0) + drive;
    const auto saved = m_savedSummaries.constFind(cacheKey);
    if (saved != m_savedSummaries.constEnd() && *saved == summaries)
        co_return;
    QJsonObject byDrive = m_store.get(driveSummariesKey(folder)).value_or(QJsonValue()).toObject();
    byDrive.insert(drive, summariesJson(summaries));
    m_store.set(driveSummariesKey(folder), byDrive);
    co_await m_store.save();
    // Remembered only after the save has succeeded. After a failure the same summaries are
    // therefore not taken for saved, and the next call writes them again.
    m_savedSummaries.insert(cacheKey, std::move(summaries));
}

// A record counts only with both parts; if the mount root or the id is missing, empty or no text,
// the folder has no known drive.
std::optional<DriveRecord> ConfigStore::driveRecord(const QString& folder) const {
    const QJsonObject record = m_store.get(driveKey(folder)).value_or(QJsonValue()).toObject();
    const QString mountRoot = record.value(u"mountRoot").toString();
    const QString id = record.value(u"id").toString();
    if (mountRoot.isEmpty() || id.isEmpty())
        return std::nullopt;
    return DriveRecord{mountRoot, id};
}

QCoro::Task<std::optional<DriveRecord>> ConfigStore::loadDrive(QString folder) {
    co_await ready();
    co_return driveRecord(folder);
}

// From here on, loadManifest and loadSummaries use this drive for the folder when the caller names
// none.
QCoro::Task<void> ConfigStore::saveDrive(QString folder, DriveRecord drive) {
    co_await ready();
    m_store.set(driveKey(folder), driveJson(drive));
    co_await m_store.save();
}

// A missing ledger, or a value that is no object, reads as an empty one.
QCoro::Task<QJsonObject> ConfigStore::loadInFlight() {
    co_await ready();
    co_return m_store.get(kInFlight).value_or(QJsonValue()).toObject();
}

// Replaces the whole ledger, so the caller passes every entry that is to remain.
QCoro::Task<void> ConfigStore::saveInFlight(QJsonObject ledger) {
    co_await ready();
    m_store.set(kInFlight, ledger);
    co_await m_store.save();
}

} // namespace nv::engine
