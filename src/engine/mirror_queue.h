#pragma once

#include "mirror_deps.h"
#include "types.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <vector>

namespace nv::engine {

// What the queue answer says about this device's binding: nothing (the member is absent or not a
// text), JSON null (bound to no machine), or the id of a machine.
struct BoundMachineId {
    enum class Kind { Absent, Null, Id };
    Kind kind = Kind::Absent;
    QString id;

    static BoundMachineId absent() { return {}; }
    static BoundMachineId null() { return {Kind::Null, {}}; }
    static BoundMachineId of(QString id) { return {Kind::Id, std::move(id)}; }
    bool present() const { return kind != Kind::Absent; }
    friend bool operator==(const BoundMachineId&, const BoundMachineId&) = default;
};

// One queue item as the pass left it.
struct SyncFile {
    QString id;
    QString filename;
    bool onMachine = false; // the manifest lists the item at the end of the pass
    bool failed = false;    // the cloud reports the item as "failed"
    QString problem = {};   // why the item's file is not written, shown on its row; empty when none
    std::optional<designs::DesignSummary> summary = {}; // what the design on the machine is, where known
    friend bool operator==(const SyncFile&, const SyncFile&) = default;
};

// The outcome of one mirroring pass.
struct SyncResult {
    int written = 0;
    int removed = 0;
    QStringList errors;                         // one text per failed step, in the order they ran
    std::optional<QString> queueError;          // the queue could not be fetched: why, also in `errors`
    std::optional<QString> folderError;         // the folder is not reachable: why, first in `errors`
    std::optional<std::vector<SyncFile>> files; // absent when the pass ended early
    BoundMachineId boundMachineId;
    std::optional<bool> printsLabels;
    std::optional<Machine> boundMachine;
    std::optional<LabelMode> labelMode;
    friend bool operator==(const SyncResult&, const SyncResult&) = default;
};

// One mirroring pass: makes the folder behind `deps` hold exactly the design files of the queue, and
// hands on what the queue answer says about the binding and label printing. Where the machine's
// format is one the reader knows, each file is read before it is written: one that is no design of
// that format is refused (not written, no "loaded" event, its row says why) and fetched again by the
// next pass; a design is written with its summary kept beside the manifest, and a design listed before
// summaries were kept gets its summary from the file in the folder, once. While the folder is not
// reachable the pass still reads the queue, but touches neither the folder nor its manifest: the
// files are listed as the manifest of the drive seen last has them, and `folderError` says why. Fails
// as a whole only when the queue fetch is unauthorized or the manifest or the summaries cannot be
// loaded or saved; every other failure is collected in `errors`.
[[nodiscard]] QCoro::Task<SyncResult> mirrorQueue(MirrorDeps deps, std::optional<QString> expectedMachineId);

} // namespace nv::engine
