// One program per user: later starts over the same home hand over to the running program, and a
// pending label is printed and acknowledged once whichever start comes first.
#include "program_under_test.h"

#include <gtest/gtest.h>

using namespace nv::e2e;

namespace {

constexpr int kSettleMs = 60000; // bounds a failing wait only
// This limit is part of the check: a later start still alive after 5 s counts as having kept
// running.
constexpr int kHandOverMs = 5000;

int acknowledgements(Workshop& shop, const QString& id) {
    return int(
        requestsTo(shop.cloud.requests(), "/api/bridge/items/" + id + "/label/printed", "POST").size());
}

// Waits for the printed label and the emptied ledger before counting, since an earlier count could
// miss a second job. A failed ASSERT leaves only this helper; the calling test goes on.
void expectPrintedOnce(Workshop& shop, const QString& id, const QString& media) {
    ASSERT_TRUE(waitFor([&] { return printedLabelIds(shop.cloud.state()).contains(id); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return shop.program.inFlight().isEmpty(); }, kSettleMs));
    pause(3000); // room for a second copy's sync, had one kept running
    EXPECT_EQ(jobsWithMedia(shop.cups, media), 1);
    EXPECT_EQ(acknowledgements(shop, id), 1);
}

// Set in the test's own environment, which the launched program inherits, so it must be in place
// before start().
class OneProgram : public testing::Test {
protected:
    // The running program says when a later start reached it.
    void SetUp() override { qputenv("QT_LOGGING_RULES", "nordvane.instance.info=true"); }
    void TearDown() override { qunsetenv("QT_LOGGING_RULES"); }
};

} // namespace

TEST_F(OneProgram, LaterStartShowsTheRunningOne) {
    Workshop shop;
    shop.seedPairedConfig();
    const QString order = shop.cloud.addOrder(shop.machineId, "cap.pes")["id"].toString();
    shop.cloud.addLabel(order, 100, 150);
    shop.start();
    // A long poll shows the first program is up, so the later starts do not race its startup.
    ASSERT_TRUE(
        waitFor([&] { return !requestsTo(shop.cloud.requests(), "/api/bridge/wait").isEmpty(); }, kSettleMs))
        << shop.program.output().toStdString();

    for (int start = 0; start < 2; ++start) {
        const auto later = shop.program.launch(shop.cups.server());
        ASSERT_TRUE(later->waitForFinished(kHandOverMs)) << "a later start kept running";
        EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later->exitCode(), 0) << later->readAll().toStdString();
    }
    EXPECT_TRUE(shop.program.running());
    // output() accumulates over calls, so the count covers both later starts: one line each, 2 in
    // all.
    EXPECT_TRUE(waitFor(
        [&] { return shop.program.output().count("a later start asked for the window") == 2; }, kHandOverMs))
        << shop.program.output().toStdString();
    expectPrintedOnce(shop, order, mediaFor(100, 150));
}

TEST_F(OneProgram, TwoStartsAtOnceLeaveOne) {
    Workshop shop;
    shop.seedPairedConfig();
    const QString order = shop.cloud.addOrder(shop.machineId, "jacket.pes")["id"].toString();
    shop.cloud.addLabel(order, 60, 40);
    shop.start();
    // start() returns once the process exists, not once it is ready, so the two really race and
    // either may win.
    const auto other = shop.program.launch(shop.cups.server());

    ASSERT_TRUE(waitFor([&] { return !shop.program.running() || other->state() == QProcess::NotRunning; },
                        kSettleMs));
    if (shop.program.running())
        EXPECT_EQ(other->exitCode(), 0) << other->readAll().toStdString();
    else
        EXPECT_EQ(shop.program.exitCode(), 0) << shop.program.output().toStdString();
    expectPrintedOnce(shop, order, mediaFor(60, 40));
    // With two booleans != is an exclusive or: both running or both ended fails.
    EXPECT_TRUE(shop.program.running() != (other->state() == QProcess::Running)) << "exactly one runs";
    // Workshop ends only the process that start() keeps, so this one is ended here.
    other->kill();
    other->waitForFinished();
}
