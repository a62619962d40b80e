// PES: "#PES" and a four-digit version, then the offset of the PEC block that every version carries.
// The PEC block holds the palette indices and the stitches, which is all a machine reads.
#include "designs/byte_cursor.h"
#include "designs/format_readers.h"
#include "designs/palettes.h"
#include "designs/stitch_builder.h"

#include <algorithm>
#include <array>

namespace nv::designs {

namespace {

constexpr std::array<const char*, 13> kKnownVersions{"0001", "0020", "0022", "0030", "0040", "0050", "0055",
                                                     "0056", "0060", "0070", "0080", "0090", "0100"};
constexpr qsizetype kPecHeaderSize = 512;
constexpr qsizetype kPecGraphicHeaderSize = 20;
constexpr qsizetype kThumbnailSize = 6 * 38;

struct Coordinate {
    std::int32_t value = 0;
    std::uint8_t flags = 0;
};

// Reads the stitches from `at` to the end mark, byte by byte over the data in place.
class PecStitches {
public:
    PecStitches(QByteArrayView bytes, qsizetype at)
        : m_data(reinterpret_cast<const std::uint8_t*>(bytes.data()))
        , m_size(bytes.size())
        , m_at(at) {}

    // Where the end mark left the reader.
    qsizetype position() const { return m_at; }

    std::optional<ReadError> read(StitchBuilder& builder) {
        for (;;) {
            if (m_at >= m_size)
                return cutShort();
            const std::uint8_t lead = m_data[m_at];
            if (lead == 0xFF) {
                ++m_at;
                builder.end();
                return std::nullopt;
            }
            if (lead == 0xFE) {
                m_at += 3;
                if (m_at > m_size)
                    return cutShort();
                if (!builder.colourChange())
                    return builder.error();
                continue;
            }
            const auto x = coordinate();
            const auto y = x ? coordinate() : std::nullopt;
            if (!y)
                return cutShort();
            if (!add(builder, *x, *y))
                return builder.error();
        }
    }

private:
    // 7 bits in one byte, or 12 bits in two with the jump and trim flags in the first.
    std::optional<Coordinate> coordinate() {
        if (m_at >= m_size)
            return std::nullopt;
        const std::uint8_t first = m_data[m_at++];
        if ((first & 0x80) == 0)
            return Coordinate{first > 0x3F ? first - 0x80 : first, 0};
        if (m_at >= m_size)
            return std::nullopt;
        std::int32_t value = ((first & 0x0F) << 8) | m_data[m_at++];
        if (value & 0x800)
            value -= 0x1000;
        return Coordinate{value, static_cast<std::uint8_t>(first & 0x30)};
    }

    static bool add(StitchBuilder& builder, Coordinate x, Coordinate y) {
        const std::uint8_t flags = x.flags | y.flags;
        if (flags & 0x20)
            return builder.trim() && (x.value == 0 && y.value == 0 ? true : builder.jump(x.value, y.value));
        if (flags & 0x10)
            return builder.jump(x.value, y.value);
        return builder.stitch(x.value, y.value);
    }

    const std::uint8_t* m_data;
    qsizetype m_size;
    qsizetype m_at;
};

} // namespace

ReadResult readPes(QByteArrayView bytes, Detail detail) {
    ByteCursor cursor(bytes);
    const auto magic = cursor.take(4);
    if (!magic || *magic != QByteArrayView("#PES"))
        return corrupt(QStringLiteral("the file does not start with a PES header"));
    const auto versionBytes = cursor.take(4);
    if (!versionBytes)
        return cutShort();
    const QString version = QString::fromLatin1(*versionBytes);
    for (const QChar c : version)
        if (!c.isDigit())
            return corrupt(QStringLiteral("the PES version is not a number"));
    bool known = false;
    for (const char* candidate : kKnownVersions)
        known = known || version == QLatin1String(candidate);
    if (!known)
        return unsupported(QStringLiteral("PES version %1 is not one the reader knows").arg(version));

    const auto pecOffset = cursor.u32le();
    if (!pecOffset)
        return cutShort();
    qsizetype pecStart = static_cast<qsizetype>(*pecOffset);
    if (pecStart < cursor.position())
        return corrupt(QStringLiteral("the PEC block offset points into the PES header"));
    // Some writers open the block with the signature of a PEC file of its own.
    if (bytes.sliced(std::min(pecStart, bytes.size())).startsWith(QByteArrayView("#PEC0001")))
        pecStart += 8;
    if (!cursor.seek(pecStart) || !cursor.has(kPecHeaderSize + kPecGraphicHeaderSize))
        return cutShort();
    if (cursor.take(3) != QByteArrayView("LA:"))
        return corrupt(QStringLiteral("the PEC block has no label"));

    cursor.seek(pecStart + 48);
    // The number of palette entries less one; 0xFF stands for none.
    const int paletteByte = *cursor.u8();
    const int colours = paletteByte == 0xFF ? 0 : paletteByte + 1;
    std::vector<Rgb> threads;
    threads.reserve(static_cast<std::size_t>(colours));
    for (int i = 0; i < colours; ++i) {
        const int index = *cursor.u8();
        threads.push_back(pecColour(index).value_or(defaultThread(i)));
    }

    // The design's thumbnail follows the stitches, where the graphic header puts it. The colours'
    // thumbnails after it are left alone, as not every writer makes them.
    cursor.seek(pecStart + kPecHeaderSize + 2);
    const qint64 thumbnailStart = pecStart + kPecHeaderSize + qint64(*cursor.u24le());

    const qsizetype stitchStart = pecStart + kPecHeaderSize + kPecGraphicHeaderSize;
    StitchBuilder builder(detail);
    builder.reserveFor(bytes.size() - stitchStart, 2);
    PecStitches stitches(bytes, stitchStart);
    if (const auto error = stitches.read(builder)) {
        // Stitches that run out where the header says they go on: the file is cut short.
        if (error->kind == ReadErrorKind::EndsEarly && thumbnailStart <= bytes.size())
            return unsupported(QStringLiteral("the PES stitches have no end mark"));
        return *error;
    }
    if (thumbnailStart < stitches.position() || thumbnailStart + kThumbnailSize > bytes.size())
        return unsupported(QStringLiteral("the PES file has no thumbnail where its header puts it"));
    return builder.finish(Format::Pes, version, threads);
}

} // namespace nv::designs
