// The single-instance guard over a real lock file and a real local socket: what a start finds
// decides whether it runs, hands over or gives up.
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using nv::shell::SingleInstance;

namespace {

SingleInstance::Settings settingsIn(const QTemporaryDir& home, int waitMs = 10000) {
    return {home.filePath(QStringLiteral("data/com.nordvane.link")), QStringLiteral("com.nordvane.link"),
            waitMs};
}

QString lockPath(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral("data/com.nordvane.link/nordvane-link.lock"));
}

// A later start runs on its own thread: the running one answers from this thread's event loop.
SingleInstance::Start startElsewhere(const SingleInstance::Settings& settings) {
    SingleInstance::Start outcome = SingleInstance::Start::Failed;
    std::unique_ptr<QThread> thread(QThread::create([&outcome, settings] {
        SingleInstance later(settings);
        outcome = later.start();
    }));
    thread->start();
    while (!thread->isFinished())
        QTest::qWait(10);
    thread->wait();
    return outcome;
}

} // namespace

TEST(SingleInstance, LaterStartAsksTheRunningOneToShowItself) {
    QTemporaryDir home;
    SingleInstance running(settingsIn(home));
    ASSERT_EQ(running.start(), SingleInstance::Start::First) << running.error().toStdString();
    int asked = 0;
    QObject::connect(&running, &SingleInstance::showRequested, [&asked] { ++asked; });

    EXPECT_EQ(startElsewhere(settingsIn(home)), SingleInstance::Start::Signalled);
    EXPECT_EQ(startElsewhere(settingsIn(home)), SingleInstance::Start::Signalled);
    EXPECT_EQ(asked, 2);
    // Another data folder is another program.
    QTemporaryDir otherHome;
    SingleInstance other(settingsIn(otherHome));
    EXPECT_EQ(other.start(), SingleInstance::Start::First);
}

TEST(SingleInstance, DataFolderIsPrivate) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("data/com.nordvane.link"))));
    QFile::setPermissions(home.filePath(QStringLiteral("data/com.nordvane.link")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    SingleInstance running(settingsIn(home));
    ASSERT_EQ(running.start(), SingleInstance::Start::First);
    EXPECT_EQ(QFileInfo(home.filePath(QStringLiteral("data/com.nordvane.link"))).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST(SingleInstance, LockOfAProgramThatIsGoneIsTakenOver) {
    QTemporaryDir home;
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished());
    const qint64 pid = gone.processId() > 0 ? gone.processId() : 999999;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath(home)).absolutePath()));
    QFile lock(lockPath(home));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\nnordvane-link\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    SingleInstance next(settingsIn(home, 500));
    EXPECT_EQ(next.start(), SingleInstance::Start::First) << next.error().toStdString();
}

TEST(SingleInstance, HolderThatDoesNotAnswerIsWaitedForThenRefused) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath(home)).absolutePath()));
    QLockFile held(lockPath(home)); // a live process that never listens
    ASSERT_TRUE(held.tryLock(0));

    SingleInstance refused(settingsIn(home, 300));
    EXPECT_EQ(refused.start(), SingleInstance::Start::Failed);
    EXPECT_TRUE(refused.error().contains(QStringLiteral("does not answer"))) << refused.error().toStdString();
}

TEST(SingleInstance, HandOverLetsTheWaitingStartIn) {
    QTemporaryDir home;
    SingleInstance running(settingsIn(home));
    ASSERT_EQ(running.start(), SingleInstance::Start::First);
    // The restart into an update: the old program stops answering and gives up the lock; until its
    // process is gone it may still hold the file a moment longer, which the new one waits out.
    running.handOver();
    QLockFile exiting(lockPath(home));
    ASSERT_TRUE(exiting.tryLock(0));
    QTimer::singleShot(300, [&exiting] { exiting.unlock(); });
    EXPECT_EQ(startElsewhere(settingsIn(home)), SingleInstance::Start::First);
}
