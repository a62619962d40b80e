// XXX (Singer): a 256-byte little-endian header (record count, colour count, size, the end of the
// stitches), then two signed bytes per record (y grows upwards). 0x7F leads a command with two bytes
// of movement: 0x01 jump, 0x03 trim, 0x08 colour change, 0x7F end. 0x7D leads a long move of two
// 16-bit numbers. After the end: two zero bytes and the colours, 0x00 r g b each, where given.
#include "designs/byte_cursor.h"
#include "designs/format_readers.h"
#include "designs/stitch_builder.h"

namespace nv::designs {

namespace {

constexpr qsizetype kHeaderSize = 0x100;

} // namespace

ReadResult readXxx(QByteArrayView bytes, Detail detail) {
    ByteCursor cursor(bytes);
    if (!cursor.has(kHeaderSize))
        return cutShort();
    cursor.seek(0x17);
    const std::uint32_t records = *cursor.u32le();
    cursor.seek(0x27);
    const std::uint32_t colours = *cursor.u32le();
    if (records >= static_cast<std::uint32_t>(kMaxRecords))
        return corrupt(tooManyStitchesText());
    if (colours > static_cast<std::uint32_t>(kMaxColours))
        return corrupt(tooManyColoursText());

    StitchBuilder builder(detail);
    builder.reserveFor(bytes.size() - kHeaderSize, 2);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype at = kHeaderSize;
    // Records before the end one, as the header counts them.
    std::uint32_t read = 0;
    // Cut short when the header counts records the bytes do not hold.
    const auto endsWithoutRecord = [&] {
        return read < records ? cutShort() : unsupported(QStringLiteral("the XXX file has no end record"));
    };
    for (bool ended = false; !ended; ++read) {
        if (at + 2 > size)
            return endsWithoutRecord();
        const std::uint8_t lead = data[at];
        bool ok = true;
        if (lead == 0x7D) {
            ByteCursor move(bytes, at + 1);
            const auto dx = move.s16le();
            const auto dy = move.s16le();
            if (!dy)
                return endsWithoutRecord();
            ok = builder.jump(*dx, -*dy);
            at += 5;
        } else if (lead == 0x7F) {
            if (at + 4 > size)
                return endsWithoutRecord();
            const std::uint8_t code = data[at + 1];
            const int dx = static_cast<std::int8_t>(data[at + 2]);
            const int dy = -static_cast<std::int8_t>(data[at + 3]);
            at += 4;
            switch (code) {
            case 0x01:
                ok = builder.jump(dx, dy);
                break;
            case 0x03:
                ok = builder.trim();
                break;
            case 0x08:
                ok = builder.colourChange();
                break;
            case 0x7F:
                ended = builder.end();
                break;
            default:
                return unsupported(
                    QStringLiteral("the XXX file uses command 0x%1, which the reader does not know")
                        .arg(code, 2, 16, QLatin1Char('0')));
            }
        } else {
            ok = builder.stitch(static_cast<std::int8_t>(lead), -static_cast<std::int8_t>(data[at + 1]));
            at += 2;
        }
        if (!ok)
            return builder.error();
    }

    // `read` counted the end record too.
    if (read - 1 != records)
        return unsupported(QStringLiteral("the XXX header counts %1 records than the file holds")
                               .arg(QLatin1String(read - 1 < records ? "more" : "fewer")));

    // The colours follow the end, when the writer gave them; without them the design still sews.
    cursor.seek(at);
    std::vector<Rgb> threads;
    if (cursor.skip(2) && cursor.has(4 * qsizetype(colours))) {
        threads.reserve(colours);
        for (std::uint32_t i = 0; i < colours; ++i) {
            const std::uint32_t colour = *cursor.u32be();
            threads.push_back({static_cast<std::uint8_t>(colour >> 16),
                               static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)});
        }
    }
    return builder.finish(Format::Xxx, {}, threads);
}

} // namespace nv::designs
