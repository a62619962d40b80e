#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace nv::design_writers {

// Appends numbers to a file being written.
class ByteWriter {
public:
    QByteArray& bytes() { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }

    void raw(QByteArrayView data) { m_bytes.append(data); }
    void fill(char value, qsizetype count) { m_bytes.append(count, value); }
    void u8(int value) { m_bytes.append(static_cast<char>(value & 0xFF)); }
    void le(std::int64_t value, int size) {
        for (int i = 0; i < size; ++i)
            u8(static_cast<int>(value >> (8 * i)));
    }
    void be(std::int64_t value, int size) {
        for (int i = size - 1; i >= 0; --i)
            u8(static_cast<int>(value >> (8 * i)));
    }
    // Overwrites `size` bytes at `at`, for a length known only once what follows is written.
    void patchLe(qsizetype at, std::int64_t value, int size) {
        for (int i = 0; i < size; ++i)
            m_bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    void patchBe(qsizetype at, std::int64_t value, int size) {
        for (int i = 0; i < size; ++i)
            m_bytes[at + i] = static_cast<char>((value >> (8 * (size - 1 - i))) & 0xFF);
    }

private:
    QByteArray m_bytes;
};

} // namespace nv::design_writers
