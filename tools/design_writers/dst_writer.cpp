/*
 * Turns a plan into a 512-byte text header followed by three-byte records, one per move.
 * relativeMoves cuts the plan into steps first, and writeDst goes over that list twice: once for
 * the header's totals, once for the records. record writes a step in balanced ternary, scattering
 * its digits over the bits listed in kX and kY. The plan's y grows downward and the file's upward,
 * so y is negated on the way out.
 */
#include "design_writers/byte_writer.h"
#include "design_writers/relative_moves.h"

#include <array>
#include <cstdlib>

namespace nv::design_writers {

namespace {

// 1 + 3 + 9 + 27 + 81, the largest step five digits can hold; beyond it ternary would drop the
// remainder.
constexpr int kLongestStep = 121;

// The balanced-ternary digit of `value` for 1, 3, 9, 27 and 81.
std::array<int, 5> ternary(int value) {
    std::array<int, 5> digits{};
    for (int& digit : digits) {
        // A C++ remainder keeps the sign of value, so this brings it into 0..2 before 2 becomes
        // -1. For 5 the digits are -1, -1, 1, 0, 0, that is -1 - 3 + 9.
        int rest = ((value % 3) + 3) % 3;
        if (rest == 2)
            rest = -1;
        digit = rest;
        value = (value - rest) / 3;
    }
    return digits;
}

struct BitPair {
    int byte;
    int plus;
    int minus;
};

// Where each weight of x and of y sits: byte, bit for plus, bit for minus.
constexpr std::array<BitPair, 5> kX{{{0, 0, 1}, {1, 0, 1}, {0, 2, 3}, {1, 2, 3}, {2, 2, 3}}};
constexpr std::array<BitPair, 5> kY{{{0, 7, 6}, {1, 7, 6}, {0, 5, 4}, {1, 5, 4}, {2, 5, 4}}};

void record(ByteWriter& out, int dx, int dyUp, int flags) {
    // The flags use bits 6 and 7, which kX and kY leave free in the third byte. A step of dx 5 and
    // dy 0 gives 0x06, 0x02, 0x03.
    std::array<int, 3> bytes{0, 0, 0x03 | flags};
    const auto place = [&](const std::array<BitPair, 5>& pairs, int value) {
        const std::array<int, 5> digits = ternary(value);
        for (std::size_t i = 0; i < digits.size(); ++i)
            if (digits[i] != 0)
                bytes[static_cast<std::size_t>(pairs[i].byte)] |=
                    1 << (digits[i] > 0 ? pairs[i].plus : pairs[i].minus);
    };
    place(kX, dx);
    place(kY, dyUp);
    for (const int byte : bytes)
        out.u8(byte);
}

QByteArray field(const char* tag, QByteArray value) {
    return QByteArray(tag) + value + '\r';
}

QByteArray number(int value, int width) {
    return QByteArray::number(value).rightJustified(width, ' ');
}

QByteArray signedNumber(int value, int width) {
    // The sign stands before the padding, so -42 at width 5 becomes a minus, three blanks and 42.
    return (value < 0 ? "-" : "+") + QByteArray::number(std::abs(value)).rightJustified(width, ' ');
}

} // namespace

QByteArray writeDst(const DesignPlan& plan) {
    const std::vector<RelativeMove> moves = relativeMoves(plan.records, {kLongestStep, kLongestStep});
    const Bounds bounds = stitchBounds(plan.records);
    int changes = 0, endX = 0, endY = 0;
    for (const RelativeMove& move : moves) {
        changes += move.kind == StitchKind::ColorChange;
        endX += move.dx;
        endY += move.dy;
    }

    QByteArray header = field("LA:", plan.label.toLatin1().left(16).leftJustified(16, ' ')) +
                        field("ST:", number(static_cast<int>(moves.size()) - 1, 7)) +
                        field("CO:", number(changes, 3)) + field("+X:", number(bounds.maxX, 5)) +
                        field("-X:", number(-bounds.minX, 5)) + field("+Y:", number(-bounds.minY, 5)) +
                        field("-Y:", number(bounds.maxY, 5)) + field("AX:", signedNumber(endX, 5)) +
                        field("AY:", signedNumber(-endY, 5)) + field("MX:", signedNumber(0, 5)) +
                        field("MY:", signedNumber(0, 5)) + field("PD:", "******") + '\x1a';
    ByteWriter out;
    out.raw(header.leftJustified(512, ' '));
    for (const RelativeMove& move : moves) {
        switch (move.kind) {
        case StitchKind::Stitch:
            record(out, move.dx, -move.dy, 0);
            break;
        case StitchKind::Jump:
            record(out, move.dx, -move.dy, 0x80);
            break;
        case StitchKind::Trim:
            record(out, 0, 0, 0x80);
            break;
        case StitchKind::ColorChange:
            record(out, 0, 0, 0xC0);
            break;
        case StitchKind::End:
            out.raw(QByteArrayView("\x00\x00\xf3", 3));
            break;
        }
    }
    return out.bytes();
}

} // namespace nv::design_writers
