#pragma once

#include "async/job_queue.h"
#include "async/reply_channel.h"

#include <nv/commands.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <QObject>
#include <QString>
#include <vector>

namespace nv::host {

// The thread on which every file operation of the program runs, one at a time in the order the calls
// arrive, so that a slow or hung drive never stops the main thread. A call whose operation has not
// finished within the hang limit answers "<path>: the drive is not responding"; the stuck thread is
// left to finish on its own and a fresh one serves the calls behind it. The outcome of a stuck
// operation is unknown until it returns, so meanwhile no operation starts in its folder, and past
// `kMaxStuck` stuck threads none starts at all: such calls answer the same text at once.
class FileThread {
public:
    static constexpr std::chrono::milliseconds kHangLimit{30000};
    static constexpr int kMaxStuck = 2;

    // `beforeEach` runs on the thread before every operation, with its path: a test seam for a slow
    // or hung drive.
    explicit FileThread(std::chrono::milliseconds hangLimit = kHangLimit,
                        std::function<void(const QString& path)> beforeEach = {});
    // Lets the queued operations run, then ends the thread; a hung thread is left behind.
    ~FileThread();
    FileThread(const FileThread&) = delete;
    FileThread& operator=(const FileThread&) = delete;

    // Create and await on the thread whose event loop runs the page side. `path` names the operation
    // in its hang error; `folder` is the folder whose drive it touches.
    [[nodiscard]] QCoro::Task<CommandResult> run(QString path, QString folder,
                                                 std::function<CommandResult()> operation);

    // Threads left behind as hung that have not ended yet.
    int stuckThreads() const;

private:
    class FileJob;
    struct Progress;
    struct Worker;
    using Reply = async::Reply<CommandResult>;

    struct Stuck {
        std::shared_ptr<Worker> worker;
        QString folder; // of the operation it is stuck in
    };

    std::shared_ptr<Worker> startWorker();
    void replace(const std::shared_ptr<Worker>& hung);
    // A stuck operation is still out in this folder or one around it.
    bool blocked(const QString& folder) const;

    const std::chrono::milliseconds m_hangLimit;
    const std::function<void(const QString&)> m_beforeEach;
    // Receives the wake-ups of the calls waiting on the thread it lives on.
    std::unique_ptr<QObject> m_mailbox;
    std::shared_ptr<Worker> m_worker;
    std::vector<Stuck> m_hung;
};

} // namespace nv::host
