// The program installed where the user cannot write, as a system package puts it: a newer release on
// the development cloud is announced, with where it can be had; nothing is fetched or staged beside the
// program and no update error is logged.
#include "minisign_tool.h"
#include "program_under_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace nv::e2e;

namespace {

constexpr int kSettleMs = 60000; // bounds a failing wait only

const QFile::Permissions kClosed = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                   QFile::ReadOther | QFile::ExeOther;

QString logFile(const ProgramUnderTest& program) {
    QFile file(program.dataDir() + QStringLiteral("/logs/nordvane-link.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The folder's mode closes it even to root, so the check that runs as root in CI sees the same
// installation a user sees.
TEST(SystemInstallation, ANewerReleaseIsAnnouncedAndNothingIsStaged) {
    QTemporaryDir system;
    ASSERT_TRUE(QDir(system.path()).mkdir("bin"));
    const QString folder = system.filePath("bin");
    const QString installed = folder + QStringLiteral("/nordvane-link");
    ASSERT_TRUE(QFile::copy(ProgramUnderTest::builtProgram(), installed));
    ASSERT_TRUE(QFile::setPermissions(installed, kClosed));
    ASSERT_TRUE(QFile::setPermissions(folder, kClosed));

    Workshop shop;
    nv::test::makeMinisignKeys(system.path(), "release");
    nv::test::DevCloud::Release release;
    release.version = "1.5.0";
    release.package = "#!/bin/sh\necho new\n";
    release.signature = nv::test::minisignSignature(system.path(), "release", release.package,
                                                    "nordvane-link 1.5.0 linux-x86_64");
    shop.cloud.publishRelease(release);
    shop.seedPairedConfig();
    shop.program.runFrom(installed);
    shop.start();

    const QString found = "update check: version 1.5.0 found; the program's folder is not writable, so it "
                          "is only announced, with where it can be had";
    ASSERT_TRUE(waitFor([&] { return shop.program.output().contains(found); }, kSettleMs))
        << shop.program.output().toStdString();
    shop.program.stop();

    EXPECT_TRUE(logFile(shop.program).contains(found)) << logFile(shop.program).toStdString();
    EXPECT_FALSE(shop.program.output().contains("update failed")) << shop.program.output().toStdString();
    EXPECT_EQ(shop.cloud.releaseDownloads(), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"nordvane-link"})
        << "nothing staged beside the program";
    QFile::setPermissions(folder, kClosed | QFile::WriteOwner);
}
