/*
 * Checks how TaskScope ties coroutines to the lifetime of an owner: start() runs a task and logs
 * its failure, guard() makes a step end in OwnerGone once the scope is destroyed, and drainTasks()
 * runs the event loop until started tasks end. The helper coroutines suspend for 100 ms on a
 * VirtualClock, so a test starts work, may destroy the scope, and then advances the clock by 100
 * to let the result arrive. Logged failures reach the tests through a Qt message handler that
 * fills g_logged.
 */
#include "async/task_scope.h"

#include "coro.h"
#include "virtual_clock.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <memory>
#include <optional>
#include <stdexcept>

using nv::async::OwnerGone;
using nv::async::TaskScope;
using nv::test::VirtualClock;

namespace {

// Qt takes the message handler as a plain function pointer, which cannot capture, so the log it
// fills has to be global.
QStringList g_logged;

void keepTaskLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    // Messages of other categories are dropped, so unrelated output cannot upset the exact
    // comparisons of g_logged.
    if (QLatin1String(context.category) == QLatin1String("nordvane.tasks"))
        g_logged << message;
}

QCoro::Task<int> answerAfter(VirtualClock& clock, int value) {
    co_await nv::async::delay(clock, 100);
    co_return value;
}

QCoro::Task<void> failAfter(VirtualClock& clock, std::optional<QString> failure) {
    co_await nv::async::delay(clock, 100);
    if (failure)
        throw std::runtime_error(failure->toStdString());
}

// A step of the owner's work that records what runs after the awaited answer.
QCoro::Task<void> ownerStep(const TaskScope& scope, VirtualClock& clock, QStringList* after) {
    // This coroutine uses the scope before it suspends and not afterwards, since the owner may be
    // destroyed while the answer is pending. In that case the co_await below throws OwnerGone and
    // nothing is appended.
    QCoro::Task<int> answer = scope.guard(answerAfter(clock, 7));
    const int value = co_await std::move(answer);
    *after << QString::number(value);
}

class TaskScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_logged.clear();
        // The handler is process-wide, so the previous one is kept here and put back in TearDown
        // for the tests that follow.
        m_previous = qInstallMessageHandler(keepTaskLog);
    }
    void TearDown() override { qInstallMessageHandler(m_previous); }

    VirtualClock clock;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(TaskScopeTest, AStartedTaskThatFailsIsLoggedWithItsOwnersNameAndAGoneOwnerEndsItQuietly) {
    struct Case {
        std::optional<QString> failure;
        bool ownerGoes;
        QStringList logged;
    };
    // The last row shows that an unguarded task outlives its scope: it still fails at 100 ms, and
    // the log line still carries the owner's name.
    const std::vector<Case> cases{
        {std::nullopt, false, {}},
        {QStringLiteral("disk full"), false, {"Switcher task failed: disk full"}},
        {QStringLiteral("disk full"), true, {"Switcher task failed: disk full"}},
    };
    for (const Case& c : cases) {
        g_logged.clear();
        auto scope = std::make_unique<TaskScope>(QStringLiteral("Switcher"));
        scope->start(failAfter(clock, c.failure));
        if (c.ownerGoes)
            scope.reset();
        clock.advance(100);
        EXPECT_EQ(g_logged, c.logged) << c.failure.value_or("none").toStdString();
    }
}

TEST_F(TaskScopeTest, NoContinuationRunsOnceTheOwnerIsGone) {
    QStringList after;
    auto scope = std::make_unique<TaskScope>(QStringLiteral("Owner"));
    scope->start(ownerStep(*scope, clock, &after));
    clock.advance(100);
    EXPECT_EQ(after, QStringList{"7"});

    scope->start(ownerStep(*scope, clock, &after));
    scope.reset();
    clock.advance(100);
    EXPECT_EQ(after, QStringList{"7"}) << "the answer came after the owner was gone";
    // The OwnerGone that ended the second step does not count as a failure to log.
    EXPECT_TRUE(g_logged.isEmpty()) << g_logged.join('\n').toStdString();

    int calls = 0;
    std::function<QCoro::Task<int>(int)> call = [&](int value) {
        ++calls;
        return answerAfter(clock, value);
    };
    auto owner = std::make_unique<TaskScope>(QStringLiteral("Owner"));
    // The wrapper is made while the owner lives but called after it is gone, so it has to check
    // the owner before it invokes the function.
    const auto guarded = owner->guard(call);
    owner.reset();
    bool gone = false;
    try {
        nv::test::runTask(guarded(1), 5000);
    } catch (const OwnerGone&) {
        gone = true;
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(calls, 0) << "a guarded function is not called once its owner is gone";
}

TEST_F(TaskScopeTest, AGuardedStepEndsInOwnerGoneOnceTheOwnerLeftHoweverTheStepEnded) {
    struct Case {
        std::optional<QString> failure;
        bool ownerGoes;
        QString seen;
    };
    // With the owner gone, OwnerGone replaces both a normal end and the step's own error, so
    // "request cancelled" is seen in the second row but not in the fourth.
    const std::vector<Case> cases{
        {std::nullopt, false, "done"},
        {QStringLiteral("request cancelled"), false, "request cancelled"},
        {std::nullopt, true, "owner gone"},
        {QStringLiteral("request cancelled"), true, "owner gone"},
    };
    for (const Case& c : cases) {
        auto scope = std::make_unique<TaskScope>(QStringLiteral("Owner"));
        QString seen;
        auto observe = [](QCoro::Task<void> step, QString* seen) -> QCoro::Task<void> {
            try {
                co_await std::move(step);
                *seen = "done";
            } catch (const OwnerGone&) {
                *seen = "owner gone";
            } catch (const std::exception& e) {
                *seen = QString::fromUtf8(e.what());
            }
        };
        nv::test::leaveRunning(observe(scope->guard(failAfter(clock, c.failure)), &seen));
        if (c.ownerGoes)
            scope.reset();
        clock.advance(100);
        EXPECT_EQ(seen.toStdString(), c.seen.toStdString())
            << c.failure.value_or("none").toStdString() << " owner goes: " << c.ownerGoes;
    }
}

TEST_F(TaskScopeTest, DrainingRunsTheEventLoopUntilEveryStartedTaskEndedOrTheBoundPassed) {
    using namespace std::chrono_literals;
    EXPECT_TRUE(nv::async::drainTasks(0ms)) << "nothing runs: nothing to wait for";

    QStringList after;
    auto owner = std::make_unique<TaskScope>(QStringLiteral("Owner"));
    auto gone = std::make_unique<TaskScope>(QStringLiteral("Gone"));
    owner->start(ownerStep(*owner, clock, &after));
    gone->start(ownerStep(*gone, clock, &after));
    gone.reset();
    // The task of the destroyed scope still counts until its coroutine ends.
    EXPECT_EQ(nv::async::runningTasks(), 2);
    // Nothing answers the steps while this drain runs: it gives up at its bound.
    EXPECT_FALSE(nv::async::drainTasks(20ms));
    EXPECT_EQ(nv::async::runningTasks(), 2);

    // The answers come while the next drain runs the event loop; it ends as the last task ends.
    QTimer::singleShot(0, [this] { clock.advance(100); });
    // The timer fires inside this drain and moves the virtual clock, which ends both tasks, so the
    // 60 s are a bound and not a wait.
    EXPECT_TRUE(nv::async::drainTasks(60s));
    EXPECT_EQ(nv::async::runningTasks(), 0);
    EXPECT_EQ(after, QStringList{"7"}) << "the task whose owner left ended without its continuation";
}
