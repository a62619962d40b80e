#pragma once

#include <nv/commands.h>
#include <nv/result.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nv::host {

// Decodes the named arguments of one command call. Every failure is the command's argument error:
// "invalid args `KEY` for command `NAME`: " and the reason.
class CommandArgs {
public:
    CommandArgs(QString command, QJsonObject args, BinaryArgs binary = {});

    Result<QString> text(const QString& key) const;
    Result<std::optional<QString>> optionalText(const QString& key) const;
    // The bytes passed as bytes under `key`, shared; else the JSON list of byte values.
    Result<QByteArray> bytes(const QString& key) const;
    Result<std::optional<double>> optionalNumber(const QString& key) const;
    Result<std::optional<bool>> optionalBool(const QString& key) const;

private:
    Failure invalid(const QString& key, const QString& reason) const;
    Failure missing(const QString& key) const;

    QString m_command;
    QJsonObject m_args;
    BinaryArgs m_binary;
};

// How the decoder names a JSON value it did not expect, e.g. `string "abc"` or `integer `256``.
QString describeJson(const QJsonValue& value);

} // namespace nv::host
