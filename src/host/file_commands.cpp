#include "file_commands.h"

#include "platform/drive_probe.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::host::files {

namespace {

std::atomic<quint64> g_tempSeq{0};

constexpr qsizetype kReadStep = 64 * 1024;

Failure osError(const QString& path, int err) {
    return fail(QStringLiteral("%1: %2 (os error %3)")
                    .arg(path, QString::fromLocal8Bit(std::strerror(err)), QString::number(err)));
}

Failure nulError(const QString& path) {
    return fail(path + QStringLiteral(": file name contained an unexpected NUL byte"));
}

bool hasNul(const QString& path) {
    return path.contains(QChar(u'\0'));
}

// Closes a descriptor and removes a temporary file unless released.
class TempFile {
public:
    TempFile(int fd, QByteArray path)
        : m_fd(fd)
        , m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    int fd() const { return m_fd; }
    const QByteArray& path() const { return m_path; }
    // Closes the descriptor; answers the errno of a failed close, or 0.
    int close() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : errno;
    }
    void keep() { m_path.clear(); }

private:
    int m_fd;
    QByteArray m_path;
};

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

int writeAll(int fd, const QByteArray& data, bool& zeroWrite) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0) {
            zeroWrite = true;
            return 0;
        }
        p += n;
        left -= n;
    }
    return 0;
}

void syncFolder(const QByteArray& folder) {
    // Best effort: some file systems (FAT flash drives among them) refuse to sync a folder, and the
    // file itself is already complete and flushed at this point.
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// A file the user made read-only: writing into it would fail, so replacing it by a rename must not
// succeed either. A link is replaced, never followed.
bool readOnlyFile(const QByteArray& native) {
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(native.constData(), W_OK) != 0 && errno == EACCES;
}

} // namespace

Result<void> write_file(const QString& path, const QByteArray& data) {
    if (hasNul(path))
        return nulError(path);
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : native.left(slash));
    if (native.isEmpty())
        return osError(path, ENOENT);
    if (native.endsWith('/'))
        return osError(path, EISDIR);
    if (readOnlyFile(native))
        return osError(path, EACCES);

    int fd = -1;
    QByteArray tempPath;
    for (;;) {
        tempPath = folder + "/.nordvane-" + QByteArray::number(::getpid()) + "-" +
                   QByteArray::number(g_tempSeq.fetch_add(1)) + ".part";
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            break;
        if (errno != EEXIST)
            return osError(path, errno);
    }
    TempFile temp(fd, tempPath);

    bool zeroWrite = false;
    if (const int err = writeAll(temp.fd(), data, zeroWrite))
        return osError(path, err);
    if (zeroWrite)
        return fail(path + QStringLiteral(": failed to write whole buffer"));
    if (::fsync(temp.fd()) != 0)
        return osError(path, errno);
    if (const int err = temp.close())
        return osError(path, err);
    if (::rename(temp.path().constData(), native.constData()) != 0)
        return osError(path, errno);
    temp.keep();
    syncFolder(folder);
    return {};
}

Result<QByteArray> read_file(const QString& path, qsizetype limit) {
    if (hasNul(path))
        return nulError(path);
    // Not blocking: opening a named pipe for reading would wait for a writer. A link, where the
    // machine's folder holds one, could lead anywhere the user can read, so it is not followed; nor
    // does a terminal become the program's.
    const Descriptor file(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    const int fd = file.fd();
    if (fd < 0)
        return osError(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return osError(path, errno);
    if (S_ISDIR(st.st_mode))
        return osError(path, EISDIR);
    if (!S_ISREG(st.st_mode))
        return osError(path, EINVAL);
    if (st.st_size > limit)
        return osError(path, EFBIG);
    // One byte more than the file has: the end shows without growing the buffer, and a file that grew
    // meanwhile grows it up to the limit.
    QByteArray data(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > limit)
                return osError(path, EFBIG);
            data.resize(std::min(filled + kReadStep, limit + 1));
        }
        const ssize_t n = ::read(fd, data.data() + filled, static_cast<size_t>(data.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return osError(path, errno);
        }
        if (n == 0)
            break;
        filled += n;
    }
    data.truncate(filled);
    return data;
}

Result<void> remove_file(const QString& path) {
    if (hasNul(path))
        return nulError(path);
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return {};
    return osError(path, errno);
}

namespace {
bool statMode(const QString& path, mode_t& mode) {
    if (hasNul(path) || path.isEmpty())
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    mode = st.st_mode;
    return true;
}
} // namespace

bool file_exists(const QString& path) {
    mode_t mode = 0;
    return statMode(path, mode) && S_ISREG(mode);
}

bool dir_exists(const QString& path) {
    mode_t mode = 0;
    return statMode(path, mode) && S_ISDIR(mode);
}

namespace {

// Most file systems tell the kind with the name; a link, or a file system that does not, costs a stat
// (which follows the link, as opening the name would).
QString kindOf(DIR* dir, const dirent& entry) {
    mode_t mode = 0;
    if (entry.d_type == DT_REG) {
        mode = S_IFREG;
    } else if (entry.d_type == DT_DIR) {
        mode = S_IFDIR;
    } else if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry.d_name, &st, 0) == 0)
            mode = st.st_mode;
    }
    return S_ISREG(mode)   ? QStringLiteral("file")
           : S_ISDIR(mode) ? QStringLiteral("folder")
                           : QStringLiteral("other");
}

} // namespace

Result<std::vector<DirEntry>> list_dir(const QString& path) {
    if (hasNul(path))
        return nulError(path);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return osError(path, errno);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return osError(path, err);
    }
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return osError(path, errno);
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        entries.push_back({QFile::decodeName(name), kindOf(dir.get(), *entry)});
    }
    return entries;
}

FolderInfo folder_info(const QString& path) {
    if (hasNul(path) || path.isEmpty())
        return {};
    const platform::DriveInfo drive = platform::probeDrive(path);
    return {QFileInfo(path).canonicalFilePath(), drive.mountRoot, drive.id};
}

} // namespace nv::host::files
