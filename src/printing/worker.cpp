#include "worker.h"

#include "cups_recovery.h"
#include "handlers.h"
#include "thread_name.h"

#include <QCoreApplication>

#include <system_error>

namespace nv::printing {

std::atomic<PrintWorker*> WORKER{nullptr};

PrintWorker::PrintWorker(std::chrono::milliseconds hang_after, std::chrono::milliseconds poll_interval)
    : m_hangAfter(hang_after)
    , m_pollInterval(poll_interval)
    , m_mailbox(std::make_unique<QObject>()) {
    // Wake-ups must reach the event loop that runs the handlers.
    if (const auto* app = QCoreApplication::instance())
        m_mailbox->moveToThread(app->thread());
}

Result<std::unique_ptr<PrintWorker>> PrintWorker::spawn(std::chrono::milliseconds hang_after,
                                                        std::chrono::milliseconds poll_interval) {
    std::unique_ptr<PrintWorker> worker(new PrintWorker(hang_after, poll_interval));
    try {
        worker->m_thread = std::thread([self = worker.get()] {
            name_current_thread("print-worker");
            cups::refuse_password_prompts();
            self->loop();
        });
    } catch (const std::system_error& error) {
        return fail(QString::fromLocal8Bit(error.code().message()));
    }
    return worker;
}

PrintWorker::~PrintWorker() {
    {
        const std::lock_guard lock(m_queueMutex);
        m_closed = true;
    }
    m_queueReady.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool PrintWorker::hung() const {
    const std::lock_guard lock(m_busyMutex);
    return m_busySince && Clock::now() - *m_busySince > m_hangAfter;
}

bool PrintWorker::enqueue(std::unique_ptr<Job> job) {
    {
        const std::lock_guard lock(m_queueMutex);
        if (m_closed)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_queueReady.notify_one();
    return true;
}

void PrintWorker::loop() {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueReady.wait(lock, [this] { return m_closed || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        {
            const std::lock_guard lock(m_busyMutex);
            m_busySince = Clock::now();
        }
        job->run();
        job.reset();
        {
            const std::lock_guard lock(m_busyMutex);
            m_busySince.reset();
        }
    }
}

Result<void> init() {
    static std::mutex once;
    const std::lock_guard lock(once);
    if (WORKER.load())
        return {};
    auto worker = PrintWorker::spawn();
    if (!worker)
        return fail(worker.error());
    WORKER.store(std::move(worker).value().release());
    return {};
}

} // namespace nv::printing
