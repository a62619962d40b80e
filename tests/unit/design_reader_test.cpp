// The design readers against files from the writers and against hand-made bytes.
#include "design_writers/byte_writer.h"
#include "design_writers/sample_designs.h"
#include "designs/design_reader.h"
#include "designs/palettes.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace nv::designs;
using nv::design_writers::ByteWriter;
using nv::design_writers::DesignPlan;
using nv::design_writers::samplePlan;
using nv::design_writers::writeDesign;

namespace nv::designs {
void PrintTo(const StitchRecord& record, std::ostream* out) {
    *out << "{" << record.x << ", " << record.y << ", kind " << int(record.kind) << "}";
}
} // namespace nv::designs

namespace {

constexpr Format kFormats[] = {Format::Pes, Format::Dst, Format::Exp, Format::Jef, Format::Vp3, Format::Xxx};

// Runs of jumps as their last one: how a writer splits a long move is its own business.
std::vector<StitchRecord> joinedJumps(const std::vector<StitchRecord>& records) {
    std::vector<StitchRecord> joined;
    for (const StitchRecord& record : records) {
        if (record.kind == StitchKind::Jump && !joined.empty() && joined.back().kind == StitchKind::Jump)
            joined.back() = record;
        else
            joined.push_back(record);
    }
    return joined;
}

bool carriesColours(Format format) {
    return format != Format::Dst && format != Format::Exp;
}

TEST(DesignReader, WrittenDesignsReadBackTheSame) {
    for (const Format format : kFormats) {
        for (const quint32 seed : {1u, 977u, 40'000u}) {
            SCOPED_TRACE(formatName(format).toStdString() + " seed " + std::to_string(seed));
            const DesignPlan plan = samplePlan(format, seed, seed);
            const QByteArray bytes = writeDesign(format, plan);
            const ReadResult read = readDesign(bytes);
            ASSERT_TRUE(read.ok()) << read.error().text.toStdString();
            const Design& design = read.design();
            EXPECT_EQ(design.format, format);
            EXPECT_EQ(joinedJumps(design.records), joinedJumps(plan.records));

            EXPECT_EQ(design.stitchCount, countStitches(plan.records));
            EXPECT_GE(design.stitchCount, qsizetype(seed));
            EXPECT_DOUBLE_EQ(design.extents.widthMm, extentsOf(plan.records).widthMm);
            EXPECT_DOUBLE_EQ(design.extents.heightMm, extentsOf(plan.records).heightMm);
            ASSERT_EQ(design.colourCount(), 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(design.threads[std::size_t(i)],
                          carriesColours(format) ? plan.threads[std::size_t(i)] : defaultThread(i));
        }
    }
}

// A PES file whose PEC block may open with a signature of its own; `palette` is the colour count less
// one (0xFF: no palette) and the block names black and red.
QByteArray pecHandMade(QByteArrayView version, QByteArrayView pecSignature, char palette) {
    ByteWriter out;
    out.raw("#PES");
    out.raw(version);
    out.le(12, 4);
    out.raw(pecSignature);
    QByteArray header(512, ' ');
    header.replace(0, 3, "LA:");
    header[48] = palette;
    header[49] = 20; // black
    header[50] = 5;  // red
    out.raw(header);
    // The thumbnails follow the 20-byte graphic header and the 9 stitch bytes.
    out.raw(QByteArrayView("\0\0\x1d\0\0", 5));
    out.fill(0, 15);
    // (30, 0); colour change; x 300 in twelve bits, y 20.
    out.raw(QByteArrayView("\x1e\x00\xfe\xb0\x02\x81\x2c\x14\xff", 9));
    out.fill(0, 6 * 38);
    return out.bytes();
}

QByteArray dstHandMade() {
    ByteWriter out;
    out.raw(QByteArray("LA:hand            \rST:      2\rCO:  0\r").leftJustified(512, ' '));
    // x+1; x+81 y+81 (upwards); end.
    out.raw(QByteArrayView("\x01\x00\x03\x00\x00\x27\x00\x00\xf3", 9));
    return out.bytes();
}

QByteArray expHandMade() {
    // (10, 0); colour change; 10 up; 20 right; a jump that goes nowhere.
    return QByteArray("\x0a\x00\x80\x01\x00\x00\x00\xf6\x14\x00\x80\x04\x00\x00", 14);
}

QByteArray jefHandMade() {
    ByteWriter out;
    out.le(124, 4);
    out.le(0x14, 4);
    out.raw("20260101120000");
    out.fill(0, 2);
    out.le(1, 4); // colours
    out.le(5, 4); // two-byte units of stitches
    out.fill(0, 116 - out.size());
    out.le(10, 4); // red
    out.le(0x0D, 4);
    // (10, 0); 10 up; 5 right; end.
    out.raw(QByteArrayView("\x0a\x00\x00\x0a\x05\x00\x80\x10", 8));
    return out.bytes();
}

QByteArray xxxHandMade() {
    ByteWriter out;
    out.fill(0, 0x100);
    out.patchLe(0x17, 4, 4);
    out.patchLe(0x27, 2, 4);
    out.patchLe(0xF2, 0x20, 2);
    // (16, 0); colour change; 16 up; 32 right; end; the colour table.
    out.raw(QByteArrayView("\x10\x00\x7f\x08\x00\x00\x00\x10\x20\x00\x7f\x7f\x02\x14", 14));
    out.raw(QByteArrayView("\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00", 10));
    return out.bytes();
}

QByteArray vp3HandMade() {
    ByteWriter out;
    out.raw(QByteArrayView("%vsm%\0\0\0\0\2\0", 11));
    const qsizetype toEnd = out.size();
    out.be(0, 4);
    out.be(0, 2);
    out.fill(0, 16 + 4);
    out.raw(QByteArrayView("\0\1\x0c\0\1xxPP\1\0\0\0\0\1", 15));
    out.raw(QByteArrayView("\0\5\0", 3));
    const qsizetype toNext = out.size();
    out.be(0, 4);
    out.be(1000, 4); // starts 10 units right
    out.be(0, 4);
    // One colour (RGB and three bytes), thread type and weight, three empty texts.
    out.raw(QByteArrayView("\1\0\x12\x34\x56\0\0\0\5\x28\0\0\0\0\0\0", 16));
    out.fill(0, 8);
    out.raw(QByteArrayView("\0\1\0", 3));
    // The length takes in the three bytes that open the stitches.
    out.be(7, 4);
    out.raw(QByteArrayView("\x0a\xf6\0", 3));
    // (20, 0); (30, 10): y grows downwards in the stitches.
    out.raw(QByteArrayView("\x0a\x00\x0a\x0a", 4));
    out.u8(0);
    out.patchBe(toNext, out.size() - toNext - 4, 4);
    out.patchBe(toEnd, out.size() - toEnd - 4, 4);
    return out.bytes();
}

struct HandMade {
    const char* name;
    QByteArray bytes;
    Format format;
    const char* version;
    qsizetype stitches;
    std::vector<Rgb> threads;
    double widthMm;
    double heightMm;
};

TEST(DesignReader, HandMadeFilesReadFieldByField) {
    const HandMade cases[] = {
        {"pes", pecHandMade("0060", {}, 1), Format::Pes, "0060", 2, {{0, 0, 0}, {237, 23, 31}}, 30.0, 2.0},
        {"pes, signed PEC block without palette",
         pecHandMade("0001", "#PEC0001", char(0xFF)),
         Format::Pes,
         "0001",
         2,
         {defaultThread(0), defaultThread(1)},
         30.0,
         2.0},
        {"dst", dstHandMade(), Format::Dst, "", 2, {defaultThread(0)}, 8.1, 8.1},
        {"exp", expHandMade(), Format::Exp, "", 3, {defaultThread(0), defaultThread(1)}, 2.0, 1.0},
        {"jef", jefHandMade(), Format::Jef, "", 3, {{255, 0, 0}}, 0.5, 1.0},
        {"xxx", xxxHandMade(), Format::Xxx, "", 3, {{255, 0, 0}, {0, 255, 0}}, 3.2, 1.6},
        {"xxx without its colours",
         xxxHandMade().chopped(10),
         Format::Xxx,
         "",
         3,
         {defaultThread(0), defaultThread(1)},
         3.2,
         1.6},
        {"vp3", vp3HandMade(), Format::Vp3, "", 2, {{0x12, 0x34, 0x56}}, 1.0, 1.0},
    };
    for (const HandMade& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult read = readDesign(c.bytes);
        ASSERT_TRUE(read.ok()) << read.error().text.toStdString();
        const Design& design = read.design();
        EXPECT_EQ(design.format, c.format);
        EXPECT_EQ(design.version, QLatin1String(c.version));
        EXPECT_EQ(design.stitchCount, c.stitches);
        EXPECT_EQ(design.threads, c.threads);
        EXPECT_NEAR(design.extents.widthMm, c.widthMm, 1e-9);
        EXPECT_NEAR(design.extents.heightMm, c.heightMm, 1e-9);
        EXPECT_EQ(design.records.back().kind, StitchKind::End);
    }
}

// Every PES version reaches its PEC block through the same offset; the PES part before it differs.
TEST(DesignReader, PesVersionsOneToSixReadAlike) {
    const QByteArray bytes = writeDesign(Format::Pes, samplePlan(Format::Pes, 3));
    const ReadResult first = readDesign(bytes);
    ASSERT_TRUE(first.ok());
    for (const char* version : {"0001", "0020", "0022", "0030", "0040", "0050", "0055", "0056", "0060"}) {
        SCOPED_TRACE(version);
        QByteArray other = bytes;
        other.replace(4, 4, version);
        const ReadResult read = readDesign(other);
        ASSERT_TRUE(read.ok()) << read.error().text.toStdString();
        EXPECT_EQ(read.design().version, QLatin1String(version));
        EXPECT_EQ(read.design().records, first.design().records);
    }
}

TEST(DesignReader, TruncatedFilesEndEarly) {
    for (const Format format : kFormats) {
        SCOPED_TRACE(formatName(format).toStdString());
        // Enough stitches that the cut falls among them, not in the thumbnails after them.
        const QByteArray bytes = writeDesign(format, samplePlan(format, 5, 2000));
        const ReadResult read = readDesign(bytes.first((bytes.size() / 2) | 1), format);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().kind, ReadErrorKind::EndsEarly);
        EXPECT_EQ(read.error().text.toStdString(), "the file ends early");
    }
}

TEST(DesignReader, UnknownVersionsAndCommandsAreUnsupported) {
    QByteArray pes = writeDesign(Format::Pes, samplePlan(Format::Pes, 2));
    pes.replace(4, 4, "0099");
    QByteArray exp = writeDesign(Format::Exp, samplePlan(Format::Exp, 2));
    exp.replace(0, 4, QByteArray("\x80\x33\x00\x00", 4));
    // The first colour block's catalogue number claims more bytes than the block holds.
    QByteArray vp3 = writeDesign(Format::Vp3, samplePlan(Format::Vp3, 2));
    const qsizetype block = vp3.indexOf(QByteArrayView("\0\5\0", 3), vp3.indexOf("xxPP"));
    vp3[block + 25] = char(0xFF);
    vp3[block + 26] = char(0xFF);
    const struct {
        QByteArray bytes;
        Format format;
        const char* text;
    } cases[] = {
        {vp3, Format::Vp3, "the reader cannot follow the layout of a VP3 colour block"},
        {pes, Format::Pes, "PES version 0099 is not one the reader knows"},
        {exp, Format::Exp, "the EXP file uses command 0x33, which the reader does not know"},
    };
    for (const auto& c : cases) {
        const ReadResult read = readDesign(c.bytes, c.format);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().kind, ReadErrorKind::Unsupported);
        EXPECT_EQ(read.error().text.toStdString(), c.text);
    }
}

} // namespace
