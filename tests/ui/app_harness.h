// The whole page side on real widgets, against the development cloud: what the app flow, settings and
// picker tests share. Only the folder and confirmation dialogs answer what the test chose.
#pragma once

#include "coro.h"
#include "devcloud.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "engine/native_command_client.h"
#include "fake_services.h"
#include "host/command_table.h"
#include "net/curl_http_client.h"
#include "net/network_watcher.h"
#include "platform/dialogs.h"
#include "platform/json_file_store.h"
#include "platform/keychain_credential_store.h"
#include "platform/system_info.h"
#include "ui/app/app_router.h"
#include "ui/app/page.h"
#include "updater/self_updater.h"
#include "updater/update_checker.h"
#include "virtual_clock.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <functional>
#include <memory>
#include <optional>

namespace nv::test {

using fakes::NoUpdates;

// The native dialogs answer what the test chose and remember how they were asked.
class ScriptedDialogs final : public platform::Dialogs {
public:
    std::optional<QString> folder;
    std::optional<QString> askedStartFolder;
    int folderDialogs = 0;
    bool confirmAnswer = true;
    QStringList confirmAsked; // title, message, accept, cancel of the last confirmation

    QCoro::Task<std::optional<QString>> pickFolder(QString, std::optional<QString> start) override {
        ++folderDialogs;
        askedStartFolder = std::move(start);
        co_return folder;
    }
    QCoro::Task<bool> confirm(QString title, QString message, QString accept, QString cancel) override {
        confirmAsked = {title, message, accept, cancel};
        co_return confirmAnswer;
    }
};

// The clipboard service as the page meets it: accepting, or refusing as some systems do.
class ServiceClipboard final : public platform::Clipboard {
public:
    bool refuse = false;
    bool writeText(const QString& text) override {
        if (refuse)
            return false;
        QApplication::clipboard()->setText(text);
        return true;
    }
};

inline DevCloud& cloud() {
    static DevCloud instance;
    return instance;
}

class AppHarness : public ::testing::Test {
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
        m_bridge = std::make_unique<engine::BridgeClient>(m_http, m_system, m_clock);
        m_native = std::make_unique<engine::NativeCommandClient>(m_commands);
        m_updates = std::make_unique<updater::UpdateChecker>(*m_updater, m_clock);
        m_host.resize(420, 680);
        m_host.setObjectName("page");
    }

    // `loads` false: the configuration is expected to fail to load, so nothing waits for it.
    void start(bool loads = true) {
        if (m_app) { // a second program run in the same test gets a fresh window content
            stopApp();
            qDeleteAll(m_host.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
            delete m_host.layout();
        }
        const ui::AppServices services{*m_config,   *m_bridge, *m_native, *m_native,  m_clock,  m_dialogs,
                                       m_clipboard, m_system,  m_network, *m_updates, m_desktop};
        m_session = std::make_unique<core::Session>(services.core());
        m_app = std::make_unique<ui::AppRouter>(services, *m_session, &m_host);
        m_host.show();
        m_app->load();
        // The first route reads the configuration before anything can be drawn from it.
        if (loads) {
            ASSERT_TRUE(waitFor([&] { return m_app->session().config() != nullptr; }));
        }
    }

    void TearDown() override {
        stopApp();
        m_host.hide();
    }

    // The program lives as long as its window; a test ends it early, so it first stops the loops and
    // lets the work under way (a sync cycle writing its manifest) finish before anything goes.
    void stopApp() {
        if (!m_app)
            return;
        test::runTask(m_app->session().reload());
        QTest::qWait(300);
        m_app.reset();
        m_session.reset();
    }

    // Seeds a paired (and optionally bound and configured) installation before start().
    QString seedPaired(std::optional<QString> machine = {}, std::optional<QString> folder = {},
                       const QString& machineName = QStringLiteral("Brother PR680W")) {
        const QString token = cloud().pairedDevice(machine);
        engine::ConfigUpdates updates{{"deviceToken", QJsonValue(token)}};
        if (machine) {
            updates.push_back({"machineId", QJsonValue(*machine)});
            updates.push_back({"machineName", QJsonValue(machineName)});
            updates.push_back({"machineFormat", QJsonValue("PES")});
        }
        if (folder)
            updates.push_back({"targetDir", QJsonValue(*folder)});
        test::runTask(m_config->saveConfig(updates));
        return token;
    }

    void save(const QString& key, std::optional<QJsonValue> value) {
        test::runTask(m_config->saveConfig({{key, std::move(value)}}));
    }

    template <typename T = QWidget>
    T* find(const QString& name) {
        return m_host.findChild<T*>(name);
    }

    // The widget of that name the window shows, or would show were it on screen: a screen updated in
    // place keeps some widgets hidden until its state calls for them.
    template <typename T = QWidget>
    T* shown(const QString& name) {
        for (T* each : m_host.findChildren<T*>(name))
            if (each->isVisibleTo(&m_host))
                return each;
        return nullptr;
    }

    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 15000); }

    QStringList visibleTexts() {
        QStringList texts;
        for (auto* l : m_host.findChildren<QLabel*>())
            if (l->isVisible())
                texts << l->text();
        return texts;
    }

    bool hasText(const QString& text) {
        for (auto* l : m_host.findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text)
                return true;
        return false;
    }

    QString textOf(const QString& name) {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }

    // The controls Tab can reach, in reading order: top to bottom, then left to right.
    QList<QWidget*> controlsInReadingOrder() {
        QList<QWidget*> controls;
        for (auto* w : m_host.findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !arrowReached(w))
                controls << w;
        std::stable_sort(controls.begin(), controls.end(), [&](QWidget* a, QWidget* b) {
            const QPoint pa = a->mapTo(&m_host, QPoint());
            const QPoint pb = b->mapTo(&m_host, QPoint());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return controls;
    }

    // An unchecked button of an exclusive group with a checked one: Tab stops once per group, at the
    // checked button, and the arrow keys move within it.
    static bool arrowReached(const QWidget* w) {
        const auto* b = qobject_cast<const QAbstractButton*>(w);
        return b && b->group() && b->group()->exclusive() && b->group()->checkedButton() && !b->isChecked();
    }

    static QString describe(const QWidget* w) {
        return QString::fromLatin1(w->metaObject()->className()) + u'#' + w->objectName();
    }

    // A role a screen reader announces as something to press, pick or type in.
    static bool controlRole(QAccessible::Role role) {
        switch (role) {
        case QAccessible::PushButton:
        case QAccessible::ButtonMenu:
        case QAccessible::RadioButton:
        case QAccessible::CheckBox:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::Link:
            return true;
        default:
            return false;
        }
    }

    // Every control has a name a screen reader can say and the role of a control, and Tab from the
    // first visits all of them in reading order.
    void expectNamedAndTabbedInReadingOrder() {
        const QList<QWidget*> controls = controlsInReadingOrder();
        ASSERT_FALSE(controls.isEmpty());
        for (QWidget* w : controls) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr) << describe(w).toStdString();
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
                << "unnamed: " << describe(w).toStdString();
            EXPECT_TRUE(controlRole(a->role())) << describe(w).toStdString() << " has role " << a->role();
        }
        m_host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
        controls.first()->setFocus(Qt::TabFocusReason);
        QStringList visited{describe(QApplication::focusWidget())};
        for (qsizetype i = 1; i < controls.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << describe(QApplication::focusWidget());
        }
        QStringList expected;
        for (QWidget* w : controls)
            expected << describe(w);
        EXPECT_EQ(visited.join(u' ').toStdString(), expected.join(u' ').toStdString());
    }

    // The text a person reads in a widget's tooltip: Qt shows it as rich text when it looks like markup.
    static QString shownToolTip(const QWidget* w) {
        const QString tip = w->toolTip();
        return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
    }

    void click(const QString& name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Top bar button to the settings, then waits for them to be drawn.
    void openSettings() {
        click("menu");
        ASSERT_TRUE(waitFor([&] { return find("check") != nullptr; }));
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
    net::CurlHttpClient m_http;
    host::CommandTable m_commands;
    platform::QtSystemInfo m_system;
    net::QtNetworkWatcher m_network;
    ScriptedDialogs m_dialogs;
    ServiceClipboard m_clipboard;
    std::unique_ptr<updater::SelfUpdater> m_updater = std::make_unique<NoUpdates>();
    std::unique_ptr<platform::JsonFileStore> m_store;
    std::unique_ptr<platform::KeychainCredentialStore> m_credentials;
    std::unique_ptr<engine::ConfigStore> m_config;
    std::unique_ptr<engine::BridgeClient> m_bridge;
    std::unique_ptr<engine::NativeCommandClient> m_native;
    std::unique_ptr<updater::UpdateChecker> m_updates;
    QWidget m_host;
    platform::Desktop* m_desktop = nullptr;   // the desktop around the page, for the tests that look at it
    std::unique_ptr<core::Session> m_session; // before the router, which goes first
    std::unique_ptr<ui::AppRouter> m_app;
};

} // namespace nv::test
