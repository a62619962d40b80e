#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <deque>

namespace nv::devcloud {

struct Request;

// The bridge requests in arrival order, for tests to read back what a client sent.
class RequestLog {
public:
    // A long-running dashboard session must not grow without end.
    static constexpr std::size_t kLimit = 5000;

    void record(const Request& request);
    void clear() { m_entries.clear(); }
    QJsonArray toJson() const;

private:
    std::deque<QJsonObject> m_entries;
};

} // namespace nv::devcloud
