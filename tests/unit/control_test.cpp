// The command line's commands in the core: the rules and texts of the screens that do the same, the exit
// codes, and what each mode starts. The session stands on fake parts (fake_services.h).
#include "core/command_line.h"
#include "core/control.h"
#include "core/session.h"
#include "coro.h"
#include "fake_services.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace nv;
using namespace nv::test::fakes;
using core::CommandReply;
using core::ControlMode;

namespace {

const QJsonObject kMachines{
    {"machines", QJsonArray{QJsonObject{{"id", "m1"}, {"name", "Brother PR680W"}, {"format", "PES"}},
                            QJsonObject{{"id", "m2"}, {"name", "Tajima"}, {"format", "DST"}}}}};

class ControlTest : public ::testing::Test, protected FakeParts {
protected:
    void SetUp() override {
        m_commands.answers["dir_exists"] = [this](const QJsonObject&) -> CommandResult {
            return QJsonValue(m_folderExists);
        };
        m_session = std::make_unique<core::Session>(
            core::Services{m_config, m_bridge, m_native, m_native, m_clock, m_system, m_network, m_updates});
    }
    void TearDown() override {
        m_session->stopWork();
        m_session.reset();
    }

    void seed(std::initializer_list<std::pair<const char*, QJsonValue>> values) {
        engine::ConfigUpdates updates;
        for (const auto& [key, value] : values)
            updates.push_back({QString::fromUtf8(key), value});
        test::runTask(m_config.saveConfig(updates));
    }
    void seedPaired() { seed({{"deviceToken", "token-1"}}); }
    void seedBound() {
        seed({{"deviceToken", "token-1"},
              {"machineId", "m1"},
              {"machineName", "Brother PR680W"},
              {"machineFormat", "PES"}});
    }
    void seedComplete() {
        seedBound();
        seed({{"targetDir", "/media/machine"}});
    }

    // A command as the program answers it: a running one has routed its session first.
    CommandReply run(ControlMode mode, QStringList args) {
        if (mode == ControlMode::Running)
            test::runTask(m_session->route());
        core::Control control(*m_session, m_config, m_bridge, m_native, mode);
        return test::runTask(control.run(std::move(args)));
    }

    engine::ConfigPtr stored() { return test::runTask(m_config.loadConfig()); }
    bool workAsked() const {
        return m_http.asked.contains("/api/bridge/queue") || m_http.asked.contains("/api/bridge/wait");
    }

    bool m_folderExists = true;
    std::unique_ptr<core::Session> m_session;
};

CommandReply refused(const QString& text) {
    return CommandReply{1, {}, text + u'\n'};
}

// The words that make no command, and those that do.
TEST(CommandLine, ParsesTheWordsIntoACommand) {
    using namespace core::commands;
    struct Case {
        QStringList args;
        core::Command command;
    };
    const Case cases[] = {
        {{"help"}, Help{}},
        {{"--help"}, Help{}},
        {{"pair", "ABCD1234"}, Pair{"ABCD1234"}},
        {{"machines"}, Machines{}},
        {{"machine", "m1"}, UseMachine{"m1"}},
        {{"machine", "--new", "Tajima", "dst"}, NewMachine{"Tajima", "DST"}},
        {{"machine", "--new", "", "PES"}, NewMachine{"", "PES"}},
        {{"folder", "/media/machine"}, Folder{"/media/machine"}},
        {{"printer", "labels"}, Printer{"labels"}},
        {{"printer", "--default"}, Printer{std::nullopt}},
        {{"status"}, Status{false}},
        {{"status", "--json"}, Status{true}},
        {{"unpair"}, Unpair{}},
        {{"quit"}, Quit{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        EXPECT_TRUE(core::parseCommand(c.args) == c.command);
    }
}

// Every usage error exits 2 with the usage on stderr, whichever mode answers, and nothing is asked of
// the cloud or the computer.
TEST_F(ControlTest, UsageErrorsExitTwoWithTheUsage) {
    const QStringList cases[] = {
        {},
        {"frobnicate"},
        {"pair"},
        {"pair", "A", "B"},
        {"machines", "all"},
        {"machine"},
        {"machine", "m1", "m2"},
        {"machine", "--new", "Tajima"},
        {"machine", "--new", "Tajima", "BMP"},
        {"machine", "--new", "Tajima", "DST", "extra"},
        {"folder"},
        {"folder", "/a", "/b"},
        {"printer"},
        {"status", "--xml"},
        {"unpair", "now"},
        {"quit", "now"},
        {"help", "me"},
    };
    seedPaired();
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        EXPECT_TRUE(std::holds_alternative<core::commands::UsageError>(core::parseCommand(args)));
        for (const ControlMode mode : {ControlMode::Running, ControlMode::Standalone}) {
            const CommandReply reply = run(mode, args);
            EXPECT_EQ(reply.exitCode, 2);
            EXPECT_TRUE(reply.out.isEmpty());
            EXPECT_TRUE(reply.err.endsWith(core::usageText())) << reply.err.toStdString();
        }
    }
    EXPECT_FALSE(m_http.asked.contains("/api/bridge/machines"));
    EXPECT_TRUE(m_commands.asked.isEmpty()) << m_commands.asked.join(u' ').toStdString();
}

// A format that is not offered is a usage error that names the offered ones; help is no error.
TEST_F(ControlTest, UsageNamesTheFormatsAndHelpPrintsIt) {
    const CommandReply wrongFormat = run(ControlMode::Standalone, {"machine", "--new", "Tajima", "BMP"});
    EXPECT_TRUE(wrongFormat.err.startsWith("nordvane-link: unknown machine format \"BMP\"; the formats are "
                                           "PES, DST, EXP, JEF, VP3, XXX\n"))
        << wrongFormat.err.toStdString();
    EXPECT_EQ(run(ControlMode::Standalone, {"--help"}), (CommandReply{0, core::usageText(), {}}));
    EXPECT_EQ(run(ControlMode::Running, {"help"}), (CommandReply{0, core::usageText(), {}}));
}

// The cloud's answers to a code, with the pairing step's texts; an already paired computer is told to
// unpair first and no code is sent.
TEST_F(ControlTest, PairingAnswersAsThePairingStep) {
    struct Case {
        const char* name;
        int status;
        QJsonValue answer;
        CommandReply reply;
    };
    const Case cases[] = {
        {"refused code", 400, QJsonObject{{"error", "invalid code"}},
         refused("Code not valid — generate a fresh one and try again.")},
        {"cloud failing", 503, QJsonObject{}, refused("Pairing failed — HTTP 503 /api/bridge/pair")},
        {"accepted", 200, QJsonObject{{"deviceToken", "token-1"}}, CommandReply{0, "Paired.\n", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_http.answers["/api/bridge/pair"] = {c.status, c.answer};
        EXPECT_EQ(run(ControlMode::Standalone, {"pair", "ABCD1234"}), c.reply);
        EXPECT_EQ(m_credentials.token.has_value(), c.reply.exitCode == 0);
    }
    EXPECT_FALSE(workAsked()) << "a standalone process starts no work";

    m_http.asked.clear();
    for (const ControlMode mode : {ControlMode::Running, ControlMode::Standalone}) {
        const CommandReply again = run(mode, {"pair", "ABCD1234"});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_TRUE(again.err.contains("nordvane-link unpair")) << again.err.toStdString();
    }
    EXPECT_FALSE(m_http.asked.contains("/api/bridge/pair"));
}

// A running program pairs through its session and routes on: it needs a machine next.
TEST_F(ControlTest, RunningProgramRoutesAfterPairing) {
    m_http.answers["/api/bridge/pair"] = {200, QJsonObject{{"deviceToken", "token-1"}}};
    QSignalSpy needed(m_session.get(), &core::Session::needed);
    EXPECT_EQ(run(ControlMode::Running, {"pair", "ABCD1234"}).exitCode, 0);
    ASSERT_FALSE(needed.isEmpty());
    EXPECT_EQ(needed.last().at(0).value<core::Need>(), core::Need::Machine);
}

// The machines, one line each; what the machine step says when the cloud fails; the cloud no longer
// knowing this computer forgets the pairing.
TEST_F(ControlTest, MachinesAreListedOrTheStepsTextsSaid) {
    EXPECT_EQ(run(ControlMode::Standalone, {"machines"}).err,
              "This computer is not paired. Pair it first: nordvane-link pair CODE\n");

    seedPaired();
    m_http.answers["/api/bridge/machines"] = {200, kMachines};
    EXPECT_EQ(run(ControlMode::Standalone, {"machines"}),
              (CommandReply{0, "m1\tPES\tBrother PR680W\nm2\tDST\tTajima\n", {}}));

    m_http.answers["/api/bridge/machines"] = {503, QJsonObject{}};
    EXPECT_EQ(run(ControlMode::Running, {"machines"}), refused("Server unreachable — will retry."));
    EXPECT_TRUE(m_credentials.token.has_value());

    for (const ControlMode mode : {ControlMode::Running, ControlMode::Standalone}) {
        seedPaired();
        m_http.answers["/api/bridge/machines"] = {401, QJsonObject{}};
        EXPECT_EQ(run(mode, {"machines"}), refused("Device unpaired — start over."));
        EXPECT_FALSE(m_credentials.token.has_value());
        EXPECT_FALSE(stored()->deviceToken.has_value());
    }
    QTest::qWait(0);
    EXPECT_EQ(m_session->need(), core::Need::Pairing) << "the running program routed to the pairing";
}

// Only a machine of the workshop is served; a computer not bound yet binds as the machine step does.
TEST_F(ControlTest, MachineMustBeOneOfTheWorkshops) {
    seedPaired();
    m_http.answers["/api/bridge/machines"] = {200, kMachines};
    EXPECT_EQ(run(ControlMode::Standalone, {"machine", "m9"}),
              refused("No machine with the id \"m9\" in this workshop."));
    EXPECT_FALSE(m_http.asked.contains("/api/bridge/bind"));

    m_http.answers["/api/bridge/bind"] = {503, QJsonObject{}};
    EXPECT_EQ(run(ControlMode::Standalone, {"machine", "m2"}), refused("Could not save."));
    EXPECT_FALSE(stored()->machineId.has_value());

    m_http.answers["/api/bridge/bind"] = {200, QJsonObject{}};
    EXPECT_EQ(run(ControlMode::Standalone, {"machine", "m2"}),
              (CommandReply{0, "Serving machine Tajima (DST, id m2)\n", {}}));
    EXPECT_EQ(stored()->machineId, QStringLiteral("m2"));
    EXPECT_EQ(stored()->machineFormat, QStringLiteral("DST"));
    EXPECT_EQ(m_session->config()->machineId, QStringLiteral("m2")) << "the configuration is loaded again";
    EXPECT_FALSE(workAsked()) << "a standalone process starts no work";
}

// A running program bound already switches as the machine picker does, and its work goes on for the
// new machine.
TEST_F(ControlTest, RunningProgramSwitchesMachines) {
    seedComplete();
    m_http.answers["/api/bridge/machines"] = {200, kMachines};
    m_http.answers["/api/bridge/bind"] = {200, QJsonObject{}};
    QSignalSpy switched(m_session.get(), &core::Session::machineSwitched);
    EXPECT_EQ(run(ControlMode::Running, {"machine", "m2"}).exitCode, 0);
    EXPECT_EQ(switched.size(), 1);
    EXPECT_EQ(stored()->machineId, QStringLiteral("m2"));
    EXPECT_EQ(m_session->need(), core::Need::Ready);

    // A new machine is created, then switched to the same way.
    m_http.answers["/api/bridge/machines"] = {
        200, QJsonObject{{"machine", QJsonObject{{"id", "m3"}, {"name", "Tajima"}, {"format", "DST"}}}}};
    EXPECT_EQ(run(ControlMode::Running, {"machine", "--new", "Tajima", "DST"}),
              (CommandReply{0, "Created and serving machine Tajima (DST, id m3)\n", {}}));
    EXPECT_EQ(switched.size(), 2);
    EXPECT_EQ(stored()->machineId, QStringLiteral("m3"));

    m_http.answers["/api/bridge/machines"] = {200, kMachines};
    m_http.answers["/api/bridge/bind"] = {503, QJsonObject{}};
    EXPECT_EQ(run(ControlMode::Running, {"machine", "m1"}), refused("Could not switch machine."));
    EXPECT_EQ(stored()->machineId, QStringLiteral("m3")) << "the machine served before stays";
}

// A new machine: its name is asked for, its creation's failure told with the step's text.
TEST_F(ControlTest, NewMachineIsCreatedAndServed) {
    seedPaired();
    EXPECT_EQ(run(ControlMode::Standalone, {"machine", "--new", "  ", "PES"}),
              refused("Enter a machine name."));
    m_http.answers["/api/bridge/machines"] = {503, QJsonObject{}};
    EXPECT_EQ(run(ControlMode::Standalone, {"machine", "--new", "Tajima", "dst"}),
              refused("Could not create machine."));

    m_http.answers["/api/bridge/machines"] = {
        200, QJsonObject{{"machine", QJsonObject{{"id", "m3"}, {"name", "Tajima"}, {"format", "DST"}}}}};
    m_http.answers["/api/bridge/bind"] = {200, QJsonObject{}};
    EXPECT_EQ(run(ControlMode::Standalone, {"machine", "--new", "Tajima", "dst"}),
              (CommandReply{0, "Created and serving machine Tajima (DST, id m3)\n", {}}));
    EXPECT_EQ(stored()->machineId, QStringLiteral("m3"));
    EXPECT_FALSE(workAsked());
}

// The folder steps' rules: a folder that may never be the machine's, one not reachable, none before a
// machine is served.
TEST_F(ControlTest, FolderIsRefusedAsTheFolderStepRefusesIt) {
    EXPECT_EQ(run(ControlMode::Standalone, {"folder", "/media/machine"}).exitCode, 1);
    seedPaired();
    const CommandReply noMachine = run(ControlMode::Standalone, {"folder", "/media/machine"});
    EXPECT_EQ(noMachine.exitCode, 1);
    EXPECT_TRUE(noMachine.err.contains("choose a machine first")) << noMachine.err.toStdString();

    seedBound();
    const CommandReply home = run(ControlMode::Standalone, {"folder", QDir::homePath()});
    EXPECT_EQ(home.exitCode, 1);
    EXPECT_TRUE(home.err.startsWith("That folder cannot be the machine's folder: "))
        << home.err.toStdString();

    m_folderExists = false;
    EXPECT_EQ(run(ControlMode::Standalone, {"folder", "/media/machine"}),
              refused("That folder is not reachable."));
    EXPECT_FALSE(stored()->targetDir.has_value());

    m_folderExists = true;
    EXPECT_EQ(run(ControlMode::Standalone, {"folder", "/media/machine"}),
              (CommandReply{0, "Folder of machine Brother PR680W: /media/machine\n", {}}));
    EXPECT_EQ(stored()->targetDir, QStringLiteral("/media/machine"));
    EXPECT_FALSE(workAsked()) << "a standalone process starts no work";

    // A running program starts its work for the folder.
    EXPECT_EQ(run(ControlMode::Running, {"folder", "/media/other"}).exitCode, 0);
    EXPECT_EQ(m_session->need(), core::Need::Ready);
    EXPECT_TRUE(workAsked());
}

// A label printer is one the computer lists; the default clears the choice.
TEST_F(ControlTest, PrinterMustBeListed) {
    m_commands.answers["list_printers"] = [](const QJsonObject&) -> CommandResult {
        return QJsonValue(QJsonArray{QJsonObject{{"id", "labels"}, {"name", "Label printer"}}});
    };
    seedComplete();
    EXPECT_EQ(run(ControlMode::Standalone, {"printer", "office"}),
              refused("No printer \"office\" on this computer."));
    EXPECT_FALSE(stored()->printerName.has_value());

    EXPECT_EQ(run(ControlMode::Running, {"printer", "labels"}),
              (CommandReply{0, "Labels print on labels.\n", {}}));
    EXPECT_EQ(stored()->printerName, QStringLiteral("labels"));
    EXPECT_EQ(m_session->config()->printerName, QStringLiteral("labels")) << "the monitor reads it there";

    EXPECT_EQ(run(ControlMode::Standalone, {"printer", "--default"}),
              (CommandReply{0, "Labels print on the system's default printer.\n", {}}));
    EXPECT_FALSE(stored()->printerName.has_value());
}

// Unpairing forgets the pairing; in a standalone process it starts nothing.
TEST_F(ControlTest, UnpairForgetsThePairing) {
    seedComplete();
    EXPECT_EQ(run(ControlMode::Standalone, {"unpair"}), (CommandReply{0, "Unpaired.\n", {}}));
    EXPECT_FALSE(m_credentials.token.has_value());
    EXPECT_FALSE(workAsked());
    EXPECT_EQ(run(ControlMode::Standalone, {"unpair"}).exitCode, 0);

    seedComplete();
    QSignalSpy needed(m_session.get(), &core::Session::needed);
    EXPECT_EQ(run(ControlMode::Running, {"unpair"}).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_session->need() == core::Need::Pairing; }, 5000));
    EXPECT_FALSE(m_credentials.token.has_value());
}

// Quit ends a running program once its reply is out; no program runs to end in a standalone process.
TEST_F(ControlTest, QuitEndsOnlyARunningProgram) {
    {
        core::Control control(*m_session, m_config, m_bridge, m_native, ControlMode::Standalone);
        QSignalSpy quit(&control, &core::Control::quitRequested);
        EXPECT_EQ(test::runTask(control.run({"quit"})), refused("Nordvane Link is not running."));
        QTest::qWait(0);
        EXPECT_TRUE(quit.isEmpty());
    }
    core::Control control(*m_session, m_config, m_bridge, m_native, ControlMode::Running);
    QSignalSpy quit(&control, &core::Control::quitRequested);
    const CommandReply reply = test::runTask(control.run({"quit"}));
    EXPECT_EQ(reply.exitCode, 0);
    EXPECT_TRUE(quit.isEmpty()) << "not before the reply";
    ASSERT_TRUE(quit.wait(5000));
}

// `status --json` of a running program: the machine, the folder the last sync could not reach and
// why, the orders of that sync, the printer row, the labels waiting and the update state.
TEST_F(ControlTest, StatusJsonOfARunningProgram) {
    seedComplete();
    seed({{"printerName", "labels"}});
    m_http.answers["/api/bridge/queue"] = {
        200,
        QJsonObject{
            {"items", QJsonArray{QJsonObject{{"id", "o1"}, {"filename", "rose.pes"}, {"status", "paid"}}}},
            {"boundMachineId", "m1"},
            {"printsLabels", true}}};
    m_commands.answers["printer_status"] = [](const QJsonObject&) -> CommandResult {
        return QJsonValue(QJsonObject{{"name", "labels"},
                                      {"state", "error"},
                                      {"reasons", QJsonArray{"media-empty-error"}},
                                      {"queued", 0}});
    };
    test::runTask(m_session->route());
    test::runTask(m_session->manualSync());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_session->printerView().status.has_value(); }, 5000));

    core::Control control(*m_session, m_config, m_bridge, m_native, ControlMode::Running);
    const CommandReply reply = test::runTask(control.run({"status", "--json"}));
    ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    EXPECT_TRUE(reply.err.isEmpty());
    const QJsonObject json = QJsonDocument::fromJson(reply.out.toUtf8()).object();
    EXPECT_EQ(json.keys(), (QStringList{"folder", "labelsWaiting", "lastSync", "machine", "orders", "paired",
                                        "printer", "running", "update"}));
    EXPECT_EQ(json["running"], true);
    EXPECT_EQ(json["paired"], true);
    EXPECT_EQ(json["machine"], (QJsonObject{{"id", "m1"}, {"name", "Brother PR680W"}, {"format", "PES"}}));
    const QJsonObject folder = json["folder"].toObject();
    EXPECT_EQ(folder["path"], "/media/machine");
    EXPECT_EQ(folder["reachable"], false);
    EXPECT_EQ(folder["reason"].toString(), m_session->lastSync().result->folderError.value_or("?"));
    const QJsonObject lastSync = json["lastSync"].toObject();
    EXPECT_EQ(lastSync["ok"], false);
    EXPECT_TRUE(lastSync["at"].toString().endsWith('Z')) << lastSync["at"].toString().toStdString();
    EXPECT_EQ(lastSync["error"], folder["reason"]);
    EXPECT_EQ(json["orders"],
              (QJsonArray{QJsonObject{
                  {"id", "o1"}, {"file", "rose.pes"}, {"state", "sending"}, {"summary", QJsonValue::Null}}}));
    EXPECT_EQ(json["printer"],
              (QJsonObject{{"name", "labels"}, {"state", "error"}, {"text", "Out of labels"}}));
    EXPECT_EQ(json["labelsWaiting"], 0);
    EXPECT_EQ(json["update"], (QJsonObject{{"state", "idle"}, {"version", QJsonValue::Null}}));
}

// A configuration that cannot be read is the reason a command is refused, never a cause to pair.
TEST_F(ControlTest, UnreadableConfigurationRefusesCommands) {
    seedComplete();
    m_credentials.unavailable = QStringLiteral("the keyring is locked");
    for (const ControlMode mode : {ControlMode::Running, ControlMode::Standalone}) {
        for (const QStringList& args : {QStringList{"status"}, QStringList{"pair", "ABCD1234"}}) {
            const CommandReply reply = run(mode, args);
            EXPECT_EQ(reply.exitCode, 1);
            EXPECT_TRUE(reply.err.contains("the keyring is locked")) << reply.err.toStdString();
        }
    }
    EXPECT_FALSE(m_http.asked.contains("/api/bridge/pair"));
}

// A standalone process has no sync to tell of: it looks at the folder itself.
TEST_F(ControlTest, StatusOfAStandaloneProcessLooksAtTheFolder) {
    seedComplete();
    m_folderExists = false;
    const CommandReply reply = run(ControlMode::Standalone, {"status", "--json"});
    ASSERT_EQ(reply.exitCode, 0);
    const QJsonObject json = QJsonDocument::fromJson(reply.out.toUtf8()).object();
    EXPECT_EQ(json["running"], false);
    EXPECT_EQ(json["folder"], (QJsonObject{{"path", "/media/machine"},
                                           {"reachable", false},
                                           {"reason", "That folder is not reachable."}}));
    EXPECT_EQ(json["lastSync"], QJsonValue::Null);
    EXPECT_EQ(json["orders"], QJsonArray{});
    EXPECT_EQ(json["printer"], QJsonValue::Null);
    EXPECT_FALSE(workAsked());

    const CommandReply text = run(ControlMode::Standalone, {"status"});
    EXPECT_TRUE(text.out.contains("Folder: /media/machine — not reachable: That folder is not reachable.\n"))
        << text.out.toStdString();
}

} // namespace
