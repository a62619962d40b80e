/*
 * Groups the moves into one block per colour, then writes the blocks behind nested big-endian
 * length fields. blocks encodes the stitches and notes where each block starts; writeVp3 adds the
 * headers and threads around them. The enclosing lengths are first written as zero and patched
 * once the bytes they cover exist. Positions in the headers are scaled to micrometres, and y is
 * negated throughout.
 */
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"

namespace nv::design_writers {

namespace {

constexpr int kMicrometres = 100;

void text(ByteWriter& out, QByteArrayView value) {
    out.be(value.size(), 2);
    out.raw(value);
}

void utf16Text(ByteWriter& out, const QString& value) {
    // The length counts bytes, two for each UTF-16 unit.
    out.be(value.size() * 2, 2);
    for (const QChar c : value)
        out.be(c.unicode(), 2);
}

struct Block {
    int startX = 0;
    int startY = 0;
    QByteArray stitches;
};

std::vector<Block> blocks(const std::vector<RelativeMove>& moves) {
    // One block exists from the start, so a plan without colour changes still has one and back()
    // below is valid.
    std::vector<Block> result(1);
    int x = 0, y = 0;
    for (const RelativeMove& move : moves) {
        ByteWriter out;
        switch (move.kind) {
        case StitchKind::Stitch:
            out.u8(move.dx);
            out.u8(-move.dy);
            break;
        case StitchKind::Jump:
            out.raw(QByteArrayView("\x80\x01", 2));
            // Jump distances are 16 bits wide, which is why writeVp3 allows jumps of 32767 but
            // stitches of only 127.
            out.be(move.dx, 2);
            out.be(-move.dy, 2);
            out.raw(QByteArrayView("\x80\x02", 2));
            break;
        case StitchKind::Trim:
            out.raw(QByteArrayView("\x80\x03", 2));
            break;
        case StitchKind::ColorChange:
            // relativeMoves has put any travel before the change, so x and y are already where the
            // new block begins. Bytes from later moves go to this block.
            result.push_back({x, y, {}});
            break;
        case StitchKind::End:
            break;
        }
        result.back().stitches += out.bytes();
        x += move.dx;
        y += move.dy;
    }
    return result;
}

} // namespace

QByteArray writeVp3(const DesignPlan& plan) {
    const Bounds bounds = stitchBounds(plan.records);
    // This local hides the colourBlocks function for the rest of the method.
    const std::vector<Block> colourBlocks = blocks(relativeMoves(plan.records, {127, 32767}));

    ByteWriter out;
    // The explicit length keeps the closing zero byte, where a plain C string would end.
    out.raw(QByteArrayView("%vsm%\0", 6));
    utf16Text(out, QStringLiteral("Produced by Nordvane Link"));
    out.raw(QByteArrayView("\x00\x02\x00", 3));
    const qsizetype toEndAt = out.size();
    out.be(0, 4);
    text(out, {});
    // A plan unit is 0.1 mm, so 25 becomes 2500. With y negated, the order is right, top, left,
    // bottom.
    for (const int value : {bounds.maxX, -bounds.minY, bounds.minX, -bounds.maxY})
        out.be(value * kMicrometres, 4);
    out.be(0, 4); // thread length, unknown here
    out.u8(0);
    out.u8(static_cast<int>(colourBlocks.size()));
    out.raw(QByteArrayView("\x0c\x00\x01", 3));
    out.raw(QByteArrayView("xxPP\x01\0", 6));
    text(out, {});
    out.be(static_cast<std::int64_t>(colourBlocks.size()), 2);

    for (std::size_t i = 0; i < colourBlocks.size(); ++i) {
        const Block& block = colourBlocks[i];
        const Rgb thread = threadOf(plan, static_cast<int>(i));
        out.raw(QByteArrayView("\x00\x05\x00", 3));
        const qsizetype toNextAt = out.size();
        out.be(0, 4);
        out.be(block.startX * kMicrometres, 4);
        out.be(-block.startY * kMicrometres, 4);
        out.u8(1);
        out.u8(0);
        out.u8(thread.r);
        out.u8(thread.g);
        out.u8(thread.b);
        out.raw(QByteArrayView("\x00\x05\x28", 3));
        text(out, QByteArray::number(static_cast<int>(i) + 1));
        text(out, "Thread");
        text(out, "Nordvane");
        out.be(0, 4);
        out.be(0, 4);
        out.raw(QByteArrayView("\x00\x01\x00", 3));
        out.be(block.stitches.size(), 4);
        out.raw(QByteArrayView("\x0a\xf6\x00", 3));
        out.raw(block.stitches);
        // The distance is counted from just after the four-byte field itself, so it can be filled
        // in only after the block's last byte.
        out.patchBe(toNextAt, out.size() - (toNextAt + 4), 4);
    }
    out.patchBe(toEndAt, out.size() - (toEndAt + 4), 4);
    return out.bytes();
}

} // namespace nv::design_writers
