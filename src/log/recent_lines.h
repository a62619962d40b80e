#pragma once

#include <QStringList>

#include <deque>

namespace nv::logging {

// The last `capacity` lines, for the diagnostics text. Not thread-safe; the session serialises the calls.
class RecentLines {
public:
    explicit RecentLines(std::size_t capacity);

    void add(QString line);
    QStringList lines() const;

private:
    std::size_t m_capacity;
    std::deque<QString> m_lines;
};

} // namespace nv::logging
