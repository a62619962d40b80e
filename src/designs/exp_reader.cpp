// EXP (Melco): no header, two signed bytes per record (y grows upwards). 0x80 in the first byte leads
// a command: 0x01 colour change, 0x02 or 0x04 jump, 0x80 trim, each followed by two bytes of movement.
// The design ends with the file.
#include "designs/format_readers.h"
#include "designs/stitch_builder.h"

namespace nv::designs {

ReadResult readExp(QByteArrayView bytes, Detail detail) {
    if (bytes.isEmpty())
        return corrupt(QStringLiteral("the file holds no stitches"));
    StitchBuilder builder(detail);
    builder.reserveFor(bytes.size(), 2);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at < size) {
        if (at + 2 > size)
            return cutShort();
        const std::uint8_t lead = data[at];
        if (lead != 0x80) {
            if (!builder.stitch(static_cast<std::int8_t>(lead), -static_cast<std::int8_t>(data[at + 1])))
                return builder.error();
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return cutShort();
        const std::uint8_t code = data[at + 1];
        const int dx = static_cast<std::int8_t>(data[at + 2]);
        const int dy = -static_cast<std::int8_t>(data[at + 3]);
        at += 4;
        bool ok = true;
        switch (code) {
        case 0x01:
            ok = (dx == 0 && dy == 0 ? true : builder.jump(dx, dy)) && builder.colourChange();
            break;
        case 0x02:
        case 0x04:
            ok = builder.jump(dx, dy);
            break;
        case 0x80:
            ok = builder.trim();
            break;
        default:
            return unsupported(
                QStringLiteral("the EXP file uses command 0x%1, which the reader does not know")
                    .arg(code, 2, 16, QLatin1Char('0')));
        }
        if (!ok)
            return builder.error();
    }
    builder.end();
    return builder.finish(Format::Exp, {}, {});
}

} // namespace nv::designs
