/*
 * Runs jobs for one worker in arrival order, passing them from `push` to `runJobs` under one
 * mutex. Closing refuses new jobs but leaves the queued ones to run. The start time and place of
 * the running job are kept beside the queue, so other threads can read them during a long run.
 */
#include "job_queue.h"

namespace nv::async {

bool JobQueue::push(std::unique_ptr<Job> job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

void JobQueue::close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_one();
}

void JobQueue::runJobs() {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_closed || !m_jobs.empty(); });
            // Empty after the wait means closed; a closed queue with jobs left keeps going.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busySince = Clock::now();
            m_busyPlace = job->place();
        }
        // Runs unlocked, so `push` and `busySince` never wait for a job.
        job->run();
        // Destroyed before the busy marks clear, so its destructor counts as busy time.
        job.reset();
        const std::lock_guard lock(m_mutex);
        m_busySince.reset();
        m_busyPlace.clear();
    }
}

std::optional<JobQueue::Clock::time_point> JobQueue::busySince() const {
    const std::lock_guard lock(m_mutex);
    return m_busySince;
}

QString JobQueue::busyPlace() const {
    const std::lock_guard lock(m_mutex);
    return m_busyPlace;
}

QString JobQueue::handOver(JobQueue& other) {
    QString place;
    {
        // Locks both mutexes together without deadlock.
        const std::scoped_lock lock(m_mutex, other.m_mutex);
        m_closed = true;
        place = m_busyPlace;
        for (auto& job : m_jobs)
            other.m_jobs.push_back(std::move(job));
        m_jobs.clear();
    }
    other.m_ready.notify_one();
    return place;
}

} // namespace nv::async
