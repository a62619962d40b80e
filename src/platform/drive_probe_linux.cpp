/*
 * Builds a drive's identity on Linux from the UUID link that leads to its block device, else from
 * device number and mount root.
 */
#include "drive_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace nv::platform {

namespace {

// The file system's UUID, from the names the system gives its block devices.
QString uuidOf(const QByteArray& device) {
    if (!device.startsWith("/dev/"))
        return {};
    // Both sides are resolved to the real node, so a device named through a symbolic link still
    // matches.
    const QString target = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    // The links lead to block devices, which QDir lists only with the System filter.
    for (const QFileInfo& link : byUuid.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (link.canonicalFilePath() == target)
            return link.fileName();
    return {};
}

} // namespace

QString driveIdentity(const QStorageInfo& storage) {
    if (const QString uuid = uuidOf(storage.device()); !uuid.isEmpty())
        return QStringLiteral("uuid:") + uuid;
    struct stat st {};
    if (::stat(QFile::encodeName(storage.rootPath()).constData(), &st) != 0)
        return {};
    return deviceIdentity(storage.rootPath(), major(st.st_dev), minor(st.st_dev));
}

} // namespace nv::platform
