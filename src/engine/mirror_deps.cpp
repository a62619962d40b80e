#include "bridge_client.h"
#include "config_store.h"
#include "errors.h"
#include "folder_rules.h"
#include "make_mirror_deps.h"
#include "native_command_client.h"

#include "platform/drive_probe.h"

#include <QJsonObject>
#include <QSet>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nv::engine {

namespace {

// The hidden temporary names of the native file writer; a design file by that name could be taken
// for, or clash with, a half-written file.
const QString kWriterTempPrefix = QStringLiteral(".nordvane-");

// Every read, write and removal takes its path from here, so a refused name throws before a
// command is built.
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

[[nodiscard]] QCoro::Task<void> writeIn(NativeCommandClient& native, QString folder, QString name,
                                        QByteArray data) {
    const QString path = pathFor(folder, name);
    QString command = QStringLiteral("write_file");
    QJsonObject args = pathArgs(path);
    BinaryArgs bytes = dataArgs(std::move(data));
    co_await native.command(std::move(command), std::move(args), std::move(bytes));
}

[[nodiscard]] QCoro::Task<QByteArray> readIn(NativeCommandClient& native, QString folder, QString name) {
    const QString path = pathFor(folder, name);
    QString command = QStringLiteral("read_file");
    QJsonObject args = pathArgs(path);
    auto reading = native.bytesCommand(std::move(command), std::move(args));
    co_return co_await std::move(reading);
}

[[nodiscard]] QCoro::Task<void> removeIn(NativeCommandClient& native, QString folder, QString name) {
    const QString path = pathFor(folder, name);
    QString command = QStringLiteral("remove_file");
    QJsonObject args = pathArgs(path);
    co_await native.command(std::move(command), std::move(args));
}

// Why a folder counts as unreachable; `Plain` adds no reason to the message.
enum class Away { Plain, NotResponding, NotMounted };

// Thrown from plain code: temporaries in a throw inside a coroutine body are what GCC 12 mishandles.
[[noreturn]] void throwUnreachable(const QString& folder, Away why) {
    switch (why) {
    case Away::NotResponding:
        throw FolderUnreachable(folder, QStringLiteral("the drive is not responding"));
    case Away::NotMounted:
        throw FolderUnreachable(folder, QStringLiteral("its drive is not mounted"));
    case Away::Plain:
        break;
    }
    throw FolderUnreachable(folder);
}

// A folder that may never be the machine's is unreachable at every pass: compared as given before
// anything touches the drive, then as the file thread resolved it (empty: as given only).
void refuseProtected(const QString& folder, const QString& resolved) {
    if (const QString why = folderRefusal(folder, resolved, protectedFolders()); !why.isEmpty())
        throw FolderUnreachable(folder, why);
}

// A command on the folder itself; its failure makes the folder unreachable.
[[nodiscard]] QCoro::Task<QJsonValue> folderCommand(NativeCommandClient& native, QString command,
                                                    QString folder) {
    QJsonObject args = pathArgs(folder);
    QJsonValue answer;
    std::exception_ptr failure;
    try {
        answer = co_await native.command(std::move(command), std::move(args));
    } catch (const Error&) {
        failure = std::current_exception();
    }
    if (failure)
        throwUnreachable(folder,
                         errorKind(failure) == ErrorKind::NotResponding ? Away::NotResponding : Away::Plain);
    co_return answer;
}

// The folder's listing, taken as entries rather than as JSON: a folder of a thousand designs would
// otherwise cost a JSON object per file on the file thread and its reading here, at every pass.
[[nodiscard]] QCoro::Task<std::vector<FolderEntry>> folderEntries(NativeCommandClient& native,
                                                                  QString folder) {
    QString command = QStringLiteral("list_dir");
    QJsonObject args = pathArgs(folder);
    std::vector<FolderEntry> entries;
    std::exception_ptr failure;
    try {
        auto listing = native.entriesCommand(std::move(command), std::move(args));
        entries = co_await std::move(listing);
    } catch (const Error&) {
        failure = std::current_exception();
    }
    if (failure)
        throwUnreachable(folder,
                         errorKind(failure) == ErrorKind::NotResponding ? Away::NotResponding : Away::Plain);
    co_return entries;
}

QSet<QString> fileNamesOf(std::vector<FolderEntry> listing) {
    QSet<QString> names;
    names.reserve(static_cast<qsizetype>(listing.size()));
    for (FolderEntry& entry : listing)
        if (entry.kind == u"file")
            names.insert(std::move(entry.name));
    return names;
}

// The folder's look that a listing took, kept for the drive check right after it, so that one pass
// probes the drive once.
using LastLook = std::shared_ptr<std::optional<QJsonValue>>;

[[nodiscard]] QCoro::Task<QSet<QString>> filesIn(NativeCommandClient& native, QString folder, LastLook last) {
    last->reset();
    refuseProtected(folder, QString());
    auto looking = folderCommand(native, QStringLiteral("folder_info"), folder);
    const QJsonValue look = co_await std::move(looking);
    refuseProtected(folder, look.toObject().value(u"resolved").toString());
    auto listing = folderEntries(native, folder);
    std::vector<FolderEntry> entries = co_await std::move(listing);
    *last = look;
    co_return fileNamesOf(std::move(entries));
}

DriveRecord driveOf(const QJsonValue& look) {
    const QJsonObject record = look.toObject();
    return {record.value(u"mountRoot").toString(), record.value(u"id").toString()};
}

// The drive at the folder now, recorded as the one seen last; a bare mount point is no drive.
// Arguments of awaited calls are named locals (GCC 12: docs/coroutines.md, 1).
[[nodiscard]] QCoro::Task<QJsonValue> lookAt(NativeCommandClient& native, QString folder, LastLook last) {
    if (std::optional<QJsonValue> taken = std::exchange(*last, std::nullopt))
        co_return std::move(*taken);
    auto looking = folderCommand(native, QStringLiteral("folder_info"), folder);
    co_return co_await std::move(looking);
}

[[nodiscard]] QCoro::Task<QString> driveAt(NativeCommandClient& native, ConfigStore& store, QString folder,
                                           LastLook last) {
    auto looking = lookAt(native, folder, std::move(last));
    const QJsonValue look = co_await std::move(looking);
    DriveRecord seen = driveOf(look);
    if (seen.id.isEmpty())
        throwUnreachable(folder, Away::Plain);
    auto loading = store.loadDrive(folder);
    const std::optional<DriveRecord> recorded = co_await std::move(loading);
    if (recorded && compareDrive(*recorded, seen) == DriveVerdict::NotMounted)
        throwUnreachable(folder, Away::NotMounted);
    const QString id = seen.id;
    if (recorded != seen) {
        auto saving = store.saveDrive(folder, std::move(seen));
        co_await std::move(saving);
    }
    co_return id;
}

} // namespace

// A separator already at the end is not doubled: "/" and "a.dst" give "/a.dst". One backslash
// anywhere in the folder selects the backslash for the join.
QString joinFolder(const QString& folder, const QString& name) {
    const QChar separator = folder.contains(u'\\') ? u'\\' : u'/';
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

// Both separators are refused on every platform. "." and ".." are refused only as whole names, so
// "a..b" passes. A null character is refused because it would end the path early in system calls
// that take C strings.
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

MirrorDeps makeMirrorDeps(BridgeClient& client, NativeCommandClient& native, ConfigStore& store,
                          ConfigPtr config) {
    const QString folder = config->targetDir.value_or(QString());
    MirrorDeps deps;
    // Each member hands its arguments by value to a coroutine: the lambda itself never suspends, so
    // nothing depends on the lambda object outliving the call.
    deps.api.queue = [&client, config] { return client.queue(config); };
    deps.api.file = [&client, config](QString itemId) { return client.itemFile(config, std::move(itemId)); };
    deps.api.loaded = [&client, config](QString itemId) {
        return client.postItemEvent(config, std::move(itemId), QStringLiteral("loaded"));
    };
    deps.fs.write = [&native, folder](QString name, QByteArray data) {
        return writeIn(native, folder, std::move(name), std::move(data));
    };
    deps.fs.remove = [&native, folder](QString name) { return removeIn(native, folder, std::move(name)); };
    const auto last = std::make_shared<std::optional<QJsonValue>>();
    deps.fs.files = [&native, folder, last] { return filesIn(native, folder, last); };
    deps.fs.drive = [&native, &store, folder, last] { return driveAt(native, store, folder, last); };
    deps.fs.driveNames = [folder] { return platform::hasDriveNames(folder); };
    deps.fs.read = [&native, folder](QString name) { return readIn(native, folder, std::move(name)); };
    deps.manifest.load = [&store, folder](std::optional<QString> drive) {
        return store.loadManifest(folder, std::move(drive));
    };
    deps.manifest.save = [&store, folder](QString drive, Manifest manifest) {
        return store.saveManifest(folder, std::move(drive), std::move(manifest));
    };
    deps.manifest.loadSummaries = [&store, folder](std::optional<QString> drive) {
        return store.loadSummaries(folder, std::move(drive));
    };
    deps.manifest.saveSummaries = [&store, folder](QString drive, Summaries summaries) {
        return store.saveSummaries(folder, std::move(drive), std::move(summaries));
    };
    deps.machineFormat = config->machineFormat;
    return deps;
}

} // namespace nv::engine
