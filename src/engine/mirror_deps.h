#pragma once

#include "types.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nv::engine {

// Pairs of queue items found to be one file on the drive with other bytes, remembered between
// passes so that their files are not fetched again while neither item changes.
using Collisions = QSet<QString>;

// Files in the folder that were read for a summary and gave none (unreadable, or no design of the
// machine's format), by drive and name: they are not read again.
using UnreadFiles = QSet<QString>;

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
        // with `FolderUnreachable` when the folder is missing, not a folder, unreadable, not
        // responding, or may never be the machine's folder.
        std::function<QCoro::Task<QSet<QString>>()> files;
        // The identity of the drive that holds the folder now, which keys its manifest, looked at on
        // the file thread like every file operation. Fails with `FolderUnreachable` when the folder is
        // no longer on a drive of its own (a bare mount point) or the drive is not responding.
        std::function<QCoro::Task<QString>()> drive;
        // Whether the folder's file system keeps the names of FAT, exFAT and NTFS drives.
        std::function<QCoro::Task<bool>()> driveNames;
        // The content of a file in the folder. Optional: without it, a design listed before summaries
        // were kept gets none.
        std::function<QCoro::Task<QByteArray>(QString name)> read;
    } fs;
    // Each drive seen at the folder has a manifest of its own; `load` with no drive gives the
    // manifest of the drive seen last, for a pass while the folder is away.
    struct ManifestIo {
        std::function<QCoro::Task<Manifest>(std::optional<QString> drive)> load;
        std::function<QCoro::Task<void>(QString drive, Manifest)> save;
        // What the designs of a drive's manifest are, kept the same way. Optional: none are kept.
        std::function<QCoro::Task<Summaries>(std::optional<QString> drive)> loadSummaries;
        std::function<QCoro::Task<void>(QString drive, Summaries)> saveSummaries;
    } manifest;
    // The machine's format as the cloud names it ("pes"). Where it is one the reader knows, every file
    // is checked against it before it is written; otherwise files go to the folder as they come.
    std::optional<QString> machineFormat;
    std::shared_ptr<Collisions> collisions; // null: nothing is remembered between passes
    std::shared_ptr<UnreadFiles> unread;    // null: nothing is remembered between passes
};

} // namespace nv::engine
