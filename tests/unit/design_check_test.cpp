// Whether a file may go to the machine, the summary line and the summary as stored.
#include "design_writers/sample_designs.h"
#include "designs/design_check.h"
#include "designs/format_detect.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace nv::designs;
using nv::design_writers::sampleDesign;
using Kind = DesignVerdict::Kind;

namespace {

// Builds the bytes anew at each call, so a test may patch or cut its copy without touching what
// another row or test reads.
QByteArray sample(Format format) {
    return sampleDesign(format, u"rose");
}

TEST(DesignCheck, EachFormatIsAcceptedByItsOwnMachine) {
    // The first element spells out std::pair because a bare braced pair gives the loop no type to
    // deduce; the later ones take theirs from it.
    for (const auto& [format, machine] : {std::pair{Format::Pes, "pes"},
                                          {Format::Dst, "dst"},
                                          {Format::Exp, "exp"},
                                          {Format::Jef, "jef"},
                                          {Format::Vp3, "vp3"},
                                          {Format::Xxx, "xxx"}}) {
        SCOPED_TRACE(machine);
        const QByteArray bytes = sample(format);
        const QString name = QStringLiteral("rose.") + QLatin1String(machine);
        const DesignVerdict verdict = checkDesign(bytes, QString::fromLatin1(machine), name);
        // The ASSERT lines stop the test before the summary is dereferenced, which would be
        // undefined behaviour on an empty optional. They also end the loop, so formats after a
        // failing one are not tried in that run.
        ASSERT_EQ(verdict.kind, Kind::Ok) << verdict.text.toStdString();
        ASSERT_TRUE(verdict.summary);
        EXPECT_EQ(verdict.summary->format, format);
        // The stitch count and size have only lower bounds here, while the three colours are
        // exact.
        EXPECT_GT(verdict.summary->stitches, 100);
        EXPECT_EQ(verdict.summary->colours, 3);
        EXPECT_EQ(verdict.summary->threads.size(), 3u);
        EXPECT_GT(verdict.summary->widthMm, 10);
        EXPECT_GT(verdict.summary->heightMm, 10);
        // The digest covers the whole file and is stored as lower-case hex, as toHex gives it. It
        // is worked out here from the bytes, apart from the check's own result.
        EXPECT_EQ(verdict.summary->sha256,
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
}

// Each row gives the machine's format and the file name separately, so a mismatch can come from
// the bytes, the name or both. What the bytes positively are decides first: PES bytes for a PCS
// machine are refused although the reader does not know PCS, whereas three opaque bytes for the
// same machine are written unread.
TEST(DesignCheck, VerdictsForWhatIsNotTheMachinesDesign) {
    QByteArray unknownVersion = sample(Format::Pes);
    // Bytes 4 to 7 hold the version digits, which the expected text quotes back as "PES version
    // 0099". Four characters replace four, so every later offset still holds.
    unknownVersion.replace(4, 4, "0099");
    const QByteArray pes = sample(Format::Pes);
    const struct {
        const char* name;
        // A plain literal ends at its first zero byte when it becomes a QByteArray. Rows with
        // zeros inside therefore give their length: without the 8, the ZIP row would stop after
        // five bytes.
        QByteArray bytes;
        const char* machine;
        const char* fileName;
        Kind kind;
        // The whole sentence is compared, so the article counts too: "a PES" but "an EXP", "an
        // XXX" and "an HTML page".
        const char* text;
    } cases[] = {
        {"another format", sample(Format::Dst), "pes", "rose.pes", Kind::Refused,
         "not a PES design: the file is a DST design"},
        {"another format, vowel", sample(Format::Exp), "jef", "rose.jef", Kind::Refused,
         "not a JEF design: the file is an EXP design"},
        {"machine vowel", sample(Format::Vp3), "xxx", "rose.xxx", Kind::Refused,
         "not an XXX design: the file is a VP3 design"},
        {"html", "<!DOCTYPE html>\n<html><body>Not found</body></html>", "pes", "rose.pes", Kind::Refused,
         "not a design file: the file is an HTML page"},
        {"json", R"({"error":"not found"})", "pes", "rose.pes", Kind::Refused,
         "not a design file: the file is JSON text"},
        {"xml", "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>", "dst", "rose.dst",
         Kind::Refused, "not a design file: the file is XML text"},
        {"empty", "", "pes", "rose.pes", Kind::Refused, "not a design file: the file is empty"},
        {"zip", QByteArray("PK\x03\x04\x14\x00\x00\x00", 8), "pes", "rose.pes", Kind::Refused,
         "not a design file: the file is a ZIP archive"},
        {"pdf", "%PDF-1.7\n", "pes", "rose.pes", Kind::Refused,
         "not a design file: the file is a PDF document"},
        {"png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "pes", "rose.pes", Kind::Refused,
         "not a design file: the file is a PNG image"},
        {"jpeg", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10), "pes", "rose.pes", Kind::Refused,
         "not a design file: the file is a JPEG image"},
        {"name of another format", pes, "pes", "rose.dst", Kind::Refused,
         "not a PES design: the file name ends in .dst"},
        {"damaged", pes.first(pes.size() / 2), "pes", "rose.pes", Kind::Refused,
         "not a PES design: the file ends early"},
        {"unknown version", unknownVersion, "pes", "rose.pes", Kind::WrittenUnread,
         "PES version 0099 is not one the reader knows"},
        {"unrecognisable", QByteArray("\x01\x02\x03\x04\x05\x06\x07", 7), "pes", "rose.pes",
         Kind::WrittenUnread,
         "the file is not recognisable as a PES design (the file does not start with a PES header)"},
        {"format the reader does not know", pes, "pcs", "rose.pcs", Kind::Refused,
         "not a PCS design: the file is a PES design"},
        {"machine format the reader does not know", "\x01\x02\x03", "pcs", "rose.pcs", Kind::WrittenUnread,
         "the reader does not know the PCS format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DesignVerdict verdict =
            checkDesign(c.bytes, QString::fromLatin1(c.machine), QString::fromLatin1(c.fileName));
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.text.toStdString(), c.text);
        // Neither verdict in this table carries a summary: a file that is written unread has none
        // either.
        EXPECT_FALSE(verdict.summary);
    }
}

// The design of `format` with its last `count` bytes cut off.
QByteArray withoutLast(Format format, qsizetype count) {
    // The count must lie between 0 and the sample's size, as chopped requires.
    return sample(format).chopped(count);
}

// A PES file whose stitches end where they should but whose thumbnail is not where its header says.
QByteArray pesWithoutThumbnail() {
    const QByteArray pes = sample(Format::Pes);
    // The sample's PEC block starts at byte 18: 8 bytes of signature and version, the 4-byte
    // offset of the block, and 6 bytes more.
    const qsizetype pec = 8 + 4 + 6;
    // A three-byte little-endian offset, counted from 512 bytes into the PEC block. Bytes 34 12 00
    // would give 0x1234, or 4660, and so a cut at 18 + 512 + 4660 = 5190. The uchar casts matter:
    // where char is signed, a byte of 0x80 or more would otherwise set all the higher bits.
    const qsizetype offset =
        (uchar(pes[pec + 514]) | uchar(pes[pec + 515]) << 8 | uchar(pes[pec + 516]) << 16);
    return pes.first(pec + 512 + offset);
}

// Unlike the cut file above, this one keeps its full length and its thumbnail; only the pointer to
// it is wrong.
QByteArray pesWithThumbnailElsewhere() {
    QByteArray pes = sample(Format::Pes);
    const qsizetype pec = 8 + 4 + 6;
    // This is the offset's highest byte, so the header now points at least 0x7F0000, or 8,323,072,
    // bytes on.
    pes[pec + 516] = char(0x7F);
    return pes;
}

// A DST whose end record's third byte is not F3.
QByteArray dstWithOtherEnd() {
    QByteArray dst = sample(Format::Dst);
    // E3 differs from F3 in one bit, and the file keeps its length. The row using it thus tests
    // the value of the end byte, while the row that drops three bytes tests a record that is gone.
    dst[dst.size() - 1] = char(0xE3);
    return dst;
}

// A JEF without its end mark, its header counting what is there.
QByteArray jefWithoutEndMark() {
    QByteArray jef = withoutLast(Format::Jef, 2);
    // Three of the count's little-endian bytes are enough for any value below 16,777,216; byte 31
    // stays as it is.
    const quint32 points = uchar(jef[28]) | uchar(jef[29]) << 8 | uchar(jef[30]) << 16;
    // The count has to fall by one together with the two bytes removed, or the header would
    // promise a point that the file lacks. A count of 512 becomes 511, stored as FF 01 00.
    jef[28] = char((points - 1) & 0xFF);
    jef[29] = char((points - 1) >> 8);
    jef[30] = char((points - 1) >> 16);
    return jef;
}

// Changes the hoop code alone. The row using it expects Ok, so a different hoop code must not get
// a JEF turned away.
QByteArray jefWithHoop(char hoop) {
    QByteArray jef = sample(Format::Jef);
    jef[32] = hoop;
    return jef;
}

// An XXX as another program saves it: a title in the first bytes, nothing at 0xF2.
QByteArray xxxFromAnotherProgram() {
    QByteArray xxx = sample(Format::Xxx);
    // The 15 letters are padded to 22 bytes, exactly what they replace, so the record count at
    // 0x17 stays in place. Since the file must still be known as XXX, for its own machine and for
    // another, detection may not depend on these bytes or on the one at 0xF2.
    xxx.replace(0, 0x16, QByteArray("Saved elsewhere").leftJustified(0x16, '\x01'));
    xxx[0xF2] = 0;
    return xxx;
}

QByteArray xxxCountingMore() {
    QByteArray xxx = sample(Format::Xxx);
    // The count at 0x17 is little-endian, so one more in its third byte adds 65,536 records. That
    // is meant to exceed what the file holds while staying under the limit of 2,000,000, which has
    // a different verdict.
    xxx[0x17 + 2] = char(xxx[0x17 + 2] + 1);
    return xxx;
}

// The DST header's fields where another writer puts them: one space less in the label.
QByteArray dstWithOtherHeader() {
    QByteArray dst = sample(Format::Dst);
    // Removing byte 3 moves every later field one place forward; the space put in at 511 pushes
    // the stitches back to byte 512, where they began.
    dst.remove(3, 1).insert(511, ' ');
    return dst;
}

QByteArray dstCounting(int records) {
    QByteArray dst = sample(Format::Dst);
    // The field is seven characters wide, so 50,000 is written with two leading spaces and
    // 9,999,999 just fits. A longer number would lengthen the header and shift the stitches.
    dst.replace(23, 7, QByteArray::number(records).rightJustified(7, ' '));
    return dst;
}

// Two stitches whose bytes are the start of a JPEG, then the sample's own records.
QByteArray expWithImageStart() {
    // Read as EXP, these are two signed moves, (-1, -40) and (-1, -32). An image's opening bytes
    // alone must therefore not decide against a design; the whole JPEG below is what gets refused.
    return QByteArray("\xff\xd8\xff\xe0", 4) + sample(Format::Exp);
}

// A whole (tiny) JPEG: start of image, one segment, end of image.
QByteArray wholeJpeg() {
    // The segment's length, 0x0010, counts its own two bytes: 2 + 4 for JFIF + 10 more make 16,
    // which ends it right at the closing FF D9.
    return QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9", 22);
}

// The text grows two bytes at a time, so its length comes out odd: asking for 201 gives 201,
// asking for 200 gives 201 as well. The cut-off row then drops the closing bracket and keeps 200
// bytes.
QByteArray jsonLooking(qsizetype size) {
    QByteArray json("[0");
    while (json.size() < size - 1)
        json += ",0";
    return json + ']';
}

// Walks the line between Refused and WrittenUnread. A file that is recognised but lacks its end
// mark or thumbnail, or counts too many records, is written unread; one that ends early, claims
// past the limits or is plainly something else is refused.
TEST(DesignCheck, RefusedOnlyWhenPositivelyAnotherFormatOrNoDesign) {
    const struct {
        const char* name;
        QByteArray bytes;
        const char* machine;
        Kind kind;
        const char* text;
    } cases[] = {
        {"dst without end record", withoutLast(Format::Dst, 3), "dst", Kind::WrittenUnread,
         "the DST file has no end record"},
        {"dst whose end byte is not F3", dstWithOtherEnd(), "dst", Kind::WrittenUnread,
         "the DST file has no end record"},
        {"dst cut short", sample(Format::Dst).first(800), "dst", Kind::Refused,
         "not a DST design: the file ends early"},
        {"dst with its header fields elsewhere", dstWithOtherHeader(), "dst", Kind::Ok, ""},
        {"dst counting more records than it holds", dstCounting(50'000), "dst", Kind::WrittenUnread,
         "the DST header counts more records than the file holds"},
        {"dst claiming past the limits", dstCounting(9'999'999), "dst", Kind::Refused,
         "not a DST design: the stitch count is over 2000000"},
        {"jef without end mark", jefWithoutEndMark(), "jef", Kind::WrittenUnread,
         "the JEF file has no end mark"},
        {"jef cut short", sample(Format::Jef).first(400), "jef", Kind::Refused,
         "not a JEF design: the file ends early"},
        {"jef with another hoop", jefWithHoop(0x05), "jef", Kind::Ok, ""},
        {"pes without thumbnail", pesWithoutThumbnail(), "pes", Kind::WrittenUnread,
         "the PES file has no thumbnail where its header puts it"},
        {"pes with its thumbnail elsewhere", pesWithThumbnailElsewhere(), "pes", Kind::WrittenUnread,
         "the PES file has no thumbnail where its header puts it"},
        {"xxx from another program", xxxFromAnotherProgram(), "pes", Kind::Refused,
         "not a PES design: the file is an XXX design"},
        {"xxx from another program, its own machine", xxxFromAnotherProgram(), "xxx", Kind::Ok, ""},
        {"xxx counting more records than it holds", xxxCountingMore(), "xxx", Kind::WrittenUnread,
         "the XXX header counts more records than the file holds"},
        {"exp starting like a JPEG", expWithImageStart(), "exp", Kind::Ok, ""},
        {"exp starting like a JPEG, another machine", expWithImageStart(), "pes", Kind::Refused,
         "not a PES design: the file is an EXP design"},
        {"a whole JPEG", wholeJpeg(), "exp", Kind::Refused, "not a design file: the file is a JPEG image"},
        {"plain text on pes", "Service unavailable", "pes", Kind::Refused,
         "not a design file: the file is text"},
        {"plain text on dst", "Service unavailable", "dst", Kind::Refused,
         "not a design file: the file is text"},
        {"plain text on vp3", "Service unavailable\r\n", "vp3", Kind::Refused,
         "not a design file: the file is text"},
        {"utf-8 text",
         "Dienst nicht verf\xc3\xbc"
         "gbar",
         "exp", Kind::Refused, "not a design file: the file is text"},
        {"json cut off", jsonLooking(200).chopped(1), "pes", Kind::Refused,
         "not a design file: the file is JSON text"},
        {"json-looking past the prefix", jsonLooking(kTextPrefix * 2), "jef", Kind::Refused,
         "not a design file: the file is JSON text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString machine = QString::fromLatin1(c.machine);
        // The file name takes the machine's own extension, so in this table the bytes alone
        // decide.
        const DesignVerdict verdict = checkDesign(c.bytes, machine, QStringLiteral("rose.") + machine);
        EXPECT_EQ(verdict.kind, c.kind) << verdict.text.toStdString();
        EXPECT_EQ(verdict.text.toStdString(), c.text);
        // A summary is present exactly when the verdict is Ok, in both directions.
        EXPECT_EQ(verdict.summary.has_value(), c.kind == Kind::Ok);
    }
}

// Bytes of no format at all are not claimed as any, EXP above all: it has no signature.
TEST(DesignCheck, OpaqueBytesAreNoDesignOfAnyFormat) {
    // The fixed seed gives the same 5000 files at each run, so a file number in a failure can be
    // found again.
    QRandomGenerator random(32);
    int claimed = 0;
    for (int i = 0; i < 5000; ++i) {
        // Sizes run from 16 to 2015 bytes. The array may start uninitialised because the loop
        // below writes every byte.
        QByteArray bytes(16 + random.bounded(2000), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        const DesignVerdict verdict = checkDesign(bytes, u"pes", u"opaque.pes");
        // Ok and Refused both count as a claim: one takes the noise for a PES design, the other
        // for a different format or a known kind of file.
        if (verdict.kind != Kind::WrittenUnread) {
            ++claimed;
            ADD_FAILURE() << "file " << i << " (" << bytes.size()
                          << " bytes): " << verdict.text.toStdString();
        }
    }
    EXPECT_EQ(claimed, 0);
}

// Sizes round to whole millimetres, so 84.6 shows as 85, 9.5 as 10 and 0.2 as 0. Thousands are
// grouped from 1,000 up, and the singular is for exactly one: zero takes "colours".
TEST(DesignCheck, SummaryLine) {
    const struct {
        double width;
        double height;
        qsizetype stitches;
        int colours;
        const char* line;
    } cases[] = {
        {120.4, 84.6, 12345, 6, "120 \u00d7 85 mm \u00b7 12,345 stitches \u00b7 6 colours"},
        {9.5, 0.2, 1, 1, "10 \u00d7 0 mm \u00b7 1 stitch \u00b7 1 colour"},
        {300, 200, 1234567, 2, "300 \u00d7 200 mm \u00b7 1,234,567 stitches \u00b7 2 colours"},
        {1, 1, 999, 0, "1 \u00d7 1 mm \u00b7 999 stitches \u00b7 0 colours"},
        {1, 1, 1000, 12, "1 \u00d7 1 mm \u00b7 1,000 stitches \u00b7 12 colours"},
    };
    for (const auto& c : cases) {
        // Only the four fields set below differ from a default summary, so the line has to come
        // from them.
        DesignSummary summary;
        summary.widthMm = c.width;
        summary.heightMm = c.height;
        summary.stitches = c.stitches;
        summary.colours = c.colours;
        EXPECT_EQ(summaryLine(summary).toStdString(), c.line);
    }
}

TEST(DesignCheck, SummaryKeepsItsFieldsThroughJson) {
    // The values follow the order of the fields in the struct. Both sizes are exact in binary, so
    // the comparison after the round trip needs no tolerance.
    const DesignSummary summary{Format::Jef, 120.5, 84.25, 12345, 2, {{255, 0, 0}, {0, 16, 255}}, "ab12"};
    const QJsonObject json = summaryToJson(summary);
    EXPECT_EQ(json.value("format").toString(), QStringLiteral("JEF"));
    // Each channel takes two lower-case hex digits with a leading zero: 0, 16, 255 becomes 00, 10,
    // ff.
    EXPECT_EQ(json.value("threads").toArray().at(1).toString(), QStringLiteral("#0010ff"));
    // An empty result compares unequal to the summary, so a failed read shows up here as a failure
    // without being dereferenced.
    EXPECT_EQ(summaryFromJson(json), summary);

    // Every field is required: a stored summary lacking any one of them gives none, rather than
    // one with a default filled in.
    for (const char* key : {"format", "widthMm", "heightMm", "stitches", "colours", "threads", "sha256"}) {
        // Copied afresh in each round, so that a single key is missing at a time.
        QJsonObject missing = json;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(summaryFromJson(missing)) << key;
    }
    QJsonObject badThread = json;
    // A colour name is not the #rrggbb form, and one unreadable thread rejects the whole summary
    // instead of being skipped.
    badThread["threads"] = QJsonArray{"red"};
    EXPECT_FALSE(summaryFromJson(badThread));
}

} // namespace
