#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace nv::test {

// A private CUPS scheduler for tests: `cupsd -f` with its own folders under a temporary directory,
// listening on 127.0.0.1 at a free port, with file devices allowed. While it runs, CUPS_SERVER and
// CUPS_STATEDIR point this process (and the CUPS tools it starts) at it, so libcups's default
// connection reaches it and root authenticates with the scheduler's local certificate. Set up
// before the first libcups call of any thread that should use it: libcups reads these once per
// thread. Queues are raw: a document goes to the device unchanged. The scheduler's helper programs are
// its own folder of links to the system's, plus test backends, so nothing of the system changes.
class CupsScheduler {
public:
    struct Job {
        int id = 0;
        QString queue;
        QString user;
        QString title;
        int state = 0; // IPP job-state
        QString media; // empty when the job has no media attribute
    };

    CupsScheduler();
    ~CupsScheduler(); // stops the scheduler and removes its folders
    CupsScheduler(const CupsScheduler&) = delete;
    CupsScheduler& operator=(const CupsScheduler&) = delete;

    // Starts the scheduler and waits until it answers; a restart keeps the port, the queues and
    // the job history. On failure lastError() says why, with the end of the scheduler's log.
    bool start();
    bool stop();
    bool running() const;

    quint16 port() const { return m_port; }
    QString server() const; // "127.0.0.1:<port>"
    const QString& lastError() const { return m_lastError; }
    QString errorLog() const;

    // A raw queue whose jobs complete at once (the device is /dev/null).
    bool addRawQueue(const QString& name, const QStringList& lpadminOptions = {});
    // A raw queue whose device cannot be opened: its jobs are aborted.
    bool addFailingQueue(const QString& name);
    // Adds or changes a raw queue whose backend takes each job, reports `STATE: <report>` (such as
    // "+media-empty-error" or "-media-empty-error") as a label printer's device would, and succeeds.
    bool setLabelQueue(const QString& name, const QString& report);
    bool removeQueue(const QString& name);
    bool disable(const QString& name);
    bool reject(const QString& name);
    bool setDefault(const QString& name);
    bool setErrorPolicy(const QString& name, const QString& policy);
    // Makes the scheduler refuse CUPS-Accept-Jobs for this queue to everyone.
    bool refuseAcceptJobs(const QString& name);
    // Runs lpadmin against the scheduler with these arguments.
    bool lpadmin(const QStringList& args);

    // Submits a file with `lp`, optionally as another user; answers the job id.
    std::optional<int> lp(const QString& queue, const QString& file, const QStringList& options = {},
                          const QString& user = {});

    // One attribute of a queue as the scheduler reports it (first value, as text).
    std::optional<QString> printerAttribute(const QString& name, const QString& attribute);
    // Every job of every user, finished or not.
    QList<Job> jobs();
    std::optional<Job> job(int id);
    // Polls job `id` until its state is one of `states` or `attempts` looks (100 ms apart) passed.
    std::optional<Job> waitForJobState(int id, std::initializer_list<int> states, int attempts = 100);

    // How many requests for an IPP operation (e.g. "CUPS-Accept-Jobs") the scheduler has logged,
    // including ones it refused or challenged for authentication. Waits until every request
    // answered so far is in the log.
    int requestCount(const QString& operation);

private:
    bool prepare();
    bool launch();
    bool waitUntilAnswering();
    int countInAccessLog(const QString& operation) const;
    bool tool(const QString& program, const QStringList& args, QString* output = nullptr);
    QString path(const QString& relative) const;
    void setEnvironment();
    void restoreEnvironment();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    QString m_lastError;
    bool m_prepared = false;
    bool m_environmentSet = false;
    std::optional<QByteArray> m_savedServer;
    std::optional<QByteArray> m_savedStateDir;
};

} // namespace nv::test
