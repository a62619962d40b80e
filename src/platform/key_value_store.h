#pragma once

#include <optional>
#include <qcoro/qcorotask.h>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace nv::platform {

// A persistent key-value store: one JSON object held in memory and written to disk on `save`.
// Reads and writes of keys act on memory; only `open` and `save` touch the disk.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    // Loads the stored object once; later calls return at once. A missing file is an empty store.
    [[nodiscard]] virtual QCoro::Task<void> open() = 0;

    virtual std::optional<QJsonValue> get(const QString& key) const = 0;
    virtual void set(const QString& key, const QJsonValue& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    // Writes the whole object as it stands now; completes once it is on disk. Saves reach the disk
    // in the order they were asked for.
    [[nodiscard]] virtual QCoro::Task<void> save() = 0;
};

} // namespace nv::platform
