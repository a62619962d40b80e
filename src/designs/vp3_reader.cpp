// VP3 (Pfaff, Husqvarna Viking): big-endian, in micrometres, y growing upwards. "%vsm%", a producer
// text, a tag 00 02 00 with the bytes left to the end of the file, the design's extents and colour
// count, then one block per colour: tag 00 05 00 with the bytes to the next block, the block's start,
// the thread (RGB, catalogue number, description, brand) and tag 00 01 00 with the stitch bytes. A
// stitch is two signed bytes; 0x80 leads a command: 0x01 long jump (two 16-bit numbers), 0x02 none,
// 0x03 trim.
#include "designs/byte_cursor.h"
#include "designs/format_readers.h"
#include "designs/stitch_builder.h"

namespace nv::designs {

namespace {

constexpr std::int32_t kMicrometresPerUnit = 100;

ReadError endsEarly() {
    return corrupt(endsEarlyText());
}

bool skipText(ByteCursor& cursor) {
    const auto length = cursor.u16be();
    return length && cursor.skip(*length);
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
            return endsEarly();
        const std::uint8_t lead = data[at];
        if (lead != 0x80) {
            if (!builder.stitch(static_cast<std::int8_t>(lead), -static_cast<std::int8_t>(data[at + 1])))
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
                return endsEarly();
            ok = builder.jump(*dx, -*dy);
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

std::optional<ReadError> readBlock(ByteCursor& cursor, StitchBuilder& builder, std::vector<Rgb>& threads) {
    const auto tag = readTag(cursor);
    if (!tag)
        return cursor.has(3) ? corrupt(QStringLiteral("a VP3 colour block has no tag")) : endsEarly();
    if (*tag != 0x05)
        return unsupported(QStringLiteral("the VP3 file holds block 0x%1, which the reader does not know")
                               .arg(*tag, 2, 16, QLatin1Char('0')));
    const auto toNext = cursor.u32be();
    if (!toNext || !cursor.has(*toNext))
        return endsEarly();
    const qsizetype next = cursor.position() + *toNext;

    const auto startX = cursor.s32be();
    const auto startY = cursor.s32be();
    const auto entries = cursor.u8();
    if (!entries || !cursor.skip(1))
        return endsEarly();
    if (*entries == 0)
        return corrupt(QStringLiteral("a VP3 colour block names no thread"));
    const auto rgb = cursor.take(3);
    if (!rgb || !cursor.skip(3 + 6 * (*entries - 1)))
        return endsEarly();
    threads.push_back({static_cast<std::uint8_t>((*rgb)[0]), static_cast<std::uint8_t>((*rgb)[1]),
                       static_cast<std::uint8_t>((*rgb)[2])});
    if (!skipText(cursor) || !skipText(cursor) || !skipText(cursor) || !cursor.skip(8))
        return endsEarly();
    const auto stitchTag = readTag(cursor);
    if (!stitchTag)
        return endsEarly();
    if (*stitchTag != 0x01)
        return unsupported(QStringLiteral("the VP3 file holds block 0x%1, which the reader does not know")
                               .arg(*stitchTag, 2, 16, QLatin1Char('0')));
    const auto length = cursor.u32be();
    if (!length || !cursor.skip(3))
        return endsEarly();
    const auto stitches = cursor.take(*length);
    if (!stitches || cursor.position() > next)
        return endsEarly();

    if (!builder.jumpTo(units(*startX), -units(*startY)))
        return builder.error();
    if (const auto error = readStitches(*stitches, builder))
        return error;
    cursor.seek(next);
    return std::nullopt;
}

} // namespace

ReadResult readVp3(QByteArrayView bytes, Detail detail) {
    ByteCursor cursor(bytes);
    if (cursor.take(6) != QByteArrayView("%vsm%\0", 6))
        return corrupt(QStringLiteral("the file does not start with a VP3 header"));
    if (!skipText(cursor))
        return endsEarly();
    const auto fileTag = readTag(cursor);
    if (!fileTag)
        return cursor.has(3) ? corrupt(QStringLiteral("the VP3 header has no file tag")) : endsEarly();
    if (*fileTag != 0x02)
        return unsupported(QStringLiteral("the VP3 file holds block 0x%1, which the reader does not know")
                               .arg(*fileTag, 2, 16, QLatin1Char('0')));
    const auto toEnd = cursor.u32be();
    if (!toEnd || !cursor.has(*toEnd))
        return endsEarly();
    // Extents, a thread length and the colour count, all found again in the blocks.
    if (!skipText(cursor) || !cursor.skip(16 + 4 + 5))
        return endsEarly();
    const auto mark = cursor.take(6);
    if (!mark)
        return endsEarly();
    if (*mark != QByteArrayView("xxPP\x01\0", 6))
        return corrupt(QStringLiteral("the VP3 design has no xxPP mark"));
    if (!skipText(cursor))
        return endsEarly();
    const auto blocks = cursor.u16be();
    if (!blocks)
        return endsEarly();
    if (*blocks > static_cast<std::uint32_t>(kMaxColours))
        return corrupt(tooManyColoursText());

    StitchBuilder builder(detail);
    builder.reserveFor(cursor.remaining(), 2);
    std::vector<Rgb> threads;
    threads.reserve(*blocks);
    for (std::uint32_t block = 0; block < *blocks; ++block) {
        if (block > 0 && !builder.colourChange())
            return builder.error();
        if (const auto error = readBlock(cursor, builder, threads))
            return *error;
    }
    builder.end();
    return builder.finish(Format::Vp3, {}, threads);
}

} // namespace nv::designs
