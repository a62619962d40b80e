// JEF (Janome): a little-endian header (stitch offset, date, colour and point counts, hoop, extents),
// the palette index and thread type of each colour, then two signed bytes per record (y grows
// upwards). 0x80 in the first byte leads a command: 0x01 colour change, 0x02 move, 0x10 end. A move
// that goes nowhere is a trim.
#include "designs/byte_cursor.h"
#include "designs/format_readers.h"
#include "designs/palettes.h"
#include "designs/stitch_builder.h"

namespace nv::designs {

namespace {

constexpr qsizetype kHeaderSize = 116;

} // namespace

ReadResult readJef(QByteArrayView bytes, Detail detail) {
    ByteCursor cursor(bytes);
    if (!cursor.has(kHeaderSize))
        return cutShort();
    const std::uint32_t stitchOffset = *cursor.u32le();
    cursor.seek(24);
    const std::uint32_t colours = *cursor.u32le();
    const std::uint32_t points = *cursor.u32le();
    if (colours > static_cast<std::uint32_t>(kMaxColours))
        return corrupt(tooManyColoursText());
    // Points count two-byte units; a command takes two.
    if (points > static_cast<std::uint32_t>(2 * kMaxRecords))
        return corrupt(tooManyStitchesText());
    if (stitchOffset < kHeaderSize + 8 * colours)
        return corrupt(QStringLiteral("the JEF stitch offset points into the colour list"));
    if (stitchOffset > static_cast<std::uint32_t>(bytes.size()))
        return cutShort();

    cursor.seek(kHeaderSize);
    std::vector<Rgb> threads;
    threads.reserve(colours);
    for (std::uint32_t i = 0; i < colours; ++i)
        threads.push_back(
            jefColour(static_cast<int>(*cursor.u32le())).value_or(defaultThread(static_cast<int>(i))));

    StitchBuilder builder(detail);
    builder.reserveFor(bytes.size() - stitchOffset, 2);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const qsizetype size = bytes.size();
    // Cut short when the header counts more stitch data than the bytes hold; the count may take in the
    // end mark that the file lacks.
    const auto endsWithoutMark = [&] {
        return qint64(stitchOffset) + 2 * qint64(points) > size + 2
                   ? cutShort()
                   : unsupported(QStringLiteral("the JEF file has no end mark"));
    };
    qsizetype at = stitchOffset;
    for (;;) {
        if (at + 2 > size)
            return endsWithoutMark();
        const std::uint8_t lead = data[at];
        if (lead != 0x80) {
            if (!builder.stitch(static_cast<std::int8_t>(lead), -static_cast<std::int8_t>(data[at + 1])))
                return builder.error();
            at += 2;
            continue;
        }
        const std::uint8_t code = data[at + 1];
        if (code == 0x10) {
            builder.end();
            return builder.finish(Format::Jef, {}, threads);
        }
        if (at + 4 > size)
            return endsWithoutMark();
        const int dx = static_cast<std::int8_t>(data[at + 2]);
        const int dy = -static_cast<std::int8_t>(data[at + 3]);
        at += 4;
        bool ok = true;
        switch (code) {
        case 0x01:
            ok = (dx == 0 && dy == 0 ? true : builder.jump(dx, dy)) && builder.colourChange();
            break;
        case 0x02:
            ok = dx == 0 && dy == 0 ? builder.trim() : builder.jump(dx, dy);
            break;
        default:
            return unsupported(
                QStringLiteral("the JEF file uses command 0x%1, which the reader does not know")
                    .arg(code, 2, 16, QLatin1Char('0')));
        }
        if (!ok)
            return builder.error();
    }
}

} // namespace nv::designs
