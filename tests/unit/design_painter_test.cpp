// Pictures drawn from a design's stitches: fitted and centred, in the thread colours, with the needle's
// moves between stitches left out.
#include "designs/design_painter.h"

#include <gtest/gtest.h>
#include <QImage>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

using namespace nv::designs;

namespace {

const QColor kBackground = DesignPainter::kFabric;

StitchRecord at(int x, int y, StitchKind kind = StitchKind::Stitch) {
    return {x, y, kind};
}

Design designOf(std::vector<StitchRecord> records, std::vector<Rgb> threads = {{0, 0, 0}}) {
    Design design;
    design.records = std::move(records);
    design.records.push_back(at(design.records.empty() ? 0 : design.records.back().x,
                                design.records.empty() ? 0 : design.records.back().y, StitchKind::End));
    design.threads = std::move(threads);
    return design;
}

// The box around the pixels that differ from the background.
std::optional<QRect> drawnBox(const QImage& image) {
    std::optional<QRect> box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != kBackground)
                box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    return box;
}

int channel(QColor colour, int c) {
    return c == 0 ? colour.red() : c == 1 ? colour.green() : colour.blue();
}

// How far `shown` is from the background towards `colour` (0 to 1), when it is a blend of the two
// within rounding; none when it is not.
std::optional<double> coverOf(QColor shown, QColor colour) {
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(channel(colour, c) - channel(kBackground, c)) >
            std::abs(channel(colour, widest) - channel(kBackground, widest)))
            widest = c;
    const double span = channel(colour, widest) - channel(kBackground, widest);
    if (span == 0)
        return std::nullopt;
    const double cover = (channel(shown, widest) - channel(kBackground, widest)) / span;
    if (cover < -0.01 || cover > 1.01)
        return std::nullopt;
    for (int c = 0; c < 3; ++c)
        if (std::abs(channel(shown, c) -
                     (channel(kBackground, c) + (channel(colour, c) - channel(kBackground, c)) * cover)) > 4)
            return std::nullopt;
    return cover;
}

// Whether a pixel shows `colour` over the background, covering at least half of it.
bool uses(const QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const auto cover = coverOf(image.pixelColor(x, y), colour); cover && *cover >= 0.45)
                return true;
    return false;
}

} // namespace

// A rectangle's outline of known size, anywhere in the design's coordinates: the lines touch both
// edges along its long side and stand in the middle across.
TEST(DesignPainter, FitsTheStitchesToTheLongSideAndCentresTheShortOne) {
    struct Case {
        const char* what;
        int left, top, width, height;
        int side;
        qreal ratio;
    };
    const Case cases[] = {
        {"wide, at the origin", 0, 0, 2000, 1000, 44, 1},
        {"tall, in negative coordinates", -700, -1500, 600, 1500, 44, 1},
        {"wide, high-DPI variant", 150, 40, 1200, 300, 88, 2},
        {"nearly square, large view", -10, -10, 800, 790, 480, 1},
    };
    for (const Case& c : cases) {
        const int right = c.left + c.width;
        const int bottom = c.top + c.height;
        const Design design = designOf(
            {at(c.left, c.top), at(right, c.top), at(right, bottom), at(c.left, bottom), at(c.left, c.top)});
        const QImage image = DesignPainter(design).paint(c.side, c.ratio);
        ASSERT_EQ(image.size(), QSize(c.side, c.side)) << c.what;
        const std::optional<QRect> box = drawnBox(image);
        ASSERT_TRUE(box) << c.what;
        const bool wide = c.width >= c.height;
        const int longFrom = wide ? box->left() : box->top();
        const int longTo = wide ? box->right() : box->bottom();
        EXPECT_EQ(longFrom, 0) << c.what;
        EXPECT_EQ(longTo, c.side - 1) << c.what;
        const int before = wide ? box->top() : box->left();
        const int after = c.side - 1 - (wide ? box->bottom() : box->right());
        EXPECT_LE(std::abs(before - after), 1)
            << c.what << ": " << before << " before, " << after << " after";
        // The short side is drawn in proportion: its extent over the long one's, within a line's width.
        const double shortShare = double(wide ? box->height() : box->width()) / c.side;
        const double expected = double(std::min(c.width, c.height)) / std::max(c.width, c.height);
        EXPECT_NEAR(shortShare, expected, 2.5 / c.side * c.ratio) << c.what;
    }
}

// Each run of stitches is drawn in its own thread's colour, changed by the colour change between them.
TEST(DesignPainter, ATwoColourDesignUsesBothColours) {
    const QColor red(200, 30, 40);
    const QColor blue(20, 60, 210);
    const Design design =
        designOf({at(0, 0), at(1000, 0), at(1000, 0, StitchKind::ColorChange), at(0, 500), at(1000, 500)},
                 {{200, 30, 40}, {20, 60, 210}});
    const QImage image = DesignPainter(design).paint(88, 2);
    EXPECT_TRUE(uses(image, red));
    EXPECT_TRUE(uses(image, blue));
    // One colour alone draws none of the other.
    const Design single = designOf({at(0, 0), at(1000, 0), at(0, 500), at(1000, 500)}, {{200, 30, 40}});
    const QImage one = DesignPainter(single).paint(88, 2);
    EXPECT_TRUE(uses(one, red));
    EXPECT_FALSE(uses(one, blue));
}

// Two blocks of stitches far apart, joined by a jump or a trim: nothing is drawn between them.
TEST(DesignPainter, MovesBetweenStitchesAreNotDrawn) {
    for (const StitchKind move : {StitchKind::Jump, StitchKind::Trim}) {
        std::vector<StitchRecord> records = {at(0, 0), at(100, 0), at(100, 100), at(0, 100), at(0, 0)};
        if (move == StitchKind::Trim)
            records.push_back(at(0, 0, StitchKind::Trim));
        records.push_back(at(1900, 50, StitchKind::Jump));
        for (const StitchRecord& r : {at(1900, 0), at(2000, 0), at(2000, 100), at(1900, 100), at(1900, 0)})
            records.push_back(r);
        const QImage image = DesignPainter(designOf(records)).paint(88, 1);
        // The blocks take the first and last twentieth of the width; the middle stays empty.
        int inMiddle = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 10; x < 78; ++x)
                inMiddle += image.pixelColor(x, y) != kBackground;
        EXPECT_EQ(inMiddle, 0) << (move == StitchKind::Jump ? "jump" : "trim");
        EXPECT_TRUE(uses(image, Qt::black));
    }
}

// A design without stitches gives a plain picture, and one without thread colours is still drawn.
TEST(DesignPainter, NothingToDrawOrNoColours) {
    const QImage empty = DesignPainter(designOf({at(0, 0, StitchKind::Jump)})).paint(44, 1);
    EXPECT_FALSE(drawnBox(empty));
    const QImage uncoloured = DesignPainter(designOf({at(0, 0), at(300, 300)}, {})).paint(44, 1);
    EXPECT_TRUE(drawnBox(uncoloured));
}

// Stitches are drawn at the thread's width, about 0.4 mm at the picture's scale, and never thinner than
// 1.5 logical pixels: the summed cover across a horizontal line is its width in pixels.
TEST(DesignPainter, StitchesAreAsWideAsTheThread) {
    struct Case {
        const char* what;
        int lengthUnits; // the line's length in 0.1 mm, which the picture's side spans
        int side;
        qreal ratio;
        double width; // in device pixels
    };
    const Case cases[] = {
        {"20 mm at 480 px: 0.4 mm is 9.5 px", 200, 480, 1, 9.5},
        {"100 mm at 960 px: 3.8 px", 1000, 960, 2, 3.8},
        {"100 mm in a row's 36 px: the least, 1.5 px", 1000, 36, 1, 1.5},
        {"100 mm in a row's 72 px at 2×: 1.5 logical px", 1000, 72, 2, 3.0},
    };
    const QColor ink(20, 60, 210);
    for (const Case& c : cases) {
        const Design design = designOf({at(0, 0), at(c.lengthUnits, 0)}, {{20, 60, 210}});
        const QImage image = DesignPainter(design).paint(c.side, c.ratio);
        double across = 0;
        for (int y = 0; y < image.height(); ++y) {
            const auto cover = coverOf(image.pixelColor(c.side / 2, y), ink);
            ASSERT_TRUE(cover) << c.what << ": a pixel that is no blend of the thread and the fabric";
            across += *cover;
        }
        EXPECT_NEAR(across, c.width, 0.15 * c.width) << c.what;
    }
}

// White and pale threads show on the fabric: inside, the thread's own colour; around it, a thin edge
// darker than the fabric. A thread of a stronger colour has no edge: every pixel is a blend of it and
// the fabric.
TEST(DesignPainter, PaleThreadsShowOnTheFabric) {
    struct Case {
        const char* what;
        Rgb thread;
        bool edged;
    };
    const Case cases[] = {
        {"white", {255, 255, 255}, true},      {"cream", {255, 248, 220}, true},
        {"light pink", {250, 218, 221}, true}, {"red", {200, 30, 40}, false},
        {"navy", {20, 40, 100}, false},
    };
    const auto luma = [](QColor c) { return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue(); };
    for (const Case& c : cases) {
        const QColor thread(c.thread.r, c.thread.g, c.thread.b);
        // A satin column: stitches back and forth across 2 mm, 20 mm long.
        std::vector<StitchRecord> records;
        for (int i = 0; i <= 100; ++i)
            records.push_back(at(i * 2, i % 2 == 0 ? 0 : 20));
        const QImage image = DesignPainter(designOf(records, {c.thread})).paint(240, 1);
        int own = 0;
        int darker = 0;
        int otherwise = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (p == thread)
                    ++own;
                else if (luma(p) < luma(kBackground) - 20)
                    darker += !coverOf(p, thread).has_value();
                else if (!coverOf(p, thread))
                    ++otherwise;
            }
        EXPECT_GT(own, 500) << c.what;
        if (c.edged) {
            EXPECT_GT(darker, 100) << c.what << ": no edge";
            // Thin: the edge is a small share of what is drawn.
            EXPECT_LT(darker, own / 2) << c.what;
        } else {
            EXPECT_EQ(darker + otherwise, 0) << c.what;
        }
    }
}

// With a hoop, the picture spans the hoop's field with the design in its middle, and the outline is
// drawn near the picture's edges; a design larger than the hoop sets the scale, the outline inside it.
TEST(DesignPainter, DrawsTheHoopsOutlineAroundTheDesign) {
    const QColor hoopLine(0x47, 0x55, 0x69);
    const auto isOutline = [&](QColor p) {
        return std::abs(p.red() - hoopLine.red()) + std::abs(p.green() - hoopLine.green()) +
                   std::abs(p.blue() - hoopLine.blue()) <
               60;
    };
    const Design square =
        designOf({at(0, 0), at(500, 0), at(500, 500), at(0, 500), at(0, 0)}, {{200, 30, 40}});
    const QImage inHoop = DesignPainter(square).paint(200, 1, HoopOutline{100, 100});
    const std::optional<QRect> stitches = [&] {
        std::optional<QRect> box;
        for (int y = 0; y < inHoop.height(); ++y)
            for (int x = 0; x < inHoop.width(); ++x)
                if (const auto cover = coverOf(inHoop.pixelColor(x, y), QColor(200, 30, 40));
                    cover && *cover > 0.5)
                    box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
        return box;
    }();
    ASSERT_TRUE(stitches);
    // 50 mm in a 100 mm hoop: half the picture, in its middle.
    EXPECT_NEAR(stitches->width(), 100, 6);
    EXPECT_NEAR(stitches->center().x(), 100, 2);
    EXPECT_NEAR(stitches->center().y(), 100, 2);
    int outlineNearEdges = 0;
    for (int i = 0; i < 200; ++i)
        for (int d = 0; d < 5; ++d)
            outlineNearEdges += isOutline(inHoop.pixelColor(i, d)) + isOutline(inHoop.pixelColor(d, i));
    EXPECT_GT(outlineNearEdges, 150) << "dashed along the top and the left";
    EXPECT_FALSE(DesignPainter(square).paint(200, 1) == inHoop);

    // 50 mm in a 30 × 40 mm hoop: the design spans the picture, the outline stands inside it.
    const QImage over = DesignPainter(square).paint(200, 1, HoopOutline{30, 40});
    int insideOutline = 0;
    for (int y = 20; y < 180; ++y)
        for (int x = 20; x < 180; ++x)
            insideOutline += isOutline(over.pixelColor(x, y));
    EXPECT_GT(insideOutline, 100);
}

// However many stitches, a picture is drawn in full: a design of the most records a file may hold,
// each stitch across the whole design, still shows as one filled block. A drawing asked to stop gives
// no picture.
TEST(DesignPainter, AHugeDesignIsDrawnWhole) {
    Design zigzag;
    zigzag.threads = {{200, 30, 40}};
    for (qsizetype i = 0; i < kMaxRecords; ++i)
        zigzag.records.push_back(at(i % 2 == 0 ? 0 : 1000, static_cast<int>(i * 1000 / kMaxRecords)));
    zigzag.records.push_back(at(0, 1000, StitchKind::End));
    const DesignPainter painter(zigzag);
    const QImage image = painter.paint(240, 1);
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += image.pixelColor(x, y) != kBackground;
    EXPECT_GT(covered, 240 * 240 * 9 / 10);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(painter.paint(240, 1, std::nullopt, stop.get_token()).isNull());
}
