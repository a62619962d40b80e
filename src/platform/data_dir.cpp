/*
 * Locates the per-user data folder and restricts folders and files to their owner. Finding the
 * path creates nothing, so a caller has to make the folder before writing into it.
 */
#include "data_dir.h"

#include <nv/build_settings.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace nv::platform {

QString dataDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
           QString::fromUtf8(nv::build::kAppId);
}

QString makePrivateDirectory(const QString& dir) {
    constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Only the last level is ours; the parents belong to the platform's layout.
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        return dir + QStringLiteral(": cannot create the folder");
    // Runs for an existing folder as well, so one with wider permissions is narrowed each time.
    if (!QFile::setPermissions(dir, kOwnerOnly))
        return dir + QStringLiteral(": cannot make the folder private");
    return {};
}

bool makePrivateFile(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace nv::platform
