#pragma once

#include "platform/instance_lock.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace nv::shell {

// One running program per user and data folder: a lock file in the data folder (a stale lock of a
// process that is gone is taken over) and a local socket beside it (or, where that path is too long
// for a socket, one named from the application identifier, the user and the folder). A later start asks the
// running program to show its window instead of running beside it over the same data.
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

    Settings m_settings;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr; // child
    QString m_error;
};

} // namespace nv::shell
