#include "mirror_queue.h"

#include "design_gate.h"
#include "errors.h"
#include "log/categories.h"
#include "normalizers.h"
#include "platform/task_scope.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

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

// The queued item whose recorded file has the name `filename` takes after folding, if any. On FAT,
// exFAT and macOS drives such names are one file.
std::optional<QString> holderOf(const Manifest& manifest, const QSet<QString>& inQueue,
                                const QString& filename) {
    const QString folded = foldedName(filename);
    for (auto entry = manifest.constBegin(); entry != manifest.constEnd(); ++entry)
        if (inQueue.contains(entry.key()) && foldedName(entry.value()) == folded)
            return entry.key();
    return std::nullopt;
}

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

// Only the entries of the manifest keep a summary.
Summaries keptFor(Summaries summaries, const Manifest& manifest) {
    summaries.removeIf([&manifest](const auto& entry) { return !manifest.contains(entry.key()); });
    return summaries;
}

QString unreadKey(const QString& drive, const QString& name) {
    return drive + QChar(0) + name;
}

bool refused(const std::optional<designs::DesignVerdict>& verdict) {
    return verdict && verdict->kind == designs::DesignVerdict::Kind::Refused;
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
        QByteArray bytes;
        QString why;
        try {
            auto reading = deps.fs.read(name);
            bytes = co_await std::move(reading);
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            why = errorText(std::current_exception());
        }
        if (why.isEmpty()) {
            auto checking = checkOffThread(bytes, *deps.machineFormat, name);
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

[[nodiscard]] QCoro::Task<FolderState> lookAtFolder(const MirrorDeps& deps) {
    FolderState state;
    std::exception_ptr failure;
    try {
        state.present = co_await deps.fs.files();
        state.drive = co_await deps.fs.drive();
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isFolderUnreachable(failure))
            std::rethrow_exception(failure);
        state.away = errorText(failure);
    }
    co_return state;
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
    // A folder that is not there is not an empty one: nothing in it, nor its manifest, is touched
    // until it is back. The listing also answers every existence question of the pass.
    const FolderState folder = co_await lookAtFolder(deps);
    const QSet<QString>& present = folder.present;

    QJsonValue answer;
    std::exception_ptr failure;
    try {
        answer = co_await deps.api.queue();
    } catch (const platform::OwnerGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isUnauthorized(failure))
            std::rethrow_exception(failure);
        qCWarning(logging::lcSync).noquote() << "queue not read:" << errorText(failure);
        co_return withFolder(queueFailure(errorText(failure)), folder.away);
    }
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
    manifest.removeIf([](const auto& entry) { return entry.value().isEmpty(); });
    QSet<QString> inQueue;
    for (const QueueItem& item : queue.items)
        inQueue.insert(item.id);
    QHash<QString, QString> problems; // item id → why it is not in the folder

    // An entry whose file is not in the folder is dropped; among them the entries recorded just
    // before a write that a stop cut short.
    for (const QueueItem& item : queue.items) {
        const auto entry = manifest.constFind(item.id);
        if (entry == manifest.constEnd())
            continue;
        if (!present.contains(entry.value())) {
            manifest.remove(item.id);
            continue;
        }
        if (item.status != kQueued)
            continue;
        try {
            co_await deps.api.loaded(item.id);
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            qCWarning(logging::lcBridge).noquote()
                << "loaded" << item.filename << "not reported:" << errorText(std::current_exception());
            result.errors.append(
                QStringLiteral("loaded %1: %2").arg(item.filename, errorText(std::current_exception())));
        }
    }

    // Deletions come before downloads: a file that leaves frees its name on a drive where a new
    // name of other case would be the same file.
    if (queue.complete) {
        const Manifest recorded = manifest;
        for (auto entry = recorded.constBegin(); entry != recorded.constEnd(); ++entry) {
            if (inQueue.contains(entry.key()))
                continue;
            // An item still queued whose file has the same name on the drive keeps it.
            if (holderOf(manifest, inQueue, entry.value())) {
                manifest.remove(entry.key());
                continue;
            }
            try {
                co_await deps.fs.remove(entry.value());
                qCInfo(logging::lcFiles).noquote() << "deleted design file" << entry.value();
            } catch (const platform::OwnerGone&) {
                throw;
            } catch (...) {
                qCWarning(logging::lcFiles).noquote()
                    << "design file" << entry.value()
                    << "not deleted:" << errorText(std::current_exception());
                result.errors.append(
                    QStringLiteral("remove %1: %2").arg(entry.value(), errorText(std::current_exception())));
                continue;
            }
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
    for (const QueueItem& item : queue.items) {
        if (manifest.contains(item.id))
            continue;
        if (item.filename.isEmpty()) {
            result.errors.append(QStringLiteral("item %1: no file name").arg(item.id));
            continue;
        }
        if (!probed) {
            probed = true;
            try {
                driveNames = co_await deps.fs.driveNames();
            } catch (const platform::OwnerGone&) {
                throw;
            } catch (...) {
                driveNames = true; // unknown: the stricter rules cost nothing on other drives
            }
        }
        if (const QString why = driveNameProblem(item.filename, driveNames); !why.isEmpty()) {
            const QString text = QStringLiteral("file name not allowed on the machine's drive: ") + why;
            problems.insert(item.id, text);
            result.errors.append(item.filename + QStringLiteral(": ") + text);
            continue;
        }
        const QString folded = foldedName(item.filename);
        ++sharers[folded];
        if (holderOf(manifest, inQueue, item.filename) || firstOf.contains(folded))
            continue;
        firstOf.insert(folded, item.id);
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
    for (const QueueItem& item : queue.items) {
        if (manifest.contains(item.id) || item.filename.isEmpty() || problems.contains(item.id))
            continue;
        const bool writes = toWrite.contains(item.id);
        std::optional<QString> holder = holderOf(manifest, inQueue, item.filename);
        if (!writes && !holder)
            continue; // its name's first item could not be written: tried again next pass
        const QString collision = holder ? collisionKey(*holder, manifest.value(*holder), item) : QString();
        if (!writes && deps.collisions && deps.collisions->contains(collision)) {
            stillColliding.insert(collision);
            const QString text = QStringLiteral("same file name as order ") + *holder;
            problems.insert(item.id, text);
            result.errors.append(item.filename + QStringLiteral(": ") + text);
            continue;
        }
        QByteArray data;
        QByteArray held;
        std::optional<designs::DesignVerdict> verdict; // of a file this pass writes, read in place
        try {
            data = co_await deps.api.file(item.id);
            if (writes && checks) {
                auto checking = checkOffThread(data, *deps.machineFormat, item.filename);
                verdict = co_await std::move(checking);
            }
            if (writes && !refused(verdict)) {
                co_await deps.fs.write(item.filename, data);
                qCInfo(logging::lcFiles).noquote()
                    << "wrote design file" << item.filename << data.size() << "bytes";
            } else if (!writes) {
                held = written.value(*holder);
                if (!written.contains(*holder))
                    held = co_await deps.api.file(*holder);
            }
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            // A write given up as hung may still land: its intent stays until a listing settles it.
            if (writes && errorKind(std::current_exception()) == ErrorKind::NotResponding)
                manifest.insert(item.id, item.filename);
            qCWarning(logging::lcFiles).noquote()
                << "design file" << item.filename << "not written:" << errorText(std::current_exception());
            result.errors.append(
                QStringLiteral("%1: %2").arg(item.filename, errorText(std::current_exception())));
            continue;
        }
        if (refused(verdict)) {
            qCWarning(logging::lcFiles).noquote()
                << "design file" << item.filename << "refused:" << verdict->text;
            problems.insert(item.id, verdict->text);
            result.errors.append(item.filename + QStringLiteral(": ") + verdict->text);
            continue;
        }
        if (!writes && held != data) {
            stillColliding.insert(collision);
            const QString text = QStringLiteral("same file name as order ") + *holder;
            problems.insert(item.id, text);
            result.errors.append(item.filename + QStringLiteral(": ") + text);
            continue;
        }
        if (writes) {
            manifest.insert(item.id, item.filename);
            if (sharers.value(foldedName(item.filename)) > 1)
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
            summaries.remove(item.id);
            if (summaries.contains(*holder))
                summaries.insert(item.id, summaries.value(*holder));
        }
        try {
            co_await deps.api.loaded(item.id);
        } catch (const platform::OwnerGone&) {
            throw;
        } catch (...) {
            qCWarning(logging::lcBridge).noquote()
                << "loaded" << item.filename << "not reported:" << errorText(std::current_exception());
            result.errors.append(
                QStringLiteral("loaded %1: %2").arg(item.filename, errorText(std::current_exception())));
        }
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
