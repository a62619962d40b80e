/*
 * Replaces the installed program file through POSIX calls, so that its path names a whole file
 * throughout. The constructor creates an empty file in the program's own folder, write() fills,
 * flushes and closes it, and install() hard-links the old file to its ".previous" name before
 * renaming the staged one over the program. The calls belong in that order, and write() works once
 * per object because it gives up the descriptor. The destructor deletes the staged file unless
 * install() reached its end.
 */
#include "staged_executable.h"

#include "async/service_error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nv::updater {

namespace {

QString systemError(const QString& path, int error) {
    return path + QStringLiteral(": ") + qt_error_string(error);
}

// Flushing a file covers its contents, not its name: the rename in install() is an entry of the
// folder, so the folder itself has to be synced to survive a power loss.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw async::ServiceError(QStringLiteral("cannot flush the program's folder: ") +
                                  systemError(folder, errno));
    const bool synced = ::fsync(fd) == 0;
    // Saved at once, because close() may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    if (!synced)
        throw async::ServiceError(QStringLiteral("cannot flush the program's folder: ") +
                                  systemError(folder, error));
}

bool memberOf(gid_t group) {
    // POSIX leaves it open whether getgroups() lists the effective group, so that one is compared
    // separately.
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int listed = ::getgroups(count, groups.data());
    // A failed second call gives -1, which max() turns into an empty range, so the answer is then
    // false.
    return std::find(groups.begin(), groups.begin() + std::max(listed, 0), group) != groups.end();
}

} // namespace

QString previousVersionPath(const QString& executablePath) {
    return executablePath + QStringLiteral(".previous");
}

bool programFolderWritable(const QString& executablePath) {
    const QString canonical = QFileInfo(executablePath).canonicalFilePath();
    // The canonical path is empty when the file does not exist; the path as given then decides
    // which folder is examined.
    const QByteArray folder =
        QFile::encodeName(QFileInfo(canonical.isEmpty() ? executablePath : canonical).absolutePath());
    struct stat info {};
    // AT_EACCESS tests the effective user, as file creation does. Search permission (X_OK) is
    // needed besides write permission to add or rename entries.
    if (::stat(folder.constData(), &info) != 0 ||
        ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    // Exactly one class of mode bits counts, owner before group before others. For root and a
    // root-owned folder of mode 0555, faccessat() passes, but S_IWUSR is missing and the answer is
    // false.
    if (info.st_uid == ::geteuid())
        return (info.st_mode & S_IWUSR) != 0;
    if (memberOf(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

StagedExecutable::StagedExecutable(const QString& executablePath) {
    const QFileInfo info(executablePath);
    m_executablePath = info.canonicalFilePath(); // a link is followed to the file it names
    if (m_executablePath.isEmpty() || !QFileInfo(m_executablePath).isFile())
        throw async::ServiceError(QStringLiteral("the installed program was not found: ") + executablePath);

    const QFileInfo installed(m_executablePath);
    // Staging in the same folder keeps both names on one file system, which rename() requires. For
    // /opt/app/tool the pattern is /opt/app/.tool.update-XXXXXX; mkostemp() overwrites the X's in
    // this buffer, so the real path is read from it afterwards.
    QByteArray name = QFile::encodeName(installed.absolutePath() + QStringLiteral("/.") +
                                        installed.fileName() + QStringLiteral(".update-XXXXXX"));
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw async::ServiceError(
            QStringLiteral("the installed program cannot be updated in place, its folder is not "
                           "writable: ") +
            systemError(installed.absolutePath(), errno));
    m_stagedPath = QFile::decodeName(name);
}

StagedExecutable::~StagedExecutable() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_installed)
        ::unlink(QFile::encodeName(m_stagedPath).constData());
}

void StagedExecutable::write(QByteArrayView contents) {
    const auto failed = [this](int error) {
        return async::ServiceError(QStringLiteral("cannot write the update beside the program: ") +
                                   systemError(m_stagedPath, error));
    };
    if (m_fd < 0)
        throw failed(EBADF);
    const char* data = contents.data();
    qsizetype left = contents.size();
    // write() may take fewer bytes than offered: of 10 bytes with 4 written, the next round offers
    // the remaining 6. An interrupted call is repeated with nothing advanced.
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw failed(errno);
        }
        data += written;
        left -= written;
    }
    // The contents must reach the medium before install() gives them the program's name.
    // mkostemp() creates the file with mode 0600, and fchmod() sets 0755 whatever the umask is.
    if (::fsync(m_fd) != 0 || ::fchmod(m_fd, 0755) != 0)
        throw failed(errno);
    const int fd = m_fd;
    // Given up before close(), so that the destructor cannot close the same number again after a
    // failed close, when it might already belong to another file.
    m_fd = -1;
    if (::close(fd) != 0)
        throw failed(errno);
}

void StagedExecutable::install(const StepHook& hook) {
    const auto step = [&hook](Step reached) {
        if (hook)
            hook(reached);
    };
    const QByteArray installed = QFile::encodeName(m_executablePath);
    const QString previousPath = previousVersionPath(m_executablePath);
    const QByteArray previous = QFile::encodeName(previousPath);
    const QString folder = QFileInfo(m_executablePath).absolutePath();

    // A leftover ".previous" from an earlier update has to go first, since link() refuses an
    // existing name; ENOENT only means there was none.
    step(Step::Begin);
    // A hard link keeps the installed version under a second name while the program stays in place.
    if (::unlink(previous.constData()) != 0 && errno != ENOENT)
        throw async::ServiceError(QStringLiteral("cannot keep the previous version: ") +
                                  systemError(previousPath, errno));
    if (::link(installed.constData(), previous.constData()) != 0)
        throw async::ServiceError(QStringLiteral("cannot keep the previous version: ") +
                                  systemError(previousPath, errno));

    // Until the rename succeeds the program's path still names the old file, so undoing this stage
    // means removing the extra link only.
    try {
        step(Step::PreviousKept);
        if (::rename(QFile::encodeName(m_stagedPath).constData(), installed.constData()) != 0)
            throw async::ServiceError(QStringLiteral("cannot install the update: ") +
                                      systemError(m_executablePath, errno));
    } catch (...) {
        ::unlink(previous.constData());
        throw;
    }

    try {
        step(Step::Swapped);
        syncFolder(folder);
    } catch (...) {
        // After the swap the old version is reachable only under ".previous". Renaming it back
        // replaces the new file in one step and uses up that name as well.
        if (::rename(previous.constData(), installed.constData()) != 0)
            throw async::ServiceError(
                QStringLiteral("the update failed and the previous version could not be put back; "
                               "it is kept as ") +
                previousPath);
        throw;
    }
    // Set only once the folder is flushed; the ".previous" file stays behind on success.
    m_installed = true;
}

} // namespace nv::updater
