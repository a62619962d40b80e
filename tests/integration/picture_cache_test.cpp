// The picture cache on a real folder: private files, the least recently used picture first to go, and
// its use remembered across a restart.
#include "platform/picture_cache.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using nv::platform::PictureCache;

namespace {

QByteArray bytesOf(char fill, int size = 1000) {
    return QByteArray(size, fill);
}

QStringList kept(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

} // namespace

TEST(PictureCache, StoresPrivateFilesInAPrivateFolder) {
    QTemporaryDir data;
    const QString folder = data.filePath("pictures");
    ::umask(022);
    PictureCache cache(folder);
    ASSERT_EQ(cache.store("abc-44.png", bytesOf('a')), "");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/abc-44.png"), 0600u);
    EXPECT_EQ(cache.load("abc-44.png"), bytesOf('a'));
    EXPECT_EQ(cache.load("missing-44.png"), std::nullopt);
    // Stored again: still one private file, with the new bytes.
    ASSERT_EQ(cache.store("abc-44.png", bytesOf('b')), "");
    EXPECT_EQ(modeOf(folder + "/abc-44.png"), 0600u);
    EXPECT_EQ(cache.load("abc-44.png"), bytesOf('b'));
    EXPECT_EQ(cache.totalBytes(), 1000);
    EXPECT_EQ(kept(folder), QStringList{"abc-44.png"});
}

TEST(PictureCache, TakesOnlyPlainPictureNames) {
    QTemporaryDir data;
    PictureCache cache(data.filePath("pictures"));
    for (const char* name : {"../escape.png", "a/b.png", ".hidden.png", "picture.jpg", ".png", "a b.png"}) {
        EXPECT_NE(cache.store(name, bytesOf('x')), "") << name;
        EXPECT_EQ(cache.load(name), std::nullopt) << name;
    }
    EXPECT_TRUE(kept(data.filePath("pictures")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(data.filePath("escape.png")));
}

// Past the limit the least recently used picture goes: stored earliest and not loaded since. A
// picture loaded counts as used, and so it stays, also when the cache is opened anew after a restart.
TEST(PictureCache, TheLeastRecentlyUsedPictureGoesFirst) {
    QTemporaryDir data;
    const QString folder = data.filePath("pictures");
    {
        PictureCache cache(folder, 3000);
        ASSERT_EQ(cache.store("one.png", bytesOf('1')), "");
        ASSERT_EQ(cache.store("two.png", bytesOf('2')), "");
        ASSERT_EQ(cache.store("three.png", bytesOf('3')), "");
        ASSERT_EQ(cache.load("one.png"), bytesOf('1')); // used again: "two" is now the oldest
        ASSERT_EQ(cache.store("four.png", bytesOf('4')), "");
        EXPECT_EQ(kept(folder), QStringList({"four.png", "one.png", "three.png"}));
        EXPECT_EQ(cache.totalBytes(), 3000);
    }
    PictureCache restarted(folder, 3000);
    EXPECT_EQ(restarted.totalBytes(), 3000);
    ASSERT_EQ(restarted.load("three.png"), bytesOf('3'));
    ASSERT_EQ(restarted.store("five.png", bytesOf('5')), ""); // "one" is the oldest now
    EXPECT_EQ(kept(folder), QStringList({"five.png", "four.png", "three.png"}));
    // A picture larger than the rest together leaves only itself.
    ASSERT_EQ(restarted.store("large.png", bytesOf('L', 2900)), "");
    EXPECT_EQ(kept(folder), QStringList({"large.png"}));
}
