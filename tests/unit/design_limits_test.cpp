// Files that claim or hold more than a design may: refused with their text, and the refusal never
// allocates in proportion to the claim. Every allocation of this program is measured, so the largest
// one while reading is known.
#include "design_writers/byte_writer.h"
#include "design_writers/sample_designs.h"
#include "designs/design_check.h"
#include "designs/design_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_largestAllocation{0};
} // namespace

void* operator new(std::size_t size) {
    std::size_t seen = g_largestAllocation.load();
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

using namespace nv::designs;
using nv::design_writers::ByteWriter;
using nv::design_writers::samplePlan;
using nv::design_writers::writeDesign;

namespace {

QByteArray sample(Format format) {
    return writeDesign(format, samplePlan(format, 3));
}

QByteArray patchedLe(QByteArray bytes, qsizetype at, std::int64_t value) {
    ByteWriter out;
    out.raw(bytes);
    out.patchLe(at, value, 4);
    return out.bytes();
}

// An EXP file of `count` plain stitches.
QByteArray expStitches(qsizetype count) {
    QByteArray bytes;
    bytes.reserve(count * 2 + 4);
    bytes.append("\x80\x04\x01\x01", 4);
    for (qsizetype i = 0; i < count; ++i)
        bytes.append(i % 2 ? "\x01\x00" : "\xff\x00", 2);
    return bytes;
}

// An XXX file whose long moves run 31 × 3.2767 m to the right.
QByteArray xxxFarAway() {
    ByteWriter out;
    out.fill(0, 0x100);
    out.patchLe(0xF2, 0x20, 2);
    for (int i = 0; i < 31; ++i)
        out.raw(QByteArrayView("\x7d\xff\x7f\x00\x00", 5));
    out.raw(QByteArrayView("\x7f\x7f\x02\x14\x00\x00", 6));
    return out.bytes();
}

QByteArray vp3Blocks(int count) {
    QByteArray bytes = sample(Format::Vp3);
    const qsizetype at = bytes.indexOf(QByteArrayView("xxPP\x01\0", 6)) + 8;
    bytes[at] = char(count >> 8);
    bytes[at + 1] = char(count);
    return bytes;
}

TEST(DesignLimits, OverLimitFilesFailWithTheirTextAndNoLargeAllocation) {
    QByteArray dst = sample(Format::Dst);
    // Ten digits where the field holds seven: the header's padding gives way.
    dst.replace(20, 11, "ST:1000000000\r").remove(500, 3);
    const struct {
        const char* name;
        QByteArray bytes;
        Format format;
        const char* text;
    } cases[] = {
        {"dst claims 10^9", dst, Format::Dst, "the stitch count is over 2000000"},
        {"jef claims 10^9", patchedLe(sample(Format::Jef), 28, 1'000'000'000), Format::Jef,
         "the stitch count is over 2000000"},
        {"xxx claims 10^9", patchedLe(sample(Format::Xxx), 0x17, 1'000'000'000), Format::Xxx,
         "the stitch count is over 2000000"},
        {"jef claims 1000 colours", patchedLe(sample(Format::Jef), 24, 1000), Format::Jef,
         "the colour count is over 256"},
        {"vp3 claims 1000 colours", vp3Blocks(1000), Format::Vp3, "the colour count is over 256"},
        {"xxx runs 100 m away", xxxFarAway(), Format::Xxx, "the stitches run more than 100 m from the start"},
        {"exp holds one stitch too many", expStitches(kMaxRecords), Format::Exp,
         "the stitch count is over 2000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_largestAllocation = 0;
        const ReadResult read = readDesign(c.bytes, c.format);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().kind, ReadErrorKind::Corrupt);
        EXPECT_EQ(read.error().text.toStdString(), c.text);
        // At most a record list for what the bytes could hold: 12 bytes a record, 2 bytes the least a
        // record takes.
        EXPECT_LE(g_largestAllocation.load(), std::size_t(c.bytes.size()) * 6 + 4096);
    }
}

TEST(DesignLimits, ADesignAtTheLimitReadsAndItsCheckNeedsNoRecordList) {
    const QByteArray bytes = expStitches(kMaxRecords - 1);
    const ReadResult read = readDesign(bytes);
    ASSERT_TRUE(read.ok()) << read.error().text.toStdString();
    EXPECT_EQ(read.design().stitchCount, kMaxRecords - 1);

    g_largestAllocation = 0;
    const DesignVerdict verdict = checkDesign(bytes, u"exp", u"big.exp");
    ASSERT_EQ(verdict.kind, DesignVerdict::Kind::Ok) << verdict.text.toStdString();
    EXPECT_EQ(verdict.summary->stitches, kMaxRecords - 1);
    EXPECT_LT(g_largestAllocation.load(), std::size_t(64 * 1024));
}

} // namespace
