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

const QColor kBackground(Qt::white);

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

// Whether a pixel shows `colour` over the white background, covering at least half of it: a hairline
// between pixel centres shares itself between two pixels.
bool uses(const QImage& image, QColor colour) {
    const int channels[3] = {colour.red(), colour.green(), colour.blue()};
    const int widest = *std::min_element(std::begin(channels), std::end(channels));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const int shown[3] = {p.red(), p.green(), p.blue()};
            const int at = static_cast<int>(std::find(std::begin(channels), std::end(channels), widest) -
                                            std::begin(channels));
            const double cover = double(255 - shown[at]) / (255 - widest);
            if (cover < 0.45 || cover > 1.01)
                continue;
            bool blend = true;
            for (int c = 0; c < 3; ++c)
                blend = blend && std::abs(shown[c] - (255 - (255 - channels[c]) * cover)) <= 4;
            if (blend)
                return true;
        }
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
        const QImage image = DesignPainter(design).paint(c.side, c.ratio, kBackground);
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
    const QImage image = DesignPainter(design).paint(88, 2, kBackground);
    EXPECT_TRUE(uses(image, red));
    EXPECT_TRUE(uses(image, blue));
    // One colour alone draws none of the other.
    const Design single = designOf({at(0, 0), at(1000, 0), at(0, 500), at(1000, 500)}, {{200, 30, 40}});
    const QImage one = DesignPainter(single).paint(88, 2, kBackground);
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
        const QImage image = DesignPainter(designOf(records)).paint(88, 1, kBackground);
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
    const QImage empty = DesignPainter(designOf({at(0, 0, StitchKind::Jump)})).paint(44, 1, kBackground);
    EXPECT_FALSE(drawnBox(empty));
    const QImage uncoloured = DesignPainter(designOf({at(0, 0), at(300, 300)}, {})).paint(44, 1, kBackground);
    EXPECT_TRUE(drawnBox(uncoloured));
}
