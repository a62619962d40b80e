#include "mirror_queue.h"

#include "errors.h"
#include "log/categories.h"
#include "normalizers.h"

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

// Whether an item still in the queue has `filename` recorded as its file.
bool stillNeeded(const Manifest& manifest, const QSet<QString>& inQueue, const QString& filename) {
    for (auto entry = manifest.constBegin(); entry != manifest.constEnd(); ++entry)
        if (entry.value() == filename && inQueue.contains(entry.key()))
            return true;
    return false;
}

SyncResult queueFailure(const QString& text) {
    SyncResult result;
    result.errors.append(QStringLiteral("queue: ") + text);
    return result;
}

} // namespace

QCoro::Task<SyncResult> mirrorQueue(MirrorDeps deps, std::optional<QString> expectedMachineId) {
    QJsonValue answer;
    std::exception_ptr failure;
    try {
        answer = co_await deps.api.queue();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isUnauthorized(failure))
            std::rethrow_exception(failure);
        qCWarning(logging::lcSync).noquote() << "queue not read:" << errorText(failure);
        co_return queueFailure(errorText(failure));
    }
    if (!answer.isObject())
        co_return queueFailure(QStringLiteral("answer is not an object"));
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
        co_return result; // bound elsewhere: the sync cycle decides, nothing here is touched

    // Without a list the queue is unknown, and reading it as empty would delete every file.
    if (!body.value(u"items").isArray())
        co_return queueFailure(QStringLiteral("answer has no item list"));
    const Queue queue = readItems(body.value(u"items").toArray());
    result.errors = queue.problems;

    Manifest manifest = co_await deps.manifest.load();
    manifest.removeIf([](const auto& entry) { return entry.value().isEmpty(); });
    QSet<QString> inQueue;
    for (const QueueItem& item : queue.items)
        inQueue.insert(item.id);

    for (const QueueItem& item : queue.items) {
        const auto entry = manifest.constFind(item.id);
        if (entry == manifest.constEnd())
            continue;
        bool present = true; // a failing check must not make the pass write over a file that is there
        try {
            present = co_await deps.fs.exists(entry.value());
        } catch (...) {
            qCWarning(logging::lcFiles).noquote() << "cannot tell whether" << entry.value()
                                                  << "is there:" << errorText(std::current_exception());
        }
        if (!present) {
            manifest.remove(item.id);
            continue;
        }
        if (item.status != kQueued)
            continue;
        try {
            co_await deps.api.loaded(item.id);
        } catch (...) {
            qCWarning(logging::lcBridge).noquote()
                << "loaded" << item.filename << "not reported:" << errorText(std::current_exception());
            result.errors.append(
                QStringLiteral("loaded %1: %2").arg(item.filename, errorText(std::current_exception())));
        }
    }

    for (const QueueItem& item : queue.items) {
        if (manifest.contains(item.id))
            continue;
        if (item.filename.isEmpty()) {
            result.errors.append(QStringLiteral("item %1: no file name").arg(item.id));
            continue;
        }
        try {
            const QByteArray data = co_await deps.api.file(item.id);
            co_await deps.fs.write(item.filename, data);
            qCInfo(logging::lcFiles).noquote()
                << "wrote design file" << item.filename << data.size() << "bytes";
        } catch (...) {
            qCWarning(logging::lcFiles).noquote()
                << "design file" << item.filename << "not written:" << errorText(std::current_exception());
            result.errors.append(
                QStringLiteral("%1: %2").arg(item.filename, errorText(std::current_exception())));
            continue;
        }
        manifest.insert(item.id, item.filename);
        ++result.written;
        try {
            co_await deps.api.loaded(item.id);
        } catch (...) {
            qCWarning(logging::lcBridge).noquote()
                << "loaded" << item.filename << "not reported:" << errorText(std::current_exception());
            result.errors.append(
                QStringLiteral("loaded %1: %2").arg(item.filename, errorText(std::current_exception())));
        }
    }

    if (queue.complete) {
        const Manifest recorded = manifest;
        for (auto entry = recorded.constBegin(); entry != recorded.constEnd(); ++entry) {
            if (inQueue.contains(entry.key()))
                continue;
            // Two items of one name share one file: the one still queued keeps it.
            if (stillNeeded(manifest, inQueue, entry.value())) {
                manifest.remove(entry.key());
                continue;
            }
            try {
                co_await deps.fs.remove(entry.value());
                qCInfo(logging::lcFiles).noquote() << "deleted design file" << entry.value();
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

    co_await deps.manifest.save(manifest);

    result.files.emplace();
    for (const QueueItem& item : queue.items)
        result.files->push_back({item.id, item.filename, manifest.contains(item.id), item.status == kFailed});
    co_return result;
}

} // namespace nv::engine
