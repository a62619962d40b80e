#pragma once

#include <nv/result.h>

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <vector>

namespace nv {

// The page side's only way to reach the computer: a command name and one JSON object of named
// arguments in, a JSON value or one failure text out.
using CommandResult = Result<QJsonValue>;

// Arguments that are bytes (design files, label PDFs), by key, beside the JSON ones. They travel
// shared, never copied or spelled out as a JSON list of numbers.
using BinaryArgs = QHash<QString, QByteArray>;

// The answer of a command that answers bytes (a file's content), shared like BinaryArgs.
using BytesResult = Result<QByteArray>;

// One entry of a folder listing; `kind` follows links: "file", "folder" or "other" (a dangling link
// among them).
struct FolderEntry {
    QString name;
    QString kind;
};

// The answer of a command that answers a folder listing (list_dir), handed over as it is.
using EntriesResult = Result<std::vector<FolderEntry>>;

// The entries a JSON list of {name, kind} objects stands for; a failure for any other answer.
inline EntriesResult entriesOfList(const QString& command, const QJsonValue& answer) {
    if (!answer.isArray())
        return fail(command + QStringLiteral(": the answer is not a listing"));
    std::vector<FolderEntry> entries;
    for (const QJsonValue entry : answer.toArray())
        entries.push_back({entry[u"name"].toString(), entry[u"kind"].toString()});
    return entries;
}

// The bytes a JSON list of byte values stands for; a failure for any other answer.
inline BytesResult bytesOfList(const QString& command, const QJsonValue& answer) {
    const QString notBytes = command + QStringLiteral(": the answer is not bytes");
    if (!answer.isArray())
        return fail(notBytes);
    const QJsonArray list = answer.toArray();
    QByteArray bytes(list.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const int value = list.at(i).toInt(-1);
        if (value < 0 || value > 255)
            return fail(notBytes);
        bytes[i] = static_cast<char>(value);
    }
    return bytes;
}

// The JSON list of byte values that stands for `bytes`, for a caller that takes JSON only.
inline QJsonArray listOfBytes(const QByteArray& bytes) {
    QJsonArray list;
    for (const char b : bytes)
        list.append(static_cast<int>(static_cast<unsigned char>(b)));
    return list;
}

class Commands {
public:
    virtual ~Commands() = default;
    [[nodiscard]] virtual QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) = 0;
    // The same call with some arguments as bytes. A table that takes JSON only gets each of them as
    // the JSON list of byte values that the commands also accept.
    [[nodiscard]] virtual QCoro::Task<CommandResult> invokeWithBytes(QString name, QJsonObject args,
                                                                     BinaryArgs bytes) {
        for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
            args.insert(it.key(), listOfBytes(it.value()));
        return invoke(std::move(name), std::move(args));
    }
    // The same call for a command that answers bytes, handed over shared. A table that answers JSON
    // only gives them as the JSON list of byte values, which is turned back into bytes here.
    // (The task is a named local: docs/coroutines.md, GCC 12 workarounds, 1.)
    [[nodiscard]] virtual QCoro::Task<BytesResult> invokeForBytes(QString name, QJsonObject args) {
        const QString command = name;
        auto answering = invoke(std::move(name), std::move(args));
        const CommandResult answer = co_await std::move(answering);
        if (!answer)
            co_return Failure{answer.error(), answer.errorKind()};
        co_return bytesOfList(command, answer.value());
    }
    // The same call for a command that answers a folder listing, handed over as it is rather than
    // as a JSON object per entry. A table that answers JSON only gives the JSON list, read back here.
    [[nodiscard]] virtual QCoro::Task<EntriesResult> invokeForEntries(QString name, QJsonObject args) {
        const QString command = name;
        auto answering = invoke(std::move(name), std::move(args));
        const CommandResult answer = co_await std::move(answering);
        if (!answer)
            co_return Failure{answer.error(), answer.errorKind()};
        co_return entriesOfList(command, answer.value());
    }
};

} // namespace nv
