/*
 * Converts formats and colours to and from text and measures lists of stitch records. Both format
 * lookups walk the same table, so a name made by one is understood by the other. Only Stitch
 * records count towards the number and the box, so a long jump does not make a design larger.
 */
#include "designs/design.h"

#include <algorithm>
#include <array>
#include <limits>

namespace nv::designs {

namespace {

struct Named {
    Format format;
    const char* name;
};
constexpr std::array<Named, 6> kNames{{{Format::Pes, "PES"},
                                       {Format::Dst, "DST"},
                                       {Format::Exp, "EXP"},
                                       {Format::Jef, "JEF"},
                                       {Format::Vp3, "VP3"},
                                       {Format::Xxx, "XXX"}}};

} // namespace

QString formatName(Format format) {
    for (const Named& named : kNames)
        if (named.format == format)
            return QLatin1String(named.name);
    return {};
}

std::optional<Format> formatFromName(QStringView name) {
    for (const Named& named : kNames)
        if (name.compare(QLatin1String(named.name), Qt::CaseInsensitive) == 0)
            return named.format;
    return std::nullopt;
}

QString rgbText(Rgb colour) {
    // Each channel is padded to two digits (10 gives "0a"), which keeps the seven characters that
    // rgbFromText() demands.
    return QStringLiteral("#%1%2%3")
        .arg(colour.r, 2, 16, QLatin1Char('0'))
        .arg(colour.g, 2, 16, QLatin1Char('0'))
        .arg(colour.b, 2, 16, QLatin1Char('0'));
}

std::optional<Rgb> rgbFromText(QStringView text) {
    if (text.size() != 7 || !text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    bool ok = false;
    const uint value = text.sliced(1).toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // The casts keep the low eight bits of each shift: 0x12AB34 gives 0x12, 0xAB and 0x34.
    return Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value)};
}

qsizetype countStitches(const std::vector<StitchRecord>& records) {
    return std::count_if(records.begin(), records.end(),
                         [](const StitchRecord& record) { return record.kind == StitchKind::Stitch; });
}

Extents extentsOf(const std::vector<StitchRecord>& records) {
    std::int32_t minX = std::numeric_limits<std::int32_t>::max(), minY = minX;
    std::int32_t maxX = std::numeric_limits<std::int32_t>::min(), maxY = maxX;
    bool any = false;
    for (const StitchRecord& record : records) {
        if (record.kind != StitchKind::Stitch)
            continue;
        any = true;
        minX = std::min(minX, record.x);
        maxX = std::max(maxX, record.x);
        minY = std::min(minY, record.y);
        maxY = std::max(maxY, record.y);
    }
    // Without a stitch the limits still hold their inverted start values, and their difference
    // would be a huge negative size.
    if (!any)
        return {};
    // Widening before the subtraction keeps far-apart coordinates from overflowing 32 bits.
    // Dividing by 10 turns 0.1 mm into mm: -100 to 400 is 50 mm.
    return {(static_cast<double>(maxX) - minX) / 10.0, (static_cast<double>(maxY) - minY) / 10.0};
}

} // namespace nv::designs
