/*
 * Starts, watches and ends the thread that runs print jobs. The thread prepares itself and then
 * stays in runJobs, while hung judges it from outside by how long the current job has been busy.
 * The worker that init publishes in runningWorker is the one handlers use.
 */
#include "worker.h"

#include "cups_recovery.h"
#include "handlers.h"
#include "thread_name.h"

#include <QCoreApplication>

#include <mutex>
#include <system_error>

namespace nv::printing {

std::atomic<PrintWorker*> runningWorker{nullptr};

PrintWorker::PrintWorker(std::chrono::milliseconds hangAfter, std::chrono::milliseconds pollInterval)
    : m_hangAfter(hangAfter)
    , m_pollInterval(pollInterval)
    , m_mailbox(std::make_unique<QObject>()) {
    // Wake-ups must reach the event loop that runs the handlers.
    if (const auto* app = QCoreApplication::instance())
        m_mailbox->moveToThread(app->thread());
}

Result<std::unique_ptr<PrintWorker>> PrintWorker::spawn(std::chrono::milliseconds hangAfter,
                                                        std::chrono::milliseconds pollInterval) {
    // The constructor is private, so make_unique cannot be used.
    std::unique_ptr<PrintWorker> worker(new PrintWorker(hangAfter, pollInterval));
    try {
        worker->m_thread = std::thread([self = worker.get()] {
            nameCurrentThread("print-worker");
            // Must come before runJobs, so that it holds for the first job too.
            cups::refusePasswordPrompts();
            self->m_queue.runJobs();
        });
    } catch (const std::system_error& error) {
        return fail(QString::fromLocal8Bit(error.code().message()));
    }
    return worker;
}

PrintWorker::~PrintWorker() {
    // Closing comes first: join waits for runJobs to return. No thread exists to join when spawn
    // failed.
    m_queue.close();
    if (m_thread.joinable())
        m_thread.join();
}

bool PrintWorker::hung() const {
    // Empty while no job runs, so an idle worker is never hung.
    const std::optional<Clock::time_point> since = m_queue.busySince();
    return since && Clock::now() - *since > m_hangAfter;
}

Result<void> init() {
    static std::mutex once;
    // Makes check and store one step, so two callers cannot both start a worker.
    const std::lock_guard lock(once);
    if (runningWorker.load())
        return {};
    auto worker = PrintWorker::spawn();
    if (!worker)
        return fail(worker.error());
    runningWorker.store(std::move(worker).value().release());
    return {};
}

} // namespace nv::printing
