/*
 * Runs the write, remove, read, list and existence commands against real files in a temporary
 * folder and checks both the answer and what is left on disk. The usual pattern is to prepare the
 * folder, call one command, then compare its result and look at the folder again with Qt's own
 * classes, so a command is not judged by its own report alone. Failures are expected as the path
 * given by the caller, a colon and a reason, which for system errors is built by one shared
 * helper. Some tests change process-wide state such as a resource limit or the effective user, and
 * put it back before checking the command's result.
 */
#include "host/file_commands.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files = nv::host::files;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder of
// its own, which QTemporaryDir deletes when the fixture goes.
class FileCommands : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The marker text keeps a file that cannot be opened apart from an empty one; both would
    // otherwise compare equal to QByteArray().
    static QByteArray read(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Hidden and System are needed to see dot files, broken links and pipes; without them a
    // leftover temporary file with a dotted name would go unnoticed.
    QStringList entries() const {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QTemporaryDir m_dir;
};

// Takes the error number as an argument rather than reading errno, so expectations can be built at
// any time. On Linux, ENOENT gives "No such file or directory (os error 2)".
QString osText(int err) {
    return QStringLiteral("%1 (os error %2)").arg(QString::fromLocal8Bit(strerror(err))).arg(err);
}

} // namespace

TEST_F(FileCommands, WriteReplacesWholeContentAndLeavesNoTemporaryFile) {
    const QString p = path("design.pes");
    ASSERT_TRUE(files::write_file(p, QByteArray("a much longer first content")).ok());
    // Shorter than the first content on purpose: overwriting in place without truncating would
    // leave "shorth longer first content".
    ASSERT_TRUE(files::write_file(p, QByteArray("short")).ok());
    EXPECT_EQ(read(p), QByteArray("short"));
    // Empty data is a valid write that empties the file, not a request to leave it alone.
    ASSERT_TRUE(files::write_file(p, QByteArray()).ok());
    EXPECT_EQ(read(p), QByteArray());
    EXPECT_EQ(entries(), QStringList{"design.pes"});
}

TEST_F(FileCommands, WriteIntoMissingFolderFailsWithoutCreatingIt) {
    const QString p = path("gone/design.pes");
    auto r = files::write_file(p, QByteArray("x"));
    ASSERT_FALSE(r.ok());
    // The message names the path the caller passed, not the missing parent folder.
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
    // The old content (3000 bytes) is below the 4096 byte limit set later and the new content
    // (10000) is above it. A write straight into the file would therefore replace all the old
    // bytes before failing, which the content check would show.
    const QByteArray old(3000, 'o');
    ASSERT_TRUE(files::write_file(p, old).ok());

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process; ignored, the write past the limit fails with
    // EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so a process without privileges can
    // raise the soft one again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = files::write_file(p, QByteArray(10000, 'n'));
    // Put back before the result is checked: a failing ASSERT returns from the test at once, and
    // the limit would then apply to every later write of the process.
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
    // The folder is empty, so the refusal cannot come from its having contents.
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
    // The link itself exists while its target does not, so asking about the link and asking about
    // its target give different answers.
    ASSERT_TRUE(QFile::link(path("nothing-here"), path("broken-link")));
    ASSERT_TRUE(QFile::link(path("dir"), path("dir-link")));

    struct Case {
        QString path;
        bool file;
        bool dir;
    };
    // Links count as what they point to, and a broken one as neither. A device exists but is
    // neither a file nor a folder. In the last row a C string would end at the NUL and name
    // file.pes, which does exist, so a true answer there would mean the path had been cut.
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
    // Cut at the NUL, this path would name "a" in the test folder; the empty listing at the end
    // shows that no such file was made.
    const QString p = path("a") + QChar(u'\0') + "b";
    auto w = files::write_file(p, "x");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), p + ": file name contained an unexpected NUL byte");
    auto r = files::remove_file(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), p + ": file name contained an unexpected NUL byte");
    EXPECT_TRUE(entries().isEmpty());
}

// A file the user made read-only keeps its content, and the failure is the one a write into it
// would give.
TEST_F(FileCommands, WriteLeavesAReadOnlyFileAsItIs) {
    const QString p = path("kept.pes");
    ASSERT_TRUE(files::write_file(p, "the user's").ok());
    ASSERT_TRUE(QFile::setPermissions(p, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    auto r = files::write_file(p, "ours");
    ASSERT_FALSE(r.ok());
    // Replacing a file by renaming needs write permission on the folder only, so the file's own
    // read-only mode has to be respected separately for this error to appear.
    EXPECT_EQ(r.error(), p + ": " + osText(EACCES));
    EXPECT_EQ(read(p), QByteArray("the user's"));
    EXPECT_EQ(entries(), QStringList{"kept.pes"});
}

// A link planted under the name is replaced by the file; nothing outside the folder changes.
TEST_F(FileCommands, WriteReplacesALinkAndLeavesItsTargetAlone) {
    QTemporaryDir outside;
    ASSERT_TRUE(files::write_file(outside.filePath("secret.txt"), "outside").ok());
    ASSERT_TRUE(QDir(outside.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(outside.filePath("secret.txt"), path("to-file.pes")));
    // A link to a folder is replaced like a link to a file, whereas a real folder under the name
    // makes the write fail.
    ASSERT_TRUE(QFile::link(outside.filePath("sub"), path("to-folder.pes")));
    for (const QString name : {"to-file.pes", "to-folder.pes"}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(files::write_file(path(name), "design").ok());
        EXPECT_FALSE(QFileInfo(path(name)).isSymLink());
        EXPECT_EQ(read(path(name)), QByteArray("design"));
    }
    EXPECT_EQ(read(outside.filePath("secret.txt")), QByteArray("outside"));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"secret.txt", "sub"}));
    // Had the write followed the folder link, the new file would have landed in here.
    EXPECT_TRUE(QDir(outside.filePath("sub")).isEmpty());
}

TEST_F(FileCommands, ListingNamesEachEntryWithItsKind) {
    ASSERT_TRUE(files::write_file(path("file.pes"), "x").ok());
    ASSERT_TRUE(files::write_file(path(".hidden"), "x").ok());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("dir"));
    ASSERT_TRUE(QFile::link(path("file.pes"), path("good-link")));
    ASSERT_TRUE(QFile::link(path("nothing-here"), path("broken-link")));
    ASSERT_TRUE(QFile::link(path("dir"), path("dir-link")));
    ASSERT_TRUE(files::write_file(path(QStringLiteral("Caf\u00e9.pes")), "x").ok());

    auto listed = files::list_dir(m_dir.path());
    ASSERT_TRUE(listed.ok()) << listed.error().toStdString();
    // Keyed by name because the order of the listing is not part of what is checked. The whole map
    // is compared, so an extra entry such as "." fails too.
    QMap<QString, QString> kinds;
    for (const files::DirEntry& entry : listed.value())
        kinds.insert(entry.name, entry.kind);
    const QMap<QString, QString> expected{
        {"file.pes", "file"},
        {".hidden", "file"},
        {"dir", "folder"},
        {"good-link", "file"},
        {"broken-link", "other"},
        {"dir-link", "folder"},
        {QStringLiteral("Caf\u00e9.pes"), "file"},
    };
    EXPECT_EQ(kinds, expected);
}

// Missing, not a folder, unreadable: each fails with the path and the system's text.
TEST_F(FileCommands, ListingFailsForAFolderThatIsNotThere) {
    ASSERT_TRUE(files::write_file(path("file.pes"), "x").ok());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("locked"));
    ASSERT_TRUE(QFile::setPermissions(path("locked"), {}));
    // Lets other users pass through the temporary folder. Without it, the unprivileged user below
    // would be stopped here with the same EACCES, and the mode of "locked" would not be tested.
    ASSERT_TRUE(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ExeOther));
    struct Case {
        QString path;
        int err;
        bool asNobody;
    };
    const Case cases[] = {
        {path("gone"), ENOENT, false},
        {path("file.pes"), ENOTDIR, false},
        {path("locked"), EACCES, true},
    };
    for (const Case& c : cases) {
        const bool nobody = c.asNobody && ::geteuid() == 0; // root reads any folder
        if (nobody) {
            // Changes the effective user only; the real one stays root, which is what allows the
            // switch back to 0.
            ASSERT_EQ(::seteuid(65534), 0);
        }
        auto r = files::list_dir(c.path);
        // Switched back before the result is checked, since a failing ASSERT would leave the rest
        // of the process without its privileges.
        if (nobody) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        ASSERT_FALSE(r.ok()) << c.path.toStdString();
        EXPECT_EQ(r.error(), c.path + ": " + osText(c.err));
    }
    // Gives the owner access again so that the temporary folder's cleanup can enter this one.
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A regular file is read whole; a link is never followed, and anything else fails as the system would
// name it, before anything is read.
TEST_F(FileCommands, ReadAnswersARegularFileWholeAndNothingElse) {
    // The explicit length keeps the bytes after the NUL: 8 + 1 + 1 + 9 = 19. Without it the array
    // would end after "#PES0001".
    const QByteArray design("#PES0001\0\xff stitches", 19);
    ASSERT_TRUE(files::write_file(path("rose.pes"), design).ok());
    ASSERT_TRUE(QFile::link(path("rose.pes"), path("link.pes")));
    ASSERT_TRUE(QFile::link("/etc/passwd", path("outside.pes")));
    ASSERT_TRUE(QFile::link("/dev/zero", path("zeros.pes")));
    ASSERT_TRUE(files::write_file(path("limit.pes"), {}).ok());
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // A plain open of a pipe for reading waits until a writer appears, and there is none here, so
    // a read that did that would hang the test.
    ASSERT_EQ(::mkfifo(path("pipe").toLocal8Bit().constData(), 0600), 0);
    // Growing a file with truncate sets its size without writing the data, so reaching the limit
    // is cheap. This file is exactly at the limit and must be read; huge.pes is one byte over and
    // must fail with EFBIG.
    ASSERT_EQ(::truncate(path("limit.pes").toLocal8Bit().constData(), files::kReadFileLimitBytes), 0);
    ASSERT_TRUE(files::write_file(path("huge.pes"), {}).ok());
    ASSERT_EQ(::truncate(path("huge.pes").toLocal8Bit().constData(), files::kReadFileLimitBytes + 1), 0);
    const QString nul = path("a") + QChar(u'\0') + "b";

    EXPECT_EQ(files::read_file(path("rose.pes")).value(), design);
    EXPECT_EQ(files::read_file(path("limit.pes")).value().size(), files::kReadFileLimitBytes)
        << "the limit itself";
    // The link rows expect ELOOP whatever the target is, even the readable rose.pes beside it. The
    // same device answers ELOOP through zeros.pes but EINVAL by its own path, which shows that the
    // link is refused before its target's kind matters.
    const struct {
        QString path;
        QString error;
    } failures[] = {
        {path("gone.pes"), path("gone.pes") + ": " + osText(ENOENT)},
        {path("folder"), path("folder") + ": " + osText(EISDIR)},
        {path("pipe"), path("pipe") + ": " + osText(EINVAL)},
        {path("link.pes"), path("link.pes") + ": " + osText(ELOOP)},
        {path("outside.pes"), path("outside.pes") + ": " + osText(ELOOP)},
        {path("zeros.pes"), path("zeros.pes") + ": " + osText(ELOOP)},
        {"/dev/zero", "/dev/zero: " + osText(EINVAL)},
        {path("huge.pes"), path("huge.pes") + ": " + osText(EFBIG)},
        {nul, nul + ": file name contained an unexpected NUL byte"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.path.toStdString());
        const auto read = files::read_file(c.path);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}
