/*
 * Writes a short head that points to a PEC block, then the block itself: a 512-byte label and
 * colour header, a 20-byte stitch header, the stitches and the thumbnails. The stitches are
 * encoded first, since their length goes in front of them. Offsets and padding are computed from
 * the writer's size, so the order of the writes matters. Here y keeps the plan's sign.
 */
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"
#include "designs/palettes.h"

namespace nv::design_writers {

namespace {

constexpr int kShortLimit = 63;
// The largest positive value in 12-bit two's complement.
constexpr int kLongLimit = 2047;
constexpr int kJumpFlag = 0x10;
constexpr int kTrimFlag = 0x20;
constexpr int kThumbnailBytes = 6 * 38;

void coordinate(ByteWriter& out, int value, int flags, bool forceLong) {
    // One byte holds -64..63 in seven bits with the top bit clear; a set top bit marks the
    // two-byte form, the only one with room for flags. -5 becomes 0x7B, while -100 becomes 0x8F
    // 0x9C.
    if (!forceLong && flags == 0 && value >= -kShortLimit - 1 && value <= kShortLimit) {
        out.u8(value & 0x7F);
        return;
    }
    const int twelveBits = value & 0xFFF;
    out.u8(0x80 | flags | (twelveBits >> 8));
    out.u8(twelveBits & 0xFF);
}

QByteArray pecStitches(const std::vector<RelativeMove>& moves) {
    ByteWriter out;
    int changeMark = 2;
    for (const RelativeMove& move : moves) {
        switch (move.kind) {
        case StitchKind::Stitch:
            coordinate(out, move.dx, 0, false);
            coordinate(out, move.dy, 0, false);
            break;
        case StitchKind::Jump:
            coordinate(out, move.dx, kJumpFlag, true);
            coordinate(out, move.dy, kJumpFlag, true);
            break;
        case StitchKind::Trim:
            coordinate(out, 0, kTrimFlag, true);
            coordinate(out, 0, kTrimFlag, true);
            break;
        case StitchKind::ColorChange:
            // The first byte of a coordinate is at most 0xAF, so 0xFE and 0xFF cannot be taken for
            // one.
            out.u8(0xFE);
            out.u8(0xB0);
            out.u8(changeMark);
            changeMark = changeMark == 2 ? 1 : 2;
            break;
        case StitchKind::End:
            out.u8(0xFF);
            break;
        }
    }
    return out.bytes();
}

} // namespace

QByteArray writePes(const DesignPlan& plan) {
    const int colours = colourBlocks(plan.records);
    const Bounds bounds = stitchBounds(plan.records);
    const QByteArray stitches = pecStitches(relativeMoves(plan.records, {kLongLimit, kLongLimit}));

    ByteWriter out;
    out.raw("#PES0001");
    const qsizetype pecOffsetAt = out.size();
    out.le(0, 4);
    out.le(0, 2); // the 100 × 100 mm hoop
    out.le(1, 2);
    out.le(0, 2); // no PES sections: the PEC block is the design
    out.patchLe(pecOffsetAt, out.size(), 4);

    const qsizetype pecStart = out.size();
    out.raw("LA:");
    out.raw(plan.label.toLatin1().left(16).leftJustified(16, ' '));
    out.u8('\r');
    out.fill(' ', 12);
    out.raw(QByteArrayView("\xff\x00", 2));
    out.u8(kThumbnailBytes / 38);
    out.u8(38);
    out.fill(' ', 12);
    out.u8(colours - 1);
    for (int i = 0; i < colours; ++i)
        out.u8(designs::nearestPecIndex(threadOf(plan, i)));
    out.fill(' ', pecStart + 512 - out.size());

    out.fill(0, 2);
    // Counts the 20 bytes from the two zeros above up to the stitches, plus the stitches, which is
    // where the thumbnails begin.
    out.le(20 + stitches.size(), 3);
    out.raw(QByteArrayView("\x31\xff\xf0", 3));
    out.le(bounds.maxX - bounds.minX, 2);
    out.le(bounds.maxY - bounds.minY, 2);
    out.le(0x1E0, 2);
    out.le(0x1B0, 2);
    // The same bits as a long jump coordinate: a minX of -300 gives 0x912C.
    out.be(0x9000 | (-bounds.minX & 0x0FFF), 2);
    out.be(0x9000 | (-bounds.minY & 0x0FFF), 2);
    out.raw(stitches);
    // Blank thumbnails: the design's and one per colour.
    out.fill(0, static_cast<qsizetype>(kThumbnailBytes) * (colours + 1));
    return out.bytes();
}

} // namespace nv::design_writers
