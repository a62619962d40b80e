/*
 * Serves pictures from a folder through an in-memory index of file sizes and times of use. The
 * first load, store or size query fills that index from disk; later calls keep it, the running
 * total and the latest use in step with the files. One mutex covers all of this, and the functions
 * ending in Locked expect the caller to hold it. A store commits its file first, then updates the
 * index, then evicts.
 */
#include "picture_cache.h"

#include "data_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <vector>

Q_LOGGING_CATEGORY(lcPictures, "nordvane.pictures")

namespace nv::platform {

namespace {

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

PictureCache::PictureCache(QString folder, qint64 limitBytes)
    : m_folder(std::move(folder))
    , m_limit(limitBytes) {}

bool PictureCache::validName(const QString& name) {
    if (!name.endsWith(QLatin1String(".png")) || name.size() <= 4 || name.size() > 200)
        return false;
    // The range ends before ".png", so a dot or a path separator anywhere else is refused:
    // "a.b.png" and "../a.png" both fail.
    return std::all_of(name.cbegin(), name.cend() - 4, [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

void PictureCache::indexLocked() {
    if (m_indexed)
        return;
    // Set before the scan, so a folder that cannot be prepared is logged once and not tried again
    // on each call.
    m_indexed = true;
    if (const QString why = makePrivateDirectory(m_folder); !why.isEmpty())
        qCWarning(lcPictures).noquote() << why;
    const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("*.png")}, QDir::Files);
    for (const QFileInfo& file : files) {
        if (!validName(file.fileName()))
            continue;
        const qint64 used = file.lastModified().toMSecsSinceEpoch();
        m_entries[file.fileName()] = Entry{file.size(), used};
        m_total += file.size();
        // Starting from the newest file time keeps new uses later than old ones even if the clock
        // was set back.
        m_lastUse = std::max(m_lastUse, used);
    }
}

// Strictly later than every use before, so two uses within one millisecond still keep their order.
qint64 PictureCache::nextUseLocked() {
    // With a last use of 1000, a clock at 1000 or at 990 gives 1001, and a clock at 1500 gives
    // 1500.
    m_lastUse = std::max(QDateTime::currentMSecsSinceEpoch(), m_lastUse + 1);
    return m_lastUse;
}

std::optional<QByteArray> PictureCache::load(const QString& name) {
    if (!validName(name))
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    indexLocked();
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        return std::nullopt;
    QFile file(m_folder + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) {
        // The entry goes together with its bytes, or the total would go on counting a picture that
        // cannot be served.
        m_total -= it->second.bytes;
        m_entries.erase(it);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    it->second.usedMs = nextUseLocked();
    file.setFileTime(QDateTime::fromMSecsSinceEpoch(it->second.usedMs), QFileDevice::FileModificationTime);
    return bytes;
}

QString PictureCache::store(const QString& name, const QByteArray& bytes) {
    if (!validName(name))
        return name + QStringLiteral(": not a picture's name");
    QMutexLocker lock(&m_mutex);
    indexLocked();
    const QString path = m_folder + u'/' + name;
    // QSaveFile replaces the target only on commit, so the early returns below leave the former
    // picture and its index entry as they were.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path + QStringLiteral(": ") + file.errorString();
    const qint64 used = nextUseLocked();
    // Flushed before the time is set, so no later write moves it.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.setPermissions(kOwnerReadWrite) ||
        !file.setFileTime(QDateTime::fromMSecsSinceEpoch(used), QFileDevice::FileModificationTime) ||
        !file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    // A replaced picture gives back its old size first: 500 bytes over 300 raise the total by 200.
    if (const auto it = m_entries.find(name); it != m_entries.end())
        m_total -= it->second.bytes;
    m_entries[name] = Entry{bytes.size(), used};
    m_total += bytes.size();
    evictLocked(name);
    return {};
}

// The picture just stored is no candidate, so one larger than the whole limit stays. With a limit
// of 100, storing 40 bytes beside an older 60 and a newer 30 makes 130; removing the 60 leaves 70
// and the loop stops.
void PictureCache::evictLocked(const QString& keep) {
    if (m_total <= m_limit)
        return;
    std::vector<std::pair<qint64, QString>> byUse;
    for (const auto& [name, entry] : m_entries)
        if (name != keep)
            byUse.emplace_back(entry.usedMs, name);
    std::sort(byUse.begin(), byUse.end());
    for (const auto& [used, name] : byUse) {
        if (m_total <= m_limit)
            break;
        // A file that is already gone counts as removed. One that is still there stays indexed,
        // and the next oldest is tried instead.
        if (!QFile::remove(m_folder + u'/' + name) && QFileInfo::exists(m_folder + u'/' + name)) {
            qCWarning(lcPictures).noquote() << "cannot remove the picture" << name;
            continue;
        }
        m_total -= m_entries[name].bytes;
        m_entries.erase(name);
    }
}

qint64 PictureCache::totalBytes() {
    QMutexLocker lock(&m_mutex);
    indexLocked();
    return m_total;
}

} // namespace nv::platform
