// Fakes for the services the session and the presenters are composed of: the store and credentials in
// memory, the cloud's HTTP and the native commands answering from a script, fixed system facts. For
// tests of the core and the screens without the development cloud or a spooler.
#pragma once

#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/native_command_client.h"
#include "net/http_client.h"
#include "net/network_watcher.h"
#include "platform/credential_store.h"
#include "platform/key_value_store.h"
#include "platform/system_info.h"
#include "updater/self_updater.h"
#include "updater/update_checker.h"
#include "virtual_clock.h"

#include <nv/commands.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace nv::test::fakes {

inline QCoro::Task<void> done() {
    co_return;
}

class MemoryStore final : public platform::KeyValueStore {
public:
    QCoro::Task<void> open() override { co_return; }
    std::optional<QJsonValue> get(const QString& key) const override {
        return m_values.contains(key) ? std::optional(m_values.value(key)) : std::nullopt;
    }
    void set(const QString& key, const QJsonValue& value) override { m_values.insert(key, value); }
    void remove(const QString& key) override { m_values.remove(key); }
    QStringList keys() const override { return m_values.keys(); }
    QCoro::Task<void> save() override { co_return; }

private:
    QJsonObject m_values{{"serverUrl", "http://127.0.0.1:3030"}};
};

class MemoryCredentials final : public platform::CredentialStore {
public:
    std::optional<QString> token;
    std::optional<QString> unavailable; // set: reading fails with this text, as a locked keyring does
    QCoro::Task<std::optional<QString>> readToken() override {
        if (unavailable)
            throw platform::CredentialUnavailable(*unavailable);
        const std::optional<QString> copy = token; // co_return of a member would move from it
        co_return copy;
    }
    QCoro::Task<void> writeToken(QString value) override {
        token = std::move(value);
        return done();
    }
    QCoro::Task<void> deleteToken() override {
        token.reset();
        co_return;
    }
};

// The cloud: an answer per path, 503 for any other; every request's path is kept.
class ScriptedHttp final : public net::HttpClient {
public:
    std::map<QString, std::pair<int, QJsonValue>> answers;
    QStringList asked;

    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override {
        const QString path = QUrl(request.url).path();
        asked << path;
        net::HttpResponse response;
        const auto it = answers.find(path);
        response.status = it == answers.end() ? 503 : it->second.first;
        if (it != answers.end())
            response.body = QJsonDocument::fromVariant(it->second.second.toVariant()).toJson();
        co_return response;
    }
    QCoro::Task<net::HttpResponse> download(net::HttpRequest request, net::ReceiveProgress, qint64) override {
        return send(std::move(request));
    }
};

// The native side: an answer per command, a failure for any other.
class ScriptedCommands final : public Commands {
public:
    std::map<QString, std::function<CommandResult(const QJsonObject&)>> answers;
    QStringList asked;

    QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) override {
        asked << name;
        const auto it = answers.find(name);
        if (it == answers.end())
            co_return fail(name + QStringLiteral(": not available here"));
        co_return it->second(args);
    }
};

class FixedSystem final : public platform::SystemInfo {
public:
    std::optional<QString> platformName() const override { return QStringLiteral("linux"); }
    std::optional<QString> systemVersion() const override { return QStringLiteral("12"); }
    std::optional<QString> hostName() const override { return QStringLiteral("workshop"); }
    std::optional<QString> timeZone() const override { return QStringLiteral("Europe/Prague"); }
    std::optional<QString> uiLanguage() const override { return QStringLiteral("en-GB"); }
    std::optional<QString> appVersion() const override { return QStringLiteral("1.0.0"); }
};

class NoNetworkEvents final : public net::NetworkWatcher {
public:
    std::function<void()> onOnline(std::function<void()>) override {
        return [] {};
    }
};

class NoUpdates final : public updater::SelfUpdater {
public:
    QCoro::Task<std::optional<updater::Update>> check() override { co_return std::nullopt; }
    QCoro::Task<updater::UpdateInstaller> installer() override {
        co_return updater::UpdateInstaller::Program;
    }
    QCoro::Task<> downloadAndInstall(updater::Update, updater::DownloadProgress) override { co_return; }
    QCoro::Task<> restart() override { co_return; }
};

// The parts a session is composed of, every one a fake or standing on fakes; a test fixture derives
// from it and adds the session (and the screens) over them.
struct FakeParts {
    test::VirtualClock m_clock;
    MemoryStore m_store;
    MemoryCredentials m_credentials;
    engine::ConfigStore m_config{m_store, m_credentials};
    ScriptedHttp m_http;
    ScriptedCommands m_commands;
    FixedSystem m_system;
    NoNetworkEvents m_network;
    NoUpdates m_selfUpdater;
    updater::UpdateChecker m_updates{m_selfUpdater, m_clock};
    engine::BridgeClient m_bridge{m_http, m_system, m_clock};
    engine::NativeCommandClient m_native{m_commands};
};

} // namespace nv::test::fakes
