#pragma once

#include "async/task_scope.h"
#include "platform/instance_lock.h"

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace nv::host {

// What a later start says when the program that runs has no window to show.
inline constexpr char kRunningWithoutWindow[] =
    "Nordvane Link is running without a window; see `nordvane-link status`";

// One running program per user and data folder: a lock file in the data folder (a stale lock of a
// process that is gone is taken over) and a local socket beside it (or, where that path is too long
// for a socket, one named from the application identifier and the folder in $XDG_RUNTIME_DIR, or in a
// 0700 folder of ours in the temporary folder). A later start asks the running program to show its
// window instead of running beside it over the same data, and a command of the command line is carried
// out by the running program. Both ends believe only a process of the same user, as the kernel tells it.
//
// Over the socket, one request line and one answer line a connection: "show_main_window" answered by
// "ok" (the window was shown) or "headless" (the program runs without a window), and "command" with the
// command's words as a JSON array, answered by "reply" with the handler's JSON object.
class SingleInstance final : public QObject, public platform::InstanceLock {
    Q_OBJECT

public:
    enum class Start {
        First,     // this process holds the lock and answers later starts
        Signalled, // another process runs and was asked to show its window: exit
        Headless,  // another process runs without a window: exit
        Connected, // reach(): another process runs; takeConnection() is the way to it
        Failed,    // see error()
    };

    // What this program shows: a later start of the window is told when there is no window to show.
    enum class Face { Window, Headless };

    // Carries out a command's words and answers a JSON object for the asking process.
    using CommandHandler = std::function<QCoro::Task<QJsonObject>(QStringList words)>;

    struct Settings {
        QString dataDir;
        QString appId;
        // How long a start waits for a lock whose holder does not answer: the moment between another
        // start taking the lock and listening, or a program handing over to its update.
        int waitMs = 10000;
        // The user whose processes are believed at the other end of the socket; the one running this
        // process when empty.
        std::optional<uid_t> peerUser = std::nullopt;
        Face face = Face::Window;
    };

    explicit SingleInstance(Settings settings, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most about Settings::waitMs; called before the window exists. Answers First,
    // Signalled, Headless or Failed.
    Start start();
    // For a command of the command line, blocking as start() does: First when no program runs (this
    // process holds the lock and acts alone; nothing listens), Connected when one does, or Failed.
    Start reach();
    // The connection reach() made, to the program that runs.
    std::unique_ptr<QLocalSocket> takeConnection();
    // Commands that arrive are carried out by `handler`; without one they are refused.
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }
    QString error() const { return m_error; }
    // The local socket's name for these settings.
    static QString serverName(const Settings& settings);

    void handOver() override;
    bool takeBack() override;

signals:
    // Another start asked for the window.
    void showRequested();

private:
    enum class Greeting { Show, Connect };
    Start begin(Greeting greeting);
    bool listen();
    void answer();
    void serve(QLocalSocket* socket);
    [[nodiscard]] QCoro::Task<void> carryOut(QLocalSocket* socket, QStringList words);
    uid_t trustedUser() const;
    // Empty when the folder of the socket `name` is the user's alone.
    QString socketFolderError(const QString& name) const;

    Settings m_settings;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr; // child
    std::unique_ptr<QLocalSocket> m_connection;
    CommandHandler m_commandHandler;
    QString m_error;
    async::TaskScope m_tasks{QStringLiteral("SingleInstance")}; // last: ends first
};

// The request line that asks the running program to carry out `words`.
QByteArray commandRequest(const QStringList& words);
// The answer in a "reply" line; none when `line` is not one.
std::optional<QJsonObject> replyOf(const QByteArray& line);

} // namespace nv::host
