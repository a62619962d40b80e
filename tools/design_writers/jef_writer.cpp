/*
 * Encodes the moves into a buffer of their own first, because the header in front of them states
 * their size. writeJef then writes the fixed header, a palette index and a thread type for each
 * colour block, and the buffered stitches. Steps are signed bytes with y negated, and 0x80 leads
 * the commands.
 */
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"
#include "designs/palettes.h"

namespace nv::design_writers {

namespace {

constexpr int kHeaderSize = 116;
constexpr int kThreadType = 0x0D;

// Halves are rounded up: a width of 101 gives 51, a width of 100 gives 50.
void extents(ByteWriter& out, const Bounds& bounds) {
    // Distances from the design's centre: left, top, right, bottom.
    const int halfWidth = (bounds.maxX - bounds.minX + 1) / 2,
              halfHeight = (bounds.maxY - bounds.minY + 1) / 2;
    for (const int value : {halfWidth, halfHeight, halfWidth, halfHeight})
        out.le(value, 4);
}

} // namespace

QByteArray writeJef(const DesignPlan& plan) {
    const int colours = colourBlocks(plan.records);
    const Bounds bounds = stitchBounds(plan.records);
    ByteWriter stitches;
    for (const RelativeMove& move : relativeMoves(plan.records, {127, 127})) {
        switch (move.kind) {
        case StitchKind::Stitch:
            stitches.u8(move.dx);
            stitches.u8(-move.dy);
            break;
        case StitchKind::Jump:
            stitches.raw(QByteArrayView("\x80\x02", 2));
            stitches.u8(move.dx);
            stitches.u8(-move.dy);
            break;
        case StitchKind::Trim:
            stitches.raw(QByteArrayView("\x80\x02\x00\x00", 4));
            break;
        case StitchKind::ColorChange:
            stitches.raw(QByteArrayView("\x80\x01\x00\x00", 4));
            break;
        case StitchKind::End:
            stitches.raw(QByteArrayView("\x80\x10", 2));
            break;
        }
    }

    ByteWriter out;
    // The offset of the stitches: the fixed header, then 4 + 4 bytes per colour, so three colours
    // give 140. A field added to the header must be counted in kHeaderSize too.
    out.le(kHeaderSize + 8 * colours, 4);
    out.le(0x14, 4);
    out.raw("20260101120000");
    out.fill(0, 2);
    out.le(colours, 4);
    // Counts byte pairs, not moves: a stitch is one pair, while a jump, trim or colour change is
    // two.
    out.le(stitches.size() / 2, 4);
    out.le(0, 4); // the 110 × 110 mm hoop
    extents(out, bounds);
    for (int hoop = 0; hoop < 4; ++hoop)
        extents(out, bounds);
    for (int i = 0; i < colours; ++i)
        out.le(designs::nearestJefIndex(threadOf(plan, i)), 4);
    for (int i = 0; i < colours; ++i)
        out.le(kThreadType, 4);
    out.raw(stitches.bytes());
    return out.bytes();
}

} // namespace nv::design_writers
