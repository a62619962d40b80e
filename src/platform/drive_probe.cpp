#include "drive_probe.h"

#include <qcoro/qcorofuture.h>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace nv::platform {

namespace {

bool hasDriveNamesNow(const QString& folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return true;
    // "fuseblk" is how NTFS and exFAT drives mount through FUSE on Linux.
    const QByteArray type = storage.fileSystemType().toLower();
    for (const char* kind : {"vfat", "msdos", "fat", "fat32", "exfat", "ntfs", "ntfs3", "fuseblk"})
        if (type == kind)
            return true;
    return false;
}

} // namespace

QCoro::Task<bool> hasDriveNames(QString folder) {
    co_return co_await QtConcurrent::run(&hasDriveNamesNow, folder);
}

} // namespace nv::platform
