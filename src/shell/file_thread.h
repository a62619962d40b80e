#pragma once

#include "printing/reply_channel.h"

#include <nv/commands.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <QObject>
#include <QString>
#include <vector>

namespace nv::shell {

// The thread on which every file operation of the program runs, one at a time in the order the calls
// arrive, so that a slow or hung drive never stops the main thread. A call whose operation has not
// finished within the hang limit answers "<path>: the drive is not responding"; the stuck thread is
// left to finish on its own and a fresh one serves the calls behind it.
class FileThread {
public:
    static constexpr std::chrono::milliseconds kHangLimit{30000};

    // `beforeEach` runs on the thread before every operation: a test seam for a slow or hung drive.
    explicit FileThread(std::chrono::milliseconds hangLimit = kHangLimit,
                        std::function<void()> beforeEach = {});
    // Lets the queued operations run, then ends the thread; a hung thread is left behind.
    ~FileThread();
    FileThread(const FileThread&) = delete;
    FileThread& operator=(const FileThread&) = delete;

    // Create and await on the thread whose event loop runs the page side. `path` names the operation
    // in its hang error.
    [[nodiscard]] QCoro::Task<CommandResult> run(QString path, std::function<CommandResult()> operation);

    // Threads left behind as hung that have not ended yet.
    int stuckThreads() const;

private:
    struct Job;
    struct Progress;
    struct Worker;
    using Reply = printing::detail::Reply<CommandResult>;

    std::shared_ptr<Worker> startWorker();
    void replace(const std::shared_ptr<Worker>& hung);

    const std::chrono::milliseconds m_hangLimit;
    const std::function<void()> m_beforeEach;
    // Receives the wake-ups of the calls waiting on the thread it lives on.
    std::unique_ptr<QObject> m_mailbox;
    std::shared_ptr<Worker> m_worker;
    std::vector<std::shared_ptr<Worker>> m_hung;
};

} // namespace nv::shell
