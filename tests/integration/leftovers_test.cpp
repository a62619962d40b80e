/*
 * Checks which files the cleanup deletes from a folder, a temporary directory and the directory of
 * the program's binary. The test creates real files with back-dated times, runs the cleanup
 * against a fixed `now`, and compares both the returned paths and what is left on disk. One table
 * drives the creation, the expected list and the final check, so a new case needs one row.
 */
#include "platform/leftovers.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/time.h>

using nv::platform::LeftoverPlaces;
using nv::platform::removeLeftovers;

namespace {

constexpr qint64 kMinute = 60 * 1000;

// A real file whose last change lies `ageMs` back.
void put(const QString& path, qint64 ageMs, qint64 nowMs) {
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("leftover");
    // Closing flushes the buffered write, which would otherwise reset the modification time after
    // it was set back.
    file.close();
    const qint64 at = nowMs - ageMs;
    // Access time, then modification time, in seconds and microseconds: 1700000123456 ms becomes
    // 1700000123 s and 456000 µs.
    const timeval times[2] = {{at / 1000, (at % 1000) * 1000}, {at / 1000, (at % 1000) * 1000}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

// Old temporary files of the program's own naming go; fresh ones (maybe in use) and anything
// else stay.
TEST(Leftovers, OnlyOldFilesOfTheProgramsOwnNamingAreRemoved) {
    QTemporaryDir root;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QDir(root.path()).mkpath("folder");
    QDir(root.path()).mkpath("tmp");
    QDir(root.path()).mkpath("bin");
    const LeftoverPlaces places{root.filePath("folder"), root.filePath("tmp"),
                                root.filePath("bin/nordvane-link")};
    struct Case {
        const char* path;
        qint64 ageMs;
        bool removed;
    };
    // The 9 and 11 minute rows bracket the age limit. Rows of 60 minutes that stay are old enough,
    // so their name or place must be what spares them, as with a `.part` name in tmp.
    const Case cases[] = {
        {"folder/.nordvane-4242-7.part", 11 * kMinute, true},
        {"folder/.nordvane-4242-8.part", 9 * kMinute, false},
        {"folder/.other-4242-7.part", 60 * kMinute, false},
        {"folder/design.part", 60 * kMinute, false},
        {"folder/.nordvane-x-7.part", 60 * kMinute, false},
        {"folder/rose.pes", 60 * kMinute, false},
        {"folder/nordvane-label-1-2.pdf", 60 * kMinute, false},
        {"tmp/nordvane-label-4242-3.pdf", 11 * kMinute, true},
        {"tmp/nordvane-label-4242-4.pdf", kMinute, false},
        {"tmp/.nordvane-4242-9.part", 60 * kMinute, false},
        {"tmp/invoice.pdf", 60 * kMinute, false},
        {"bin/nordvane-link", 60 * kMinute, false},
        {"bin/.nordvane-link.update-a1B2c3", 11 * kMinute, true},
        {"bin/.nordvane-link.update-d4E5f6", kMinute, false},
        {"bin/nordvane-link.previous", 60 * kMinute, false},
        {"bin/.other.update-a1B2c3", 60 * kMinute, false},
    };
    for (const Case& c : cases)
        put(root.filePath(c.path), c.ageMs, now);
    // A folder and a link under names of ours are not files of ours.
    ASSERT_TRUE(QDir(root.filePath("folder")).mkdir(".nordvane-1-1.part"));
    ASSERT_TRUE(QFile::link(root.filePath("folder/rose.pes"), root.filePath("folder/.nordvane-1-2.part")));
    // A time read through the link is that of this hour-old target, so age would not spare the
    // link.
    put(root.filePath("folder/rose.pes"), 60 * kMinute, now);

    QStringList expected;
    for (const Case& c : cases)
        if (c.removed)
            expected.append(root.filePath(c.path));
    QStringList removed = removeLeftovers(places, now);
    // Sorted on both sides, as the order of removal is not under test.
    removed.sort();
    expected.sort();
    EXPECT_EQ(removed, expected);
    // Looks at the disk as well, so a path reported but not deleted fails.
    for (const Case& c : cases)
        EXPECT_EQ(QFile::exists(root.filePath(c.path)), !c.removed) << c.path;
    EXPECT_TRUE(QFileInfo(root.filePath("folder/.nordvane-1-1.part")).isDir());
    EXPECT_TRUE(QFileInfo(root.filePath("folder/.nordvane-1-2.part")).isSymLink());

    // No folder chosen: the others are still looked at, and a missing place is no failure.
    EXPECT_TRUE(
        removeLeftovers({{}, root.filePath("gone"), root.filePath("bin/nordvane-link")}, now).isEmpty());
}
