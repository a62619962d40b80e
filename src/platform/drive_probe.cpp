/*
 * Blocking file system queries are wrapped here as coroutines. Each public function starts one
 * plain function on a shared pool and awaits its future, so a slow drive occupies a pool thread
 * and not the caller. The naming rule is a check of the file system type, used alone or as part of
 * the full probe, which also works out an identity for the drive.
 */
#include "drive_probe.h"

#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace nv::platform {

namespace {

bool keepsDriveNames(const QStorageInfo& storage) {
    if (!storage.isValid())
        return true;
    // "fuseblk" is how NTFS and exFAT drives mount through FUSE on Linux.
    const QByteArray type = storage.fileSystemType().toLower();
    for (const char* kind : {"vfat", "msdos", "fat", "fat32", "exfat", "ntfs", "ntfs3", "fuseblk"})
        if (type == kind)
            return true;
    return false;
}

// The file system's UUID, from the names the system gives its block devices.
QString uuidOf(const QByteArray& device) {
    // Sources such as "tmpfs" or a network share have no block device, so they get no UUID and the
    // caller falls back to the device number.
    if (!device.startsWith("/dev/"))
        return {};
    const QString target = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    // The entries are links to device nodes, which QDir lists only with the System filter. Both
    // sides are resolved before comparing, so an alias under /dev/mapper still matches.
    for (const QFileInfo& link : byUuid.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.canonicalFilePath() == target)
            return link.fileName();
    return {};
}

DriveInfo probeNow(const QString& folder) {
    DriveInfo info;
    const QStorageInfo storage(folder);
    info.driveNames = keepsDriveNames(storage);
    if (!storage.isValid())
        return info;
    info.mountRoot = storage.rootPath();
    if (const QString uuid = uuidOf(storage.device()); !uuid.isEmpty()) {
        info.id = QStringLiteral("uuid:") + uuid;
        return info;
    }
    struct stat st {};
    // A fresh DriveInfo drops the mount root already filled in, so a failed look leaves it empty
    // and driveNames true.
    if (::stat(QFile::encodeName(info.mountRoot).constData(), &st) != 0)
        return {};
    // Device 8:17 mounted at /mnt/usb gives "dev:8:17:/mnt/usb". The path goes in last, so a "%1"
    // inside it is not taken for a marker.
    info.id = QStringLiteral("dev:%1:%2:%3").arg(major(st.st_dev)).arg(minor(st.st_dev)).arg(info.mountRoot);
    return info;
}

bool driveNamesAt(const QString& folder) {
    return keepsDriveNames(QStorageInfo(folder));
}

std::optional<QString> firstRemovableNow() {
    const QString user = qEnvironmentVariable("USER");
    QStringList places{QStringLiteral("/Volumes/")};
    if (!user.isEmpty())
        places << QStringLiteral("/media/") + user + u'/' << QStringLiteral("/run/media/") + user + u'/';
    QStringList found;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        for (const QString& place : places)
            if (root.startsWith(place) && root.size() > place.size() && volume.isReady() &&
                !volume.isReadOnly())
                found.append(root);
    }
    if (found.isEmpty())
        return std::nullopt;
    // Sorting makes the choice independent of the order in which the system lists its mounts.
    found.sort();
    return found.first();
}

QThreadPool& probePool() {
    static QThreadPool pool;
    pool.setMaxThreadCount(2);
    return pool;
}

} // namespace

// The futures are named locals (GCC 12: docs/coroutines.md, 1).
QCoro::Task<bool> hasDriveNames(QString folder) {
    auto answer = QtConcurrent::run(&probePool(), &driveNamesAt, folder);
    co_return co_await answer;
}

QCoro::Task<std::optional<QString>> firstRemovableDrive() {
    auto answer = QtConcurrent::run(&probePool(), &firstRemovableNow);
    co_return co_await answer;
}

QCoro::Task<DriveInfo> probeDrive(QString folder) {
    auto answer = QtConcurrent::run(&probePool(), &probeNow, folder);
    co_return co_await answer;
}

} // namespace nv::platform
