// The single-instance guard over a real lock file and a real local socket: what a start finds
// decides whether it runs, hands over or gives up.
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using nv::host::SingleInstance;

namespace {

// waitMs bounds how long a start keeps trying. Tests that expect a refusal pass a few hundred
// milliseconds, since they sit out the whole wait.
SingleInstance::Settings settingsIn(const QTemporaryDir& home, int waitMs = 10000) {
    return {home.filePath(QStringLiteral("data/com.nordvane.link")), QStringLiteral("com.nordvane.link"),
            waitMs};
}

// Must name the same file the guard locks, because tests plant or hold a lock here before a start
// looks at it.
QString lockPath(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral("data/com.nordvane.link/nordvane-link.lock"));
}

// A later start runs on its own thread: the running one answers from this thread's event loop.
SingleInstance::Start startElsewhere(const SingleInstance::Settings& settings) {
    SingleInstance::Start outcome = SingleInstance::Start::Failed;
    // The guard is built and destroyed inside the thread, so its Qt objects belong there, and a
    // lock it won is released again before this returns. The settings are copied; outcome is
    // shared by reference and read only after the thread has been joined.
    std::unique_ptr<QThread> thread(QThread::create([&outcome, settings] {
        SingleInstance later(settings);
        outcome = later.start();
    }));
    thread->start();
    // Pumping events here is what lets the running instance answer; a plain wait() would block it
    // until the later start gave up.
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
    // Both guards are alive at once in one process, so this First shows that the lock and the
    // socket name depend on the data folder.
    SingleInstance other(settingsIn(otherHome));
    EXPECT_EQ(other.start(), SingleInstance::Start::First);
}

TEST(SingleInstance, DataFolderIsPrivate) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("data/com.nordvane.link"))));
    // The folder starts as 0705, open to others, so the start has to tighten a folder that already
    // exists, not just create new ones privately.
    QFile::setPermissions(home.filePath(QStringLiteral("data/com.nordvane.link")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::ExeOther);
    SingleInstance running(settingsIn(home));
    ASSERT_EQ(running.start(), SingleInstance::Start::First);
    // Qt reports the User flags for the current user beside the Owner flags; as we own the folder,
    // 0700 reads back as both sets.
    EXPECT_EQ(QFileInfo(home.filePath(QStringLiteral("data/com.nordvane.link"))).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST(SingleInstance, LockOfAProgramThatIsGoneIsTakenOver) {
    QTemporaryDir home;
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished());
    // Qt gives 0 as the id of a process that has finished, and 999999 is then written in its
    // place.
    const qint64 pid = gone.processId() > 0 ? gone.processId() : 999999;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath(home)).absolutePath()));
    QFile lock(lockPath(home));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The layout QLockFile reads: process id, program name, host name, one per line. The host has
    // to be this one, since a process id says nothing about a process on another machine.
    lock.write(QByteArray::number(pid) + "\nnordvane-link\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();

    SingleInstance next(settingsIn(home, 500));
    EXPECT_EQ(next.start(), SingleInstance::Start::First) << next.error().toStdString();
}

TEST(SingleInstance, HolderThatDoesNotAnswerIsWaitedForThenRefused) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath(home)).absolutePath()));
    // The lock names this test's own live process, so it cannot be taken for a stale one, and with
    // no socket behind it the start can only run out its 300 ms.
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
    // Succeeds at once only if handOver() has already released the lock, although running itself
    // still exists.
    ASSERT_TRUE(exiting.tryLock(0));
    // The timer fires from the event loop that startElsewhere() pumps. Its 300 ms lie well within
    // the default wait of 10000 ms, so the new start meets a held lock first and a free one later.
    QTimer::singleShot(300, [&exiting] { exiting.unlock(); });
    EXPECT_EQ(startElsewhere(settingsIn(home)), SingleInstance::Start::First);
}

namespace {

// A data folder too deep for a socket address beside it.
SingleInstance::Settings deepSettingsIn(const QTemporaryDir& home, int waitMs) {
    // Three names of 40 characters and two slashes add 122 characters to the home path, more than
    // the 108 bytes of a Linux socket address, while each single name stays within file system
    // limits.
    const QString deep =
        home.filePath(QString(40, u'd') + u'/' + QString(40, u'e') + u'/' + QString(40, u'f'));
    return {deep + QStringLiteral("/com.nordvane.link"), QStringLiteral("com.nordvane.link"), waitMs};
}

// An environment variable set (or, with a null value, removed) for as long as it lives.
class ScopedEnv {
public:
    // The old value is read in the initialisers, before the body changes it. m_had is kept apart
    // because qgetenv() returns an empty array both for an unset variable and for an empty one.
    ScopedEnv(const char* name, const QString& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not copied, so the name has to outlive this object; the tests pass string literals.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// The permission bits including setuid, setgid and sticky, or 0 if the path cannot be examined,
// which then fails a comparison with 0700.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Someone else's listener: it answers every request as the program would.
class Squatter {
public:
    explicit Squatter(const QString& name) {
        // Has to be set before listen(), which creates the socket with these permissions. Open
        // access means that a refusal comes from the check of the peer, not from the file mode.
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        QLocalServer::removeServer(name);
        listening = m_server.listen(name);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    requests += socket->readAll();
                    socket->write("ok\n");
                });
                // Answers even before anything is asked, so a start that trusted the reply alone
                // would be taken in.
                socket->write("ok\n");
            }
        });
    }
    bool listening = false;
    QByteArray requests;

private:
    // Declared last and so destroyed first, together with the sockets it owns: no handler can
    // touch requests after that is gone.
    QLocalServer m_server;
};

} // namespace

TEST(SingleInstance, TheFallbackSocketLivesInAFolderOfTheUsersAlone) {
    QTemporaryDir home;
    QTemporaryDir runtime;
    QTemporaryDir temp;
    const SingleInstance::Settings settings = deepSettingsIn(home, 300);
    // Checks the premise of the test: if the data folder alone fills the 108 bytes, no socket
    // beside it can be addressed and the fallback must be used.
    ASSERT_GE(QFile::encodeName(settings.dataDir).size(), 108);
    const QString own = temp.filePath(QStringLiteral("com.nordvane.link-") + QString::number(::geteuid()));
    enum class Found { Nothing, OpenFolder, StrangersFolder };
    const struct {
        const char* name;
        QString runtimeDir; // null: XDG_RUNTIME_DIR unset
        Found found;
        QString folder;
        bool listens;
    } cases[] = {
        {"the runtime folder", runtime.path(), Found::Nothing, runtime.path(), true},
        {"a folder of ours", QString(), Found::Nothing, own, true},
        {"a folder of ours others could enter", QString(), Found::OpenFolder, own, true},
        {"a stranger's folder", QString(), Found::StrangersFolder, own, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.found == Found::StrangersFolder && ::geteuid() != 0)
            continue; // only root can give a folder away
        // The rows share this path, so what the previous one left must not decide the next.
        QDir(own).removeRecursively();
        ScopedEnv runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
        ScopedEnv tempDir("TMPDIR", temp.path());
        if (c.found != Found::Nothing) {
            ASSERT_TRUE(QDir().mkdir(own));
            // mkdir() is subject to the umask; the explicit chmod makes the folder really open to
            // others.
            ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
        }
        if (c.found == Found::StrangersFolder) {
            // Only root gets here, and root could write to the folder anyway, so the refusal
            // expected below has to come from looking at the owner.
            ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
        }
        // The name depends on the environment, so it is asked for after both variables are set,
        // and they stay set until the end of the row for the starts below.
        const QString name = SingleInstance::serverName(settings);
        EXPECT_EQ(QFileInfo(name).absolutePath(), c.folder);

        SingleInstance running(settings);
        // The lock alone decides who is first. Without a socket the program still runs, and
        // error() tells why later starts cannot reach it.
        ASSERT_EQ(running.start(), SingleInstance::Start::First) << running.error().toStdString();
        EXPECT_EQ(QFileInfo::exists(name), c.listens) << running.error().toStdString();
        if (c.listens) {
            EXPECT_EQ(modeOf(c.folder), 0700u);
            EXPECT_EQ(startElsewhere(settings), SingleInstance::Start::Signalled);
        } else {
            EXPECT_TRUE(running.error().contains(QStringLiteral("belongs to another user")))
                << running.error().toStdString();
        }
    }
}

TEST(SingleInstance, AListenerSquattingTheFallbackSocketFoolsNoStart) {
    QTemporaryDir home;
    QTemporaryDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    SingleInstance::Settings settings = deepSettingsIn(home, 300);
    // Built after XDG_RUNTIME_DIR is set, so it takes the very name that the start will compute.
    Squatter squatter(SingleInstance::serverName(settings));
    ASSERT_TRUE(squatter.listening);
    // The program that holds the lock, with its socket taken by someone else.
    ASSERT_TRUE(QDir().mkpath(settings.dataDir));
    QLockFile held(settings.dataDir + QStringLiteral("/nordvane-link.lock"));
    ASSERT_TRUE(held.tryLock(0));

    // Tests run as one user: this start stands for a user the squatter is a stranger to.
    settings.peerUser = ::geteuid() + 1;
    SingleInstance later(settings);
    EXPECT_EQ(later.start(), SingleInstance::Start::Failed);
    EXPECT_TRUE(later.error().contains(QStringLiteral("is held by a process of another user")))
        << later.error().toStdString();
    // The squatter reads from this thread's event loop; without this pause requests could be empty
    // merely because nothing had been read yet.
    QTest::qWait(50);
    EXPECT_EQ(squatter.requests, QByteArray()) << "nothing is asked of a stranger";
}

TEST(SingleInstance, TheRunningProgramAnswersNoStranger) {
    QTemporaryDir home;
    SingleInstance::Settings settings = settingsIn(home, 300);
    settings.peerUser = ::geteuid() + 1; // the later start below is the stranger here
    SingleInstance running(settings);
    // A differing peerUser does not keep the program from starting; it matters once someone
    // connects.
    ASSERT_EQ(running.start(), SingleInstance::Start::First) << running.error().toStdString();
    int asked = 0;
    QObject::connect(&running, &SingleInstance::showRequested, [&asked] { ++asked; });

    EXPECT_EQ(startElsewhere(settingsIn(home, 300)), SingleInstance::Start::Failed);
    EXPECT_EQ(asked, 0);
}

namespace {

struct Exchange {
    SingleInstance::Start start = SingleInstance::Start::Failed;
    std::optional<QJsonObject> reply; // none: the connection ended without one
    QString error;
};

// A command-line process on its own thread: reaches the program and sends it `words`.
Exchange commandElsewhere(const SingleInstance::Settings& settings, const QStringList& words) {
    Exchange outcome;
    std::unique_ptr<QThread> thread(QThread::create([&outcome, settings, words] {
        SingleInstance later(settings);
        // Unlike start(), reach() leaves an open connection to send a command over.
        outcome.start = later.reach();
        outcome.error = later.error();
        if (outcome.start != SingleInstance::Start::Connected)
            return;
        // The caller now owns the socket. It is declared after the guard, so it is closed first,
        // on the thread that used it.
        const std::unique_ptr<QLocalSocket> socket = later.takeConnection();
        socket->write(nv::host::commandRequest(words));
        // The reply is one line and may arrive in pieces. No event loop runs on this thread, so
        // waitForReadyRead() also sends the buffered request; a timeout or a closed connection
        // leaves reply empty.
        while (!socket->canReadLine())
            if (!socket->waitForReadyRead(5000))
                return;
        outcome.reply = nv::host::replyOf(socket->readLine());
    }));
    thread->start();
    while (!thread->isFinished())
        QTest::qWait(10);
    thread->wait();
    return outcome;
}

// Records each command and returns its words, so a test can compare both directions. The list is
// held by reference and has to exist whenever a command arrives.
SingleInstance::CommandHandler echo(QList<QStringList>& heard) {
    return [&heard](QStringList words) -> QCoro::Task<QJsonObject> {
        heard << words;
        co_return QJsonObject{{QStringLiteral("words"), QJsonArray::fromStringList(words)}};
    };
}

} // namespace

TEST(SingleInstance, ACommandIsCarriedOutByTheRunningProgram) {
    QTemporaryDir home;
    SingleInstance::Settings settings = settingsIn(home, 300);
    settings.face = SingleInstance::Face::Headless;
    SingleInstance running(settings);
    ASSERT_EQ(running.start(), SingleInstance::Start::First) << running.error().toStdString();
    QList<QStringList> heard;
    running.setCommandHandler(echo(heard));

    // The space, quotes, newline and non-ASCII letter must survive the trip. As the reply is read
    // up to the first line end, the newline inside the word has to travel escaped.
    const QStringList words{QStringLiteral("folder"), QStringLiteral("/media/ä b\n\"c\"")};
    const Exchange exchange = commandElsewhere(settingsIn(home, 300), words);
    ASSERT_EQ(exchange.start, SingleInstance::Start::Connected) << exchange.error.toStdString();
    ASSERT_TRUE(exchange.reply);
    EXPECT_EQ(exchange.reply->value(QStringLiteral("words")).toArray(), QJsonArray::fromStringList(words));
    EXPECT_EQ(heard, QList<QStringList>{words});
    // A start of the window meets a program that has none to show.
    EXPECT_EQ(startElsewhere(settingsIn(home, 300)), SingleInstance::Start::Headless);
}

TEST(SingleInstance, WithNoProgramRunningACommandActsAloneHoldingTheLock) {
    QTemporaryDir home;
    SingleInstance alone(settingsIn(home, 300));
    // With nobody to connect to, reach() takes the lock itself and reports First, so there is no
    // connection to take.
    ASSERT_EQ(alone.reach(), SingleInstance::Start::First) << alone.error().toStdString();
    EXPECT_EQ(alone.takeConnection(), nullptr);
    // Meanwhile no other program runs over the same data.
    SingleInstance later(settingsIn(home, 300));
    // The holder is no window that could be shown, so the later start is neither let in nor told
    // that its request was heard.
    EXPECT_EQ(later.start(), SingleInstance::Start::Failed);
}

TEST(SingleInstance, NoCommandGoesToAStrangerOrComesFromOne) {
    QTemporaryDir home;
    QList<QStringList> heard;
    {
        // The command line's user is not the running program's.
        SingleInstance running(settingsIn(home, 300));
        ASSERT_EQ(running.start(), SingleInstance::Start::First);
        running.setCommandHandler(echo(heard));
        SingleInstance::Settings stranger = settingsIn(home, 300);
        stranger.peerUser = ::geteuid() + 1;
        const Exchange exchange = commandElsewhere(stranger, {QStringLiteral("unpair")});
        EXPECT_EQ(exchange.start, SingleInstance::Start::Failed);
        EXPECT_TRUE(exchange.error.contains(QStringLiteral("is held by a process of another user")))
            << exchange.error.toStdString();
    }
    {
        // The running program believes only its own user.
        SingleInstance::Settings settings = settingsIn(home, 300);
        settings.peerUser = ::geteuid() + 1;
        SingleInstance running(settings);
        ASSERT_EQ(running.start(), SingleInstance::Start::First);
        running.setCommandHandler(echo(heard));
        const Exchange exchange = commandElsewhere(settingsIn(home, 300), {QStringLiteral("unpair")});
        // Only the reply is checked, because the command line may well connect before the program
        // turns it away.
        EXPECT_FALSE(exchange.reply);
    }
    // Looked at after both cases, as a missing reply alone would not prove that the command was
    // not carried out.
    EXPECT_TRUE(heard.isEmpty());
}
