/*
 * Finds out which drive holds a folder, whether it keeps names as FAT-like drives do, and which
 * removable drive comes first. The two coroutines run their blocking lookups on a small pool of
 * their own, while probeDrive looks on the caller's thread and takes the id from driveIdentity,
 * which falls back on deviceIdentity here.
 */
#include "drive_probe.h"

#include "drive_identity.h"

#include <qcoro/qcorofuture.h>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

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

bool driveNamesAt(const QString& folder) {
    return keepsDriveNames(QStorageInfo(folder));
}

std::optional<QString> firstRemovableNow() {
    const QString user = qEnvironmentVariable("USER");
    QStringList places{QStringLiteral("/Volumes/")};
    // The closing slash keeps user "ann" from matching "/media/anna/STICK".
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
    // Sorted by path, so the choice does not depend on the order of mounting.
    found.sort();
    return found.first();
}

// A lookup stuck on a hung drive holds one of these two threads, none of the global pool's.
QThreadPool& probePool() {
    static QThreadPool pool;
    pool.setMaxThreadCount(2);
    return pool;
}

} // namespace

DriveInfo probeDrive(const QString& folder) {
    DriveInfo info;
    const QStorageInfo storage(folder);
    info.driveNames = keepsDriveNames(storage);
    if (!storage.isValid())
        return info;
    info.mountRoot = storage.rootPath();
    info.id = driveIdentity(storage);
    // Without an id the mount root is dropped too, and driveNames is true again.
    if (info.id.isEmpty())
        return {};
    return info;
}

// Device 8:17 at "/media/ann/A" gives "dev:8:17:/media/ann/A"; the path is filled in last, so a
// "%1" in it stays as it is.
QString deviceIdentity(const QString& mountRoot, unsigned int major, unsigned int minor) {
    return QStringLiteral("dev:%1:%2:%3").arg(major).arg(minor).arg(mountRoot);
}

// The futures are named locals (GCC 12: docs/coroutines.md, 1).
QCoro::Task<bool> hasDriveNames(QString folder) {
    auto answer = QtConcurrent::run(&probePool(), &driveNamesAt, folder);
    co_return co_await answer;
}

QCoro::Task<std::optional<QString>> firstRemovableDrive() {
    auto answer = QtConcurrent::run(&probePool(), &firstRemovableNow);
    co_return co_await answer;
}

} // namespace nv::platform
