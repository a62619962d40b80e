// The restart after an update with real processes: small shell programs play the new version.
#include "async/qt_clock.h"
#include "updater/process_restart.h"
#include "updater/staged_executable.h"

#include "coro.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace nv::updater {
namespace {

// The tests compare the installed file with these exact bytes to tell whether the kept version was
// put back.
const QByteArray kOldProgram = "#!/bin/sh\necho old\n";

QByteArray readAll(const QString& path) {
    QFile file(path);
    // The marker text keeps a missing file apart from an empty one; ended() depends on this exact
    // wording.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool writeProgram(const QString& path, const QByteArray& text, bool runnable = true) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    // The text must be flushed and the handle closed before the file is run, because Linux refuses
    // to execute a file that is still open for writing.
    file.close();
    // The full set of permissions is replaced, so rewriting a file that was runnable with runnable
    // = false also takes its execute bit away.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (runnable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

// Waits (in real time, generously) for something another process does.
bool eventually(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Gone, or ended and waiting to be reaped.
bool ended(qint64 pid) {
    // The line has the form "812 (sleep) Z ...". The name may itself hold spaces or brackets, so
    // the last ')' is the one that ends it. Here it is at index 10, and the state letter is at 10
    // + 2 = 12.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat == "(unreadable)")
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeProgram(previous(), kOldProgram)); }

    QString program() const { return dir.filePath("nordvane-link"); }
    QString previous() const { return previousVersionPath(program()); }
    QStringList files() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString failureOfRestart(qint64 confirmWithinMs, const QStringList& arguments = {}) {
        HandshakeRestart restart(
            clock, program(), [this] { ++quits; }, confirmWithinMs,
            {[this] { handover << QStringLiteral("hand over"); },
             [this] { handover << QStringLiteral("take back"); }},
            arguments);
        std::optional<QString> failure;
        auto run = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<> restarting = restart.restart();
                co_await restarting;
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        };
        test::runTask(run());
        return failure.value_or(QStringLiteral("(no failure)"));
    }

    QTemporaryDir dir;
    async::QtClock clock;
    int quits = 0;
    QStringList handover; // this instance's place, given to the new version and taken back
};

TEST_F(RestartTest, ANewVersionThatConfirmsLetsThisOneGo) {
    // What the program does once it is up: confirmProgramStarted() removes the kept version.
    ASSERT_TRUE(writeProgram(program(), "#!/bin/sh\nrm -f \"$0.previous\"\n"));
    EXPECT_EQ(failureOfRestart(HandshakeRestart::kDefaultConfirmMs), "(no failure)");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(handover, QStringList{"hand over"});
    EXPECT_EQ(files(), QStringList{"nordvane-link"});
}

TEST_F(RestartTest, TheNewVersionStartsAsThisOneWasStarted) {
    const QString said = dir.filePath("arguments");
    ASSERT_TRUE(
        writeProgram(program(), "#!/bin/sh\necho \"$@\" > '" + said.toUtf8() + "'\nrm -f \"$0.previous\"\n"));
    EXPECT_EQ(failureOfRestart(HandshakeRestart::kDefaultConfirmMs, {QStringLiteral("--headless")}),
              "(no failure)");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(readAll(said), "--headless\n");
}

TEST_F(RestartTest, ANewVersionThatDoesNotComeUpIsReplacedByThePreviousOne) {
    const QString pidFile = dir.filePath("pid");
    // The last program would confirm itself if it ran, so only its missing execute bit can make
    // that case fail.
    const struct {
        const char* name;
        QByteArray program;
        bool runnable;
        const char* failure;
    } cases[] = {
        {"ends at once", "#!/bin/sh\nexit 3\n", true,
         "the new version did not start; the previous version was restored"},
        {"hangs", "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n", true,
         "the new version did not start; the previous version was restored"},
        {"cannot be started", "#!/bin/sh\nrm -f \"$0.previous\"\n", false,
         "the new version could not be started; the previous version was restored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round used up the kept version and may have left a pid file, so both are
        // set up afresh. quits is not reset, as it has to stay 0 through all the cases.
        ASSERT_TRUE(writeProgram(previous(), kOldProgram));
        ASSERT_TRUE(writeProgram(program(), c.program, c.runnable));
        QFile::remove(pidFile);
        handover.clear();

        EXPECT_EQ(failureOfRestart(1500), QString::fromUtf8(c.failure));
        EXPECT_EQ(quits, 0) << "this instance keeps running";
        EXPECT_EQ(handover, (QStringList{"hand over", "take back"}));
        EXPECT_EQ(readAll(program()), kOldProgram);
        // The filter leaves out the pid file, which the hanging program writes into the same
        // folder, but still shows leftovers such as "nordvane-link.previous".
        EXPECT_EQ(files().filter(QStringLiteral("nordvane-link")), QStringList{"nordvane-link"});
        if (QByteArrayView(c.name) == "hangs") {
            ASSERT_TRUE(QFile::exists(pidFile)) << "the new version was started";
            // exec replaces the shell without changing its process id, so the number written by
            // the script is also that of the sleep.
            const qint64 pid = readAll(pidFile).trimmed().toLongLong();
            // The sleep would last 60 seconds and the wait gives up after 20, so a process that
            // was left running fails the check.
            EXPECT_TRUE(eventually([pid] { return ended(pid); })) << "the unconfirmed process was stopped";
        }
    }
}

TEST_F(RestartTest, WithoutAnUpdateItIsAPlainRestart) {
    ASSERT_TRUE(QFile::remove(previous()));
    const QString marker = dir.filePath("started");
    ASSERT_TRUE(writeProgram(program(), "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n"));
    EXPECT_EQ(failureOfRestart(HandshakeRestart::kDefaultConfirmMs), "(no failure)");
    EXPECT_EQ(quits, 1);
    // The started program runs on its own and may not have created the marker yet, hence the
    // polling.
    EXPECT_TRUE(eventually([&] { return QFile::exists(marker); })) << "the installed program was started";
}

TEST_F(RestartTest, ConfirmingFollowsALinkToTheProgram) {
    ASSERT_TRUE(writeProgram(program(), kOldProgram));
    ASSERT_TRUE(QFile::link(program(), dir.filePath("link")));
    // Adding the suffix to the link's own name would give "link.previous", so the kept file
    // disappears only if the link is resolved first.
    confirmProgramStarted(dir.filePath("link"));
    EXPECT_FALSE(QFile::exists(previous()));
    EXPECT_TRUE(QFile::exists(program()));
}

} // namespace
} // namespace nv::updater
