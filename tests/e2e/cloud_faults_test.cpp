// The cloud away for minutes, and a cloud that takes requests and never answers them: the program
// backs off instead of hammering it, cuts what hangs, and picks up the work when the cloud is back.
#include "program_under_test.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

using namespace nv::e2e;
using nv::test::DevCloud;

namespace {

constexpr int kSettleMs = 90000; // bounds a failing wait only

const QString kWait = QStringLiteral("/api/bridge/wait");

// The program runs, paired to the machine, with one order mirrored.
void startSynced(Workshop& shop) {
    shop.seedPairedConfig();
    shop.cloud.addOrder(shop.machineId, QStringLiteral("first.pes"));
    shop.start();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("first.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return requestsTo(shop.cloud.requests(), kWait).size() >= 2; }, kSettleMs));
}

// Watches the request log for `ms` and notes when (ms from now, to the poll's resolution) each new
// long poll arrived.
std::vector<qint64> watchWaits(DevCloud& cloud, int ms, const std::function<void(qint64)>& onTick = {}) {
    std::vector<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    qsizetype seen = requestsTo(cloud.requests(), kWait).size();
    while (clock.elapsed() < ms) {
        pause(500);
        const qsizetype now = requestsTo(cloud.requests(), kWait).size();
        for (; seen < now; ++seen)
            arrivals.push_back(clock.elapsed());
        if (onTick)
            onTick(clock.elapsed());
    }
    return arrivals;
}

} // namespace

TEST(CloudFaults, DownForMinutesThenBack) {
    Workshop shop;
    ASSERT_NO_FATAL_FAILURE(startSynced(shop));

    shop.cloud.faultAll(DevCloud::Fault::withStatus(503));
    shop.cloud.clearRequests();
    QString lateId;
    const auto arrivals = watchWaits(shop.cloud, 130000, [&](qint64 at) {
        // An order placed while the cloud cannot serve it; its change wakes the held long poll.
        if (at > 5000 && lateId.isEmpty())
            lateId = shop.cloud.addOrder(shop.machineId, QStringLiteral("late.pes"))["id"].toString();
    });
    const QJsonArray whileDown = shop.cloud.requests();

    // Backoff 1, 2, 4 ... 60 s: a handful of long polls, and no busy loop anywhere.
    ASSERT_GE(arrivals.size(), 5u);
    qint64 widest = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        widest = std::max(widest, arrivals[i] - arrivals[i - 1]);
    EXPECT_GE(widest, 45000) << "the backoff never reached its last step";
    EXPECT_LE(widest, 75000) << "the backoff grew past 60 s";
    EXPECT_LE(arrivals.size(), 12u);
    EXPECT_LE(whileDown.size(), 60) << "requests while the cloud was down";
    EXPECT_FALSE(shop.program.designFiles().contains("late.pes"));

    shop.cloud.clearFaults();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("late.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return loadedEvents(shop.cloud.requests(), lateId) >= 1; }, kSettleMs));
    // Back to the plain long poll: the next one is held by the cloud again.
    const auto before = requestsTo(shop.cloud.requests(), kWait).size();
    ASSERT_TRUE(waitFor([&] { return requestsTo(shop.cloud.requests(), kWait).size() > before; }, kSettleMs));
    EXPECT_TRUE(shop.program.running());
}

TEST(CloudFaults, HungCloudIsCutOffAndLeftBehind) {
    Workshop shop;
    ASSERT_NO_FATAL_FAILURE(startSynced(shop));

    // Every request from now on is taken and never answered. An order then wakes the held long poll,
    // so a sync runs into the hang as well.
    const qint64 reportedBefore = deviceOf(shop.cloud.state(), shop.token)["lastStatusAt"].toInteger();
    shop.cloud.faultAll(DevCloud::Fault::hanging());
    shop.cloud.clearRequests();
    const QString lateId = shop.cloud.addOrder(shop.machineId, QStringLiteral("late.pes"))["id"].toString();
    const auto arrivals = watchWaits(shop.cloud, 100000);
    const QJsonArray whileHung = shop.cloud.requests();
    // The watchdog gave up on hung long polls and asked again.
    EXPECT_GE(arrivals.size(), 2u);
    EXPECT_GE(requestsTo(whileHung, "/api/bridge/status").size(), 1);
    EXPECT_GE(requestsTo(whileHung, "/api/bridge/queue").size(), 1);

    // The hung sync and the hung status report were cut, so both come back on their own.
    shop.cloud.clearFaults();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("late.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return loadedEvents(shop.cloud.requests(), lateId) >= 1; }, kSettleMs));
    ASSERT_TRUE(waitFor(
        [&] { return deviceOf(shop.cloud.state(), shop.token)["lastStatusAt"].toInteger() > reportedBefore; },
        kSettleMs));

    // A bind that hangs: the cloud moved the device to another machine, and binding it back is cut at
    // its limit and retried until the cloud answers.
    const QString other =
        shop.cloud.addMachine(QStringLiteral("Brother 2"), QStringLiteral("DST"))["id"].toString();
    shop.cloud.fault("/api/bridge/bind", 1000, DevCloud::Fault::hanging());
    shop.cloud.clearRequests();
    shop.cloud.bind(shop.token, other);
    ASSERT_TRUE(
        waitFor([&] { return requestsTo(shop.cloud.requests(), "/api/bridge/bind").size() >= 2; }, kSettleMs))
        << shop.program.output().toStdString();
    shop.cloud.clearFaults();
    ASSERT_TRUE(waitFor(
        [&] { return deviceOf(shop.cloud.state(), shop.token)["machineId"].toString() == shop.machineId; },
        kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_EQ(shop.program.store().value("machineId").toString(), shop.machineId);
    EXPECT_TRUE(shop.program.designFiles().contains("late.pes"));
    EXPECT_TRUE(shop.program.running());
}
