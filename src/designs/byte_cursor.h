/*
 * Walks a view of bytes front to back and decodes integers of one to four bytes in either byte
 * order. The unsigned reads go through one routine that checks the length, builds the value and
 * then advances; the signed reads reuse it and extend the sign. A read that does not fit leaves
 * the position unchanged. The cursor owns nothing, so the bytes must outlive it and the views it
 * hands out.
 */
#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace nv::designs {

// Reads numbers from bytes held elsewhere, never past their end: every read answers nothing once the
// bytes run out, so a reader turns that into "the file ends early" in one place.
class ByteCursor {
public:
    explicit ByteCursor(QByteArrayView bytes, qsizetype at = 0)
        : m_bytes(bytes)
        , m_at(at) {}

    qsizetype position() const { return m_at; }
    // The constructor takes its start unchecked, so a start beyond the end counts as nothing left,
    // not as a negative length.
    qsizetype remaining() const { return m_at <= m_bytes.size() ? m_bytes.size() - m_at : 0; }
    bool has(qsizetype count) const { return count >= 0 && remaining() >= count; }

    bool seek(qsizetype at) {
        if (at < 0 || at > m_bytes.size())
            return false;
        m_at = at;
        return true;
    }
    bool skip(qsizetype count) { return has(count) && seek(m_at + count); }

    std::optional<QByteArrayView> take(qsizetype count) {
        if (!has(count))
            return std::nullopt;
        const QByteArrayView part = m_bytes.sliced(m_at, count);
        m_at += count;
        return part;
    }

    std::optional<std::uint8_t> u8() { return unsignedValue(1, false); }
    std::optional<std::uint32_t> u16be() { return unsignedValue(2, true); }
    std::optional<std::uint32_t> u24le() { return unsignedValue(3, false); }
    std::optional<std::uint32_t> u32le() { return unsignedValue(4, false); }
    std::optional<std::uint32_t> u32be() { return unsignedValue(4, true); }
    std::optional<std::int32_t> s16le() { return signedValue(2, false); }
    std::optional<std::int32_t> s16be() { return signedValue(2, true); }
    std::optional<std::int32_t> s32be() { return signedValue(4, true); }

private:
    std::optional<std::uint32_t> unsignedValue(int size, bool bigEndian) {
        if (!has(size))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            // The most significant byte is folded in first: a little-endian read of 01 02 00
            // visits indexes 2, 1, 0 and gives 0x000201.
            const int index = bigEndian ? i : size - 1 - i;
            value = (value << 8) | static_cast<std::uint8_t>(m_bytes[m_at + index]);
        }
        m_at += size;
        return value;
    }
    std::optional<std::int32_t> signedValue(int size, bool bigEndian) {
        const auto value = unsignedValue(size, bigEndian);
        if (!value)
            return std::nullopt;
        const int bits = size * 8;
        // A full-width value already holds its sign bit, and the subtraction below could overflow
        // for it.
        if (bits == 32)
            return static_cast<std::int32_t>(*value);
        const std::uint32_t sign = 1u << (bits - 1);
        // Flipping the sign bit and subtracting its weight extends the sign: for 16 bits, 0xFFFE
        // becomes 0x7FFE, less 0x8000 is -2.
        return static_cast<std::int32_t>(*value ^ sign) - static_cast<std::int32_t>(sign);
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

} // namespace nv::designs
