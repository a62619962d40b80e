// The core's session without widgets: what it says the program needs, and the one unauthorized path. Its
// services are fakes (fake_services.h); no development cloud.
#include "core/session.h"
#include "coro.h"
#include "engine/bridge_client.h"
#include "engine/config_store.h"
#include "fake_services.h"
#include "updater/update_checker.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace nv;
using namespace nv::test::fakes;

namespace {

class SessionTest : public ::testing::Test, protected FakeParts {
protected:
    void SetUp() override {
        m_commands.answers["dir_exists"] = [](const QJsonObject&) -> CommandResult {
            return QJsonValue(true);
        };
        m_session = std::make_unique<core::Session>(
            core::Services{m_config, m_bridge, m_native, m_native, m_clock, m_system, m_network, m_updates});
    }
    void TearDown() override { m_session.reset(); }

    void seed(std::initializer_list<std::pair<const char*, QJsonValue>> values) {
        engine::ConfigUpdates updates;
        for (const auto& [key, value] : values)
            updates.push_back({QString::fromUtf8(key), value});
        test::runTask(m_config.saveConfig(updates));
    }

    std::unique_ptr<core::Session> m_session;
};

// Each route says what the stored configuration calls for, in the order of the set-up; only a
// complete one starts the work.
TEST_F(SessionTest, RouteSaysWhatTheProgramNeeds) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QJsonValue>> stored;
        core::Need need;
    };
    const Case cases[] = {
        {"nothing stored", {}, core::Need::Pairing},
        {"paired", {{"deviceToken", "token-1"}}, core::Need::Machine},
        {"bound", {{"machineId", "m1"}}, core::Need::Folder},
        {"folder set", {{"targetDir", "/media/machine"}}, core::Need::Ready},
        {"folder forgotten", {{"targetDir", QJsonValue::Null}}, core::Need::Folder},
        {"machine forgotten",
         {{"machineId", QJsonValue::Null}, {"targetDir", "/media/machine"}},
         core::Need::Machine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::ConfigUpdates updates;
        for (const auto& [key, value] : c.stored)
            updates.push_back({QString::fromUtf8(key), value});
        test::runTask(m_config.saveConfig(updates));
        QSignalSpy needed(m_session.get(), &core::Session::needed);
        test::runTask(m_session->route());
        ASSERT_EQ(needed.size(), 1);
        EXPECT_EQ(needed.at(0).at(0).value<core::Need>(), c.need);
        EXPECT_EQ(m_session->need(), c.need);
        EXPECT_EQ(m_session->complete(), c.need == core::Need::Ready);
        EXPECT_EQ(m_http.asked.contains("/api/bridge/queue") || m_http.asked.contains("/api/bridge/wait"),
                  c.need == core::Need::Ready)
            << "the work runs only when nothing is missing";
        m_session->stopWork();
        m_http.asked.clear();
    }
}

// A credential service that cannot be read says nothing about the pairing: the need is to read it
// again, with the reason, never to pair.
TEST_F(SessionTest, UnreadableCredentialsAreNoReasonToPair) {
    seed({{"deviceToken", "token-1"}, {"machineId", "m1"}, {"targetDir", "/media/machine"}});
    m_credentials.unavailable = QStringLiteral("the keyring is locked");
    test::runTask(m_session->route());
    EXPECT_EQ(m_session->need(), core::Need::Unreadable);
    EXPECT_TRUE(m_session->loadError().contains("the keyring is locked"))
        << m_session->loadError().toStdString();
    m_credentials.unavailable.reset();
    test::runTask(m_session->route());
    EXPECT_EQ(m_session->need(), core::Need::Ready);
    EXPECT_TRUE(m_session->loadError().isEmpty());
    m_session->stopWork();
}

// The cloud's "unauthorized" to the long poll forgets the pairing and routes to the step that pairs
// again, through the session's one path.
TEST_F(SessionTest, UnauthorizedLongPollForgetsThePairing) {
    seed({{"deviceToken", "token-1"}, {"machineId", "m1"}, {"targetDir", "/media/machine"}});
    m_http.answers["/api/bridge/wait"] = {401, QJsonObject{}};
    QSignalSpy needed(m_session.get(), &core::Session::needed);
    test::runTask(m_session->route());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_session->need() == core::Need::Pairing; }, 5000));
    EXPECT_FALSE(m_credentials.token.has_value());
    EXPECT_EQ(needed.last().at(0).value<core::Need>(), core::Need::Pairing);
}

} // namespace
