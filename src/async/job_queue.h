#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace nv::async {

// A job for a worker thread. It answers through its own reply channel; whatever it throws is contained
// by the job itself.
class Job {
public:
    virtual ~Job() = default;
    virtual void run() = 0;
    // What the job touches (a folder), kept while it runs so that a hang can be told apart by place.
    virtual QString place() const { return {}; }
};

// The queue of one worker thread: jobs run one at a time in the order they came, and the time the
// running one started is known, for the hang policies of the threads that use it (the print worker,
// the file thread).
class JobQueue {
public:
    using Clock = std::chrono::steady_clock;

    // False once the queue is closed: the job is not taken.
    bool push(std::unique_ptr<Job> job);
    // Lets the queued jobs run, then ends `runJobs`.
    void close();
    // The worker thread's loop: runs jobs until the queue is closed and empty.
    void runJobs();
    // When the running job started, and its place; none while idle.
    std::optional<Clock::time_point> busySince() const;
    QString busyPlace() const;
    // Closes this queue and hands its waiting jobs to `other`; answers the running job's place.
    QString handOver(JobQueue& other);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_closed = false;
    std::optional<Clock::time_point> m_busySince;
    QString m_busyPlace;
};

} // namespace nv::async
