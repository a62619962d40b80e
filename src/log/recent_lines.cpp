/*
 * Appends to the back of a deque and drops from the front, so lines() runs oldest first and
 * capacity 0 keeps nothing.
 */
#include "recent_lines.h"

namespace nv::logging {

RecentLines::RecentLines(std::size_t capacity)
    : m_capacity(capacity) {}

void RecentLines::add(QString line) {
    m_lines.push_back(std::move(line));
    while (m_lines.size() > m_capacity)
        m_lines.pop_front();
}

QStringList RecentLines::lines() const {
    return QStringList(m_lines.begin(), m_lines.end());
}

} // namespace nv::logging
