#include "mirror_queue.h"

#include "async/attempt.h"
#include "async/task_scope.h"
#include "design_gate.h"
#include "errors.h"
#include "log/categories.h"
#include "normalizers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <vector>

namespace nv::engine {

namespace {

const QString kQueued = QStringLiteral("queued");
const QString kFailed = QStringLiteral("failed");

BoundMachineId boundIdOf(const QJsonValue& value) {
    if (value.isNull())
        return BoundMachineId::null();
    if (value.isString())
        return BoundMachineId::of(value.toString());
    // Absent, or a value of a type the cloud never sends: no word on the binding.
    return BoundMachineId::absent();
}

// The queue's items as far as they can be used. An item without an id cannot be matched with the
// manifest; while the queue holds one, the pass cannot tell which recorded files left the queue.
struct Queue {
    std::vector<QueueItem> items;
    QStringList problems;
    bool complete = true;
};

Queue readItems(const QJsonArray& list) {
    Queue queue;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list.at(i).toObject();
        const QString id = o.value(u"id").toString();
        if (id.isEmpty()) {
            queue.problems.append(QStringLiteral("queue item %1: no id").arg(i + 1));
            queue.complete = false;
            continue;
        }
        queue.items.push_back({id, o.value(u"filename").toString(), o.value(u"status").toString()});
    }
    return queue;
}

// Names as they compare on the drive, each folded once per pass: folding normalises twice.
class FoldedNames {
public:
    QString of(const QString& name) {
        auto known = m_folded.constFind(name);
        if (known == m_folded.constEnd())
            known = m_folded.insert(name, foldedName(name));
        return *known;
    }

private:
    QHash<QString, QString> m_folded;
};

// The queued items of the manifest by the name their file takes after folding: on FAT, exFAT and
// macOS drives such names are one file. Of several, the one the manifest lists first holds it.
// Built on first use from the manifest as it stands then, which every recorded file is already in:
// a pass that finds nothing new and nothing gone folds no name at all.
class Holders {
public:
    Holders(const Manifest& manifest, const QSet<QString>& inQueue, FoldedNames& folded)
        : m_manifest(manifest)
        , m_inQueue(inQueue)
        , m_folded(folded) {}

    // The queued item whose recorded file has the name `filename` takes after folding, if any.
    std::optional<QString> of(const QString& filename) {
        build();
        const auto holder = m_byName.constFind(m_folded.of(filename));
        return holder == m_byName.constEnd() ? std::nullopt : std::optional(*holder);
    }

    // A queued item's file, newly recorded in the manifest.
    void record(const QString& id, const QString& filename) {
        if (build())
            add(id, filename);
    }

private:
    // Whether the map was built before: a fresh one holds every entry already.
    bool build() {
        if (m_built)
            return true;
        m_built = true;
        for (auto entry = m_manifest.constBegin(); entry != m_manifest.constEnd(); ++entry)
            if (m_inQueue.contains(entry.key()))
                add(entry.key(), entry.value());
        return false;
    }

    void add(const QString& id, const QString& filename) {
        QString& holder = m_byName[m_folded.of(filename)];
        if (holder.isEmpty() || id < holder)
            holder = id;
    }

    const Manifest& m_manifest;
    const QSet<QString>& m_inQueue;
    FoldedNames& m_folded;
    bool m_built = false;
    QHash<QString, QString> m_byName; // folded name → item id
};

// Built outside the coroutine: GCC 12 mishandles braced initializer lists inside coroutine bodies.
std::vector<SyncFile> filesOf(const std::vector<QueueItem>& items, const Manifest& manifest,
                              const QHash<QString, QString>& problems, const Summaries& summaries) {
    std::vector<SyncFile> files;
    for (const QueueItem& item : items) {
        const bool onMachine = manifest.contains(item.id);
        const auto summary = summaries.constFind(item.id);
        files.push_back(
            {item.id, item.filename, onMachine, item.status == kFailed, problems.value(item.id),
             onMachine && summary != summaries.constEnd() ? std::optional(*summary) : std::nullopt});
    }
    return files;
}

// Removes the entries for whose key and value `drop` answers true. Looked for first: removing from a
// map copies it when it is shared, as a manifest or summaries the store still holds are, and most
// passes remove nothing.
template <typename Map, typename Drop>
void dropWhere(Map& map, Drop drop) {
    const auto dropped = [&drop](const auto& entry) { return drop(entry.first, entry.second); };
    if (std::any_of(map.constKeyValueBegin(), map.constKeyValueEnd(), dropped))
        map.removeIf([&drop](const auto& entry) { return drop(entry.key(), entry.value()); });
}

// Only the entries of the manifest keep a summary.
Summaries keptFor(Summaries summaries, const Manifest& manifest) {
    dropWhere(summaries, [&manifest](const QString& id, const auto&) { return !manifest.contains(id); });
    return summaries;
}

QString unreadKey(const QString& drive, const QString& name) {
    return drive + QChar(0) + name;
}

bool refused(const std::optional<designs::DesignVerdict>& verdict) {
    return verdict && verdict->kind == designs::DesignVerdict::Kind::Refused;
}

// An item's file as the cloud sent it, and what the pass learnt of it.
struct Fetched {
    QByteArray data;
    std::optional<designs::DesignVerdict> verdict; // of a file this pass writes, read in place
    QByteArray held;                               // for a name already held: the holder's file
};

// Downloads the item's file and, when this pass writes it (`writes`), checks it (`checks`) and writes it
// unless refused; when another item holds its name, also fetches the holder's file to compare.
[[nodiscard]] QCoro::Task<Fetched> fetchItem(const MirrorDeps& deps, const QueueItem& item, bool checks,
                                             bool writes, std::optional<QString> holder,
                                             const QHash<QString, QByteArray>& written) {
    Fetched fetched;
    auto downloading = deps.api.file(item.id);
    fetched.data = co_await std::move(downloading);
    if (checks) {
        auto checking = checkOffThread(fetched.data, *deps.machineFormat, item.filename);
        fetched.verdict = co_await std::move(checking);
    }
    if (writes && !refused(fetched.verdict)) {
        auto writing = deps.fs.write(item.filename, fetched.data);
        co_await std::move(writing);
        qCInfo(logging::lcFiles).noquote()
            << "wrote design file" << item.filename << fetched.data.size() << "bytes";
    } else if (!writes) {
        const auto held = written.constFind(*holder);
        if (held != written.constEnd()) {
            fetched.held = *held;
        } else {
            auto fetchingHeld = deps.api.file(*holder);
            fetched.held = co_await std::move(fetchingHeld);
        }
    }
    co_return fetched;
}

[[nodiscard]] QCoro::Task<Summaries> loadSummaries(const MirrorDeps& deps, std::optional<QString> drive) {
    if (!deps.manifest.loadSummaries)
        co_return Summaries();
    auto loading = deps.manifest.loadSummaries(std::move(drive));
    co_return co_await std::move(loading);
}

// The designs listed in the manifest without a summary, as the pass before summaries were kept left
// them, are read from the folder once; what gives none is remembered and not read again.
[[nodiscard]] QCoro::Task<void> summarizeListed(const MirrorDeps& deps, const std::vector<QueueItem>& items,
                                                const Manifest& manifest, const QSet<QString>& present,
                                                const QString& drive, Summaries& summaries) {
    for (const QueueItem& item : items) {
        const QString name = manifest.value(item.id);
        if (name.isEmpty() || summaries.contains(item.id) || !present.contains(name) ||
            (deps.unread && deps.unread->contains(unreadKey(drive, name))))
            continue;
        auto reading = async::attempt(deps.fs.read(name));
        const async::Attempt<QByteArray> read = co_await std::move(reading);
        QString why = read.failure ? errorText(read.failure) : QString();
        if (!read.failure) {
            auto checking = checkOffThread(*read.value, *deps.machineFormat, name);
            const designs::DesignVerdict verdict = co_await std::move(checking);
            if (verdict.summary) {
                summaries.insert(item.id, *verdict.summary);
                continue;
            }
            why = verdict.text;
        }
        qCWarning(logging::lcFiles).noquote() << "design file" << name << "not summarised:" << why;
        if (deps.unread)
            deps.unread->insert(unreadKey(drive, name));
    }
}

SyncResult queueFailure(const QString& text) {
    SyncResult result;
    result.queueError = QStringLiteral("queue: ") + text;
    result.errors.append(*result.queueError);
    return result;
}

// Where the folder stands at the start of a pass: its files and the drive that holds it, or why it
// cannot be used.
struct FolderState {
    QSet<QString> present;
    QString drive;
    std::optional<QString> away;
};

[[nodiscard]] QCoro::Task<FolderState> listFolder(const MirrorDeps& deps) {
    FolderState state;
    auto listing = deps.fs.files();
    state.present = co_await std::move(listing);
    auto probing = deps.fs.drive();
    state.drive = co_await std::move(probing);
    co_return state;
}

[[nodiscard]] QCoro::Task<FolderState> lookAtFolder(const MirrorDeps& deps) {
    auto looking = async::attempt(listFolder(deps));
    async::Attempt<FolderState> looked = co_await std::move(looking);
    if (!looked.failure)
        co_return std::move(*looked.value);
    if (!isFolderUnreachable(looked.failure))
        std::rethrow_exception(looked.failure);
    FolderState away;
    away.away = errorText(looked.failure);
    co_return away;
}

// Tells the cloud that the item's file is in the folder. A failure is one of the pass's errors; the
// next pass tells it again.
[[nodiscard]] QCoro::Task<void> reportLoaded(const MirrorDeps& deps, const QueueItem& item,
                                             SyncResult& result) {
    auto reporting = async::attempt(deps.api.loaded(item.id));
    const async::Attempt<void> reported = co_await std::move(reporting);
    if (!reported.failure)
        co_return;
    qCWarning(logging::lcBridge).noquote()
        << "loaded" << item.filename << "not reported:" << errorText(reported.failure);
    result.errors.append(QStringLiteral("loaded %1: %2").arg(item.filename, errorText(reported.failure)));
}

// An item that this pass leaves out of the folder, and why.
void leaveOut(QHash<QString, QString>& problems, SyncResult& result, const QueueItem& item,
              const QString& why) {
    problems.insert(item.id, why);
    result.errors.append(item.filename + QStringLiteral(": ") + why);
}

// The folder's problem comes first among a pass's errors.
SyncResult withFolder(SyncResult result, const std::optional<QString>& away) {
    result.folderError = away;
    if (away)
        result.errors.prepend(*away);
    return result;
}

// The key under which a colliding pair is remembered: both items as they are now.
QString collisionKey(const QString& holder, const QString& holderName, const QueueItem& item) {
    return QStringList{holder, holderName, item.id, item.filename}.join(QChar(0));
}

} // namespace

// Every handler lets OwnerGone through: a pass whose owner went ends at once, not item by item.
QCoro::Task<SyncResult> mirrorQueue(MirrorDeps deps, std::optional<QString> expectedMachineId) {
    // The queue first: a hung drive holds the pass until its hang limit, and what the cloud says
    // about the binding and the labels should not wait for it.
    auto fetching = async::attempt(deps.api.queue());
    const async::Attempt<QJsonValue> fetched = co_await std::move(fetching);
    if (isUnauthorized(fetched.failure))
        std::rethrow_exception(fetched.failure);
    // A folder that is not there is not an empty one: nothing in it, nor its manifest, is touched
    // until it is back. The listing also answers every existence question of the pass.
    auto looking = lookAtFolder(deps);
    const FolderState folder = co_await std::move(looking);
    const QSet<QString>& present = folder.present;

    if (const std::exception_ptr& failure = fetched.failure) {
        qCWarning(logging::lcSync).noquote() << "queue not read:" << errorText(failure);
        co_return withFolder(queueFailure(errorText(failure)), folder.away);
    }
    const QJsonValue& answer = *fetched.value;
    if (!answer.isObject())
        co_return withFolder(queueFailure(QStringLiteral("answer is not an object")), folder.away);
    const QJsonObject body = answer.toObject();

    SyncResult result;
    result.boundMachineId = boundIdOf(body.value(u"boundMachineId"));
    if (const QJsonValue prints = body.value(u"printsLabels"); prints.isBool())
        result.printsLabels = prints.toBool();
    result.boundMachine = normalizeBoundMachine(body.value(u"boundMachine"));
    result.labelMode = normalizeLabelMode(body.value(u"labelMode"));

    if (expectedMachineId && result.boundMachineId.present() &&
        (result.boundMachineId.kind == BoundMachineId::Kind::Null ||
         result.boundMachineId.id != *expectedMachineId))
        co_return withFolder(std::move(result), folder.away); // bound elsewhere: the sync cycle decides

    // Without a list the queue is unknown, and reading it as empty would delete every file.
    if (!body.value(u"items").isArray())
        co_return withFolder(queueFailure(QStringLiteral("answer has no item list")), folder.away);
    const Queue queue = readItems(body.value(u"items").toArray());
    result.errors = queue.problems;

    if (folder.away) {
        auto loading = deps.manifest.load(std::nullopt);
        const Manifest recorded = co_await std::move(loading);
        auto loadingSummaries = loadSummaries(deps, std::nullopt);
        const Summaries known = co_await std::move(loadingSummaries);
        result.files = filesOf(queue.items, recorded, {}, known);
        co_return withFolder(std::move(result), folder.away);
    }

    auto loading = deps.manifest.load(folder.drive);
    Manifest manifest = co_await std::move(loading);
    auto loadingSummaries = loadSummaries(deps, folder.drive);
    Summaries summaries = co_await std::move(loadingSummaries);
    const bool checks = checksDesigns(deps.machineFormat);
    dropWhere(manifest, [](const QString&, const QString& name) { return name.isEmpty(); });
    QSet<QString> inQueue;
    for (const QueueItem& item : queue.items)
        inQueue.insert(item.id);
    QHash<QString, QString> problems; // item id → why it is not in the folder

    // An entry whose file is not in the folder is dropped; among them the entries recorded just
    // before a write that a stop cut short. The items left without an entry are the only ones the
    // steps below write; no step before them records an item of the queue.
    std::vector<const QueueItem*> unrecorded;
    for (const QueueItem& item : queue.items) {
        const auto entry = manifest.constFind(item.id);
        if (entry == manifest.constEnd()) {
            unrecorded.push_back(&item);
            continue;
        }
        if (!present.contains(entry.value())) {
            manifest.remove(item.id);
            unrecorded.push_back(&item);
            continue;
        }
        if (item.status != kQueued)
            continue;
        auto reporting = reportLoaded(deps, item, result);
        co_await std::move(reporting);
    }

    FoldedNames folded;
    Holders holders(manifest, inQueue, folded);

    // Deletions come before downloads: a file that leaves frees its name on a drive where a new
    // name of other case would be the same file.
    if (queue.complete) {
        const Manifest recorded = manifest;
        for (auto entry = recorded.constBegin(); entry != recorded.constEnd(); ++entry) {
            if (inQueue.contains(entry.key()))
                continue;
            // An item still queued whose file has the same name on the drive keeps it.
            if (holders.of(entry.value())) {
                manifest.remove(entry.key());
                continue;
            }
            auto removing = async::attempt(deps.fs.remove(entry.value()));
            const async::Attempt<void> removed = co_await std::move(removing);
            if (removed.failure) {
                qCWarning(logging::lcFiles).noquote()
                    << "design file" << entry.value() << "not deleted:" << errorText(removed.failure);
                result.errors.append(
                    QStringLiteral("remove %1: %2").arg(entry.value(), errorText(removed.failure)));
                continue;
            }
            qCInfo(logging::lcFiles).noquote() << "deleted design file" << entry.value();
            manifest.remove(entry.key());
            ++result.removed;
        }
    }

    // Which items this pass writes: a name the drive cannot hold is never downloaded; of names that
    // are one file on the drive, only the first without a file is written.
    bool driveNames = false;
    bool probed = false;
    QSet<QString> toWrite;
    Manifest intents = manifest;
    QHash<QString, QString> firstOf; // folded name → the item that writes it this pass
    QHash<QString, int> sharers;     // folded name → items without a file that take it
    for (const QueueItem* unrecordedItem : unrecorded) {
        const QueueItem& item = *unrecordedItem;
        if (item.filename.isEmpty()) {
            result.errors.append(QStringLiteral("item %1: no file name").arg(item.id));
            continue;
        }
        if (!probed) {
            probed = true;
            auto probing = async::attempt(deps.fs.driveNames());
            const async::Attempt<bool> probe = co_await std::move(probing);
            driveNames =
                probe.value.value_or(true); // unknown: the stricter rules cost nothing on other drives
        }
        if (const QString why = driveNameProblem(item.filename, driveNames); !why.isEmpty()) {
            leaveOut(problems, result, item,
                     QStringLiteral("file name not allowed on the machine's drive: ") + why);
            continue;
        }
        const QString name = folded.of(item.filename);
        ++sharers[name];
        if (holders.of(item.filename) || firstOf.contains(name))
            continue;
        firstOf.insert(name, item.id);
        toWrite.insert(item.id);
        intents.insert(item.id, item.filename);
    }
    // Recorded before any file is written, so that no file of ours is ever in the folder unlisted.
    if (!toWrite.isEmpty()) {
        auto recording = deps.manifest.save(folder.drive, intents);
        co_await std::move(recording);
    }

    QHash<QString, QByteArray> written; // item id → the bytes it wrote, kept while a later item may compare
    Collisions stillColliding;          // pairs that collide as they stand after this pass
    for (const QueueItem* unrecordedItem : unrecorded) {
        const QueueItem& item = *unrecordedItem;
        if (manifest.contains(item.id) || item.filename.isEmpty() || problems.contains(item.id))
            continue;
        const bool writes = toWrite.contains(item.id);
        std::optional<QString> holder = holders.of(item.filename);
        if (!writes && !holder)
            continue; // its name's first item could not be written: tried again next pass
        const QString collision = holder ? collisionKey(*holder, manifest.value(*holder), item) : QString();
        if (!writes && deps.collisions && deps.collisions->contains(collision)) {
            stillColliding.insert(collision);
            leaveOut(problems, result, item, QStringLiteral("same file name as order ") + *holder);
            continue;
        }
        auto fetching = async::attempt(fetchItem(deps, item, writes && checks, writes, holder, written));
        async::Attempt<Fetched> fetched = co_await std::move(fetching);
        if (const std::exception_ptr& failure = fetched.failure) {
            // A write given up as hung may still land: its intent stays until a listing settles it.
            if (writes && errorKind(failure) == ErrorKind::NotResponding) {
                manifest.insert(item.id, item.filename);
                holders.record(item.id, item.filename);
            }
            qCWarning(logging::lcFiles).noquote()
                << "design file" << item.filename << "not written:" << errorText(failure);
            result.errors.append(QStringLiteral("%1: %2").arg(item.filename, errorText(failure)));
            continue;
        }
        const QByteArray& data = fetched.value->data;
        const std::optional<designs::DesignVerdict>& verdict = fetched.value->verdict;
        if (refused(verdict)) {
            qCWarning(logging::lcFiles).noquote()
                << "design file" << item.filename << "refused:" << verdict->text;
            leaveOut(problems, result, item, verdict->text);
            continue;
        }
        if (!writes && fetched.value->held != data) {
            stillColliding.insert(collision);
            leaveOut(problems, result, item, QStringLiteral("same file name as order ") + *holder);
            continue;
        }
        if (writes) {
            manifest.insert(item.id, item.filename);
            holders.record(item.id, item.filename);
            if (sharers.value(folded.of(item.filename)) > 1)
                written.insert(item.id, data);
            ++result.written;
            summaries.remove(item.id);
            if (verdict && verdict->summary)
                summaries.insert(item.id, *verdict->summary);
            if (verdict && verdict->kind == designs::DesignVerdict::Kind::WrittenUnread) {
                qCWarning(logging::lcFiles).noquote()
                    << "design file" << item.filename << "written unread:" << verdict->text;
                if (deps.unread)
                    deps.unread->insert(unreadKey(folder.drive, item.filename));
            }
        } else {
            manifest.insert(item.id, manifest.value(*holder)); // the file the holder has on the drive
            holders.record(item.id, manifest.value(*holder));
            summaries.remove(item.id);
            if (summaries.contains(*holder))
                summaries.insert(item.id, summaries.value(*holder));
        }
        auto reporting = reportLoaded(deps, item, result);
        co_await std::move(reporting);
    }

    if (checks && deps.fs.read) {
        auto summarizing = summarizeListed(deps, queue.items, manifest, present, folder.drive, summaries);
        co_await std::move(summarizing);
    }

    auto saving = deps.manifest.save(folder.drive, manifest);
    co_await std::move(saving);
    summaries = keptFor(std::move(summaries), manifest);
    if (deps.manifest.saveSummaries) {
        auto savingSummaries = deps.manifest.saveSummaries(folder.drive, summaries);
        co_await std::move(savingSummaries);
    }
    if (deps.collisions)
        *deps.collisions = std::move(stillColliding);

    result.files = filesOf(queue.items, manifest, problems, summaries);
    co_return result;
}

} // namespace nv::engine
