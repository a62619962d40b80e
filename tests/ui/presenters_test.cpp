// The pairing, status and settings presenters on real widgets and a real session, with fakes for the
// cloud's HTTP, the native commands, the store and the dialogs: no development cloud, no spooler.
#include "core/session.h"
#include "coro.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "fake_services.h"
#include "platform/dialogs.h"
#include "ui/app/app_services.h"
#include "ui/screens/onboarding/pairing_presenter.h"
#include "ui/screens/settings/settings_presenter.h"
#include "ui/screens/status/status_presenter.h"
#include "ui/widgets/elided_label.h"
#include "updater/update_checker.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace nv;

using namespace nv::test::fakes;

namespace {

class ScriptedDialogs final : public platform::Dialogs {
public:
    std::optional<QString> folder;
    bool confirmAnswer = true;
    QCoro::Task<std::optional<QString>> pickFolder(QString, std::optional<QString>) override {
        co_return folder;
    }
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return confirmAnswer; }
};

class RefusingClipboard final : public platform::Clipboard {
public:
    bool writeText(const QString&) override { return false; }
};

bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 5000);
}

class Presenters : public ::testing::Test, protected FakeParts {
protected:
    void SetUp() override {
        m_commands.answers["list_printers"] = [](const QJsonObject&) -> CommandResult {
            return QJsonValue(QJsonArray{QJsonObject{{"name", "labels"}, {"isDefault", true}}});
        };
        m_commands.answers["dir_exists"] = [this](const QJsonObject& args) -> CommandResult {
            return QJsonValue(m_reachable.contains(args.value("path").toString()));
        };
        m_session = std::make_unique<core::Session>(services().core());
    }

    void TearDown() override {
        m_presenter.reset();
        m_session.reset();
    }

    ui::AppServices services() {
        return {m_config,  m_bridge,    m_native, m_native,  m_clock,
                m_dialogs, m_clipboard, m_system, m_network, m_updates};
    }

    void seed(std::initializer_list<std::pair<const char*, QJsonValue>> values) {
        engine::ConfigUpdates updates;
        for (const auto& [key, value] : values)
            updates.push_back({QString::fromUtf8(key), value});
        test::runTask(m_config.saveConfig(updates));
    }
    void seedComplete() {
        seed({{"deviceToken", "token-1"},
              {"machineId", "m1"},
              {"machineName", "Brother PR680W"},
              {"machineFormat", "PES"},
              {"targetDir", "/media/machine"}});
        m_reachable << "/media/machine";
    }

    template <typename P>
    P* present(std::unique_ptr<P> presenter) {
        P* shown = presenter.get();
        if (m_presenter)
            delete m_presenter->view();
        m_presenter = std::move(presenter);
        // A screen that gathers its cells first has its view only then.
        const auto attach = [this, shown] {
            shown->view()->setParent(&m_host);
            shown->view()->show();
        };
        QObject::connect(shown, &ui::ScreenPresenter::viewReplaced, &m_host, attach);
        if (shown->view())
            attach();
        m_host.show();
        return shown;
    }

    template <typename T = QWidget>
    T* find(const QString& name) {
        return m_host.findChild<T*>(name);
    }
    bool showsText(const QString& text) {
        for (QLabel* label : m_host.findChildren<QLabel*>())
            if (label->isVisibleTo(&m_host) && label->text() == text)
                return true;
        return false;
    }
    QString textOf(const QString& name) {
        if (auto* elided = find<ui::ElidedLabel>(name))
            return elided->fullText();
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }

    ScriptedDialogs m_dialogs;
    RefusingClipboard m_clipboard;
    QSet<QString> m_reachable;
    QWidget m_host;
    std::unique_ptr<core::Session> m_session;
    std::unique_ptr<ui::ScreenPresenter> m_presenter;
};

// The step's texts for the cloud's answers to a code, and what the session then needs.
TEST_F(Presenters, PairingStepSavesTheTokenOrSaysWhyNot) {
    struct Case {
        const char* name;
        int status;
        QJsonValue answer;
        QString shown;    // the step's error, empty when paired
        core::Need after; // what the session needs once the step is done
    };
    const Case cases[] = {
        {"accepted", 200, QJsonObject{{"deviceToken", "token-1"}}, {}, core::Need::Machine},
        {"refused code", 400, QJsonObject{{"error", "invalid code"}},
         "Code not valid — generate a fresh one and try again.", core::Need::Pairing},
        {"cloud failing", 503, QJsonObject{}, "Pairing failed — HTTP 503 /api/bridge/pair",
         core::Need::Pairing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_credentials.token.reset();
        m_http.answers["/api/bridge/pair"] = {c.status, c.answer};
        test::runTask(m_session->route());
        ASSERT_EQ(m_session->need(), core::Need::Pairing);
        QSignalSpy needed(m_session.get(), &core::Session::needed);
        present(std::make_unique<ui::PairingPresenter>(*m_session));
        QTest::keyClicks(find<QLineEdit>("code"), "ABCD1234");
        find<QAbstractButton>("go")->click();
        if (c.shown.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return !needed.isEmpty(); }));
            EXPECT_EQ(needed.takeFirst().at(0).value<core::Need>(), c.after);
            EXPECT_EQ(m_credentials.token, QStringLiteral("token-1"));
        } else {
            ASSERT_TRUE(waitFor([&] { return showsText(c.shown); }));
            EXPECT_TRUE(needed.isEmpty()) << "a failed pairing routes nowhere";
            EXPECT_FALSE(m_credentials.token.has_value());
        }
        EXPECT_EQ(m_session->need(), c.after);
    }
}

// The status screen draws the session's values and follows their changes: the configured machine at
// once, then the sync loop's failure and the printer monitor's state as the session publishes them.
TEST_F(Presenters, StatusScreenFollowsTheSessionsState) {
    seedComplete();
    seed({{"printerName", "labels"}});
    m_commands.answers["printer_status"] = [](const QJsonObject&) -> CommandResult {
        return QJsonValue(
            QJsonObject{{"name", "labels"}, {"state", "paused"}, {"reasons", QJsonArray{}}, {"queued", 0}});
    };
    test::runTask(m_session->reload());
    auto* status = present(std::make_unique<ui::StatusPresenter>(services(), *m_session));
    status->render();
    EXPECT_EQ(textOf("machine"), "Brother PR680W");
    EXPECT_EQ(textOf("online"), "Online");

    m_session->startWork(); // the cloud answers 503 to everything
    ASSERT_TRUE(waitFor([&] { return textOf("online") == "Offline"; }));
    EXPECT_FALSE(find("printer-state")->isVisibleTo(&m_host)) << "no label printing told yet";

    // The queue answers again and says this computer prints labels: the next sync tells the session,
    // and the row shows what the printer monitor reads from the spooler.
    m_http.answers["/api/bridge/queue"] = {
        200, QJsonObject{{"items", QJsonArray{}}, {"boundMachineId", "m1"}, {"printsLabels", true}}};
    test::runTask(m_session->manualSync());
    ASSERT_TRUE(waitFor([&] { return textOf("printer-state").startsWith("Paused"); }))
        << textOf("printer-state").toStdString();
    m_session->stopWork();
}

// The settings ask the session and the services, and say what they want of the front end as intents.
TEST_F(Presenters, SettingsRefuseAnUnreachableFolderAndAskForUnpairing) {
    seedComplete();
    test::runTask(m_session->reload());
    auto* settings = present(std::make_unique<ui::SettingsPresenter>(services(), *m_session));
    QSignalSpy unpair(settings, &ui::SettingsPresenter::unpairWanted);
    settings->render();
    ASSERT_TRUE(waitFor([&] { return find<QAbstractButton>("folder") != nullptr; }));

    m_dialogs.folder = QStringLiteral("/media/elsewhere"); // not reachable
    find<QAbstractButton>("folder")->click();
    ASSERT_TRUE(waitFor([&] { return showsText("That folder is not reachable."); }));
    EXPECT_EQ(test::runTask(m_config.loadConfig())->targetDir, "/media/machine") << "the folder is kept";

    m_dialogs.confirmAnswer = false;
    find<QAbstractButton>("unpair")->click();
    QTest::qWait(50);
    EXPECT_TRUE(unpair.isEmpty()) << "cancelled";
    m_dialogs.confirmAnswer = true;
    find<QAbstractButton>("unpair")->click();
    ASSERT_TRUE(waitFor([&] { return !unpair.isEmpty(); }));
    EXPECT_EQ(m_credentials.token, QStringLiteral("token-1"))
        << "forgetting the pairing is the front end's call";
}

} // namespace
