#include "async/reply_channel.h"
#include "coro.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace nv::async;
using namespace std::chrono_literals;

// A wait for a worker's reply ends with the reply or at its limit; once it has ended, nothing of it
// is left behind: no timer runs on for the rest of the limit, holding the reply.
namespace {

QCoro::Task<bool> waitFor(std::shared_ptr<Reply<int>> reply, std::chrono::milliseconds limit) {
    co_await WaitForReply(reply, limit);
    co_return reply->finished();
}

} // namespace

TEST(ReplyChannel, AReplyInTimeLeavesNothingBehind) {
    QObject mailbox;
    std::weak_ptr<Reply<int>> left;
    {
        auto reply = std::make_shared<Reply<int>>(&mailbox);
        left = reply;
        // Sent from the event loop, so it comes once the wait is parked.
        auto sender = std::make_shared<ReplySender<int>>(reply);
        QMetaObject::invokeMethod(
            &mailbox, [sender] { sender->send(7); }, Qt::QueuedConnection);
        EXPECT_TRUE(nv::test::runTask(waitFor(reply, 60s)));
        EXPECT_EQ(reply->take(), 7);
    }
    nv::test::drainEvents();
    EXPECT_TRUE(left.expired()) << "the wait's time limit still holds the reply";
}

TEST(ReplyChannel, AWaitEndsAtItsLimitWithoutAReply) {
    QObject mailbox;
    auto reply = std::make_shared<Reply<int>>(&mailbox);
    EXPECT_FALSE(nv::test::runTask(waitFor(reply, 20ms)));
    ReplySender<int>(reply).send(1);
    nv::test::drainEvents();
    EXPECT_TRUE(nv::test::runTask(waitFor(reply, 60s)));
}
