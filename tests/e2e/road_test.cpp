// One design file from the cloud to the machine's folder and out again, its label from the cloud to a
// completed job and back, the way out when the cloud stops accepting the device, and a start on a
// store file that cannot be read, and a quit while all of that is under way.
#include "design_writers/sample_designs.h"
#include "program_under_test.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

using namespace nv::e2e;

namespace {

constexpr int kSettleMs = 60000; // bounds a failing wait only

const QString kWait = QStringLiteral("/api/bridge/wait");

} // namespace

TEST(EndToEnd, DesignFileRoad) {
    Workshop shop;
    shop.seedPairedConfig();
    shop.start();

    // The token left the store file for the credential store (here the private fallback file).
    ASSERT_TRUE(waitFor([&] { return QFile::exists(shop.program.tokenPath()); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return !shop.program.store().contains("deviceToken"); }, kSettleMs));
    QFile token(shop.program.tokenPath());
    ASSERT_TRUE(token.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(token.readAll()), shop.token);
    EXPECT_EQ(token.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    ASSERT_TRUE(waitFor([&] { return requestsTo(shop.cloud.requests(), kWait).size() >= 2; }, kSettleMs));

    const QByteArray design = nv::design_writers::sampleDesign(nv::designs::Format::Pes, u"rose");
    const QString id =
        shop.cloud.addOrder(shop.machineId, QStringLiteral("rose.pes"), design)["id"].toString();
    shop.cloud.addLabel(id, 62, 100);

    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("rose.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_EQ(shop.program.fileContent(QStringLiteral("rose.pes")), design);
    // The manifest is saved at the end of the pass.
    EXPECT_TRUE(
        waitFor([&] { return shop.program.manifest().value(id).toString() == "rose.pes"; }, kSettleMs));
    ASSERT_TRUE(waitFor([&] { return loadedEvents(shop.cloud.requests(), id) >= 1; }, kSettleMs));
    // Its row shows the design's picture: drawn once, kept in the data folder in both ratios, private.
    const QString pictures = shop.program.dataDir() + QStringLiteral("/pictures");
    ASSERT_TRUE(
        waitFor([&] { return QDir(pictures).entryList({"*.png"}, QDir::Files).size() == 2; }, kSettleMs))
        << shop.program.output().toStdString();
    for (const QFileInfo& picture : QDir(pictures).entryInfoList({"*.png"}, QDir::Files))
        EXPECT_EQ(picture.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(queueItem(shop.cloud.state(), shop.machineId, id)["status"].toString(),
              QStringLiteral("loaded"));

    // The label went to the label queue with its size and was acknowledged once its job completed.
    ASSERT_TRUE(waitFor([&] { return printedLabelIds(shop.cloud.state()).contains(id); }, kSettleMs))
        << shop.program.output().toStdString();
    const auto jobs = shop.cups.jobs();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.front().queue, QString::fromLatin1(Workshop::kQueue));
    EXPECT_EQ(jobs.front().media, mediaFor(62, 100));
    EXPECT_EQ(jobs.front().state, 9); // completed
    EXPECT_EQ(requestsTo(shop.cloud.requests(), "/api/bridge/items/" + id + "/label/printed", "POST").size(),
              1);
    ASSERT_TRUE(waitFor([&] { return shop.program.inFlight().isEmpty(); }, kSettleMs));

    // The operator confirms on the phone: the order leaves the queue and its file leaves the folder.
    const QString phone = shop.cloud.pairedDevice();
    ASSERT_EQ(
        bridgePost(shop.cloud.baseUrl(), phone, "/api/bridge/items/" + id + "/events", {{"type", "sewn"}}),
        200);
    ASSERT_TRUE(waitFor([&] { return !shop.program.designFiles().contains("rose.pes"); }, kSettleMs));
    EXPECT_TRUE(waitFor([&] { return shop.program.manifest().isEmpty(); }, kSettleMs));
    EXPECT_TRUE(shop.program.hiddenFiles().isEmpty());
    EXPECT_TRUE(shop.program.running());
}

TEST(EndToEnd, UnauthorizedForgetsThePairingAndStopsTheLongPoll) {
    Workshop shop;
    shop.seedPairedConfig();
    const QString id = shop.cloud.addOrder(shop.machineId, QStringLiteral("kept.pes"))["id"].toString();
    QJsonObject seeded = shop.program.store();
    const QString otherFolder = shop.program.home() + QStringLiteral("/old-stick");
    seeded.insert("manifest:" + otherFolder, QJsonObject{{"old-item", "old.dst"}});
    // A label job that the spooler does not know: it waits for confirmation until the pairing goes.
    seeded.insert("inFlightLabels",
                  QJsonObject{{"gone-item", QJsonObject{{"jobId", "987654"},
                                                        {"printer", Workshop::kQueue},
                                                        {"at", QDateTime::currentMSecsSinceEpoch()}}}});
    shop.program.writeStore(seeded);
    shop.start();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("kept.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return shop.program.manifest().contains(id); }, kSettleMs));

    shop.cloud.revoke(shop.token);
    ASSERT_TRUE(waitFor([&] { return !shop.program.store().contains("machineId"); }, kSettleMs))
        << shop.program.output().toStdString();
    const QJsonObject store = shop.program.store();
    for (const char* forgotten : {"deviceToken", "machineId", "machineName", "machineFormat", "targetDir",
                                  "pairedAt", "inFlightLabels"})
        EXPECT_FALSE(store.contains(forgotten)) << forgotten;
    EXPECT_FALSE(QFile::exists(shop.program.tokenPath()));
    EXPECT_EQ(store.value("serverUrl").toString(), shop.cloud.baseUrl());
    EXPECT_EQ(store.value("printerName").toString(), QString::fromLatin1(Workshop::kQueue));
    EXPECT_EQ(shop.program.manifest().value(id).toString(), QStringLiteral("kept.pes"));
    EXPECT_TRUE(store.contains("manifest:" + otherFolder));
    // The folder is the user's: forgetting the pairing deletes nothing there.
    EXPECT_EQ(shop.program.designFiles(), QStringList{"kept.pes"});

    // Back at pairing step 1 the program asks the cloud nothing more.
    const auto asked = shop.cloud.requests().size();
    pause(5000);
    const QJsonArray requests = shop.cloud.requests();
    QStringList later;
    for (auto i = asked; i < requests.size(); ++i)
        later << requests[i]["method"].toString() + u' ' + requests[i]["path"].toString();
    EXPECT_EQ(requests.size(), asked) << later.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(shop.program.running());
}

TEST(EndToEnd, UnreadableStoreFileIsSetAsideAndTheProgramAsksForPairing) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"torn JSON", QByteArrayLiteral("{\"serverUrl\": \"http://127.0.0.1:3030\", \"deviceTo")},
        {"not an object", QByteArrayLiteral("[\"serverUrl\"]")},
        {"empty", QByteArray()},
        {"binary", QByteArray("\x00\xff\xfe{", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramUnderTest program;
        program.writeStore(c.bytes);
        program.start({});
        QStringList aside;
        ASSERT_TRUE(waitFor(
            [&] {
                aside = QDir(program.dataDir()).entryList({"config.json.corrupt-*"}, QDir::Files);
                return !aside.isEmpty();
            },
            kSettleMs))
            << program.output().toStdString();
        ASSERT_EQ(aside.size(), 1);
        QFile kept(program.dataDir() + '/' + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
        // Pairing step 1: the program keeps running with no token anywhere.
        pause(2000);
        EXPECT_TRUE(program.running()) << program.output().toStdString();
        EXPECT_FALSE(program.store().contains("deviceToken"));
        EXPECT_FALSE(QFile::exists(program.tokenPath()));
        program.stop();
    }
}

// "Quit" while a sync downloads design files and a label run prints. The session's SIGTERM (log-out)
// takes the same path as the tray's "Quit". The program ends with 0; every design file in the folder
// is whole; the label ledger holds only jobs the spooler has, and the cloud heard "printed" only for
// completed jobs. Built with AddressSanitizer, it leaves no report: what was under way unwound before
// the services it waited on went.
TEST(EndToEnd, QuitWhileSyncingDownloadingAndPrintingEndsCleanly) {
    Workshop shop;
    QMap<QString, QByteArray> designs;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("design%1.pes").arg(i);
        // A design the machine takes, made large by what a PES reader leaves alone after it.
        const QByteArray content = nv::design_writers::sampleDesign(nv::designs::Format::Pes, name) +
                                   QByteArray(512 * 1024, char('a' + i));
        const QString id = shop.cloud.addOrder(shop.machineId, name, content)["id"].toString();
        shop.cloud.addLabel(id, 62, 100);
        designs.insert(name, content);
    }
    shop.seedPairedConfig();
    shop.start();
    ASSERT_TRUE(
        waitFor([&] { return !shop.program.designFiles().isEmpty() || !shop.program.inFlight().isEmpty(); },
                kSettleMs))
        << shop.program.output().toStdString();

    shop.program.stop();
    EXPECT_EQ(shop.program.exitCode(), 0) << shop.program.output().toStdString();
    // Against the program built with AddressSanitizer: no frame of the work under way is left behind.
    EXPECT_FALSE(shop.program.output().contains("Sanitizer")) << shop.program.output().toStdString();
    for (const QString& name : shop.program.designFiles())
        EXPECT_EQ(shop.program.fileContent(name), designs.value(name)) << name.toStdString();
    QSet<QString> jobs;
    for (const auto& job : shop.cups.jobs())
        jobs.insert(QString::number(job.id));
    const QJsonObject ledger = shop.program.inFlight();
    for (auto it = ledger.begin(); it != ledger.end(); ++it)
        EXPECT_TRUE(jobs.contains(it.value().toObject().value("jobId").toString())) << it.key().toStdString();
    int completed = 0;
    for (const auto& job : shop.cups.jobs())
        completed += job.state == 9 ? 1 : 0;
    EXPECT_LE(printedLabelIds(shop.cloud.state()).size(), completed);
}
