#include "log/categories.h"
#include "log/log_session.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace nv::logging;

namespace {

QString contentOf(const QStringList& paths) {
    QString all;
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

QStringList logFiles(const QString& folder) {
    QStringList paths;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files))
        paths.append(info.filePath());
    return paths;
}

} // namespace

TEST(Log, LineCarriesTimeWithMillisecondsLevelAndCategory) {
    QTemporaryDir dir;
    {
        LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
        qCInfo(lcSync, "cycle done");
        qCWarning(lcPrint, "printer gone");
    }
    const QStringList lines = contentOf(logFiles(dir.path())).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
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
        EXPECT_LE(QFileInfo(path).size(), kCap) << path.toStdString();
        total += QFileInfo(path).size();
    }
    EXPECT_LE(total, kCap * kKeep);
    // The newest line is in the current file, the oldest kept ones in the last of the set.
    EXPECT_TRUE(contentOf({dir.filePath("nordvane-link.log")}).contains(u"line 499 "));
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
        neverLog(token);
        qCInfo(lcBridge).noquote() << "request failed with Authorization: Bearer"
                                   << QStringLiteral("other-secret");
        qCWarning(lcBridge).noquote() << "stored token" << token << "in the fallback file";
        recent = recentLines();
    }
    const QString written = contentOf(logFiles(dir.path()));
    ASSERT_EQ(recent.size(), 2);
    for (const QString& text : {written, recent.join(u'\n')}) {
        EXPECT_FALSE(text.contains(token)) << text.toStdString();
        EXPECT_FALSE(text.contains(u"other-secret")) << text.toStdString();
        EXPECT_TRUE(text.contains(u"[hidden]"));
    }
}

TEST(Log, RecentLinesAreTheLastFiftyOldestFirst) {
    QTemporaryDir dir;
    LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1 << 20, 5, false});
    for (int i = 0; i < 70; ++i)
        qCInfo(lcUi, "n%d", i);
    const QStringList recent = recentLines(50);
    ASSERT_EQ(recent.size(), 50);
    EXPECT_TRUE(recent.front().endsWith(u": n20"));
    EXPECT_TRUE(recent.back().endsWith(u": n69"));
    EXPECT_EQ(logFolder(), dir.path());
}

TEST(Log, AFullDiskLosesLinesAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath("nordvane-link.log")));
    LogSession session({dir.path(), QStringLiteral("nordvane-link"), 1000, 5, false});
    for (int i = 0; i < 100; ++i)
        qCInfo(lcSync, "cycle %d done", i);
    // Lines still reach the diagnostics, and the set is not rotated over a device that takes nothing.
    EXPECT_EQ(recentLines(1).value(0).endsWith(u"cycle 99 done"), true);
    EXPECT_EQ(logFiles(dir.path()).size(), 1);
}
