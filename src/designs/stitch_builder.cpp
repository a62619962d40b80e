/*
 * Turns the readers' relative moves into records at absolute positions, and counts stitches,
 * extents and colour blocks on the way. Moves pass through moved(), which updates the position,
 * then add(), which counts and stores; trims and colour changes go to add() directly. Breaking a
 * limit sets m_error, after which add() and end() refuse further records. finish() moves the
 * records out, so it comes last.
 */
#include "designs/stitch_builder.h"

#include "designs/palettes.h"

#include <algorithm>
#include <cstdlib>

namespace nv::designs {

QString endsEarlyText() {
    return QStringLiteral("the file ends early");
}

ReadError cutShort() {
    return endsEarly(endsEarlyText());
}

QString tooManyStitchesText() {
    return QStringLiteral("the stitch count is over %1").arg(kMaxRecords);
}

QString tooManyColoursText() {
    return QStringLiteral("the colour count is over %1").arg(kMaxColours);
}

void StitchBuilder::reserveFor(qsizetype bytes, int bytesPerRecord) {
    if (!m_keepRecords)
        return;
    // 1000 bytes at 2 per record give 501; a negative size counts as 0 and gives 1.
    const qsizetype records = std::max<qsizetype>(bytes, 0) / std::max(bytesPerRecord, 1) + 1;
    // One above the limit leaves room for the end record, which m_count leaves out.
    m_records.reserve(static_cast<std::size_t>(std::min(records, kMaxRecords + 1)));
}

bool StitchBuilder::jumpTo(std::int32_t x, std::int32_t y) {
    if (x == m_x && y == m_y)
        return !failed();
    return jump(x - m_x, y - m_y);
}

bool StitchBuilder::colourChange() {
    // n changes make n + 1 blocks, so the change that would open block kMaxColours + 1 is refused.
    if (m_colourChanges + 1 >= kMaxColours) {
        m_error = corrupt(tooManyColoursText());
        return false;
    }
    if (!add(StitchKind::ColorChange))
        return false;
    ++m_colourChanges;
    return true;
}

bool StitchBuilder::end() {
    if (failed())
        return false;
    if (m_keepRecords)
        m_records.push_back({m_x, m_y, StitchKind::End});
    m_ended = true;
    return true;
}

bool StitchBuilder::moved(std::int32_t dx, std::int32_t dy, StitchKind kind) {
    // Far past any hoop; also keeps sums of a few million moves inside 32 bits.
    constexpr std::int64_t kFarthest = 1'000'000;
    // Added in 64 bits, so a large dx or dy cannot overflow before the range check.
    const std::int64_t x = std::int64_t(m_x) + dx, y = std::int64_t(m_y) + dy;
    if (!failed() && (std::abs(x) > kFarthest || std::abs(y) > kFarthest)) {
        m_error = corrupt(QStringLiteral("the stitches run more than 100 m from the start"));
        return false;
    }
    m_x = static_cast<std::int32_t>(x);
    m_y = static_cast<std::int32_t>(y);
    return add(kind);
}

bool StitchBuilder::add(StitchKind kind) {
    if (failed())
        return false;
    if (m_count >= kMaxRecords) {
        m_error = corrupt(tooManyStitchesText());
        return false;
    }
    ++m_count;
    if (kind == StitchKind::Stitch) {
        // The first stitch sets both corners, so the start position and jumps do not widen the
        // extents.
        if (m_stitches == 0) {
            m_minX = m_maxX = m_x;
            m_minY = m_maxY = m_y;
        }
        ++m_stitches;
        m_minX = std::min(m_minX, m_x);
        m_maxX = std::max(m_maxX, m_x);
        m_minY = std::min(m_minY, m_y);
        m_maxY = std::max(m_maxY, m_y);
    }
    if (m_keepRecords)
        m_records.push_back({m_x, m_y, kind});
    return true;
}

Design StitchBuilder::finish(Format format, QString version, const std::vector<Rgb>& fileColours) {
    if (!m_ended)
        end();
    Design design;
    design.format = format;
    design.version = std::move(version);
    design.records = std::move(m_records);
    design.stitchCount = m_stitches;
    // Positions are in 0.1 mm: from -250 to 250 is 50.0 mm.
    design.extents = {(double(m_maxX) - m_minX) / 10.0, (double(m_maxY) - m_minY) / 10.0};
    const int blocks = m_colourChanges + 1;
    design.threads.reserve(static_cast<std::size_t>(blocks));
    for (int i = 0; i < blocks; ++i)
        design.threads.push_back(i < static_cast<int>(fileColours.size())
                                     ? fileColours[static_cast<std::size_t>(i)]
                                     : defaultThread(i));
    return design;
}

} // namespace nv::designs
