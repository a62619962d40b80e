// DST (Tajima): a 512-byte text header, then three-byte records whose bits add or take away 1, 3, 9,
// 27 and 81 in x and y (y grows upwards), with jump and colour-change flags in the third byte. A
// record with 0xF3 in its third byte ends the design. DST has no trim: a jump that goes nowhere is one.
// Extended headers name the threads, one field "TC:#rrggbb,description,catalogue" each.
#include "designs/byte_cursor.h"
#include "designs/format_readers.h"
#include "designs/stitch_builder.h"

#include <array>

namespace nv::designs {

namespace {

constexpr qsizetype kHeaderSize = 512;

struct Bit {
    int byte;
    int bit;
    int dx;
    int dy;
};

// Which bit of which byte moves how far.
constexpr std::array<Bit, 20> kBits{{
    {0, 0, 1, 0},   {0, 1, -1, 0},  {0, 2, 9, 0},   {0, 3, -9, 0}, {0, 7, 0, 1},
    {0, 6, 0, -1},  {0, 5, 0, 9},   {0, 4, 0, -9},  {1, 0, 3, 0},  {1, 1, -3, 0},
    {1, 2, 27, 0},  {1, 3, -27, 0}, {1, 7, 0, 3},   {1, 6, 0, -3}, {1, 5, 0, 27},
    {1, 4, 0, -27}, {2, 2, 81, 0},  {2, 3, -81, 0}, {2, 5, 0, 81}, {2, 4, 0, -81},
}};

struct Move {
    std::int8_t dx = 0;
    std::int8_t dy = 0;
};
using MoveTable = std::array<std::array<Move, 256>, 3>;

constexpr MoveTable makeMoves() {
    MoveTable table{};
    for (int byte = 0; byte < 3; ++byte)
        for (int value = 0; value < 256; ++value)
            for (const Bit& bit : kBits)
                if (bit.byte == byte && (value >> bit.bit) & 1) {
                    table[byte][value].dx = static_cast<std::int8_t>(table[byte][value].dx + bit.dx);
                    table[byte][value].dy = static_cast<std::int8_t>(table[byte][value].dy + bit.dy);
                }
    return table;
}
constexpr MoveTable kMoves = makeMoves();

// The number in a header field such as "ST:  12345\r", or nothing when it holds none. The field is
// read to its carriage return, so a number wider than the field is still seen whole.
std::optional<qint64> headerNumber(QByteArrayView header, QByteArrayView tag, qsizetype at) {
    if (header.sliced(at, tag.size()) != tag)
        return std::nullopt;
    QByteArrayView field = header.sliced(at + tag.size(), 16);
    if (const qsizetype end = field.indexOf('\r'); end >= 0)
        field = field.first(end);
    bool ok = false;
    const qint64 value = field.trimmed().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The threads an extended header names, in stitching order; none for a plain header.
std::vector<Rgb> headerThreads(QByteArrayView header) {
    std::vector<Rgb> threads;
    for (qsizetype at = 0; at < header.size();) {
        qsizetype end = header.indexOf('\r', at);
        if (end < 0)
            end = header.size();
        const QByteArrayView field = header.sliced(at, end - at);
        if (field.startsWith(QByteArrayView("TC:")) && field.size() >= 10)
            if (const auto rgb = rgbFromText(QString::fromLatin1(field.sliced(3, 7))))
                threads.push_back(*rgb);
        at = end + 1;
    }
    return threads;
}

} // namespace

ReadResult readDst(QByteArrayView bytes, Detail detail) {
    if (!bytes.startsWith(QByteArrayView("LA:")))
        return corrupt(QStringLiteral("the file does not start with a DST header"));
    if (bytes.size() < kHeaderSize)
        return cutShort();
    const QByteArrayView header = bytes.first(kHeaderSize);
    const auto claimed = headerNumber(header, "ST:", 20);
    if (claimed && *claimed > kMaxRecords)
        return corrupt(tooManyStitchesText());
    if (const auto changes = headerNumber(header, "CO:", 31); changes && *changes + 1 > kMaxColours)
        return corrupt(tooManyColoursText());

    StitchBuilder builder(detail);
    builder.reserveFor(bytes.size() - kHeaderSize, 3);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (qsizetype at = kHeaderSize; at + 3 <= bytes.size(); at += 3) {
        const std::uint8_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2];
        if (b2 == 0xF3) {
            // Writers differ on whether the count takes in the end record, never on more than that.
            if (claimed && *claimed > (at - kHeaderSize) / 3 + 1)
                return unsupported(QStringLiteral("the DST header counts more records than the file holds"));
            builder.end();
            return builder.finish(Format::Dst, {}, headerThreads(header));
        }
        const int dx = kMoves[0][b0].dx + kMoves[1][b1].dx + kMoves[2][b2].dx;
        const int dy = -(kMoves[0][b0].dy + kMoves[1][b1].dy + kMoves[2][b2].dy);
        bool ok = true;
        switch (b2 & 0xC0) {
        case 0xC0:
            ok = (dx == 0 && dy == 0 ? true : builder.jump(dx, dy)) && builder.colourChange();
            break;
        case 0x80:
            ok = dx == 0 && dy == 0 ? builder.trim() : builder.jump(dx, dy);
            break;
        case 0x40:
            return unsupported(
                QStringLiteral("the DST file uses sequin records, which the reader does not know"));
        default:
            ok = builder.stitch(dx, dy);
        }
        if (!ok)
            return builder.error();
    }
    // Cut short when the header counts more records than the bytes hold; else the writer left the end
    // record out, or ended with a byte other than F3.
    if (claimed && kHeaderSize + 3 * *claimed > bytes.size())
        return cutShort();
    return unsupported(QStringLiteral("the DST file has no end record"));
}

} // namespace nv::designs
