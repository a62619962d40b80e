/*
 * Creates first and inspects afterwards, so a folder made here and one already there pass the same
 * checks.
 */
#include "private_folder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::host {

QString ensureOwnPrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const auto failed = [&path](const char* what) {
        return path + QStringLiteral(": ") + QString::fromLatin1(what);
    };
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    // lstat looks at a link itself, so even a link to a folder fails the S_ISDIR test.
    if (::lstat(native.constData(), &st) != 0)
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return failed("not a folder");
    if (st.st_uid != ::geteuid())
        return failed("belongs to another user");
    // Only group and other bits lead to the chmod: 0755 becomes 0700, while 0500 stays as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return failed("cannot be made private");
    return {};
}

} // namespace nv::host
