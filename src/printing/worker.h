#pragma once

// The one thread on which every spooler call of the program runs. Spooler calls can block for a
// long time when a driver or the scheduler stops answering, so handlers on the main thread hand
// one-shot jobs to this worker and wait for the answer in slices without blocking their thread,
// giving up in a controlled way once the worker has been stuck on one job for too long.

#include "async/job_queue.h"
#include "async/reply_channel.h"

#include <nv/result.h>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace nv::printing {

inline const QString kWorkerNotRunning = QStringLiteral("print worker is not running");
inline const QString kDriverNotResponding = QStringLiteral("printer driver not responding");
inline const QString kTaskFailed = QStringLiteral("print task failed");

class PrintWorker {
public:
    using Clock = async::JobQueue::Clock;

    // Starts the "print-worker" thread. Create it on the thread whose event loop runs the handlers;
    // fails with the operating system's message when the thread cannot be started.
    static Result<std::unique_ptr<PrintWorker>>
    spawn(std::chrono::milliseconds hangAfter = std::chrono::seconds(30),
          std::chrono::milliseconds pollInterval = std::chrono::seconds(1));
    // Lets queued jobs run, then ends the thread. The process-wide worker is never destroyed.
    ~PrintWorker();
    PrintWorker(const PrintWorker&) = delete;
    PrintWorker& operator=(const PrintWorker&) = delete;

    // True while one job has been running for longer than `hangAfter`.
    bool hung() const;

    // Waiting discipline for actions: gives up only while its job is still queued behind a hung
    // one; once started, the job's own result is awaited however long it takes.
    template <typename T>
    [[nodiscard]] QCoro::Task<Result<T>> run(std::function<T()> operation) {
        return wait(std::move(operation), Discipline::Action);
    }
    // Waiting discipline for reads: gives up at the first look at which the worker is hung.
    template <typename T>
    [[nodiscard]] QCoro::Task<Result<T>> runRead(std::function<T()> operation) {
        return wait(std::move(operation), Discipline::Read);
    }

private:
    enum class Discipline { Action, Read };

    template <typename T>
    class OperationJob final : public async::Job {
    public:
        OperationJob(std::function<T()> operation, async::ReplySender<T> sender)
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
        async::ReplySender<T> m_sender;
    };

    PrintWorker(std::chrono::milliseconds hangAfter, std::chrono::milliseconds pollInterval);

    // Queues the operation; null when the queue no longer takes jobs.
    template <typename T>
    std::shared_ptr<async::Reply<T>> submit(std::function<T()> operation) {
        auto reply = std::make_shared<async::Reply<T>>(m_mailbox.get());
        auto job = std::make_unique<OperationJob<T>>(std::move(operation), async::ReplySender<T>(reply));
        if (!m_queue.push(std::move(job)))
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
            co_await async::WaitForReply(reply, m_pollInterval);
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

    async::JobQueue m_queue;
    std::thread m_thread;
};

// The process-wide worker: filled once by `init`, never emptied or destroyed, so that quitting
// while the thread is stuck in a spooler call neither waits for it nor terminates the process.
extern std::atomic<PrintWorker*> runningWorker;

// `PrintWorker::run` and `runRead` on the worker in runningWorker, or "print worker is not running".
template <typename T>
[[nodiscard]] QCoro::Task<Result<T>> onWorker(std::function<T()> operation) {
    PrintWorker* worker = runningWorker.load();
    if (!worker)
        co_return fail(kWorkerNotRunning);
    auto result = co_await worker->run(std::move(operation));
    co_return result;
}
template <typename T>
[[nodiscard]] QCoro::Task<Result<T>> onWorkerRead(std::function<T()> operation) {
    PrintWorker* worker = runningWorker.load();
    if (!worker)
        co_return fail(kWorkerNotRunning);
    auto result = co_await worker->runRead(std::move(operation));
    co_return result;
}

} // namespace nv::printing
