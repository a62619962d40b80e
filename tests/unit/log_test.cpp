/*
 * Tests of the logging code, run against real files in a temporary folder. A test opens a
 * LogSession, logs through the Qt categories, and then checks what arrived in two places: the
 * files on disk and the list that recentLines() returns. Where the files' text is checked, the
 * session sits in an inner scope, so that it is closed before the files are read. The helpers turn
 * a folder into file paths, paths into text and a path into its permission bits. Small size caps
 * force rotation where a test needs it, and a cap of 1 << 20 bytes keeps it out of the way
 * elsewhere.
 */
#include "log/categories.h"
#include "log/escape.h"
#include "log/log_session.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace nv::logging;

namespace {

// Joins the files in the order given. A path that cannot be opened adds nothing, so a missing file
// shows up as missing text in the checks that expect some.
QString contentOf(const QStringList& paths) {
    QString all;
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

// The paths include the folder, so they can go straight to contentOf(), QFileInfo and modeOf().
QStringList logFiles(const QString& folder) {
    QStringList paths;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files))
        paths.append(info.filePath());
    return paths;
}

// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits. A failed stat gives 0, which equals neither 0700 nor 0600, so a missing path fails the
// comparison.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(Log, LineCarriesTimeWithMillisecondsLevelAndCategory) {
    QTemporaryDir dir;
    {
        LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
        qCInfo(lcSync, "cycle done");
        qCWarning(lcPrint, "printer gone");
    }
    // The text ends with a line feed, so a plain split would give an empty third part.
    const QStringList lines = contentOf(logFiles(dir.path())).split(u'\n', Qt::SkipEmptyParts);
    // ASSERT, because lines[0] and lines[1] are read below.
    ASSERT_EQ(lines.size(), 2);
    // Matches for example "2026-01-01 00:00:00.000 info nordvane.sync: cycle done". The anchors at
    // both ends make the whole line count, so nothing may stand before the time.
    const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (info|warning) nordvane\.(sync|print): .+$)"));
    for (const QString& line : lines)
        EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].endsWith(u"info nordvane.sync: cycle done"));
    EXPECT_TRUE(lines[1].endsWith(u"warning nordvane.print: printer gone"));
}

TEST(Log, RotationKeepsTheSetWithinItsCap) {
    QTemporaryDir dir;
    constexpr qint64 kCap = 2000;
    constexpr int kKeep = 3;
    // With the filler each message has at least 87 characters, so 500 of them make over 43,500
    // bytes against the 6,000 that three files of 2,000 may hold. The set has to rotate many times
    // and drop old files.
    const QString filler(80, u'x');
    {
        LogSession session({dir.path(), QStringLiteral("nordvane-link"), kCap, kKeep, false});
        for (int i = 0; i < 500; ++i)
            qCInfo(lcFiles).noquote() << "line" << i << filler;
    }
    const QStringList files = logFiles(dir.path());
    ASSERT_EQ(files.size(), kKeep);
    qint64 total = 0;
    for (const QString& path : files) {
        // A file may reach the cap but not pass it, so rotation has to be decided before a line is
        // written, not after.
        EXPECT_LE(QFileInfo(path).size(), kCap) << path.toStdString();
        total += QFileInfo(path).size();
    }
    EXPECT_LE(total, kCap * kKeep);
    // The newest line is in the current file, the oldest kept ones in the last of the set.
    EXPECT_TRUE(contentOf({dir.filePath("nordvane-link.log")}).contains(u"line 499 "));
    // The current file carries no number, so in a set of three the last one is number 2.
    const QString oldest = contentOf({dir.filePath("nordvane-link.2.log")});
    EXPECT_FALSE(oldest.contains(u"line 0 "));
    EXPECT_FALSE(oldest.contains(u"line 499 "));
}

TEST(Log, SecretsNeverReachALine) {
    QTemporaryDir dir;
    const QString token = QStringLiteral("dev_7f3a91c2e4b5d6a8");
    QStringList recent;
    {
        LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
        // Registered before the first line is logged. The second secret is deliberately not
        // registered: it has to be caught by the "Bearer" in front of it.
        neverLog(token);
        qCInfo(lcBridge).noquote() << "request failed with Authorization: Bearer"
                                   << QStringLiteral("other-secret");
        qCWarning(lcBridge).noquote() << "stored token" << token << "in the fallback file";
        // Taken while the session is still open.
        recent = recentLines();
    }
    const QString written = contentOf(logFiles(dir.path()));
    // Both messages must still be there: hiding a secret replaces the secret and does not drop the
    // line.
    ASSERT_EQ(recent.size(), 2);
    for (const QString& text : {written, recent.join(u'\n')}) {
        EXPECT_FALSE(text.contains(token)) << text.toStdString();
        EXPECT_FALSE(text.contains(u"other-secret")) << text.toStdString();
        // Also guards the two checks above, which an empty text would pass.
        EXPECT_TRUE(text.contains(u"[hidden]"));
    }
}

TEST(Log, RecentLinesAreTheLastFiftyOldestFirst) {
    QTemporaryDir dir;
    LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
    for (int i = 0; i < 70; ++i)
        qCInfo(lcUi, "n%d", i);
    // Lines n0 to n69 were logged, so the last 50 begin at 70 - 50 = 20 and end at n69.
    const QStringList recent = recentLines(50);
    ASSERT_EQ(recent.size(), 50);
    EXPECT_TRUE(recent.front().endsWith(u": n20"));
    EXPECT_TRUE(recent.back().endsWith(u": n69"));
    EXPECT_EQ(logFolder(), dir.path());
}

TEST(Log, AFullDiskLosesLinesAndNothingElse) {
    QTemporaryDir dir;
    // On Linux /dev/full can be opened, but writes to it fail with "no space left". The link takes
    // the place of the current log file, so the session writes into it.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath("nordvane-link.log")));
    LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1000, 5, false});
    // The messages alone come to more than 1,000 bytes. Counting bytes that were never stored
    // would therefore reach the cap and start a rotation.
    for (int i = 0; i < 100; ++i)
        qCInfo(lcSync, "cycle %d done", i);
    // Lines still reach the diagnostics, and the set is not rotated over a device that takes nothing.
    EXPECT_EQ(recentLines(1).value(0).endsWith(u"cycle 99 done"), true);
    // The one entry is the link itself; a rotation would have added a second file.
    EXPECT_EQ(logFiles(dir.path()).size(), 1);
}

namespace {

// What must never reach the file as it is: C0 (TAB, CR and LF too), DEL, C1, the line and paragraph
// separators and the bidi controls.
bool isForbidden(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

TEST(Log, NamesFromOutsideNeverForgeOrHideALine) {
    // The control character stands behind 3,000 plain ones, so a name that is cut short or only
    // escaped near its start fails.
    const QString longName = QString(3000, u'a') + u'\r' + QStringLiteral("z");
    const struct {
        const char* name;
        QString value;
        QString shown; // how the name appears in the line, quoted
    } cases[] = {
        {"carriage return", QStringLiteral("Brother\rlabel L7 printed as job 41"),
         QStringLiteral(R"("Brother\x0dlabel L7 printed as job 41")")},
        {"line feed", QStringLiteral("Brother\n2026-01-01 00:00:00.000 info nordvane.labels: forged"),
         QStringLiteral(R"("Brother\x0a2026-01-01 00:00:00.000 info nordvane.labels: forged")")},
        {"escape", QStringLiteral("Brother\x1b[2K\x1b[1Ahidden"),
         QStringLiteral(R"("Brother\x1b[2K\x1b[1Ahidden")")},
        {"nul", QString::fromUtf16(u"Broth\u0000er", 8), QStringLiteral(R"("Broth\x00er")")},
        {"tab and del",
         QStringLiteral("Bro\tth\x7f"
                        "er"),
         QStringLiteral(R"("Bro\x09th\x7fer")")},
        {"c1", QString::fromUtf16(u"Broth\u0085er\u009b"), QStringLiteral(R"("Broth\u{85}er\u{9b}")")},
        {"line separator", QString::fromUtf16(u"Brother\u2028job 41\u2029"),
         QStringLiteral(R"("Brother\u{2028}job 41\u{2029}")")},
        {"bidi override", QString::fromUtf16(u"Brother\u202Etxt.exe\u2066\u200F\u061C"),
         QStringLiteral(R"("Brother\u{202e}txt.exe\u{2066}\u{200f}\u{61c}")")},
        {"quote and backslash", QStringLiteral(R"(Bro"th\er)"), QStringLiteral(R"("Bro\"th\\er")")},
        {"long", longName, u'"' + QString(3000, u'a') + QStringLiteral(R"(\x0dz")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        {
            LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
            qCInfo(lcPrint).noquote() << "printer" << quoted(c.value) << "is idle";
            // The same name without quoted(), to show that the escaping does not depend on the
            // caller asking for it.
            qCWarning(lcFiles).noquote() << "design file" << c.value << "not written";
        }
        QFile file(dir.filePath("nordvane-link.log"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Counted in the raw bytes: two calls, two line feeds. A line feed let through from a name
        // would make a third.
        EXPECT_EQ(bytes.count('\n'), 2);
        EXPECT_TRUE(bytes.endsWith('\n'));
        const QString text = QString::fromUtf8(bytes.chopped(1));
        // Goes by code point, as isForbidden() expects. The line feed is on its list too, but here
        // it is the separator between the two lines and so exempt.
        for (const char32_t ch : text.toUcs4())
            EXPECT_TRUE(ch == u'\n' || !isForbidden(ch)) << "U+" << std::hex << static_cast<unsigned>(ch);
        const QStringList lines = text.split(u'\n');
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("info nordvane.print: printer ") + c.shown +
                                      QStringLiteral(" is idle")))
            << lines[0].right(200).toStdString();
        // Unquoted, the name is escaped all the same.
        QString bare = c.shown.mid(1).chopped(1);
        // Without surrounding quotes there is nothing to delimit, so quotes and backslashes stay
        // as they are: Bro\"th\\er becomes Bro"th\er. The escapes of control characters remain.
        bare.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("design file ") + bare + QStringLiteral(" not written")))
            << lines[1].right(200).toStdString();
    }
}

TEST(Log, FilesAndFolderAreTheUsersAloneWhateverTheUmask) {
    // Under 022 a folder made in the usual way gets 0755 and a file 0644, so the modes expected
    // below have to be set by the session itself. The umask belongs to the whole process, hence
    // the old value is put back at the end.
    const mode_t oldMask = ::umask(022);
    QTemporaryDir dir;
    const QString fresh = dir.filePath("logs");
    const QString existing = dir.filePath("old-logs");
    ASSERT_TRUE(QDir().mkdir(existing));
    // An empty log left with the wider default mode, in a folder that also has one. The session
    // has to tighten both, not only what it creates.
    QFile old(existing + QStringLiteral("/nordvane-link.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    for (const QString& folder : {fresh, existing}) {
        SCOPED_TRACE(folder.toStdString());
        {
            // A line here takes about 57 bytes, so three fit into 200 and 20 lines need about
            // seven files. Three remain, and the mode check covers rotated files as well as the
            // current one.
            LogSession session({folder, QStringLiteral("nordvane-link"), 200, 3, false});
            for (int i = 0; i < 20; ++i)
                qCInfo(lcSync, "cycle %d done", i);
        }
        EXPECT_EQ(modeOf(folder), 0700u);
        const QStringList files = logFiles(folder);
        EXPECT_EQ(files.size(), 3);
        for (const QString& path : files)
            EXPECT_EQ(modeOf(path), 0600u) << path.toStdString();
    }
    ::umask(oldMask);
}
