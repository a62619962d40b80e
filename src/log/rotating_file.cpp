#include "rotating_file.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace nv::logging {

namespace {

// The log names customers' orders and printers: it is the user's alone, whatever the umask.
constexpr auto kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void makePrivateFolder(const QString& folder) {
    const QFileInfo info(folder);
    // Created with its final mode, so it is never open to others, not even for a moment.
    if (!info.isDir() && (!QDir().mkpath(info.absolutePath()) || !QDir().mkdir(folder, kPrivateFolder)))
        return; // no folder: lines go to stderr and the recent lines only
    QFile::setPermissions(folder, kPrivateFolder);
}

} // namespace

RotatingFile::RotatingFile(QString folder, QString base, qint64 maxBytes, int keep)
    : m_folder(std::move(folder))
    , m_base(std::move(base))
    , m_maxBytes(maxBytes)
    , m_keep(keep) {
    makePrivateFolder(m_folder);
    open();
}

QString RotatingFile::pathOf(int index) const {
    if (index == 0)
        return m_folder + u'/' + m_base + QStringLiteral(".log");
    return m_folder + u'/' + m_base + u'.' + QString::number(index) + QStringLiteral(".log");
}

QString RotatingFile::currentPath() const {
    return pathOf(0);
}

QStringList RotatingFile::paths() const {
    QStringList found;
    for (int i = 0; i < m_keep; ++i)
        if (QFile::exists(pathOf(i)))
            found.append(pathOf(i));
    return found;
}

void RotatingFile::open() {
    m_file.setFileName(pathOf(0));
    // Unbuffered: every line is on the disk before the next step, even if the process is killed then.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, kPrivateFile)) {
        m_size = 0;
        return;
    }
    m_size = m_file.size();
    // A file made by an older version may be open to others. Only a regular file is ours to change:
    // the name may stand for a device.
    struct stat st {};
    if (::fstat(m_file.handle(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::fchmod(m_file.handle(), S_IRUSR | S_IWUSR);
}

void RotatingFile::rotate() {
    m_file.close();
    QFile::remove(pathOf(m_keep - 1));
    for (int i = m_keep - 2; i >= 0; --i)
        QFile::rename(pathOf(i), pathOf(i + 1));
    open();
}

void RotatingFile::write(const QByteArray& line) {
    if (m_size > 0 && m_size + line.size() > m_maxBytes)
        rotate();
    if (!m_file.isOpen()) {
        open(); // the folder may have come back
        if (!m_file.isOpen())
            return;
    }
    const qint64 written = m_file.write(line);
    if (written > 0)
        m_size += written;
}

} // namespace nv::logging
