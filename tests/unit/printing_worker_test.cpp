// The print worker's waiting disciplines and hang detection, with short limits and operations
// that block until the test lets them go.

#include "coro.h"
#include "printing/handlers.h"
#include "printing/worker.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>
#include <QDir>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace std::chrono_literals;
using nv::Result;
using nv::printing::PrintWorker;
using nv::test::runTask;

namespace {

// Holds an operation on the worker thread until released.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitUntilEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

std::unique_ptr<PrintWorker> spawnShort() {
    auto worker = PrintWorker::spawn(300ms, 50ms);
    EXPECT_TRUE(worker.ok());
    return std::move(worker).value();
}

// Starts a coroutine now and keeps it, so several can wait on the worker at once.
template <typename T>
struct Pending {
    QCoro::Task<Result<T>> task;
    Result<T> finish() { return runTask(std::move(task)); }
};

// Occupies the worker with an action that waits at the gate, then returns `value`.
Pending<int> blockWorker(PrintWorker& worker, Gate& gate, int value = 1) {
    Pending<int> pending{worker.run<int>([&gate, value] {
        gate.wait();
        return value;
    })};
    gate.waitUntilEntered();
    return pending;
}

void pause(std::chrono::milliseconds duration) {
    runTask([duration]() -> QCoro::Task<> { co_await QCoro::sleepFor(duration); }());
}

// Waits, without blocking the event loop, until the worker has been busy for longer than its limit.
void waitUntilHung(PrintWorker& worker) {
    while (!worker.hung())
        pause(20ms);
}

// The stuck job has returned, but the worker clears its busy mark just after the reply is sent.
void waitUntilServing(PrintWorker& worker) {
    while (worker.hung())
        pause(5ms);
}

TEST(PrintWorker, AnswersInOrderOneAtATime) {
    auto worker = spawnShort();
    std::vector<int> order;
    std::vector<Pending<int>> pending;
    for (int i = 0; i < 5; ++i)
        pending.push_back({worker->run<int>([&order, i] {
            order.push_back(i);
            return i * i;
        })});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pending[i].finish().value(), i * i);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(worker->hung());
}

TEST(PrintWorker, ReadGivesUpAfterTheLimitAndItsResultIsDropped) {
    Gate gate; // outlives the worker, whose thread may still be leaving it
    auto worker = spawnShort();
    auto read = worker->runRead<int>([&gate] {
        gate.wait();
        return 7;
    });
    gate.waitUntilEntered();
    const auto answer = runTask(std::move(read));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "printer driver not responding");
    EXPECT_TRUE(worker->hung());
    gate.open();
    waitUntilServing(*worker);
    // The worker serves again once the stuck call returns.
    EXPECT_EQ(runTask(worker->runRead<int>([] { return 8; })).value(), 8);
}

TEST(PrintWorker, HungWorkerAnswersAtOnceAndQueuesNothing) {
    Gate gate; // outlives the worker, whose thread may still be leaving it
    auto worker = spawnShort();
    auto blocker = blockWorker(*worker, gate);
    waitUntilHung(*worker);
    std::atomic<int> ran{0};
    EXPECT_EQ(runTask(worker->runRead<int>([&ran] { return ++ran; })).error(),
              "printer driver not responding");
    EXPECT_EQ(runTask(worker->run<int>([&ran] { return ++ran; })).error(), "printer driver not responding");
    gate.open();
    EXPECT_EQ(blocker.finish().value(), 1);
    waitUntilServing(*worker);
    EXPECT_EQ(runTask(worker->run<int>([] { return 2; })).value(), 2);
    EXPECT_EQ(ran.load(), 0);
}

TEST(PrintWorker, ActionQueuedBehindAHungJobIsAbandonedAndNeverRuns) {
    Gate gate; // outlives the worker, whose thread may still be leaving it
    auto worker = spawnShort();
    auto blocker = blockWorker(*worker, gate);
    std::atomic<bool> printed{false};
    auto queued = worker->run<int>([&printed] {
        printed = true;
        return 5;
    });
    const auto answer = runTask(std::move(queued));
    EXPECT_EQ(answer.error(), "printer driver not responding");
    gate.open();
    EXPECT_EQ(blocker.finish().value(), 1);
    waitUntilServing(*worker);
    // A later job has run, so the worker has passed the abandoned one.
    EXPECT_EQ(runTask(worker->run<int>([] { return 6; })).value(), 6);
    EXPECT_FALSE(printed.load());
}

TEST(PrintWorker, StartedActionIsAwaitedHoweverLongItTakes) {
    Gate gate; // outlives the worker, whose thread may still be leaving it
    auto worker = spawnShort();
    auto action = blockWorker(*worker, gate, 42);
    waitUntilHung(*worker);
    // Let a few more looks pass while hung: the started action keeps waiting.
    pause(200ms);
    gate.open();
    EXPECT_EQ(action.finish().value(), 42);
}

TEST(PrintWorker, FailingOperationAnswersPrintTaskFailedAndTheWorkerGoesOn) {
    auto worker = spawnShort();
    EXPECT_EQ(runTask(worker->run<int>([]() -> int { throw std::runtime_error("boom"); })).error(),
              "print task failed");
    EXPECT_EQ(runTask(worker->runRead<QString>([]() -> QString { throw 17; })).error(), "print task failed");
    EXPECT_EQ(runTask(worker->run<QString>([] { return QStringLiteral("ok"); })).value(), "ok");
}

TEST(PrintWorker, ReplyThatArrivesBeforeTheWaitIsNotMissed) {
    // Long looks: a reply lost between the check and the wait would only surface after a minute.
    auto made = PrintWorker::spawn(300ms, 60s);
    ASSERT_TRUE(made.ok());
    auto worker = std::move(made).value();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(runTask(worker->run<int>([i] { return i; }), 30000).value(), i);
}

int printWorkerThreads() {
    int count = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "print-worker")
            ++count;
    }
    return count;
}

TEST(PrintWorker, InitStartsOneProcessWideWorker) {
    // Before init, the commands answer as without a worker.
    EXPECT_EQ(runTask(nv::printing::resumePrinter("q", true)).error(), "print worker is not running");
    EXPECT_EQ(runTask(nv::printing::printPdf(std::nullopt, "%PDF", 100.0, 150.0)).error(),
              "print worker is not running");
    EXPECT_EQ(runTask(nv::printing::printPdf(std::nullopt, {}, std::nullopt, std::nullopt)).error(),
              "empty label PDF");
    EXPECT_EQ(runTask(nv::printing::jobState("q", "42")), nv::printing::JobState::Unknown);
    EXPECT_TRUE(runTask(nv::printing::listPrinters()).isEmpty());
    EXPECT_EQ(
        runTask(nv::printing::printerStatus(" q ")).toJson(),
        nv::printing::PrinterStatusDto::make(" q ", nv::printing::PrinterState::Unknown, {}, 0).toJson());

    const int before = printWorkerThreads();
    ASSERT_TRUE(nv::printing::init().ok());
    auto* first = nv::printing::runningWorker.load();
    ASSERT_TRUE(nv::printing::init().ok());
    EXPECT_EQ(nv::printing::runningWorker.load(), first);
    // A job that has run shows the thread has named itself.
    EXPECT_EQ(runTask(nv::printing::onWorker(std::function<int()>([] { return 3; }))).value(), 3);
    EXPECT_EQ(printWorkerThreads(), before + 1);
}

} // namespace
