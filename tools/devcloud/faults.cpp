/*
 * Checks fault descriptions given as JSON and hands the stored faults out by request path. parse
 * stores nothing; a fault can be taken once add has appended it. take uses the first match in
 * order of adding, so an older wildcard comes before a later exact path until its count runs out.
 */
#include "faults.h"

#include <algorithm>

namespace nv::devcloud {

std::optional<Fault> FaultTable::parse(const QJsonObject& json, QString* reason) {
    Fault fault;
    fault.path = json.value("path").toString();
    if (!fault.path.startsWith(QLatin1Char('/')) || fault.path.startsWith(QLatin1String("/control/"))) {
        *reason = QStringLiteral("path must be a path outside /control/");
        return std::nullopt;
    }
    fault.count = json.value("count").toInt(1);
    if (fault.count < 1) {
        *reason = QStringLiteral("count must be at least 1");
        return std::nullopt;
    }
    if (json.contains("status")) {
        // A status that is present but not a number reads as 0 and is refused.
        const int status = json.value("status").toInt(0);
        if (status < 200 || status > 599) {
            *reason = QStringLiteral("status must be from 200 to 599");
            return std::nullopt;
        }
        fault.status = status;
    }
    fault.hang = json.value("hang").toBool(false);
    fault.delayMs = std::max(0, json.value("delayMs").toInt(0));
    if (json.value("body").isString())
        fault.body = json.value("body").toString().toUtf8();
    if (json.value("cutAfter").isDouble())
        fault.cutAfter = std::max(0, json.value("cutAfter").toInt());
    if (!fault.status && !fault.hang && fault.delayMs == 0 && !fault.cutAfter) {
        *reason = QStringLiteral("a fault needs status, hang, delayMs or cutAfter");
        return std::nullopt;
    }
    return fault;
}

bool Fault::matches(const QString& requestPath) const {
    if (path.endsWith(QLatin1Char('*')))
        return requestPath.startsWith(QStringView(path).chopped(1));
    return requestPath == path;
}

void FaultTable::add(Fault fault) {
    m_faults.push_back(std::move(fault));
}

std::optional<Fault> FaultTable::take(const QString& path) {
    const auto it =
        std::find_if(m_faults.begin(), m_faults.end(), [&](const Fault& f) { return f.matches(path); });
    if (it == m_faults.end())
        return std::nullopt;
    // The copy must come before the erase. With a count of 2, two calls get the fault and the
    // second removes it.
    Fault fault = *it;
    if (--it->count == 0)
        m_faults.erase(it);
    return fault;
}

} // namespace nv::devcloud
