/*
 * Decodes the named arguments of one command call, checking presence and type and wording each
 * mismatch as one kind of failure. Required reads fail on an absent key and take null for a wrong
 * type, while optional reads answer an empty optional for both. Arguments passed as bytes are
 * looked at by the byte read alone, ahead of the JSON ones. Reading changes nothing, so reads may
 * come in any order.
 */
#include "command_args.h"

#include <QJsonArray>

#include <cmath>

namespace nv::host {

namespace {

// The bound is 2^53: below it a double holds each whole number exactly, so the cast to qint64 in
// describeJson loses nothing.
bool isWholeNumber(double d) {
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.007199254740992e15;
}

QString invalidType(const QJsonValue& found, const char* expected) {
    // Both texts are filled in by one call, so a "%2" inside the found string stays as it is.
    return QStringLiteral("invalid type: %1, expected %2").arg(describeJson(found), QLatin1String(expected));
}

} // namespace

QString describeJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean `%1`").arg(value.toBool() ? "true" : "false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // 256 reads "integer `256`" and 1.5 "floating point `1.5`"; whole numbers from 2^53 up
        // take the second form too.
        if (isWholeNumber(d))
            return QStringLiteral("integer `%1`").arg(static_cast<qint64>(d));
        return QStringLiteral("floating point `%1`").arg(d);
    }
    case QJsonValue::String: {
        QString s = value.toString();
        // Keeps a huge argument from flooding the error text.
        if (s.size() > 64)
            s = s.left(64) + QStringLiteral("…");
        return QStringLiteral("string \"%1\"").arg(s);
    }
    case QJsonValue::Array:
        return QStringLiteral("sequence");
    case QJsonValue::Object:
        return QStringLiteral("map");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("unit value");
}

CommandArgs::CommandArgs(QString command, QJsonObject args, BinaryArgs binary)
    : m_command(std::move(command))
    , m_args(std::move(args))
    , m_binary(std::move(binary)) {}

Failure CommandArgs::invalid(const QString& key, const QString& reason) const {
    return fail(QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, m_command, reason));
}

Failure CommandArgs::missing(const QString& key) const {
    // The key and command appear twice: "invalid args `path` for command `read_file`: command
    // read_file missing required key path".
    return invalid(key, QStringLiteral("command %1 missing required key %2").arg(m_command, key));
}

Result<QString> CommandArgs::text(const QString& key) const {
    const auto it = m_args.constFind(key);
    if (it == m_args.constEnd())
        return missing(key);
    if (!it->isString())
        return invalid(key, invalidType(*it, "a string"));
    return it->toString();
}

Result<std::optional<QString>> CommandArgs::optionalText(const QString& key) const {
    const QJsonValue v = m_args.value(key);
    if (v.isUndefined() || v.isNull())
        return std::optional<QString>{};
    if (!v.isString())
        return invalid(key, invalidType(v, "a string"));
    return std::optional<QString>{v.toString()};
}

Result<QByteArray> CommandArgs::bytes(const QString& key) const {
    // An entry here wins even when its bytes are empty; the JSON value under the same key is then
    // not looked at.
    if (const auto binary = m_binary.constFind(key); binary != m_binary.constEnd())
        return binary.value();
    const auto it = m_args.constFind(key);
    if (it == m_args.constEnd())
        return missing(key);
    if (!it->isArray())
        return invalid(key, invalidType(*it, "a sequence"));
    const QJsonArray array = it->toArray();
    QByteArray out;
    out.resize(array.size());
    // Stays valid through the loop because the array already has its full size.
    char* data = out.data();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isDouble() || !isWholeNumber(element.toDouble()))
            return invalid(key, invalidType(element, "u8"));
        const double d = element.toDouble();
        // -1 and 256 are whole numbers and fail here, by value; 3.5 and "7" have failed above, by
        // type.
        if (d < 0 || d > 255)
            return invalid(key, QStringLiteral("invalid value: %1, expected u8").arg(describeJson(element)));
        data[i] = static_cast<char>(static_cast<unsigned char>(d));
    }
    return out;
}

Result<std::optional<double>> CommandArgs::optionalNumber(const QString& key) const {
    const QJsonValue v = m_args.value(key);
    if (v.isUndefined() || v.isNull())
        return std::optional<double>{};
    if (!v.isDouble())
        return invalid(key, invalidType(v, "f64"));
    return std::optional<double>{v.toDouble()};
}

Result<std::optional<bool>> CommandArgs::optionalBool(const QString& key) const {
    const QJsonValue v = m_args.value(key);
    if (v.isUndefined() || v.isNull())
        return std::optional<bool>{};
    if (!v.isBool())
        return invalid(key, invalidType(v, "a boolean"));
    return std::optional<bool>{v.toBool()};
}

} // namespace nv::host
