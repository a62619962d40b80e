#pragma once

#include "types.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>

namespace nv::engine {

// What one mirroring pass may do, bound to one folder and one configuration snapshot. Every member
// reports failure by throwing (see errors.h). File operations take bare file names; the set joins
// them to the folder and refuses a name that is not a single path component.
struct MirrorDeps {
    struct Api {
        std::function<QCoro::Task<QJsonValue>()> queue;              // GET /api/bridge/queue, as answered
        std::function<QCoro::Task<QByteArray>(QString itemId)> file; // the item's design file
        std::function<QCoro::Task<void>(QString itemId)> loaded;     // the "loaded" item event
    } api;
    struct Fs {
        std::function<QCoro::Task<void>(QString name, QByteArray data)> write;
        std::function<QCoro::Task<void>(QString name)> remove;
        // The names of the regular files (links followed) in the folder: one listing per pass. Fails
        // with `FolderUnreachable` when the folder is missing, not a folder or unreadable.
        std::function<QCoro::Task<QSet<QString>>()> files;
        // Whether the folder's file system keeps the names of FAT, exFAT and NTFS drives.
        std::function<QCoro::Task<bool>()> driveNames;
    } fs;
    struct ManifestIo {
        std::function<QCoro::Task<Manifest>()> load;
        std::function<QCoro::Task<void>(Manifest)> save;
    } manifest;
};

} // namespace nv::engine
