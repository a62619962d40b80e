// The app as a new user meets it: onboarding against the development cloud, the status screen, and the
// way back to step 1 when the cloud stops accepting the device.
#include "coro.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "platform/dialogs.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/network_watcher.h"
#include "platform/qt_http_client.h"
#include "platform/self_updater.h"
#include "platform/system_info.h"
#include "shell/command_table.h"
#include "ui/app_controller.h"
#include "ui/page.h"
#include "ui/update_checker.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace nv;

namespace {

class NoUpdates final : public platform::SelfUpdater {
public:
    QCoro::Task<std::optional<platform::Update>> check() override { co_return std::nullopt; }
    QCoro::Task<> downloadAndInstall(platform::Update, platform::DownloadProgress) override { co_return; }
    QCoro::Task<> restart() override { co_return; }
};

// The native folder dialog answers what the test chose; everything else is real.
class ChosenFolderDialogs final : public platform::Dialogs {
public:
    std::optional<QString> folder;
    QCoro::Task<std::optional<QString>> pickFolder(QString, std::optional<QString>) override {
        co_return folder;
    }
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return true; }
};

class MemoryClipboard final : public platform::Clipboard {
public:
    bool writeText(const QString&) override { return true; }
};

test::DevCloud& cloud() {
    static test::DevCloud instance;
    return instance;
}

} // namespace

class AppFlow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the token goes to the fallback file of the data folder
        qApp->setStyleSheet(ui::styleSheet());
    }

    void SetUp() override {
        cloud().start();
        ASSERT_TRUE(m_data.isValid());
        QFile file(m_data.filePath("config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"serverUrl": "http://127.0.0.1:3030"})");
        file.close();
        m_store = std::make_unique<platform::JsonFileStore>(m_data.filePath("config.json"));
        m_credentials = std::make_unique<platform::KeychainCredentialStore>("com.nordvane.link.test",
                                                                            m_data.filePath("token"));
        m_config = std::make_unique<engine::ConfigStore>(*m_store, *m_credentials);
        m_bridge = std::make_unique<engine::BridgeClient>(m_http, m_commands, m_system, m_clock);
        m_updates = std::make_unique<ui::UpdateChecker>(m_updater, m_clock);
        m_host.resize(420, 680);
        m_host.setObjectName("page");
    }

    void start() {
        m_app =
            std::make_unique<ui::AppController>(ui::AppServices{*m_config, *m_bridge, m_clock, m_dialogs,
                                                                m_clipboard, m_system, m_network, *m_updates},
                                                &m_host);
        m_host.show();
        m_app->load();
    }

    void TearDown() override {
        m_app.reset();
        m_host.hide();
    }

    // Seeds a paired (and optionally bound and configured) installation before start().
    QString seedPaired(std::optional<QString> machine = {}, std::optional<QString> folder = {}) {
        const QString token = cloud().pairedDevice(machine);
        engine::ConfigUpdates updates{{"deviceToken", QJsonValue(token)}};
        if (machine) {
            updates.push_back({"machineId", QJsonValue(*machine)});
            updates.push_back({"machineName", QJsonValue("Brother PR680W")});
            updates.push_back({"machineFormat", QJsonValue("PES")});
        }
        if (folder)
            updates.push_back({"targetDir", QJsonValue(*folder)});
        test::runTask(m_config->saveConfig(updates));
        return token;
    }

    template <typename T = QWidget>
    T* find(const QString& name) {
        return m_host.findChild<T*>(name);
    }

    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 15000); }

    bool hasText(const QString& text) {
        for (auto* l : m_host.findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text)
                return true;
        return false;
    }

    void click(const QString& name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void screenshot(const QString& name) {
        QTest::qWait(50); // lets pending layout requests run before the picture
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        m_host.grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    engine::ConfigPtr stored() { return test::runTask(m_config->loadConfig()); }

    QTemporaryDir m_data;
    test::VirtualClock m_clock;
    platform::QtHttpClient m_http;
    shell::CommandTable m_commands;
    platform::QtSystemInfo m_system;
    platform::QtNetworkWatcher m_network;
    ChosenFolderDialogs m_dialogs;
    MemoryClipboard m_clipboard;
    NoUpdates m_updater;
    std::unique_ptr<platform::JsonFileStore> m_store;
    std::unique_ptr<platform::KeychainCredentialStore> m_credentials;
    std::unique_ptr<engine::ConfigStore> m_config;
    std::unique_ptr<engine::BridgeClient> m_bridge;
    std::unique_ptr<ui::UpdateChecker> m_updates;
    QWidget m_host;
    std::unique_ptr<ui::AppController> m_app;
};

TEST_F(AppFlow, PairingWithAGoodCodeLeadsToTheMachineStep) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    EXPECT_EQ(find<QLineEdit>("code")->maxLength(), 8);
    screenshot("step1-pair");
    QTest::keyClicks(find<QLineEdit>("code"), cloud().pairingCode().toLower());
    click("go");
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("new-name") != nullptr; }));
    ASSERT_TRUE(waitFor(
        [&] { return hasText("No machines yet — add one below, or in Nordvane Cloud → Machines."); }));
    EXPECT_EQ(find<QPushButton>("go"), nullptr); // no "Continue" without machines
    screenshot("step2-no-machines");
    const auto config = stored();
    EXPECT_TRUE(config->deviceToken.has_value());
    ASSERT_TRUE(config->pairedAt.has_value());
    EXPECT_TRUE(config->pairedAt->endsWith('Z'));
    QFile raw(m_data.filePath("config.json"));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains(config->deviceToken->toUtf8())); // never in the store file
}

TEST_F(AppFlow, RejectedCodeAndTransportFailureStayOnStepOne) {
    start();
    ASSERT_TRUE(waitFor([&] { return find<QLineEdit>("code") != nullptr; }));
    QTest::keyClicks(find<QLineEdit>("code"), "ZZZZ9999");
    click("go");
    ASSERT_TRUE(waitFor([&] { return hasText("Code not valid — generate a fresh one and try again."); }));
    screenshot("step1-rejected");
    EXPECT_TRUE(find<QLineEdit>("code")->text().isEmpty());

    cloud().stop();
    QTest::keyClicks(find<QLineEdit>("code"), "ABCD1234");
    click("go");
    ASSERT_TRUE(waitFor([&] {
        auto* e = find<QLabel>("error");
        return e && e->text().startsWith("Pairing failed — network: ");
    }));
}

TEST_F(AppFlow, MachineStepCreatesOrBindsAMachine) {
    seedPaired();
    const QJsonObject first = cloud().addMachine("Tajima left", "DST");
    cloud().addMachine("Brother right", "PES");
    start();
    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 2; }));
    screenshot("step2-machines");
    click("go"); // nothing selected: nothing happens
    EXPECT_NE(find("new-name"), nullptr);

    click("create"); // no name
    ASSERT_TRUE(waitFor([&] { return hasText("Enter a machine name."); }));

    ASSERT_TRUE(waitFor([&] { return m_host.findChildren<QRadioButton*>().size() == 2; }));
    for (auto* radio : m_host.findChildren<QRadioButton*>())
        if (radio->property("value").toString() == first.value("id").toString())
            radio->setChecked(true);
    click("go");
    ASSERT_TRUE(waitFor([&] { return find("pick") != nullptr; }));
    EXPECT_TRUE(hasText("Step 3 of 3 — where do files for “Tajima left” go?"));
    screenshot("step3-folder");
    EXPECT_EQ(stored()->machineId, first.value("id").toString());
}

TEST_F(AppFlow, UnreachableMachineListIsRetriedEveryFiveSeconds) {
    seedPaired();
    cloud().fault("/api/bridge/machines", 2, 503);
    start();
    ASSERT_TRUE(waitFor([&] { return hasText("Server unreachable — will retry."); }));
    m_clock.advance(5000);
    ASSERT_TRUE(
        waitFor([&] { return hasText("Server unreachable — will retry.") && find("new-name") == nullptr; }));
    m_clock.advance(5000);
    ASSERT_TRUE(waitFor([&] {
        return find("new-name") != nullptr &&
               hasText("No machines yet — add one below, or in Nordvane Cloud → Machines.");
    }));
}

TEST_F(AppFlow, FolderStepRefusesAnUnreachableFolderThenMirrorsIntoTheChosenOne) {
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    seedPaired(machine);
    cloud().addOrder(machine, "rose.pes", QByteArray("#PES0001 rose"));
    start();
    ASSERT_TRUE(waitFor([&] { return find("pick") != nullptr; }));
    m_dialogs.folder = m_data.filePath("unplugged-drive");
    click("pick");
    ASSERT_TRUE(waitFor([&] { return hasText("That folder is not reachable."); }));

    QTemporaryDir folder;
    m_dialogs.folder = folder.path();
    click("pick");
    ASSERT_TRUE(waitFor([&] { return find("sync") != nullptr; }));
    // The first answer of the long poll asks for a sync 200 ms later.
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return QFile::exists(folder.filePath("rose.pes"));
    }));
    ASSERT_TRUE(waitFor([&] { return hasText("On machine ✓"); }));
    screenshot("status-one-order");
}

TEST_F(AppFlow, UnauthorizedAnswerReturnsToStepOne) {
    QTemporaryDir folder;
    const QString machine = cloud().addMachine("Brother PR680W", "PES").value("id").toString();
    const QString token = seedPaired(machine, folder.path());
    start();
    ASSERT_TRUE(waitFor([&] { return find("sync") != nullptr; }));
    cloud().revoke(token);
    click("sync");
    ASSERT_TRUE(waitFor([&] {
        m_clock.advance(200);
        return find<QLineEdit>("code") != nullptr;
    }));
    const auto config = stored();
    EXPECT_FALSE(config->deviceToken.has_value());
    EXPECT_FALSE(config->machineId.has_value());
    EXPECT_FALSE(config->targetDir.has_value());
    EXPECT_EQ(config->serverUrl, "http://127.0.0.1:3030");
}
