// Faults on the workshop's own computer: the spooler going away under label jobs, the machine's
// medium pulled and plugged in again, and the program itself killed in the middle of its work.
#include "program_under_test.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <random>

using namespace nv::e2e;

namespace {

constexpr int kSettleMs = 60000; // bounds a failing wait only

const QString kWait = QStringLiteral("/api/bridge/wait");

void startSynced(Workshop& shop) {
    shop.seedPairedConfig();
    shop.start();
    ASSERT_TRUE(waitFor([&] { return requestsTo(shop.cloud.requests(), kWait).size() >= 2; }, kSettleMs))
        << shop.program.output().toStdString();
}

int acknowledgements(Workshop& shop, const QString& id) {
    return int(
        requestsTo(shop.cloud.requests(), "/api/bridge/items/" + id + "/label/printed", "POST").size());
}

bool storeParses(const ProgramUnderTest& program) {
    QFile file(program.storePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error{};
    return QJsonDocument::fromJson(file.readAll(), &error).isObject() &&
           error.error == QJsonParseError::NoError;
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(LocalFaults, SchedulerRestartsUnderLabelsInFlight) {
    Workshop shop;
    ASSERT_NO_FATAL_FAILURE(startSynced(shop));

    // The label queue holds its jobs: the first label stays in flight.
    ASSERT_TRUE(shop.cups.disable(Workshop::kQueue)) << shop.cups.lastError().toStdString();
    const QString held = shop.cloud.addOrder(shop.machineId, "held.pes")["id"].toString();
    shop.cloud.addLabel(held, 80, 120);
    ASSERT_TRUE(waitFor([&] { return shop.program.inFlight().contains(held); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_EQ(jobsWithMedia(shop.cups, mediaFor(80, 120)), 1);

    ASSERT_TRUE(shop.cups.stop());
    // A label that comes while the spooler is away cannot be handed to it.
    const QString later = shop.cloud.addOrder(shop.machineId, "later.pes")["id"].toString();
    shop.cloud.addLabel(later, 50, 30);
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("later.pes"); }, kSettleMs));
    pause(8000); // several rechecks of the held job meet no spooler
    EXPECT_EQ(acknowledgements(shop, held), 0) << "acknowledged before it printed";
    EXPECT_EQ(acknowledgements(shop, later), 0);
    EXPECT_TRUE(shop.program.inFlight().contains(held));
    EXPECT_FALSE(shop.program.inFlight().contains(later));

    ASSERT_TRUE(shop.cups.start()) << shop.cups.lastError().toStdString();
    ASSERT_TRUE(shop.cups.lpadmin({"-p", Workshop::kQueue, "-E"})) << shop.cups.lastError().toStdString();
    // Any change in the cloud brings the next sync, and with it the next label run.
    shop.cloud.addOrder(shop.machineId, "wake.pes");
    ASSERT_TRUE(waitFor(
        [&] {
            const QStringList printed = printedLabelIds(shop.cloud.state());
            return printed.contains(held) && printed.contains(later);
        },
        kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return shop.program.inFlight().isEmpty(); }, kSettleMs));
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(80, 120)), 1);
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(50, 30)), 1);
    EXPECT_EQ(acknowledgements(shop, held), 1);
    EXPECT_EQ(acknowledgements(shop, later), 1);
}

// The flash drive carried to the machine and back: while it is away nothing is fetched, written or
// forgotten, yet the cloud's side goes on: a label added meanwhile prints and is acknowledged. Once
// the drive is back, the order sewn meanwhile leaves it and the others stay as they are.
TEST(LocalFaults, MediumRemovedAndBroughtBack) {
    Workshop shop;
    const QString first = shop.cloud.addOrder(shop.machineId, "first.pes")["id"].toString();
    const QString second = shop.cloud.addOrder(shop.machineId, "second.pes")["id"].toString();
    ASSERT_NO_FATAL_FAILURE(startSynced(shop));
    // Both written and announced: the entries are recorded before the writes, so they alone would
    // not tell that the pass is through.
    ASSERT_TRUE(waitFor(
        [&] {
            return shop.program.designFiles().size() == 2 &&
                   loadedEvents(shop.cloud.requests(), first) >= 1 &&
                   loadedEvents(shop.cloud.requests(), second) >= 1;
        },
        kSettleMs));
    QFile neighbour(shop.program.home() + "/next-to-the-folder.txt");
    ASSERT_TRUE(neighbour.open(QIODevice::WriteOnly));
    neighbour.write("not the program's");
    neighbour.close();
    const QStringList around = entries(shop.program.home());
    const QString parked = shop.program.home() + "/on-the-machine";
    ASSERT_TRUE(QDir().rename(shop.program.folder(), parked));

    shop.cloud.control("DELETE", "/control/items/" + first); // sewn
    const QString third = shop.cloud.addOrder(shop.machineId, "third.pes")["id"].toString();
    const int waitsBefore = int(requestsTo(shop.cloud.requests(), kWait).size());
    ASSERT_TRUE(
        waitFor([&] { return requestsTo(shop.cloud.requests(), kWait).size() > waitsBefore; }, kSettleMs));
    shop.cloud.clearRequests();
    shop.cloud.addLabel(second, 80, 120);
    EXPECT_TRUE(waitFor([&] { return acknowledgements(shop, second) == 1; }, kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(80, 120)), 1);
    pause(6000); // at least one look for the folder
    const QJsonArray away = shop.cloud.requests();
    EXPECT_FALSE(requestsTo(away, "/api/bridge/queue").isEmpty()) << "the queue is read while away";
    for (const QString& id : {first, second, third}) {
        EXPECT_TRUE(requestsTo(away, "/api/bridge/items/" + id + "/file").isEmpty());
        EXPECT_EQ(loadedEvents(away, id), 0);
    }
    EXPECT_EQ(shop.program.manifest().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(shop.program.folder())) << "the program made the folder itself";
    QStringList without = around;
    without.removeAll("machine-disk");
    without.append("on-the-machine");
    without.sort();
    EXPECT_EQ(entries(shop.program.home()), without);
    EXPECT_TRUE(shop.program.running());

    ASSERT_TRUE(QDir().rename(parked, shop.program.folder()));
    ASSERT_TRUE(waitFor(
        [&] {
            return shop.program.designFiles() == QStringList({"second.pes", "third.pes"});
        },
        kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_TRUE(waitFor([&] { return shop.program.manifest().size() == 2; }, kSettleMs));
    EXPECT_FALSE(shop.program.manifest().contains(first));
    const QJsonArray back = shop.cloud.requests();
    EXPECT_TRUE(requestsTo(back, "/api/bridge/items/" + second + "/file").isEmpty()) << "downloaded again";
    EXPECT_EQ(requestsTo(back, "/api/bridge/items/" + third + "/file").size(), 1);
    EXPECT_EQ(entries(shop.program.home()), around);
}

// A drive unmounted leaves its mount point behind as an empty folder: that is no drive, so nothing
// is written into it and nothing announced; on the drive's return the order added meanwhile arrives.
// Needs a real mount: root in a mount namespace of the test's own, as CI has.
TEST(LocalFaults, ABareMountPointIsNotTheDrive) {
    Workshop shop;
    const QString stick = shop.program.home() + "/stick";
    const QString folder = shop.program.folder();
    ASSERT_TRUE(QDir().mkpath(stick));
    if (!mountTmpfs(stick))
        GTEST_SKIP() << "cannot mount a file system here: " << mountError().toStdString();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(bindMount(stick, folder)) << mountError().toStdString();
    const QString first = shop.cloud.addOrder(shop.machineId, "first.pes")["id"].toString();
    ASSERT_NO_FATAL_FAILURE(startSynced(shop));
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles() == QStringList{"first.pes"}; }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return loadedEvents(shop.cloud.requests(), first) >= 1; }, kSettleMs));

    // The program may still be reading the design for its picture, as it may when a person pulls
    // the drive out.
    ASSERT_TRUE(pullOut(folder)) << mountError().toStdString();
    ASSERT_TRUE(entries(folder).isEmpty());
    shop.cloud.clearRequests();
    const QString second = shop.cloud.addOrder(shop.machineId, "second.pes")["id"].toString();
    ASSERT_TRUE(
        waitFor([&] { return !requestsTo(shop.cloud.requests(), "/api/bridge/queue").isEmpty(); }, kSettleMs))
        << shop.program.output().toStdString();
    pause(6000);
    EXPECT_EQ(entries(folder), QStringList()) << "written into the bare mount point";
    EXPECT_EQ(loadedEvents(shop.cloud.requests(), first), 0);
    EXPECT_EQ(loadedEvents(shop.cloud.requests(), second), 0);
    EXPECT_TRUE(requestsTo(shop.cloud.requests(), "/api/bridge/items/" + second + "/file").isEmpty());

    ASSERT_TRUE(bindMount(stick, folder)) << mountError().toStdString();
    EXPECT_TRUE(waitFor(
        [&] {
            return shop.program.designFiles() == QStringList({"first.pes", "second.pes"}) &&
                   loadedEvents(shop.cloud.requests(), second) == 1;
        },
        kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_TRUE(requestsTo(shop.cloud.requests(), "/api/bridge/items/" + first + "/file").isEmpty());
    shop.program.stop();
    EXPECT_TRUE(unmount(folder));
    EXPECT_TRUE(unmount(stick));
}

TEST(LocalFaults, KilledDuringAMirroringPass) {
    Workshop shop;
    shop.seedPairedConfig();
    // Bytes of no format that are not text either: the machine gets them, unread.
    const QByteArray one(400000, '\x81'), two(400000, '\x82'), three(400000, '\x83');
    const QString oneId = shop.cloud.addOrder(shop.machineId, "one.pes", one)["id"].toString();
    const QString twoId = shop.cloud.addOrder(shop.machineId, "two.pes", two)["id"].toString();
    shop.cloud.addOrder(shop.machineId, "three.pes", three);
    // The second download is slow, so the kill lands in the middle of the pass.
    shop.cloud.faultDelay("/api/bridge/items/" + twoId + "/file", 1, 30000);
    shop.start();
    ASSERT_TRUE(waitFor(
        [&] {
            return shop.program.designFiles().contains("one.pes") &&
                   !requestsTo(shop.cloud.requests(), "/api/bridge/items/" + twoId + "/file").isEmpty();
        },
        kSettleMs))
        << shop.program.output().toStdString();
    shop.program.kill();

    // Only whole files under final names; the store file is whole too.
    EXPECT_EQ(shop.program.designFiles(), QStringList{"one.pes"});
    EXPECT_EQ(shop.program.fileContent("one.pes"), one);
    EXPECT_TRUE(storeParses(shop.program));

    shop.start();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().size() == 3; }, kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_EQ(shop.program.designFiles(), (QStringList{"one.pes", "three.pes", "two.pes"}));
    EXPECT_EQ(shop.program.fileContent("one.pes"), one);
    EXPECT_EQ(shop.program.fileContent("two.pes"), two);
    EXPECT_EQ(shop.program.fileContent("three.pes"), three);
    ASSERT_TRUE(waitFor([&] { return shop.program.manifest().size() == 3; }, kSettleMs));
    EXPECT_EQ(shop.program.manifest().value(oneId).toString(), "one.pes");
    // A temporary file the kill left behind is hidden and never taken for a design file.
    for (const QString& hidden : shop.program.hiddenFiles())
        EXPECT_TRUE(hidden.startsWith(".nordvane-")) << hidden.toStdString();
}

TEST(LocalFaults, KilledDuringALabelRun) {
    Workshop shop;
    shop.seedPairedConfig();
    const QString first = shop.cloud.addOrder(shop.machineId, "first.pes")["id"].toString();
    const QString second = shop.cloud.addOrder(shop.machineId, "second.pes")["id"].toString();
    shop.cloud.addLabel(first, 100, 150);
    shop.cloud.addLabel(second, 60, 40);
    // The second label's PDF is slow: the kill lands after the first job went to the spooler.
    shop.cloud.faultDelay("/api/bridge/items/" + second + "/label", 1, 30000);
    shop.start();
    ASSERT_TRUE(waitFor(
        [&] {
            return shop.program.inFlight().contains(first) &&
                   !requestsTo(shop.cloud.requests(), "/api/bridge/items/" + second + "/label").isEmpty();
        },
        kSettleMs))
        << shop.program.output().toStdString();
    shop.program.kill();
    EXPECT_TRUE(storeParses(shop.program));
    EXPECT_TRUE(shop.program.inFlight().contains(first)); // the ledger kept the submitted job
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(100, 150)), 1);
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(60, 40)), 0);

    shop.start();
    ASSERT_TRUE(waitFor(
        [&] {
            const QStringList printed = printedLabelIds(shop.cloud.state());
            return printed.contains(first) && printed.contains(second);
        },
        kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return shop.program.inFlight().isEmpty(); }, kSettleMs));
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(100, 150)), 1) << "printed a second time";
    EXPECT_EQ(jobsWithMedia(shop.cups, mediaFor(60, 40)), 1);
    EXPECT_EQ(acknowledgements(shop, first), 1);
    EXPECT_EQ(acknowledgements(shop, second), 1);
}

// Killed at random moments of a pass of 200 files, again and again: whatever the moment, every design
// file in the folder is listed in the store, and once the orders leave, every one of them goes.
TEST(LocalFaults, KilledAtRandomMomentsOfALongPass) {
    Workshop shop;
    shop.seedPairedConfig();
    QStringList ids;
    for (int i = 0; i < 200; ++i)
        ids << shop.cloud
                   .addOrder(shop.machineId, QStringLiteral("order-%1.pes").arg(i, 3, 10, QChar(u'0')),
                             QByteArray(2000, char(0x81 + i % 26)))["id"]
                   .toString();
    const auto unlisted = [&] {
        QStringList names;
        const QJsonObject manifest = shop.program.manifest();
        for (const QString& name : shop.program.designFiles()) {
            bool listed = false;
            for (const QJsonValue recorded : manifest)
                listed = listed || recorded.toString() == name;
            if (!listed)
                names << name;
        }
        return names;
    };
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int run = 0; run < 5; ++run) {
        // Killed once a random number of the files still missing are written: inside the pass.
        const qsizetype before = shop.program.designFiles().size();
        const qsizetype missing = 200 - before;
        ASSERT_GT(missing, 1);
        const qsizetype more =
            std::uniform_int_distribution<qsizetype>(1, std::max<qsizetype>(1, missing / 3))(random);
        shop.start();
        ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().size() >= before + more; }, kSettleMs))
            << shop.program.output().toStdString();
        shop.program.kill();
        const QStringList left = unlisted();
        EXPECT_TRUE(left.isEmpty()) << "run " << run << ", killed after " << more
                                    << " more files, unlisted: " << left.join(", ").toStdString();
    }
    shop.start();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().size() == 200; }, 4 * kSettleMs));
    ASSERT_TRUE(waitFor([&] { return shop.program.manifest().size() == 200; }, kSettleMs));
    EXPECT_TRUE(unlisted().isEmpty()) << unlisted().join(", ").toStdString();

    for (const QString& id : ids)
        shop.cloud.control("DELETE", "/control/items/" + id);
    pause(int(std::uniform_int_distribution<int>(0, 1000)(random)));
    shop.program.kill(); // in the middle of the deletions, or before them
    shop.start();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().isEmpty(); }, 4 * kSettleMs))
        << shop.program.designFiles().size() << " left";
    EXPECT_TRUE(waitFor([&] { return shop.program.manifest().isEmpty(); }, kSettleMs));
}
