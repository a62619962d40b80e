#pragma once

#include "key_value_store.h"

#include <memory>
#include <QFuture>
#include <QJsonObject>

class QThreadPool;

namespace nv::platform {

// KeyValueStore in one JSON file. Disk work runs on a private one-thread pool, so it never blocks
// the calling thread and happens in the order it was asked for. Saves replace the file atomically.
// A file that cannot be parsed is renamed aside ("<file>.corrupt-<UTC time>") and the store starts
// empty: the unreadable data is kept for a person to look at and never overwritten.
class JsonFileStore final : public KeyValueStore {
public:
    // The store file of the program: config.json in the data folder.
    static QString defaultPath();

    explicit JsonFileStore(QString filePath = defaultPath());
    ~JsonFileStore() override; // waits for the disk work still queued

    [[nodiscard]] QCoro::Task<void> open() override;
    std::optional<QJsonValue> get(const QString& key) const override;
    void set(const QString& key, const QJsonValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    [[nodiscard]] QCoro::Task<void> save() override;

    const QString& filePath() const { return m_path; }

    // What a load found on disk (public for the disk job, which runs outside this object).
    struct Loaded {
        QJsonObject data;
        QString error; // non-empty: the load failed and nothing may be written
    };

private:
    QString m_path;
    QJsonObject m_data;
    bool m_loaded = false;
    // Shared with saves under way, which may finish after the store is gone.
    struct SaveState {
        bool alive = true;
        bool dirty = true;     // changed since the last save (unknown after a load)
        qint64 savedSize = -1; // size of what the last save left on disk; -1 when unknown
    };
    std::shared_ptr<SaveState> m_saves = std::make_shared<SaveState>();
    std::optional<QFuture<Loaded>> m_loading;
    std::unique_ptr<QThreadPool> m_disk;
};

} // namespace nv::platform
