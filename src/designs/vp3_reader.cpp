// VP3 (Pfaff, Husqvarna Viking): big-endian. "%vsm%", a producer
// text, a tag 00 02 00 with the bytes left to the end of the file, the design's extents and colour
// count up to the mark "xxPP", then one block per colour. A block is tag 00 05 00 with the bytes to the
// next block, the block's start from the design's centre (in micrometres, y growing upwards), the thread (a
// table of colours, each RGB and three more bytes; the thread type and weight; catalogue number, description
// and brand texts), the shift from the block's first to its last stitch, and tag 00 01 00 with the stitch
// bytes: their length counts from after itself to the last stitch, so it takes in the three bytes that open
// them. One zero byte closes the block. A stitch is two signed bytes in 0.1 mm with y growing downwards, as
// the block's shift shows against its start and the next block's; 0x80 leads a command: 0x01 a long stitch
// (two 16-bit numbers), 0x02 the end of a long stitch, 0x03 trim. Moving without sewing is the block's start:
// there is no jump inside a block. Writers vary inside the blocks, so a whole block the reader cannot follow
// makes the file unsupported rather than damaged.
#include "designs/byte_cursor.h"
#include "designs/format_readers.h"
#include "designs/stitch_builder.h"

#include <algorithm>

namespace nv::designs {

namespace {

constexpr std::int32_t kMicrometresPerUnit = 100;
const QByteArrayView kMark("xxPP\x01\0", 6);
constexpr qsizetype kMarkSearch = 512;
// The bytes that open a block's stitches, inside their length.
constexpr qsizetype kStitchPreamble = 3;
// Each colour of a thread's table: RGB and three bytes more.
constexpr qsizetype kColourEntry = 6;

bool skipText(ByteCursor& cursor) {
    const auto length = cursor.u16be();
    return length && cursor.skip(*length);
}

// Within a block that the file holds whole, bytes that do not fit the layout the reader knows.
ReadError runsPastBlock() {
    return unsupported(QStringLiteral("the reader cannot follow the layout of a VP3 colour block"));
}

ReadError unknownBlock(std::uint8_t tag) {
    return unsupported(QStringLiteral("the VP3 file holds block 0x%1, which the reader does not know")
                           .arg(tag, 2, 16, QLatin1Char('0')));
}

// A tag 00 nn 00; answers nn, or nothing when the bytes are no tag.
std::optional<std::uint8_t> readTag(ByteCursor& cursor) {
    const auto tag = cursor.take(3);
    if (!tag || (*tag)[0] != 0 || (*tag)[2] != 0)
        return std::nullopt;
    return static_cast<std::uint8_t>((*tag)[1]);
}

std::int32_t units(std::int32_t micrometres) {
    return micrometres / kMicrometresPerUnit;
}

std::optional<ReadError> readStitches(QByteArrayView bytes, StitchBuilder& builder) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at < size) {
        if (at + 2 > size)
            return runsPastBlock();
        const std::uint8_t lead = data[at];
        if (lead != 0x80) {
            if (!builder.stitch(static_cast<std::int8_t>(lead), static_cast<std::int8_t>(data[at + 1])))
                return builder.error();
            at += 2;
            continue;
        }
        const std::uint8_t code = data[at + 1];
        bool ok = true;
        switch (code) {
        case 0x01: {
            ByteCursor move(bytes, at + 2);
            const auto dx = move.s16be();
            const auto dy = move.s16be();
            if (!dy)
                return runsPastBlock();
            ok = builder.stitch(*dx, *dy);
            at += 6;
            break;
        }
        case 0x02:
            at += 2;
            break;
        case 0x03:
            ok = builder.trim();
            at += 2;
            break;
        default:
            return unsupported(
                QStringLiteral("the VP3 file uses command 0x%1, which the reader does not know")
                    .arg(code, 2, 16, QLatin1Char('0')));
        }
        if (!ok)
            return builder.error();
    }
    return std::nullopt;
}

std::optional<ReadError> readBlock(QByteArrayView bytes, ByteCursor& cursor, StitchBuilder& builder,
                                   std::vector<Rgb>& threads) {
    const auto tag = readTag(cursor);
    if (!tag)
        return cursor.has(3) ? runsPastBlock() : cutShort();
    if (*tag != 0x05)
        return unknownBlock(*tag);
    const auto toNext = cursor.u32be();
    if (!toNext || !cursor.has(*toNext))
        return cutShort();
    const qsizetype next = cursor.position() + *toNext;

    // The block is whole: what does not fit inside it is a layout the reader does not know.
    ByteCursor block(bytes.first(next), cursor.position());
    cursor.seek(next);
    const auto startX = block.s32be();
    const auto startY = block.s32be();
    const auto colours = block.u8();
    if (!colours || *colours == 0 || !block.skip(1))
        return runsPastBlock();
    const auto rgb = block.take(3);
    // The rest of the colour table, then the thread type and weight.
    if (!rgb || !block.skip(kColourEntry * *colours - 3 + 2))
        return runsPastBlock();
    threads.push_back({static_cast<std::uint8_t>((*rgb)[0]), static_cast<std::uint8_t>((*rgb)[1]),
                       static_cast<std::uint8_t>((*rgb)[2])});
    if (!skipText(block) || !skipText(block) || !skipText(block) || !block.skip(8))
        return runsPastBlock();
    const auto stitchTag = readTag(block);
    if (!stitchTag)
        return runsPastBlock();
    if (*stitchTag != 0x01)
        return unknownBlock(*stitchTag);
    const auto length = block.u32be();
    if (!length || *length < kStitchPreamble)
        return runsPastBlock();
    const auto stitches = block.skip(kStitchPreamble) ? block.take(*length - kStitchPreamble) : std::nullopt;
    if (!stitches)
        return runsPastBlock();

    if (!builder.jumpTo(units(*startX), -units(*startY)))
        return builder.error();
    return readStitches(*stitches, builder);
}

} // namespace

ReadResult readVp3(QByteArrayView bytes, Detail detail) {
    ByteCursor cursor(bytes);
    if (cursor.take(6) != QByteArrayView("%vsm%\0", 6))
        return corrupt(QStringLiteral("the file does not start with a VP3 header"));
    if (!skipText(cursor))
        return cutShort();
    const auto fileTag = readTag(cursor);
    if (!fileTag)
        return cursor.has(3) ? corrupt(QStringLiteral("the VP3 header has no file tag")) : cutShort();
    if (*fileTag != 0x02)
        return unknownBlock(*fileTag);
    // The bytes left to the end of the file, and a settings text.
    if (!cursor.skip(4) || !skipText(cursor))
        return cutShort();
    // The design's extents, thread length and colour count come before the mark; the blocks say the
    // same again, so the reader looks for the mark rather than counting its way there.
    const qsizetype searched = std::min<qsizetype>(cursor.remaining(), kMarkSearch);
    const qsizetype mark = bytes.sliced(cursor.position(), searched).indexOf(kMark);
    if (mark < 0)
        return searched < kMarkSearch
                   ? cutShort()
                   : unsupported(QStringLiteral("the reader does not know this VP3 design header"));
    cursor.skip(mark + kMark.size());
    if (!skipText(cursor))
        return cutShort();
    const auto blocks = cursor.u16be();
    if (!blocks)
        return cutShort();
    if (*blocks > static_cast<std::uint32_t>(kMaxColours))
        return corrupt(tooManyColoursText());

    StitchBuilder builder(detail);
    builder.reserveFor(cursor.remaining(), 2);
    std::vector<Rgb> threads;
    threads.reserve(*blocks);
    for (std::uint32_t block = 0; block < *blocks; ++block) {
        if (block > 0 && !builder.colourChange())
            return builder.error();
        if (const auto error = readBlock(bytes, cursor, builder, threads))
            return *error;
    }
    builder.end();
    return builder.finish(Format::Vp3, {}, threads);
}

} // namespace nv::designs
