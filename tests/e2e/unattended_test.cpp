// The program as it runs with nobody watching: what its log tells about a day's work and what it never
// tells, a log folder on a full disk, and the autostart entry going with the pairing.
#include "program_under_test.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace nv::e2e;

namespace {

constexpr int kSettleMs = 60000; // bounds a failing wait only

// Joins the logs oldest first: QDir::Time alone lists the newest first and Reversed turns that
// round. A missing folder or a file that cannot be opened adds nothing, so the result may be
// empty.
QString logText(const ProgramUnderTest& program) {
    QString text;
    const QDir logs(program.dataDir() + QStringLiteral("/logs"));
    for (const QString& name :
         logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QString autostartEntry(const ProgramUnderTest& program) {
    return program.home() + QStringLiteral("/config/autostart/com.nordvane.link.desktop");
}

} // namespace

TEST(Unattended, TheLogTellsTheDayAndNeverTheToken) {
    Workshop shop;
    shop.seedPairedConfig();
    // The entry pairing wrote earlier.
    QDir().mkpath(QFileInfo(autostartEntry(shop.program)).path());
    // The entry has to exist before the start: without it the check after the revocation would
    // hold even if the program removed nothing.
    QFile entry(autostartEntry(shop.program));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nExec=nordvane-link\n");
    entry.close();

    // Queued before the start and waited for below, so that the later "sewn" event removes a file
    // that really lay in the folder and the log has a deletion to tell.
    const QString old = shop.cloud.addOrder(shop.machineId, QStringLiteral("old.pes"))["id"].toString();
    shop.start();
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("old.pes"); }, kSettleMs))
        << shop.program.output().toStdString();

    // Two new files and one deletion, and a label for one of them.
    const QString phone = shop.cloud.pairedDevice();
    ASSERT_EQ(
        bridgePost(shop.cloud.baseUrl(), phone, "/api/bridge/items/" + old + "/events", {{"type", "sewn"}}),
        200);
    const QString rose = shop.cloud.addOrder(shop.machineId, QStringLiteral("rose.pes"))["id"].toString();
    shop.cloud.addOrder(shop.machineId, QStringLiteral("tulip.pes"));
    shop.cloud.addLabel(rose, 62, 100);
    // One look has to find the whole outcome, both new files there and the old one gone, whatever
    // order the program took.
    ASSERT_TRUE(waitFor(
        [&] {
            const QStringList files = shop.program.designFiles();
            return files.contains("rose.pes") && files.contains("tulip.pes") && !files.contains("old.pes");
        },
        kSettleMs));
    // The label must be through before the token is revoked: the log line about its
    // acknowledgement is expected below, and that call needs a valid token.
    ASSERT_TRUE(waitFor([&] { return printedLabelIds(shop.cloud.state()).contains(rose); }, kSettleMs));

    shop.cloud.revoke(shop.token);
    ASSERT_TRUE(waitFor([&] { return !shop.program.store().contains("machineId"); }, kSettleMs));
    EXPECT_FALSE(QFile::exists(autostartEntry(shop.program))); // unpaired: no start at log-in
    shop.program.stop();

    const QString log = logText(shop.program);
    const QString label = QStringLiteral("label ") + rose;
    // Fragments stop where a varying part follows, such as a job number, and their order is not
    // checked. Finding them also gives the absence checks below their weight, since an empty log
    // would pass those.
    for (const QString& expected :
         {QStringLiteral("info nordvane.ui: Nordvane Link 1.4.3 started on "),
          QStringLiteral("info nordvane.files: wrote design file old.pes "),
          QStringLiteral("info nordvane.files: wrote design file rose.pes "),
          QStringLiteral("info nordvane.files: wrote design file tulip.pes "),
          QStringLiteral("info nordvane.files: deleted design file old.pes"),
          QStringLiteral("info nordvane.sync: sync done in "),
          QStringLiteral("info nordvane.labels: ") + label + QStringLiteral(" printed as job "),
          QStringLiteral("info nordvane.labels: ") + label + QStringLiteral(" acknowledged (job "),
          QStringLiteral("answered 401 unauthorized"), QStringLiteral("info nordvane.ui: pairing cleared")})
        EXPECT_TRUE(log.contains(expected)) << expected.toStdString() << "\n" << log.toStdString();
    // The token itself, the name of the header that carries it in any letter case, and the "#PES"
    // that opens a PES file: a dumped request or design would show up here.
    EXPECT_FALSE(log.contains(shop.token));
    EXPECT_FALSE(log.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
    EXPECT_FALSE(log.contains(QStringLiteral("#PES")));
}

TEST(Unattended, ALogFolderOnAFullDiskStopsNoSync) {
    Workshop shop;
    shop.seedPairedConfig();
    const QString logs = shop.program.dataDir() + QStringLiteral("/logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    // /dev/full can be opened but refuses writes with "no space left", so the log fails as on a
    // full disk. The link has to be in place before the program opens its log.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), logs + QStringLiteral("/nordvane-link.log")));
    shop.start();
    shop.cloud.addOrder(shop.machineId, QStringLiteral("rose.pes"));
    ASSERT_TRUE(waitFor([&] { return shop.program.designFiles().contains("rose.pes"); }, kSettleMs))
        << shop.program.output().toStdString();
    EXPECT_TRUE(shop.program.running());
    // The lines still reach stderr.
    EXPECT_TRUE(
        waitFor([&] { return shop.program.output().contains("wrote design file rose.pes"); }, kSettleMs));
}
