// A design file whose download is cut off by a dropped connection: the program writes nothing of it,
// sends no "loaded", and fetches it again at the next sync until it arrives whole.
#include "program_under_test.h"

#include <gtest/gtest.h>

using namespace nv::e2e;
using nv::test::DevCloud;

namespace {

constexpr int kSettleMs = 90000; // bounds a failing wait only

} // namespace

TEST(CutDownload, ADesignCutOffTwiceArrivesWholeWithOneLoadedEvent) {
    Workshop shop;
    shop.seedPairedConfig();
    QByteArray design(256 * 1024, '\0');
    for (qsizetype i = 0; i < design.size(); ++i)
        design[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const QString id =
        shop.cloud.addOrder(shop.machineId, QStringLiteral("cut.pes"), design)["id"].toString();
    const QString filePath = QStringLiteral("/api/bridge/items/%1/file").arg(id);
    shop.cloud.fault(filePath, 2, DevCloud::Fault::cutOff(100 * 1024));
    shop.start();

    // Each change in the queue wakes the long poll, and the sync after it tries the file again.
    for (int cut = 1; cut <= 2; ++cut) {
        ASSERT_TRUE(
            waitFor([&] { return requestsTo(shop.cloud.requests(), filePath).size() >= cut; }, kSettleMs))
            << shop.program.output().toStdString();
        pause(500);
        EXPECT_FALSE(shop.program.designFiles().contains("cut.pes")) << "a cut-off file is never written";
        EXPECT_EQ(shop.program.hiddenFiles(), QStringList());
        EXPECT_EQ(loadedEvents(shop.cloud.requests(), id), 0);
        shop.cloud.addOrder(shop.machineId, QStringLiteral("nudge-%1.pes").arg(cut));
    }
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("cut.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_EQ(shop.program.fileContent("cut.pes"), design);
    ASSERT_TRUE(waitFor([&] { return loadedEvents(shop.cloud.requests(), id) >= 1; }, kSettleMs));
    pause(1000);
    EXPECT_EQ(loadedEvents(shop.cloud.requests(), id), 1);
    EXPECT_EQ(requestsTo(shop.cloud.requests(), filePath).size(), 3);
}
