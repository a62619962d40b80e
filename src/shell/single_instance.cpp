#include "single_instance.h"

#include "platform/data_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QThread>

#include <chrono>
#include <unistd.h>

namespace nv::shell {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "nordvane.instance", QtWarningMsg)

constexpr int kAnswerMs = 2000;
constexpr int kRetryMs = 100;
// Below the 108 bytes of a Unix socket address, with room for the terminating zero.
constexpr qsizetype kMaxSocketPath = 100;
const QByteArray kShow = QByteArrayLiteral("show_main_window\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");

// Asks the program behind `name` to show its window; false when none answers.
bool askToShow(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(kAnswerMs))
        return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kAnswerMs))
            return false;
    return socket.readLine() == kShown;
}

} // namespace

SingleInstance::SingleInstance(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const Settings& settings) {
    // In the private data folder the socket is the user's alone and leaves nothing elsewhere.
    const QString inFolder = QDir(settings.dataDir).absoluteFilePath(QStringLiteral("nordvane-link.socket"));
    if (QFile::encodeName(inFolder).size() < kMaxSocketPath)
        return inFolder;
    // Too deep for a socket address: a name in the temporary folder, from the identifier, the user and
    // (hashed) the data folder, since two data folders of one user are two programs.
    const QByteArray folder =
        QCryptographicHash::hash(QDir(settings.dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    return settings.appId + u'-' + QString::number(::getuid()) + u'-' + QString::fromLatin1(folder);
}

SingleInstance::Start SingleInstance::start() {
    if (const QString failed = platform::makePrivateDirectory(m_settings.dataDir); !failed.isEmpty()) {
        m_error = failed;
        return Start::Failed;
    }
    m_lock =
        std::make_unique<QLockFile>(QDir(m_settings.dataDir).filePath(QStringLiteral("nordvane-link.lock")));
    // Only a lock whose process is gone is stale; a running program holds it however long it runs.
    m_lock->setStaleLockTime(0);

    const QString name = serverName(m_settings);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.waitMs);
    for (;;) {
        if (m_lock->tryLock(0)) {
            platform::makePrivateFile(m_lock->fileName());
            if (!listen())
                qCWarning(lcInstance, "%s", qPrintable(m_error));
            return Start::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = m_lock->fileName() + QStringLiteral(": cannot take the lock");
            return Start::Failed;
        }
        if (askToShow(name))
            return Start::Signalled;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        QThread::msleep(kRetryMs);
    }
    m_error = QStringLiteral("another Nordvane Link holds ") + m_lock->fileName() +
              QStringLiteral(" and does not answer");
    return Start::Failed;
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName(m_settings);
    // Holding the lock, a socket of that name can only be left by a program that is gone.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        m_error = QStringLiteral("cannot listen on ") + name + QStringLiteral(": ") + m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
    return true;
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kShow) {
                qCInfo(lcInstance, "a later start asked for the window");
                emit showRequested();
                socket->write(kShown);
            }
            socket->disconnectFromServer();
        });
    }
}

void SingleInstance::handOver() {
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

bool SingleInstance::takeBack() {
    // The program it was handed to was stopped: its lock turns stale as soon as its process is gone.
    if (!m_lock || !m_lock->tryLock(kAnswerMs))
        return false;
    if (m_server)
        m_server->deleteLater();
    m_server = nullptr;
    if (!listen())
        qCWarning(lcInstance, "%s", qPrintable(m_error));
    return true;
}

} // namespace nv::shell
