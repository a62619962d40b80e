#pragma once

#include "cups_scheduler.h"
#include "devcloud.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace nv::e2e {

// A command of the command line as the terminal saw it end.
struct CommandOutcome {
    int exitCode = -1; // -1: it did not end by itself
    QString out;
    QString err;
};

// The built nordvane-link executable as a user runs it: its own home with XDG folders, the offscreen
// platform, no D-Bus session (the device token then lives in the data folder's fallback file) and
// libcups pointed at a private scheduler. Everything the tests look at is outside the process: the
// files in the machine folder and the data folder, the store file.
class ProgramUnderTest {
public:
    ProgramUnderTest();
    ~ProgramUnderTest(); // kills the program if it still runs
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    QString home() const { return m_home.path(); }
    QString dataDir() const;   // the program's data folder
    QString storePath() const; // config.json there
    QString tokenPath() const; // the credential fallback file there
    QString folder() const;    // the machine's folder (created by the constructor)

    void writeStore(const QByteArray& bytes);
    void writeStore(const QJsonObject& config);
    // The store file as the program left it; empty when missing or unreadable.
    QJsonObject store() const;
    QJsonObject manifest() const; // of folder(), on the drive seen there last
    QJsonObject inFlight() const; // the label ledger

    // The executable this build made.
    static QString builtProgram();
    // Later starts run `executable` instead: a copy installed elsewhere.
    void runFrom(const QString& executable) { m_executable = executable; }
    // Later starts run without a window (`--headless`) and without a Qt platform named, as on a
    // computer without a screen.
    void runHeadless() { m_headless = true; }
    // Runs `nordvane-link <words>` with the program's environment and waits for it to end.
    CommandOutcome command(const QStringList& words, const QString& cupsServer) const;
    qint64 pid() const; // of the started program; 0 when none

    // Starts the program with CUPS_SERVER set to `cupsServer` (empty: none reachable).
    void start(const QString& cupsServer);
    // The environment start() gives the program.
    QProcessEnvironment environment(const QString& cupsServer) const;
    // One more process of the program with the same home, owned by the caller.
    std::unique_ptr<QProcess> launch(const QString& cupsServer) const;
    // The same with its window (offscreen), also after runHeadless().
    std::unique_ptr<QProcess> launchWindow(const QString& cupsServer) const;
    void kill(); // SIGKILL, as a power cut or a crash would end it
    void stop(); // SIGTERM
    bool running() const;
    // The exit code of a program that ended by itself; none while it runs or when a signal ended it.
    std::optional<int> exitCode() const;
    QString output() const; // what it wrote on stdout and stderr so far

    // Design files in the folder: every entry but hidden temporary files.
    QStringList designFiles() const;
    QStringList hiddenFiles() const;
    QByteArray fileContent(const QString& name) const;

private:
    QTemporaryDir m_home;
    QString m_executable = builtProgram();
    bool m_headless = false;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_output;
};

// The workshop around the program: the development cloud with one machine and a device token for it,
// a private scheduler with the label queue "labels", and the program seeded with a configuration
// that pairs it to that machine and folder (token still in the store file, as older versions kept it).
class Workshop {
public:
    static constexpr const char* kQueue = "labels";

    Workshop();
    ~Workshop();

    void seedPairedConfig();
    void start() { program.start(cups.server()); }
    void restart(); // kills the program hard and starts it again

    test::DevCloud cloud;
    test::CupsScheduler cups;
    ProgramUnderTest program;
    QString machineId;
    QString token;
};

// Spins the event loop until `condition` holds; false when `timeoutMs` passed first. The timeout only
// bounds a failing test, it is no statement about speed.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);
// Lets `ms` of real time pass with the event loop running.
void pause(int ms);

// Helpers over the cloud's request log and state.
QJsonArray requestsTo(const QJsonArray& log, const QString& pathPrefix, const QString& method = {});
QJsonObject queueItem(const QJsonObject& state, const QString& machineId, const QString& itemId);
QJsonObject deviceOf(const QJsonObject& state, const QString& token);
QStringList printedLabelIds(const QJsonObject& state);
// "loaded" events the cloud received for an item.
int loadedEvents(const QJsonArray& log, const QString& itemId);
// Jobs of the label queue with this media ("Custom.100x150mm").
int jobsWithMedia(test::CupsScheduler& cups, const QString& media);
QString mediaFor(int widthMm, int heightMm);
// A bridge call made by another device of the workshop (the operator's phone); answers the status.
int bridgePost(const QString& baseUrl, const QString& token, const QString& path, const QJsonObject& body);

// Real mounts for drive tests, in a mount namespace of the calling thread's own (so the test's mounts
// never reach the machine's, and vanish with the test); programs started afterwards from the same
// thread share it. Each answers false when the system refuses, with the reason in `mountError`.
bool mountTmpfs(const QString& path);
bool bindMount(const QString& from, const QString& to);
bool unmount(const QString& path);
// Takes the file system at `path` away at once, as pulling a drive out does, even while the program
// has a file or folder in it open (which makes `unmount` fail as busy).
bool pullOut(const QString& path);
QString mountError();

} // namespace nv::e2e
