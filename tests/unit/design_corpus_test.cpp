// Designs saved by another embroidery library, read by ours: the format detected, the summary as that
// library reads the file (oracle.json beside them), and a picture drawn from the stitches.
#include "designs/design_check.h"
#include "designs/design_painter.h"
#include "designs/design_reader.h"
#include "designs/format_detect.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace nv::designs;

namespace {

const QDir kCorpus(QStringLiteral(NV_DESIGN_CORPUS_DIR));

QByteArray contents(const QString& name) {
    QFile file(kCorpus.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Where our threads differ from the other library's reading, and why.
const std::map<QString, std::vector<const char*>> kOurThreads{
    // Both read PEC palette index 3; the two charts give it different red.
    {QStringLiteral("drawing-1.pes"), {"#d15400", "#2584bb", "#308777"}},
    {QStringLiteral("drawing-1t.pes"), {"#d15400", "#2584bb", "#308777"}},
    // The machine shows the PEC block's palette colours; the other library shows the RGB the PES part
    // of a version 6 file also keeps.
    {QStringLiteral("drawing-6.pes"), {"#d15400", "#2584bb", "#308777"}},
    {QStringLiteral("drawing-6t.pes"), {"#d15400", "#2584bb", "#308777"}},
    // JEF palette index 61 is past the 57 of the thread chart we know, so it shows the default colour.
    {QStringLiteral("drawing-plain.jef"), {"#e3311f", "#dc2828", "#237336"}},
};

bool drawsAnything(const Design& design) {
    const QImage picture = DesignPainter(design).paint(96, 1);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) != DesignPainter::kFabric)
                return true;
    return false;
}

TEST(DesignCorpus, EveryFileReadsAsTheOtherLibraryReadsIt) {
    const QJsonObject oracle = QJsonDocument::fromJson(contents(QStringLiteral("oracle.json"))).object();
    ASSERT_EQ(oracle.size(), 10);
    for (auto entry = oracle.begin(); entry != oracle.end(); ++entry) {
        const QString name = entry.key();
        const QJsonObject expected = entry.value().toObject();
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = contents(name);
        const auto format = formatFromName(expected.value("format").toString().toLower());
        ASSERT_TRUE(format);

        EXPECT_EQ(detectFormat(bytes).design, format);
        const DesignVerdict verdict = checkDesign(bytes, name.sliced(name.lastIndexOf('.') + 1), name);
        ASSERT_EQ(verdict.kind, DesignVerdict::Kind::Ok) << verdict.text.toStdString();
        const DesignSummary& summary = *verdict.summary;
        EXPECT_EQ(summary.format, *format);
        const double stitches = expected.value("stitches").toDouble();
        EXPECT_LE(std::abs(double(summary.stitches) - stitches), 0.01 * stitches) << summary.stitches;
        EXPECT_EQ(summary.colours, expected.value("colours").toInt());
        EXPECT_NEAR(summary.widthMm, expected.value("widthMm").toDouble(), 1.0);
        EXPECT_NEAR(summary.heightMm, expected.value("heightMm").toDouble(), 1.0);
        // Formats that carry no colours have none to compare.
        std::vector<std::string> threads;
        for (const QJsonValue thread : expected.value("threads").toArray())
            threads.push_back(thread.toString().toLower().toStdString());
        if (const auto ours = kOurThreads.find(name); ours != kOurThreads.end())
            threads.assign(ours->second.begin(), ours->second.end());
        if (!threads.empty()) {
            std::vector<std::string> read;
            for (const Rgb& thread : summary.threads)
                read.push_back(rgbText(thread).toStdString());
            EXPECT_EQ(read, threads);
        }

        const ReadResult read = readDesign(bytes, *format);
        ASSERT_TRUE(read.ok()) << read.error().text.toStdString();
        EXPECT_TRUE(drawsAnything(read.design()));

        // Named for a machine of another format, it is known for what it is.
        const QString other = *format == Format::Pes ? QStringLiteral("dst") : QStringLiteral("pes");
        const DesignVerdict elsewhere = checkDesign(bytes, other, QStringLiteral("drawing.") + other);
        EXPECT_EQ(elsewhere.kind, DesignVerdict::Kind::Refused);
        EXPECT_TRUE(elsewhere.text.endsWith(formatName(*format) + QStringLiteral(" design")))
            << elsewhere.text.toStdString();
    }
}

} // namespace
