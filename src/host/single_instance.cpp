#include "single_instance.h"

#include "peer_user.h"
#include "platform/data_dir.h"
#include "private_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <unistd.h>

namespace nv::host {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "nordvane.instance", QtWarningMsg)

constexpr int kAnswerMs = 2000;
constexpr int kRetryMs = 100;
// Below the 108 bytes of a Unix socket address, with room for the terminating zero.
constexpr qsizetype kMaxSocketPath = 100;
const QByteArray kShow = QByteArrayLiteral("show_main_window\n");
const QByteArray kShown = QByteArrayLiteral("ok\n");
const QByteArray kNoWindow = QByteArrayLiteral("headless\n");
const QByteArray kCommand = QByteArrayLiteral("command ");
const QByteArray kReply = QByteArrayLiteral("reply ");
// A command's words are a few short arguments; a longer line is nobody's command.
constexpr qint64 kMaxRequestBytes = 64 * 1024;

enum class Answer { Shown, NoWindow, Connected, None, Stranger };

// Connects to the program behind `name`. Only a process of `user` is believed: a stranger listening
// there must not make this start end as if the program had answered, nor hear a command.
Answer connectTo(QLocalSocket& socket, const QString& name, uid_t user) {
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAnswerMs))
        return Answer::None;
    if (peerUser(socket.socketDescriptor()) != user)
        return Answer::Stranger;
    return Answer::Connected;
}

// Asks the program behind `name` to show its window.
Answer askToShow(const QString& name, uid_t user) {
    QLocalSocket socket;
    if (const Answer connected = connectTo(socket, name, user); connected != Answer::Connected)
        return connected;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(kAnswerMs))
        return Answer::None;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kAnswerMs))
            return Answer::None;
    const QByteArray answer = socket.readLine();
    if (answer == kShown)
        return Answer::Shown;
    return answer == kNoWindow ? Answer::NoWindow : Answer::None;
}

std::optional<QStringList> wordsOf(const QByteArray& line) {
    if (!line.startsWith(kCommand) || !line.endsWith('\n'))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(kCommand.size()));
    if (!doc.isArray())
        return std::nullopt;
    QStringList words;
    for (const QJsonValue& word : doc.array()) {
        if (!word.isString())
            return std::nullopt;
        words << word.toString();
    }
    return words;
}

// Where the socket goes when the data folder is too deep: the user's runtime folder, which is theirs
// alone by definition, or else a folder of ours in the temporary folder.
QString fallbackFolder(const QString& appId) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime);
    return QDir::tempPath() + u'/' + appId + u'-' + QString::number(::geteuid());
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
    // Too deep for a socket address: a name from the identifier and (hashed) the data folder, since two
    // data folders of one user are two programs.
    const QByteArray folder =
        QCryptographicHash::hash(QDir(settings.dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    return fallbackFolder(settings.appId) + u'/' + settings.appId + u'-' + QString::fromLatin1(folder) +
           QStringLiteral(".socket");
}

uid_t SingleInstance::trustedUser() const {
    return m_settings.peerUser.value_or(::geteuid());
}

QString SingleInstance::socketFolderError(const QString& name) const {
    const QString folder = QFileInfo(name).absolutePath();
    if (folder == QDir(m_settings.dataDir).absolutePath())
        return {}; // made private with the lock's folder
    return ensureOwnPrivateFolder(folder);
}

SingleInstance::Start SingleInstance::start() {
    return begin(Greeting::Show);
}

SingleInstance::Start SingleInstance::reach() {
    return begin(Greeting::Connect);
}

std::unique_ptr<QLocalSocket> SingleInstance::takeConnection() {
    return std::move(m_connection);
}

SingleInstance::Start SingleInstance::begin(Greeting greeting) {
    if (const QString failed = platform::makePrivateDirectory(m_settings.dataDir); !failed.isEmpty()) {
        m_error = failed;
        return Start::Failed;
    }
    m_lock =
        std::make_unique<QLockFile>(QDir(m_settings.dataDir).filePath(QStringLiteral("nordvane-link.lock")));
    // Only a lock whose process is gone is stale; a running program holds it however long it runs.
    m_lock->setStaleLockTime(0);

    const QString name = serverName(m_settings);
    // A socket in a folder others may enter could be anyone's: no word is exchanged through it.
    const bool folderTrusted = socketFolderError(name).isEmpty();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.waitMs);
    for (;;) {
        if (m_lock->tryLock(0)) {
            platform::makePrivateFile(m_lock->fileName());
            // A command acting alone ends soon; a start meanwhile waits for the lock.
            if (greeting == Greeting::Show && !listen())
                qCWarning(lcInstance, "%s", qPrintable(m_error));
            return Start::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = m_lock->fileName() + QStringLiteral(": cannot take the lock");
            return Start::Failed;
        }
        Answer answer = Answer::None;
        if (folderTrusted && greeting == Greeting::Show) {
            answer = askToShow(name, trustedUser());
        } else if (folderTrusted) {
            auto socket = std::make_unique<QLocalSocket>();
            answer = connectTo(*socket, name, trustedUser());
            if (answer == Answer::Connected) {
                m_connection = std::move(socket);
                return Start::Connected;
            }
        }
        if (answer == Answer::Shown)
            return Start::Signalled;
        if (answer == Answer::NoWindow)
            return Start::Headless;
        if (answer == Answer::Stranger) {
            m_error = name + QStringLiteral(" is held by a process of another user");
            return Start::Failed;
        }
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
    if (const QString failed = socketFolderError(name); !failed.isEmpty()) {
        m_error = QStringLiteral("cannot listen on ") + name + QStringLiteral(": ") + failed;
        return false;
    }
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
        if (peerUser(socket->socketDescriptor()) != trustedUser()) {
            qCWarning(lcInstance, "a process of another user connected; refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    }
}

void SingleInstance::serve(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    // One request a connection: what else arrives is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray line = socket->readLine(kMaxRequestBytes);
    if (line == kShow) {
        if (m_settings.face == Face::Headless) {
            qCInfo(lcInstance, "a later start asked for the window, which this program does not show");
            socket->write(kNoWindow);
        } else {
            qCInfo(lcInstance, "a later start asked for the window");
            emit showRequested();
            socket->write(kShown);
        }
        socket->disconnectFromServer();
        return;
    }
    std::optional<QStringList> words = wordsOf(line);
    if (!words || !m_commandHandler) {
        qCWarning(lcInstance, "a request that is not understood here was refused");
        socket->disconnectFromServer();
        return;
    }
    m_tasks.start(carryOut(socket, std::move(*words)));
}

QCoro::Task<void> SingleInstance::carryOut(QLocalSocket* socket, QStringList words) {
    // The asking process may go while the command runs; its connection goes with it.
    const QPointer<QLocalSocket> asking(socket);
    auto running = m_tasks.guard(m_commandHandler(std::move(words)));
    const QJsonObject reply = co_await std::move(running);
    if (!asking)
        co_return;
    asking->write(kReply + QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    asking->flush();
    asking->disconnectFromServer();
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

QByteArray commandRequest(const QStringList& words) {
    return kCommand + QJsonDocument(QJsonArray::fromStringList(words)).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> replyOf(const QByteArray& line) {
    if (!line.startsWith(kReply))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(kReply.size()));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace nv::host
