#include "shell/file_commands.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace files = nv::shell::files;

namespace {

class FileCommands : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    static QByteArray read(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    QStringList entries() const {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir m_dir;
};

QString osText(int err) {
    return QStringLiteral("%1 (os error %2)").arg(QString::fromLocal8Bit(strerror(err))).arg(err);
}

} // namespace

TEST_F(FileCommands, WriteReplacesWholeContentAndLeavesNoTemporaryFile) {
    const QString p = path("design.pes");
    ASSERT_TRUE(files::write_file(p, QByteArray("a much longer first content")).ok());
    ASSERT_TRUE(files::write_file(p, QByteArray("short")).ok());
    EXPECT_EQ(read(p), QByteArray("short"));
    ASSERT_TRUE(files::write_file(p, QByteArray()).ok());
    EXPECT_EQ(read(p), QByteArray());
    EXPECT_EQ(entries(), QStringList{"design.pes"});
}

TEST_F(FileCommands, WriteIntoMissingFolderFailsWithoutCreatingIt) {
    const QString p = path("gone/design.pes");
    auto r = files::write_file(p, QByteArray("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), p + ": " + osText(ENOENT));
    EXPECT_FALSE(QFileInfo::exists(path("gone")));
}

TEST_F(FileCommands, WriteOverAFolderFailsAndKeepsIt) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    auto r = files::write_file(path("sub"), QByteArray("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().startsWith(path("sub") + ": "));
    EXPECT_TRUE(r.error().endsWith(QStringLiteral("(os error %1)").arg(EISDIR))) << r.error().toStdString();
    EXPECT_TRUE(QFileInfo(path("sub")).isDir());
    EXPECT_EQ(entries(), QStringList{"sub"});
}

// A write that fails part-way (here: the file size limit, as a full flash drive would) must leave the
// earlier file whole and no temporary file behind.
TEST_F(FileCommands, FailedWriteLeavesEarlierFileWhole) {
    const QString p = path("design.dst");
    const QByteArray old(3000, 'o');
    ASSERT_TRUE(files::write_file(p, old).ok());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = files::write_file(p, QByteArray(10000, 'n'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), p + ": " + osText(EFBIG));
    EXPECT_EQ(read(p), old);
    EXPECT_EQ(entries(), QStringList{"design.dst"});
}

TEST_F(FileCommands, RemoveTreatsMissingAsDoneAndRefusesFolders) {
    const QString p = path("a.pes");
    ASSERT_TRUE(files::write_file(p, "x").ok());
    EXPECT_TRUE(files::remove_file(p).ok());
    EXPECT_FALSE(QFileInfo::exists(p));
    EXPECT_TRUE(files::remove_file(p).ok());
    EXPECT_TRUE(files::remove_file(p).ok());

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    auto r = files::remove_file(path("folder"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().startsWith(path("folder") + ": "));
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
}

TEST_F(FileCommands, RemoveDeletesALinkNotItsTarget) {
    ASSERT_TRUE(files::write_file(path("target.pes"), "keep").ok());
    ASSERT_TRUE(QFile::link(path("target.pes"), path("link.pes")));
    EXPECT_TRUE(files::remove_file(path("link.pes")).ok());
    EXPECT_EQ(read(path("target.pes")), QByteArray("keep"));
    EXPECT_EQ(entries(), QStringList{"target.pes"});
}

TEST_F(FileCommands, ExistenceChecks) {
    ASSERT_TRUE(files::write_file(path("file.pes"), "x").ok());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("dir"));
    ASSERT_TRUE(QFile::link(path("file.pes"), path("good-link")));
    ASSERT_TRUE(QFile::link(path("nothing-here"), path("broken-link")));
    ASSERT_TRUE(QFile::link(path("dir"), path("dir-link")));

    struct Case {
        QString path;
        bool file;
        bool dir;
    };
    const Case cases[] = {
        {path("file.pes"), true, false},
        {path("dir"), false, true},
        {path("good-link"), true, false},
        {path("broken-link"), false, false},
        {path("dir-link"), false, true},
        {path("missing"), false, false},
        {"/media/unplugged-drive/design.pes", false, false},
        {"/dev/null", false, false},
        {"", false, false},
        {path("file.pes") + QChar(u'\0') + "x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::file_exists(c.path), c.file) << c.path.toStdString();
        EXPECT_EQ(files::dir_exists(c.path), c.dir) << c.path.toStdString();
    }
}

TEST_F(FileCommands, PathWithNulIsRefusedAndTouchesNothing) {
    const QString p = path("a") + QChar(u'\0') + "b";
    auto w = files::write_file(p, "x");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), p + ": file name contained an unexpected NUL byte");
    auto r = files::remove_file(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), p + ": file name contained an unexpected NUL byte");
    EXPECT_TRUE(entries().isEmpty());
}
