// VP3 as its public descriptions lay it out; see the reader for the layout. A colour block starts
// where its first stitch does, so the moves that open a block are its start. VP3 has no move without
// sewing inside a block: a jump there is written as the long stitch it becomes.
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"

#include <limits>

namespace nv::design_writers {

namespace {

constexpr int kMicrometres = 100;
constexpr int kLongest = std::numeric_limits<std::int16_t>::max();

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
    int endX = 0;
    int endY = 0;
    bool sewing = false; // a stitch or trim has been written: moves no longer go into the start
    QByteArray stitches;
};

bool shortStep(int d) {
    return d >= std::numeric_limits<std::int8_t>::min() && d <= std::numeric_limits<std::int8_t>::max();
}

std::vector<Block> blocks(const std::vector<RelativeMove>& moves) {
    std::vector<Block> result(1);
    int x = 0, y = 0;
    for (const RelativeMove& move : moves) {
        x += move.dx;
        y += move.dy;
        Block& block = result.back();
        ByteWriter out;
        switch (move.kind) {
        case StitchKind::Jump:
            if (!block.sewing) {
                block.startX = x;
                block.startY = y;
                break;
            }
            [[fallthrough]];
        case StitchKind::Stitch:
            if (shortStep(move.dx) && shortStep(move.dy)) {
                out.u8(move.dx);
                out.u8(move.dy);
            } else {
                out.raw(QByteArrayView("\x80\x01", 2));
                out.be(move.dx, 2);
                out.be(move.dy, 2);
                out.raw(QByteArrayView("\x80\x02", 2));
            }
            block.sewing = true;
            break;
        case StitchKind::Trim:
            out.raw(QByteArrayView("\x80\x03", 2));
            block.sewing = true;
            break;
        case StitchKind::ColorChange:
            result.push_back({x, y, x, y, false, {}});
            break;
        case StitchKind::End:
            break;
        }
        result.back().stitches += out.bytes();
        result.back().endX = x;
        result.back().endY = y;
    }
    return result;
}

} // namespace

QByteArray writeVp3(const DesignPlan& plan) {
    const Bounds bounds = stitchBounds(plan.records);
    const std::vector<Block> colourBlocks = blocks(relativeMoves(plan.records, {kLongest, kLongest}));

    ByteWriter out;
    out.raw(QByteArrayView("%vsm%\0", 6));
    utf16Text(out, QStringLiteral("Produced by Nordvane Link"));
    out.raw(QByteArrayView("\x00\x02\x00", 3));
    const qsizetype toEndAt = out.size();
    out.be(0, 4);
    text(out, {});
    for (const int value : {bounds.maxX, -bounds.minY, bounds.minX, -bounds.maxY})
        out.be(value * kMicrometres, 4);
    out.be(0, 4); // thread length, unknown here
    out.u8(0);
    out.u8(static_cast<int>(colourBlocks.size()));
    out.raw(QByteArrayView("\x0c\x00\x01", 3)); // one design
    out.raw(QByteArrayView("xxPP\x01\0", 6));
    text(out, {});
    out.be(static_cast<std::int64_t>(colourBlocks.size()), 2);

    for (std::size_t i = 0; i < colourBlocks.size(); ++i) {
        const Block& block = colourBlocks[i];
        const Rgb thread = threadOf(plan, static_cast<int>(i));
        out.raw(QByteArrayView("\x00\x05\x00", 3));
        const qsizetype toNextAt = out.size();
        out.be(0, 4);
        // Positions in micrometres with y upwards.
        out.be(block.startX * kMicrometres, 4);
        out.be(-block.startY * kMicrometres, 4);
        // A table of one colour: RGB and three bytes; then the thread type and weight (40).
        out.u8(1);
        out.u8(0);
        out.u8(thread.r);
        out.u8(thread.g);
        out.u8(thread.b);
        out.fill(0, 3);
        out.u8(5);
        out.u8(40);
        text(out, QByteArray::number(static_cast<int>(i) + 1));
        text(out, "Thread");
        text(out, "Nordvane");
        out.be((block.endX - block.startX) * kMicrometres, 4);
        out.be(-(block.endY - block.startY) * kMicrometres, 4);
        out.raw(QByteArrayView("\x00\x01\x00", 3));
        out.be(3 + block.stitches.size(), 4);
        out.raw(QByteArrayView("\x0a\xf6\x00", 3));
        out.raw(block.stitches);
        out.u8(0);
        out.patchBe(toNextAt, out.size() - (toNextAt + 4), 4);
    }
    out.patchBe(toEndAt, out.size() - (toEndAt + 4), 4);
    return out.bytes();
}

} // namespace nv::design_writers
