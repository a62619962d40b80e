#pragma once

#include "designs/read_result.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nv::designs {

// The texts every reader shares.
QString endsEarlyText();
// The bytes end before the stitch data the file's header claims.
ReadError cutShort();
QString tooManyStitchesText();
QString tooManyColoursText();

// Collects a reader's records at absolute positions and keeps the design's limits: once a record or
// colour past them arrives it refuses it, remembers why, and the reader stops.
class StitchBuilder {
public:
    explicit StitchBuilder(Detail detail)
        : m_keepRecords(detail == Detail::Records) {}

    // Room for the records that `bytes` of stitch data can hold at `bytesPerRecord`, within the limit.
    void reserveFor(qsizetype bytes, int bytesPerRecord);

    bool failed() const { return m_error.has_value(); }
    const ReadError& error() const { return *m_error; }

    bool stitch(std::int32_t dx, std::int32_t dy) { return moved(dx, dy, StitchKind::Stitch); }
    bool jump(std::int32_t dx, std::int32_t dy) { return moved(dx, dy, StitchKind::Jump); }
    // A jump when the needle is elsewhere; nothing when it is already there.
    bool jumpTo(std::int32_t x, std::int32_t y);
    bool trim() { return add(StitchKind::Trim); }
    bool colourChange();
    // The end record is outside the record limit, so a design at the limit can still end.
    bool end();

    // The design with one thread per colour block: the file's own colours first, then the default
    // palette for blocks the file names no colour for.
    Design finish(Format format, QString version, const std::vector<Rgb>& fileColours);

private:
    bool moved(std::int32_t dx, std::int32_t dy, StitchKind kind);
    bool add(StitchKind kind);

    bool m_keepRecords;
    std::vector<StitchRecord> m_records;
    qsizetype m_count = 0; // records, kept or not
    bool m_ended = false;
    qsizetype m_stitches = 0;
    std::int32_t m_minX = 0;
    std::int32_t m_minY = 0;
    std::int32_t m_maxX = 0;
    std::int32_t m_maxY = 0;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
    int m_colourChanges = 0;
    std::optional<ReadError> m_error;
};

} // namespace nv::designs
