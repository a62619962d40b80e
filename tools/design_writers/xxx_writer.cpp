/*
 * Reserves a zeroed 256-byte header, patches in the totals, then appends the moves and a colour
 * table. The moves are walked once to add up the end point and once to write them. A stitch is two
 * signed bytes with y negated; other moves take four bytes led by 0x7F.
 */
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"

namespace nv::design_writers {

namespace {

// 0x7D and 0x7F lead commands, so a plain step stays below them.
constexpr int kLongestStep = 124;

} // namespace

QByteArray writeXxx(const DesignPlan& plan) {
    const std::vector<RelativeMove> moves = relativeMoves(plan.records, {kLongestStep, kLongestStep});
    const Bounds bounds = stitchBounds(plan.records);
    const int colours = colourBlocks(plan.records);
    int endX = 0, endY = 0;
    for (const RelativeMove& move : moves) {
        endX += move.dx;
        endY += move.dy;
    }

    ByteWriter out;
    out.fill(0, 0x100);
    // Leaves out the End that relativeMoves puts last.
    out.patchLe(0x17, static_cast<std::int64_t>(moves.size()) - 1, 4);
    out.patchLe(0x27, colours, 4);
    out.patchLe(0x2D, bounds.maxX - bounds.minX, 2);
    out.patchLe(0x2F, bounds.maxY - bounds.minY, 2);
    out.patchLe(0x31, endX, 2);
    out.patchLe(0x33, -endY, 2);
    out.patchLe(0x35, -bounds.minX, 2);
    out.patchLe(0x37, -bounds.minY, 2);
    out.patchLe(0xF2, 0x20, 2);
    for (const RelativeMove& move : moves) {
        switch (move.kind) {
        case StitchKind::Stitch:
            out.u8(move.dx);
            out.u8(-move.dy);
            break;
        case StitchKind::Jump:
            out.raw(QByteArrayView("\x7f\x01", 2));
            out.u8(move.dx);
            out.u8(-move.dy);
            break;
        case StitchKind::Trim:
            out.raw(QByteArrayView("\x7f\x03\x00\x00", 4));
            break;
        case StitchKind::ColorChange:
            out.raw(QByteArrayView("\x7f\x08\x00\x00", 4));
            break;
        case StitchKind::End:
            out.raw(QByteArrayView("\x7f\x7f\x02\x14", 4));
            break;
        }
    }
    // Taken before the colour table is appended, so it is the offset where the stitches end. It
    // fills the last four bytes of the header, 0xFC to 0xFF.
    out.patchLe(0xFC, out.size(), 4);
    out.fill(0, 2);
    // Four bytes per block, so three colours take 12 after the two zeros.
    for (int i = 0; i < colours; ++i) {
        const Rgb thread = threadOf(plan, i);
        out.u8(0);
        out.u8(thread.r);
        out.u8(thread.g);
        out.u8(thread.b);
    }
    return out.bytes();
}

} // namespace nv::design_writers
