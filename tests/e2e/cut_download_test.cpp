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

    // A change in the queue wakes the long poll, should the program wait for one before it tries again.
    int nudges = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            if (shop.program.designFiles().contains("cut.pes"))
                return true;
            if (requestsTo(shop.cloud.requests(), filePath).size() > nudges)
                shop.cloud.addOrder(shop.machineId, QStringLiteral("nudge-%1.pes").arg(++nudges));
            return false;
        },
        kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_EQ(shop.program.fileContent("cut.pes"), design);
    ASSERT_TRUE(waitFor([&] { return loadedEvents(shop.cloud.requests(), id) >= 1; }, kSettleMs));
    pause(1000);
    EXPECT_EQ(loadedEvents(shop.cloud.requests(), id), 1);
    // The one "loaded" follows the third download, the first whole one: nothing was fetched again
    // behind the program's back.
    int downloads = 0;
    for (const QJsonValue entry : shop.cloud.requests()) {
        const QString path = entry[QStringLiteral("path")].toString();
        if (path == filePath)
            ++downloads;
        if (path.startsWith(QStringLiteral("/api/bridge/items/%1/events").arg(id))) {
            EXPECT_EQ(downloads, 3) << "loaded sent after download " << downloads;
        }
    }
    EXPECT_EQ(downloads, 3) << shop.program.output().toStdString();
    EXPECT_EQ(shop.program.hiddenFiles(), QStringList());
}
