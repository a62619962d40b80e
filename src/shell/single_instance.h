#pragma once

#include "platform/instance_lock.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLockFile;

namespace nv::shell {

// One running program per user and data folder: a lock file in the data folder (a stale lock of a
// process that is gone is taken over) and a local socket beside it (or, where that path is too long
// for a socket, one named from the application identifier and the folder in $XDG_RUNTIME_DIR, or in a
// 0700 folder of ours in the temporary folder). A later start asks the running program to show its
// window instead of running beside it over the same data. Both ends believe only a process of the same
// user, as the kernel tells it.
class SingleInstance final : public QObject, public platform::InstanceLock {
    Q_OBJECT

public:
    enum class Start {
        First,     // this process holds the lock and answers later starts
        Signalled, // another process runs and was asked to show its window: exit
        Failed,    // see error()
    };

    struct Settings {
        QString dataDir;
        QString appId;
        // How long a start waits for a lock whose holder does not answer: the moment between another
        // start taking the lock and listening, or a program handing over to its update.
        int waitMs = 10000;
        // The user whose processes are believed at the other end of the socket; the one running this
        // process when empty.
        std::optional<uid_t> peerUser = std::nullopt;
    };

    explicit SingleInstance(Settings settings, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks for at most about Settings::waitMs; called before the window exists.
    Start start();
    QString error() const { return m_error; }
    // The local socket's name for these settings.
    static QString serverName(const Settings& settings);

    void handOver() override;
    bool takeBack() override;

signals:
    // Another start asked for the window.
    void showRequested();

private:
    bool listen();
    void answer();
    uid_t trustedUser() const;
    // Empty when the folder of the socket `name` is the user's alone.
    QString socketFolderError(const QString& name) const;

    Settings m_settings;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr; // child
    QString m_error;
};

} // namespace nv::shell
