#pragma once

// The one thread on which every spooler call of the program runs. Spooler calls can block for a
// long time when a driver or the scheduler stops answering, so handlers on the main thread hand
// one-shot jobs to this worker and wait for the answer in slices without blocking their thread,
// giving up in a controlled way once the worker has been stuck on one job for too long.

#include "reply_channel.h"

#include <nv/result.h>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace nv::printing {

inline const QString kWorkerNotRunning = QStringLiteral("print worker is not running");
inline const QString kDriverNotResponding = QStringLiteral("printer driver not responding");
inline const QString kTaskFailed = QStringLiteral("print task failed");

class PrintWorker {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the "print-worker" thread. Create it on the thread whose event loop runs the handlers;
    // fails with the operating system's message when the thread cannot be started.
    static Result<std::unique_ptr<PrintWorker>>
    spawn(std::chrono::milliseconds hang_after = std::chrono::seconds(30),
          std::chrono::milliseconds poll_interval = std::chrono::seconds(1));
    // Lets queued jobs run, then ends the thread. The process-wide worker is never destroyed.
    ~PrintWorker();
    PrintWorker(const PrintWorker&) = delete;
    PrintWorker& operator=(const PrintWorker&) = delete;

    // True while one job has been running for longer than `hang_after`.
    bool hung() const;

    // Waiting discipline for actions: gives up only while its job is still queued behind a hung
    // one; once started, the job's own result is awaited however long it takes.
    template <typename T>
    [[nodiscard]] QCoro::Task<Result<T>> run(std::function<T()> operation) {
        return wait(std::move(operation), Discipline::Action);
    }
    // Waiting discipline for reads: gives up at the first look at which the worker is hung.
    template <typename T>
    [[nodiscard]] QCoro::Task<Result<T>> run_read(std::function<T()> operation) {
        return wait(std::move(operation), Discipline::Read);
    }

private:
    enum class Discipline { Action, Read };

    class Job {
    public:
        virtual ~Job() = default;
        virtual void run() = 0;
    };

    template <typename T>
    class OperationJob final : public Job {
    public:
        OperationJob(std::function<T()> operation, detail::ReplySender<T> sender)
            : m_operation(std::move(operation))
            , m_sender(std::move(sender)) {}
        void run() override {
            if (!m_sender.reply().start())
                return; // abandoned by its handler: never run
            try {
                m_sender.send(m_operation());
            } catch (...) {
                // Contained here: dropping the sender unsent tells the handler the task failed.
            }
        }

    private:
        std::function<T()> m_operation;
        detail::ReplySender<T> m_sender;
    };

    PrintWorker(std::chrono::milliseconds hang_after, std::chrono::milliseconds poll_interval);
    void loop();
    bool enqueue(std::unique_ptr<Job> job);

    // Queues the operation; null when the queue no longer takes jobs.
    template <typename T>
    std::shared_ptr<detail::Reply<T>> submit(std::function<T()> operation) {
        auto reply = std::make_shared<detail::Reply<T>>(m_mailbox.get());
        auto job = std::make_unique<OperationJob<T>>(std::move(operation), detail::ReplySender<T>(reply));
        if (!enqueue(std::move(job)))
            return nullptr;
        return reply;
    }

    template <typename T>
    [[nodiscard]] QCoro::Task<Result<T>> wait(std::function<T()> operation, Discipline discipline) {
        if (hung())
            co_return fail(kDriverNotResponding);
        const auto reply = submit(std::move(operation));
        if (!reply)
            co_return fail(kWorkerNotRunning);
        for (;;) {
            co_await detail::WaitForReply(reply, m_pollInterval);
            if (reply->finished()) {
                if (auto value = reply->take())
                    co_return std::move(*value);
                co_return fail(kTaskFailed);
            }
            if (!hung())
                continue;
            if (reply->abandon() || discipline == Discipline::Read)
                co_return fail(kDriverNotResponding);
        }
    }

    const std::chrono::milliseconds m_hangAfter;
    const std::chrono::milliseconds m_pollInterval;
    // Receives the wake-ups for handlers waiting on the thread it lives on.
    std::unique_ptr<QObject> m_mailbox;

    std::mutex m_queueMutex;
    std::condition_variable m_queueReady;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_closed = false;

    mutable std::mutex m_busyMutex;
    std::optional<Clock::time_point> m_busySince;

    std::thread m_thread;
};

// The process-wide worker: filled once by `init`, never emptied or destroyed, so that quitting
// while the thread is stuck in a spooler call neither waits for it nor terminates the process.
extern std::atomic<PrintWorker*> WORKER;

// `PrintWorker::run` and `run_read` on the worker in WORKER, or "print worker is not running".
template <typename T>
[[nodiscard]] QCoro::Task<Result<T>> on_worker(std::function<T()> operation) {
    PrintWorker* worker = WORKER.load();
    if (!worker)
        co_return fail(kWorkerNotRunning);
    auto result = co_await worker->run(std::move(operation));
    co_return result;
}
template <typename T>
[[nodiscard]] QCoro::Task<Result<T>> on_worker_read(std::function<T()> operation) {
    PrintWorker* worker = WORKER.load();
    if (!worker)
        co_return fail(kWorkerNotRunning);
    auto result = co_await worker->run_read(std::move(operation));
    co_return result;
}

} // namespace nv::printing
