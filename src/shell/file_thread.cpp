#include "file_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace nv::shell {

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
    std::atomic<const Worker*> runner{nullptr};
};

struct FileThread::Job {
    Job(QString at, QString in, std::function<CommandResult()> op, std::shared_ptr<Reply> reply,
        std::shared_ptr<Progress> where)
        : path(std::move(at))
        , folder(std::move(in))
        , operation(std::move(op))
        , sender(std::move(reply))
        , progress(std::move(where)) {}
    QString path;
    QString folder;
    std::function<CommandResult()> operation;
    printing::detail::ReplySender<CommandResult> sender;
    std::shared_ptr<Progress> progress;
};

// One OS thread and its queue. Its state outlives the FileThread when the thread is stuck.
struct FileThread::Worker {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<Job>> jobs;
    bool closed = false;
    // When the running operation started, and its folder; empty while idle.
    std::optional<SteadyClock::time_point> busySince;
    QString busyFolder;
    std::atomic<bool> running{true};
    std::thread thread;

    void loop(const std::function<void(const QString&)>& beforeEach) {
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return closed || !jobs.empty(); });
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
                busySince = SteadyClock::now();
                busyFolder = job->folder;
            }
            if (job->sender.reply().start()) {
                job->progress->runner.store(this);
                job->progress->startedAt.store(SteadyClock::now().time_since_epoch().count());
                try {
                    if (beforeEach)
                        beforeEach(job->path);
                    job->sender.send(job->operation());
                } catch (...) {
                    // Contained here: dropping the sender unsent tells the caller the task failed.
                }
            }
            job.reset();
            const std::lock_guard lock(mutex);
            busySince.reset();
            busyFolder.clear();
        }
        running = false;
    }

    std::optional<SteadyClock::time_point> startedAt() {
        const std::lock_guard lock(mutex);
        return busySince;
    }
};

FileThread::FileThread(std::chrono::milliseconds hangLimit, std::function<void(const QString&)> beforeEach)
    : m_hangLimit(hangLimit)
    , m_beforeEach(std::move(beforeEach))
    , m_mailbox(std::make_unique<QObject>())
    , m_worker(startWorker()) {}

FileThread::~FileThread() {
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->closed = true;
    }
    m_worker->ready.notify_one();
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
    worker->thread = std::thread([worker, beforeEach = m_beforeEach] { worker->loop(beforeEach); });
    return worker;
}

void FileThread::replace(const std::shared_ptr<Worker>& hung) {
    if (hung != m_worker)
        return; // already replaced by another caller
    auto fresh = startWorker();
    QString folder;
    {
        const std::scoped_lock lock(hung->mutex, fresh->mutex);
        hung->closed = true;
        folder = hung->busyFolder;
        fresh->jobs = std::move(hung->jobs);
        hung->jobs.clear();
    }
    fresh->ready.notify_one();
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
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->jobs.push_back(
            std::make_unique<Job>(path, std::move(folder), std::move(operation), reply, progress));
    }
    m_worker->ready.notify_one();
    std::chrono::milliseconds wait = m_hangLimit;
    for (;;) {
        co_await printing::detail::WaitForReply(reply, wait);
        if (reply->finished()) {
            if (auto value = reply->take())
                co_return std::move(*value);
            co_return fail(kTaskFailed);
        }
        const auto now = SteadyClock::now();
        const SteadyClock::rep mine = progress->startedAt.load();
        // When this operation, or the one it waits behind, started; never when the thread is idle.
        const auto since = mine ? std::optional(SteadyClock::time_point(SteadyClock::duration(mine)))
                                : m_worker->startedAt();
        const auto ran = since ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *since)
                               : std::chrono::milliseconds(0);
        if (ran < m_hangLimit) {
            wait = m_hangLimit - ran;
            continue;
        }
        // The thread is stuck: calls behind it move to a fresh one, this one too when it never started.
        if (!mine || progress->runner.load() == m_worker.get())
            replace(m_worker);
        if (mine)
            co_return notResponding(path);
        wait = m_hangLimit;
    }
}

} // namespace nv::shell
