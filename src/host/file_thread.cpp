#include "file_thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace nv::host {

namespace {

using SteadyClock = std::chrono::steady_clock;

const QString kTaskFailed = QStringLiteral("file task failed");

Failure notResponding(const QString& path) {
    return fail(path + QStringLiteral(": the drive is not responding"), FailureKind::NotResponding);
}

// A mailbox a stuck thread may still post its late answer to stays for the life of the process.
void keepForever(std::unique_ptr<QObject> mailbox) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<QObject>> kept;
    const std::lock_guard lock(mutex);
    kept.push_back(std::move(mailbox));
}

} // namespace

// Where a call's operation is: when it started (steady clock ticks; 0 while queued) and on which
// thread, compared only, never followed.
struct FileThread::Progress {
    std::atomic<SteadyClock::rep> startedAt{0};
    std::atomic<std::thread::id> runner{};
};

class FileThread::FileJob final : public async::Job {
public:
    FileJob(QString path, QString folder, std::function<CommandResult()> operation,
            std::shared_ptr<Reply> reply, std::shared_ptr<Progress> progress,
            std::function<void(const QString&)> beforeEach)
        : m_path(std::move(path))
        , m_folder(std::move(folder))
        , m_operation(std::move(operation))
        , m_sender(std::move(reply))
        , m_progress(std::move(progress))
        , m_beforeEach(std::move(beforeEach)) {}

    void run() override {
        if (!m_sender.reply().start())
            return; // given up by its caller: never run
        m_progress->runner.store(std::this_thread::get_id());
        m_progress->startedAt.store(SteadyClock::now().time_since_epoch().count());
        try {
            if (m_beforeEach)
                m_beforeEach(m_path);
            m_sender.send(m_operation());
        } catch (...) {
            // Contained here: dropping the sender unsent tells the caller the task failed.
        }
    }
    QString place() const override { return m_folder; }

private:
    QString m_path;
    QString m_folder;
    std::function<CommandResult()> m_operation;
    async::ReplySender<CommandResult> m_sender;
    std::shared_ptr<Progress> m_progress;
    std::function<void(const QString&)> m_beforeEach;
};

// One OS thread and its queue. Its state outlives the FileThread when the thread is stuck.
struct FileThread::Worker {
    async::JobQueue queue;
    std::atomic<bool> running{true};
    std::thread thread;
};

FileThread::FileThread(std::chrono::milliseconds hangLimit, std::function<void(const QString&)> beforeEach)
    : m_hangLimit(hangLimit)
    , m_beforeEach(std::move(beforeEach))
    , m_mailbox(std::make_unique<QObject>())
    , m_worker(startWorker()) {}

FileThread::~FileThread() {
    m_worker->queue.close();
    m_worker->thread.join();
    // A stuck thread may still post its late answer to the mailbox, so the mailbox stays with it.
    if (stuckThreads() > 0)
        keepForever(std::move(m_mailbox));
}

int FileThread::stuckThreads() const {
    return static_cast<int>(std::count_if(m_hung.cbegin(), m_hung.cend(),
                                          [](const Stuck& hung) { return hung.worker->running.load(); }));
}

bool FileThread::blocked(const QString& folder) const {
    return std::any_of(m_hung.cbegin(), m_hung.cend(), [&folder](const Stuck& hung) {
        return hung.worker->running.load() && !hung.folder.isEmpty() &&
               (folder == hung.folder || folder.startsWith(hung.folder + u'/'));
    });
}

std::shared_ptr<FileThread::Worker> FileThread::startWorker() {
    auto worker = std::make_shared<Worker>();
    worker->thread = std::thread([worker] {
        worker->queue.runJobs();
        worker->running = false;
    });
    return worker;
}

void FileThread::replace(const std::shared_ptr<Worker>& hung) {
    if (hung != m_worker)
        return; // already replaced by another caller
    auto fresh = startWorker();
    QString folder = hung->queue.handOver(fresh->queue);
    hung->thread.detach();
    // Threads that ended are forgotten; the one stuck now is remembered with its folder.
    m_hung.erase(std::remove_if(m_hung.begin(), m_hung.end(),
                                [](const Stuck& old) { return !old.worker->running.load(); }),
                 m_hung.end());
    m_hung.push_back({hung, std::move(folder)});
    m_worker = std::move(fresh);
}

QCoro::Task<CommandResult> FileThread::run(QString path, QString folder,
                                           std::function<CommandResult()> operation) {
    // Its outcome would be as unknown as the stuck one's, or it would be stuck too.
    if (stuckThreads() >= kMaxStuck || blocked(folder))
        co_return notResponding(path);
    auto reply = std::make_shared<Reply>(m_mailbox.get());
    auto progress = std::make_shared<Progress>();
    m_worker->queue.push(std::make_unique<FileJob>(path, std::move(folder), std::move(operation), reply,
                                                   progress, m_beforeEach));
    std::chrono::milliseconds wait = m_hangLimit;
    for (;;) {
        co_await async::WaitForReply(reply, wait);
        if (reply->finished()) {
            if (auto value = reply->take())
                co_return std::move(*value);
            co_return fail(kTaskFailed);
        }
        const auto now = SteadyClock::now();
        const SteadyClock::rep mine = progress->startedAt.load();
        // When this operation, or the one it waits behind, started; never when the thread is idle.
        const auto since = mine ? std::optional(SteadyClock::time_point(SteadyClock::duration(mine)))
                                : m_worker->queue.busySince();
        const auto ran = since ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *since)
                               : std::chrono::milliseconds(0);
        if (ran < m_hangLimit) {
            wait = m_hangLimit - ran;
            continue;
        }
        // The thread is stuck: calls behind it move to a fresh one, this one too when it never started.
        if (!mine || progress->runner.load() == m_worker->thread.get_id())
            replace(m_worker);
        if (mine)
            co_return notResponding(path);
        wait = m_hangLimit;
    }
}

} // namespace nv::host
