// Whether a file may go to the machine, the summary line and the summary as stored.
#include "design_writers/sample_designs.h"
#include "designs/design_check.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nv::designs;
using nv::design_writers::sampleDesign;
using Kind = DesignVerdict::Kind;

namespace {

QByteArray sample(Format format) {
    return sampleDesign(format, u"rose");
}

TEST(DesignCheck, EachFormatIsAcceptedByItsOwnMachine) {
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
        ASSERT_EQ(verdict.kind, Kind::Ok) << verdict.text.toStdString();
        ASSERT_TRUE(verdict.summary);
        EXPECT_EQ(verdict.summary->format, format);
        EXPECT_GT(verdict.summary->stitches, 100);
        EXPECT_EQ(verdict.summary->colours, 3);
        EXPECT_EQ(verdict.summary->threads.size(), 3u);
        EXPECT_GT(verdict.summary->widthMm, 10);
        EXPECT_GT(verdict.summary->heightMm, 10);
        EXPECT_EQ(verdict.summary->sha256,
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
}

TEST(DesignCheck, VerdictsForWhatIsNotTheMachinesDesign) {
    QByteArray unknownVersion = sample(Format::Pes);
    unknownVersion.replace(4, 4, "0099");
    const QByteArray pes = sample(Format::Pes);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* machine;
        const char* fileName;
        Kind kind;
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
        EXPECT_FALSE(verdict.summary);
    }
}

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
        DesignSummary summary;
        summary.widthMm = c.width;
        summary.heightMm = c.height;
        summary.stitches = c.stitches;
        summary.colours = c.colours;
        EXPECT_EQ(summaryLine(summary).toStdString(), c.line);
    }
}

TEST(DesignCheck, SummaryKeepsItsFieldsThroughJson) {
    const DesignSummary summary{Format::Jef, 120.5, 84.25, 12345, 2, {{255, 0, 0}, {0, 16, 255}}, "ab12"};
    const QJsonObject json = summaryToJson(summary);
    EXPECT_EQ(json.value("format").toString(), QStringLiteral("JEF"));
    EXPECT_EQ(json.value("threads").toArray().at(1).toString(), QStringLiteral("#0010ff"));
    EXPECT_EQ(summaryFromJson(json), summary);

    for (const char* key : {"format", "widthMm", "heightMm", "stitches", "colours", "threads", "sha256"}) {
        QJsonObject missing = json;
        missing.remove(QLatin1String(key));
        EXPECT_FALSE(summaryFromJson(missing)) << key;
    }
    QJsonObject badThread = json;
    badThread["threads"] = QJsonArray{"red"};
    EXPECT_FALSE(summaryFromJson(badThread));
}

} // namespace
