#include "bridge_client.h"
#include "config_store.h"
#include "errors.h"
#include "make_mirror_deps.h"

#include "platform/drive_probe.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace nv::engine {

namespace {

// The hidden temporary names of the native file writer; a design file by that name could be taken
// for, or clash with, a half-written file.
const QString kWriterTempPrefix = QStringLiteral(".nordvane-");

QString pathFor(const QString& folder, const QString& name) {
    const QString why = refusedFileName(name);
    if (!why.isEmpty())
        throw Error(why);
    return joinFolder(folder, name);
}

// Command arguments are built outside the coroutines (GCC 12: docs/coroutines.md, 3).
QJsonObject pathArgs(const QString& path) {
    return QJsonObject{{QStringLiteral("path"), path}};
}

BinaryArgs dataArgs(QByteArray data) {
    BinaryArgs bytes;
    bytes.insert(QStringLiteral("data"), std::move(data));
    return bytes;
}

[[nodiscard]] QCoro::Task<void> writeIn(BridgeClient& client, QString folder, QString name, QByteArray data) {
    const QString path = pathFor(folder, name);
    QString command = QStringLiteral("write_file");
    QJsonObject args = pathArgs(path);
    BinaryArgs bytes = dataArgs(std::move(data));
    co_await client.command(std::move(command), std::move(args), std::move(bytes));
}

[[nodiscard]] QCoro::Task<void> removeIn(BridgeClient& client, QString folder, QString name) {
    const QString path = pathFor(folder, name);
    QString command = QStringLiteral("remove_file");
    QJsonObject args = pathArgs(path);
    co_await client.command(std::move(command), std::move(args));
}

[[nodiscard]] QCoro::Task<QSet<QString>> filesIn(BridgeClient& client, QString folder) {
    QString command = QStringLiteral("list_dir");
    QJsonObject args = pathArgs(folder);
    QJsonValue answer;
    try {
        answer = co_await client.command(std::move(command), std::move(args));
    } catch (const Error&) {
        throw FolderUnreachable(folder);
    }
    QSet<QString> names;
    for (const QJsonValue entry : answer.toArray()) {
        const QJsonObject record = entry.toObject();
        if (record.value(u"kind").toString() == u"file")
            names.insert(record.value(u"name").toString());
    }
    co_return names;
}

} // namespace

QString joinFolder(const QString& folder, const QString& name) {
    const QChar separator = folder.contains(u'\\') ? u'\\' : u'/';
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

QString refusedFileName(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("empty file name");
    if (name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\') ||
        name.contains(QChar(0)))
        return QStringLiteral("not a plain file name");
    if (name.startsWith(kWriterTempPrefix))
        return QStringLiteral("file name reserved for temporary files");
    return {};
}

MirrorDeps makeMirrorDeps(BridgeClient& client, ConfigStore& store, ConfigPtr config) {
    const QString folder = config->targetDir.value_or(QString());
    MirrorDeps deps;
    // Each member hands its arguments by value to a coroutine: the lambda itself never suspends, so
    // nothing depends on the lambda object outliving the call.
    deps.api.queue = [&client, config] { return client.queue(config); };
    deps.api.file = [&client, config](QString itemId) { return client.itemFile(config, std::move(itemId)); };
    deps.api.loaded = [&client, config](QString itemId) {
        return client.postItemEvent(config, std::move(itemId), QStringLiteral("loaded"));
    };
    deps.fs.write = [&client, folder](QString name, QByteArray data) {
        return writeIn(client, folder, std::move(name), std::move(data));
    };
    deps.fs.remove = [&client, folder](QString name) { return removeIn(client, folder, std::move(name)); };
    deps.fs.files = [&client, folder] { return filesIn(client, folder); };
    deps.fs.driveNames = [folder] { return platform::hasDriveNames(folder); };
    deps.manifest.load = [&store, folder] { return store.loadManifest(folder); };
    deps.manifest.save = [&store, folder](Manifest manifest) {
        return store.saveManifest(folder, std::move(manifest));
    };
    return deps;
}

} // namespace nv::engine
