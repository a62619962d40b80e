// The program on a computer without a screen: started with --headless in an environment with no
// display, no Qt platform and no session bus, set up and watched from the command line only.
#include "program_under_test.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

using namespace nv::e2e;

namespace {

constexpr int kSettleMs = 60000; // bounds a failing wait only

// Output that is not JSON gives an empty object, so a poll reading a field from it sees false and
// tries again.
QJsonObject statusJson(const CommandOutcome& outcome) {
    return QJsonDocument::fromJson(outcome.out.toUtf8()).object();
}

// Puts the exit code and both output streams into one text, so a failed expectation shows what the
// command said.
std::string told(const CommandOutcome& outcome) {
    return ("exit " + QString::number(outcome.exitCode) + "\nstdout: " + outcome.out +
            "\nstderr: " + outcome.err)
        .toStdString();
}

// The shared objects the process has mapped.
QStringList mappedFiles(qint64 pid) {
    // This is the Linux process file system; the entry exists only while the process does. If it
    // cannot be opened the result is empty, which a caller must tell apart from "not loaded".
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path is the last field and the first to hold a slash, so a line ending in "r-xp
        // 00000000 08:01 42 /usr/lib/libQt6Core.so.6" yields the part from "/usr" on. Anonymous
        // mappings have no slash and are skipped.
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files << QString::fromUtf8(line.mid(slash));
    }
    // One library is mapped in several segments, each with its own line.
    files.removeDuplicates();
    return files;
}

// Gives each test its own workshop with a program that knows the cloud's address but is not paired
// yet. Starting is left to the test, because some commands are tried before the program runs.
class Headless : public testing::Test {
protected:
    void SetUp() override {
        shop.program.runHeadless();
        // Not paired: only where the cloud is.
        shop.program.writeStore(QJsonObject{{QStringLiteral("serverUrl"), shop.cloud.baseUrl()}});
    }

    CommandOutcome run(const QStringList& words) { return shop.program.command(words, shop.cups.server()); }

    // Up once a command is answered by it rather than acted on alone.
    void startAndWait() {
        shop.start();
        ASSERT_TRUE(waitFor(
            [&] {
                // A command that acts alone must not count as success, so the wait looks at the
                // "running" field and not at the exit code.
                return statusJson(run({"status", "--json"}))["running"].toBool();
            },
            kSettleMs))
            << shop.program.output().toStdString();
    }

    Workshop shop;
};

} // namespace

// Walks through a whole setup by commands alone, in the order a user needs: pair, list the
// machines, choose one, then printer and folder. It then checks the result from three sides: the
// files and print jobs, the cloud's record, and the program's own status.
TEST_F(Headless, IsSetUpAndWatchedFromTheCommandLine) {
    // The order and its label exist before the program is paired, so it has to find them by itself
    // once the setup is complete.
    const QString order = shop.cloud.addOrder(shop.machineId, "cap.pes")["id"].toString();
    shop.cloud.addLabel(order, 100, 150);
    startAndWait();

    const CommandOutcome paired = run({"pair", shop.cloud.pairingCode()});
    ASSERT_EQ(paired.exitCode, 0) << told(paired);
    const CommandOutcome machines = run({"machines"});
    ASSERT_EQ(machines.exitCode, 0) << told(machines);
    // Each machine is one line of id, format and name with tabs between; comparing whole lines
    // also catches extra or missing columns.
    EXPECT_TRUE(machines.out.split(u'\n').contains(shop.machineId + "\tPES\tTajima 6")) << told(machines);
    const CommandOutcome chosen = run({"machine", shop.machineId});
    ASSERT_EQ(chosen.exitCode, 0) << told(chosen);
    const CommandOutcome printer = run({"printer", Workshop::kQueue});
    ASSERT_EQ(printer.exitCode, 0) << told(printer);
    const CommandOutcome folder = run({"folder", shop.program.folder()});
    ASSERT_EQ(folder.exitCode, 0) << told(folder);

    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("cap.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return printedLabelIds(shop.cloud.state()).contains(order); }, kSettleMs))
        << shop.program.output().toStdString();
    // The count is exact, so a label printed twice fails here.
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(100, 150)), 1);

    // What the program sees, once the acknowledgement is behind it.
    QJsonObject status;
    // The cloud can know of the printed label before the program has handled the answer, so its
    // status is polled too.
    ASSERT_TRUE(waitFor(
        [&] {
            status = statusJson(run({"status", "--json"}));
            // An empty answer does not pass: it has no number equal to 0 and no orders. The first
            // order can therefore be read below without a further test.
            return status["labelsWaiting"] == 0 && !status["orders"].toArray().isEmpty();
        },
        kSettleMs))
        << QJsonDocument(status).toJson().toStdString();
    EXPECT_EQ(status["paired"], true);
    EXPECT_EQ(status["machine"].toObject()["id"], shop.machineId);
    EXPECT_EQ(status["machine"].toObject()["name"], "Tajima 6");
    EXPECT_EQ(status["machine"].toObject()["format"], "PES");
    EXPECT_EQ(status["folder"].toObject()["path"], shop.program.folder());
    EXPECT_EQ(status["folder"].toObject()["reachable"], true);
    EXPECT_EQ(status["lastSync"].toObject()["ok"], true);
    const QJsonObject item = status["orders"].toArray().first().toObject();
    EXPECT_EQ(item["id"], order);
    EXPECT_EQ(item["file"], "cap.pes");
    EXPECT_EQ(status["printer"].toObject()["name"], Workshop::kQueue);
    const CommandOutcome plain = run({"status"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.out.contains("Tajima 6")) << told(plain);

    // Without a screen nothing drew: no Qt platform plugin was loaded.
    const QStringList mapped = mappedFiles(shop.program.pid());
    // Proves that the list was really read. With an empty list the checks for absent plugins below
    // would pass without showing anything.
    ASSERT_FALSE(mapped.filter("libQt6Core").isEmpty());
    EXPECT_TRUE(mapped.filter("/platforms/").isEmpty()) << mapped.join(u'\n').toStdString();
    EXPECT_TRUE(mapped.filter("libqxcb").isEmpty() && mapped.filter("libqoffscreen").isEmpty());

    // The command's own exit code is checked first; the program's end is awaited separately, as
    // the command may return before it.
    const CommandOutcome quit = run({"quit"});
    EXPECT_EQ(quit.exitCode, 0) << told(quit);
    ASSERT_TRUE(waitFor([&] { return !shop.program.running(); }, kSettleMs));
    EXPECT_EQ(shop.program.exitCode(), 0) << shop.program.output().toStdString();
    // Every line of the log also went to stderr, for the journal.
    EXPECT_TRUE(shop.program.output().contains("started without a window"))
        << shop.program.output().toStdString();
}

// Goes through refusals in three stages: no program running, running but unpaired, and paired. The
// same wrong code is tried in the first two, so a command acting alone and one answered by the
// program must give the same text.
TEST_F(Headless, CommandsRefuseWithTheScreensTexts) {
    // With no program running, a command acts alone on the stored configuration.
    const CommandOutcome notRunning = run({"quit"});
    EXPECT_EQ(notRunning.exitCode, 1) << told(notRunning);
    EXPECT_FALSE(notRunning.err.isEmpty());
    const CommandOutcome wrongAlone = run({"pair", "ZZZZZZ"});
    EXPECT_EQ(wrongAlone.exitCode, 1) << told(wrongAlone);
    EXPECT_EQ(wrongAlone.err.trimmed(), "Code not valid — generate a fresh one and try again.");

    startAndWait();
    // The window started beside it says where the program is, and ends.
    const auto window = shop.program.launchWindow(shop.cups.server());
    // The second start has to end by itself with code 0: finding the program already running is
    // not treated as an error.
    ASSERT_TRUE(window->waitForFinished(kSettleMs));
    EXPECT_EQ(window->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window->exitCode(), 0);
    EXPECT_TRUE(
        window->readAll().contains("Nordvane Link is running without a window; see `nordvane-link status`"));

    struct Case {
        QStringList words;
        int exitCode;
        QString err; // the start of what stderr says; empty: anything
    };
    // Exit code 1 stands for a well-formed command that was refused, 2 for a command line that
    // cannot be understood: an unknown word, a missing argument or an unknown option.
    const Case unpaired[] = {
        {{"pair", "ZZZZZZ"}, 1, "Code not valid — generate a fresh one and try again."},
        {{"frobnicate"}, 2, {}},
        {{"pair"}, 2, {}},
        {{"status", "--yaml"}, 2, {}},
    };
    for (const Case& c : unpaired) {
        const CommandOutcome outcome = run(c.words);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.words.join(u' ').toStdString() << "\n" << told(outcome);
        // An empty expected text is a prefix of everything, so for those cases only the exit code
        // decides.
        EXPECT_TRUE(outcome.err.startsWith(c.err)) << told(outcome);
    }

    // The pairing and the machine choice below must succeed, so that the folder refusals that
    // follow are about the folder itself.
    ASSERT_EQ(run({"pair", shop.cloud.pairingCode()}).exitCode, 0);
    const CommandOutcome unknownMachine = run({"machine", "no-such-machine"});
    EXPECT_EQ(unknownMachine.exitCode, 1) << told(unknownMachine);
    EXPECT_FALSE(unknownMachine.err.isEmpty());
    ASSERT_EQ(run({"machine", shop.machineId}).exitCode, 0);
    // The home folder exists and is still refused, with a different text from that for a folder
    // that is not there.
    const CommandOutcome home = run({"folder", shop.program.home()});
    EXPECT_EQ(home.exitCode, 1) << told(home);
    EXPECT_TRUE(home.err.startsWith("That folder cannot be the machine's folder")) << told(home);
    const CommandOutcome missing = run({"folder", shop.program.folder() + "/not-there"});
    EXPECT_EQ(missing.exitCode, 1) << told(missing);
    EXPECT_EQ(missing.err.trimmed(), "That folder is not reachable.");
    EXPECT_TRUE(shop.program.running());
    // Neither refused folder may leave a trace in the stored configuration.
    EXPECT_FALSE(shop.program.store().contains("targetDir"));
}
