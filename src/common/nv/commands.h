#pragma once

#include <nv/result.h>

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace nv {

// The page side's only way to reach the computer: a command name and one JSON object of named
// arguments in, a JSON value or one failure text out.
using CommandResult = Result<QJsonValue>;

// Arguments that are bytes (design files, label PDFs), by key, beside the JSON ones. They travel
// shared, never copied or spelled out as a JSON list of numbers.
using BinaryArgs = QHash<QString, QByteArray>;

class Commands {
public:
    virtual ~Commands() = default;
    [[nodiscard]] virtual QCoro::Task<CommandResult> invoke(QString name, QJsonObject args) = 0;
    // The same call with some arguments as bytes. A table that takes JSON only gets each of them as
    // the JSON list of byte values that the commands also accept.
    [[nodiscard]] virtual QCoro::Task<CommandResult> invokeWithBytes(QString name, QJsonObject args,
                                                                     BinaryArgs bytes) {
        for (auto it = bytes.cbegin(); it != bytes.cend(); ++it) {
            QJsonArray list;
            for (const char b : it.value())
                list.append(static_cast<int>(static_cast<unsigned char>(b)));
            args.insert(it.key(), list);
        }
        return invoke(std::move(name), std::move(args));
    }
};

} // namespace nv
