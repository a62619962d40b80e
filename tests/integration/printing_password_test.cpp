// A request the scheduler wants a password for, made the way the program makes it (on the print
// worker) by a process with a terminal, as when the program is started from a shell. libcups's own
// prompt would read that terminal and hold the print worker for as long as nobody answers; the
// program gives no password, so the request fails at once with its text.
#include "coro.h"
#include "cups_scheduler.h"
#include "host/command_table.h"
#include "printing/handlers.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr const char* kProbe = "NV_PASSWORD_PROBE";

bool inProbe() {
    return qEnvironmentVariableIsSet(kProbe);
}

} // namespace

// The part that runs under the terminal, started by the test below.
TEST(PrintingPassword, Probe) {
    if (!inProbe())
        GTEST_SKIP() << "runs inside ARequestThatWantsAPasswordFailsAtOnce";
    // Without the scheduler's local certificate, root is asked for a password like any user.
    QTemporaryDir noCertificate;
    qputenv("CUPS_STATEDIR", noCertificate.path().toUtf8());
    ASSERT_TRUE(nv::printing::init().ok());
    nv::host::CommandTable table;
    const auto resumed = nv::test::runTask(table.invoke(
        QStringLiteral("resume_printer"), QJsonObject{{"printer", "locked"}, {"interactive", true}}));
    std::printf("answer: %s\n", resumed.ok() ? "ok" : qPrintable(resumed.error()));
    std::fflush(stdout);
}

TEST(PrintingPassword, ARequestThatWantsAPasswordFailsAtOnce) {
    if (inProbe())
        GTEST_SKIP();
    nv::test::CupsScheduler scheduler;
    ASSERT_TRUE(scheduler.start()) << scheduler.lastError().toStdString();
    ASSERT_TRUE(scheduler.addRawQueue("locked"));
    ASSERT_TRUE(scheduler.disable("locked"));

    // `script` gives the probe a terminal of its own, which nobody types into.
    QProcess terminal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kProbe), QStringLiteral("1"));
    terminal.setProcessEnvironment(env);
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QCoreApplication::applicationFilePath();
    terminal.start(QStringLiteral("script"),
                   {"-qec", "'" + self + "' --gtest_filter=PrintingPassword.Probe", "/dev/null"});
    ASSERT_TRUE(terminal.waitForStarted());
    // Bounds the failure only: the answer comes in well under a second.
    const bool ended = terminal.waitForFinished(20000);
    if (!ended) {
        terminal.kill();
        terminal.waitForFinished();
    }
    const QString output = QString::fromUtf8(terminal.readAll());
    EXPECT_TRUE(ended) << "the request waited at a password prompt: " << output.toStdString();
    EXPECT_TRUE(output.contains("answer: locked: resume: needs an administrator password"))
        << output.toStdString();
}
