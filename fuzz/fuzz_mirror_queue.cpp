// The queue answer as a mirroring pass reads it, over an in-memory cloud and folder. Two passes run:
// the first writes what the answer lists; the second, from the manifest the first left, reads the
// same answer without its first item, so the paths that keep, re-check and remove recorded files are
// reached as well.
#include "engine/errors.h"
#include "engine/mirror_queue.h"
#include "require.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

using namespace nv::engine;

using nv::fuzz::require;

namespace {

struct World {
    QJsonValue answer;
    QMap<QString, QByteArray> folder;
    Manifest manifest;
};

QCoro::Task<QJsonValue> answerOf(World* world) {
    co_return world->answer;
}
QCoro::Task<QByteArray> designOf(QString id) {
    // An id that names a failing download exercises the per-item error path.
    if (id.startsWith(u'!'))
        throw std::runtime_error("download failed");
    co_return id.toUtf8();
}
QCoro::Task<void> nothing() {
    co_return;
}
QCoro::Task<void> writeFile(World* world, QString name, QByteArray data) {
    world->folder.insert(name, data);
    co_return;
}
QCoro::Task<void> removeFile(World* world, QString name) {
    world->folder.remove(name);
    co_return;
}
QCoro::Task<QSet<QString>> filesOf(World* world) {
    const QList<QString> names = world->folder.keys();
    co_return QSet<QString>(names.begin(), names.end());
}
QCoro::Task<bool> driveNames(bool strict) {
    co_return strict;
}
QCoro::Task<QString> driveOf() {
    co_return QStringLiteral("drive");
}
QCoro::Task<Manifest> loadManifest(World* world) {
    co_return world->manifest;
}
QCoro::Task<void> saveManifest(World* world, Manifest manifest) {
    world->manifest = std::move(manifest);
    co_return;
}

MirrorDeps depsOf(World& world) {
    MirrorDeps deps;
    deps.api.queue = [w = &world] { return answerOf(w); };
    deps.api.file = [](QString id) { return designOf(std::move(id)); };
    deps.api.loaded = [](QString) { return nothing(); };
    deps.fs.write = [w = &world](QString name, QByteArray data) {
        return writeFile(w, std::move(name), std::move(data));
    };
    deps.fs.remove = [w = &world](QString name) { return removeFile(w, std::move(name)); };
    deps.fs.files = [w = &world] { return filesOf(w); };
    // Half of the inputs take the rules of FAT, exFAT and NTFS drives.
    deps.fs.driveNames = [strict = world.answer.toObject().size() % 2 == 0] { return driveNames(strict); };
    deps.fs.drive = [] { return driveOf(); };
    deps.manifest.load = [w = &world](std::optional<QString>) { return loadManifest(w); };
    deps.manifest.save = [w = &world](QString, Manifest m) { return saveManifest(w, std::move(m)); };
    deps.collisions = std::make_shared<Collisions>();
    return deps;
}

// Every dependency completes at once, so the pass must have finished when this returns.
QCoro::Task<void> onePass(World& world, std::optional<QString> expected, bool& finished) {
    try {
        const SyncResult result = co_await mirrorQueue(depsOf(world), std::move(expected));
        require(result.written >= 0 && result.removed >= 0);
        if (result.files)
            for (const SyncFile& file : *result.files)
                require(!file.onMachine || world.manifest.contains(file.id));
    } catch (...) {
        (void)errorText(std::current_exception());
    }
    finished = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    World world;
    // Wrapped in a list so that an answer that is not an object reaches the pass too.
    world.answer = QJsonDocument::fromJson('[' + input + ']').array().at(0);
    const std::optional<QString> expected =
        (size % 2) ? std::optional<QString>(QStringLiteral("m1")) : std::nullopt;
    for (int pass = 0; pass < 2; ++pass) {
        bool finished = false;
        onePass(world, expected, finished);
        require(finished);
        QJsonObject answer = world.answer.toObject();
        QJsonArray items = answer.value(u"items").toArray();
        if (items.isEmpty())
            break;
        items.removeFirst();
        answer.insert(u"items", items);
        world.answer = answer;
    }
    return 0;
}
