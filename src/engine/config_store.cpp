#include "config_store.h"

#include "errors.h"
#include "log/categories.h"
#include "log/log_session.h"
#include "platform/credential_store.h"
#include "platform/key_value_store.h"

#include <nv/build_settings.h>

namespace nv::engine {

namespace {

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

QString manifestKey(const QString& folder) {
    return QStringLiteral("manifest:") + folder;
}

} // namespace

ConfigStore::ConfigStore(platform::KeyValueStore& store, platform::CredentialStore& credentials)
    : m_store(store)
    , m_credentials(credentials) {}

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
        if (moved) {
            m_store.remove(kDeviceToken);
            co_await m_store.save();
        }
    }
    m_ready = true;
}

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
    config->deviceToken = text(kDeviceToken);
    if (!config->deviceToken)
        config->deviceToken = co_await m_credentials.readToken();
    if (config->deviceToken)
        logging::neverLog(*config->deviceToken);
    config->machineId = text(QStringLiteral("machineId"));
    config->machineName = text(QStringLiteral("machineName"));
    config->machineFormat = text(QStringLiteral("machineFormat"));
    config->targetDir = text(QStringLiteral("targetDir"));
    config->pairedAt = text(QStringLiteral("pairedAt"));
    config->printerName = text(QStringLiteral("printerName"));
    if (const auto here = m_store.get(QStringLiteral("printLabelsHere")); here && here->isBool())
        config->printLabelsHere = here->toBool();
    co_return config;
}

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
    m_store.remove(kDeviceToken);
}

QCoro::Task<void> ConfigStore::saveConfig(ConfigUpdates updates) {
    co_await ready();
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

QCoro::Task<void> ConfigStore::clearPairing() {
    ConfigUpdates updates;
    for (const QString& key : kPairingKeys)
        updates.push_back({key, std::nullopt});
    return saveConfig(std::move(updates));
}

QCoro::Task<int> ConfigStore::manifestCount(ConfigPtr config) {
    if (!config || !config->targetDir)
        co_return 0;
    QString folder = *config->targetDir;
    const Manifest manifest = co_await loadManifest(std::move(folder));
    co_return static_cast<int>(manifest.size());
}

QCoro::Task<Manifest> ConfigStore::loadManifest(QString folder) {
    co_await ready();
    Manifest manifest;
    const QJsonObject stored = m_store.get(manifestKey(folder)).value_or(QJsonValue()).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value().isString()) // anything else names no file this program wrote
            manifest.insert(it.key(), it.value().toString());
    co_return manifest;
}

QCoro::Task<void> ConfigStore::saveManifest(QString folder, Manifest manifest) {
    co_await ready();
    const auto saved = m_savedManifests.constFind(folder);
    if (saved == m_savedManifests.constEnd() || *saved != manifest) {
        QJsonObject stored;
        for (auto it = manifest.cbegin(); it != manifest.cend(); ++it)
            stored.insert(it.key(), it.value());
        m_store.set(manifestKey(folder), stored);
        m_savedManifests.insert(folder, manifest);
    }
    co_await m_store.save();
}

QCoro::Task<QJsonObject> ConfigStore::loadInFlight() {
    co_await ready();
    co_return m_store.get(kInFlight).value_or(QJsonValue()).toObject();
}

QCoro::Task<void> ConfigStore::saveInFlight(QJsonObject ledger) {
    co_await ready();
    m_store.set(kInFlight, ledger);
    co_await m_store.save();
}

} // namespace nv::engine
