#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

#include <map>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcPictures)

namespace nv::platform {

// Pictures kept as files in one private folder (0700, each file 0600), by name, within a size limit:
// storing one past the limit removes the least recently used first. Use survives a restart: a file's
// modification time is when it was last stored or loaded. Blocking file work: call it from a worker
// thread, never from the main one. Safe to call from several threads.
class PictureCache {
public:
    static constexpr qint64 kLimitBytes = 20 * 1024 * 1024;

    explicit PictureCache(QString folder, qint64 limitBytes = kLimitBytes);
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // A name the cache takes: letters, digits, "-" and "_", ending in ".png".
    static bool validName(const QString& name);

    // The bytes stored under `name`, which then counts as used now; none when absent or unreadable.
    std::optional<QByteArray> load(const QString& name);
    // Stores `bytes` under `name`, written whole or not at all, then removes the least recently used
    // others until the folder is within the limit. Answers an empty text, or what went wrong.
    QString store(const QString& name, const QByteArray& bytes);

    const QString& folder() const { return m_folder; }
    // The bytes of all the pictures kept.
    qint64 totalBytes();

private:
    struct Entry {
        qint64 bytes = 0;
        qint64 usedMs = 0; // ms since the epoch, also the file's modification time
    };

    void indexLocked();
    qint64 nextUseLocked();
    void evictLocked(const QString& keep);

    const QString m_folder;
    const qint64 m_limit;
    QMutex m_mutex;
    bool m_indexed = false;
    std::map<QString, Entry> m_entries;
    qint64 m_total = 0;
    qint64 m_lastUse = 0;
};

} // namespace nv::platform
