/*
 * Turns requests into JSON objects as they arrive and keeps the newest ones up to a fixed limit,
 * so that reading the log back is a plain copy.
 */
#include "request_log.h"

#include "http_server.h"

#include <QStringDecoder>

namespace nv::devcloud {

void RequestLog::record(const Request& request) {
    QJsonObject headers;
    for (const auto& [name, value] : request.headers) {
        const QString key = QString::fromLatin1(name);
        const QString text = QString::fromLatin1(value);
        // Repeated headers are joined: values "a" and "b" under one name read "a, b".
        headers.insert(key, headers.contains(key) ? headers.value(key).toString() + QLatin1String(", ") + text
                                                  : text);
    }
    QJsonObject entry{
        {"method", QString::fromLatin1(request.method)}, {"path", request.target}, {"headers", headers}};
    // Stateless makes a sequence cut off at the end count as an error. Decoding happens on the
    // assignment to QString, so hasError() must be asked afterwards.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString body = utf8(request.body);
    if (utf8.hasError()) {
        entry.insert("body", QString::fromLatin1(request.body.toBase64()));
        entry.insert("bodyEncoding", "base64");
    } else {
        entry.insert("body", body);
    }
    m_entries.push_back(entry);
    if (m_entries.size() > kLimit)
        m_entries.pop_front();
}

QJsonArray RequestLog::toJson() const {
    QJsonArray list;
    for (const QJsonObject& entry : m_entries)
        list.append(entry);
    return list;
}

} // namespace nv::devcloud
