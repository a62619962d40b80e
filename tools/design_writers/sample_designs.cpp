#include "design_writers/sample_designs.h"

#include "designs/palettes.h"

#include <QCryptographicHash>

#include <cmath>
#include <numbers>

namespace nv::design_writers {

namespace {

// Longest stitch the shapes make, 2.5 mm: short enough for every format's plain step.
constexpr int kStitchLength = 25;

struct Point {
    int x = 0;
    int y = 0;
};

// Draws with a needle: lines become stitches no longer than kStitchLength.
class Pen {
public:
    explicit Pen(std::vector<StitchRecord>& records)
        : m_records(records) {}

    void jumpTo(Point to) {
        m_records.push_back({to.x, to.y, StitchKind::Jump});
        m_at = to;
    }
    void lineTo(Point to) {
        const int longest = std::max(std::abs(to.x - m_at.x), std::abs(to.y - m_at.y));
        const int steps = std::max(1, (longest + kStitchLength - 1) / kStitchLength);
        // stitch moves m_at on each pass, so the start of the line is copied first; reading m_at
        // inside the loop would throw off the steps.
        const Point from = m_at;
        for (int i = 1; i <= steps; ++i)
            stitch({from.x + static_cast<int>(std::lround(double(to.x - from.x) * i / steps)),
                    from.y + static_cast<int>(std::lround(double(to.y - from.y) * i / steps))});
    }
    void stitch(Point to) {
        m_records.push_back({to.x, to.y, StitchKind::Stitch});
        m_at = to;
    }
    void mark(StitchKind kind) { m_records.push_back({m_at.x, m_at.y, kind}); }

private:
    std::vector<StitchRecord>& m_records;
    Point m_at;
};

Point polar(Point centre, double radius, double angle) {
    return {centre.x + static_cast<int>(std::lround(radius * std::cos(angle))),
            centre.y + static_cast<int>(std::lround(radius * std::sin(angle)))};
}

void circle(Pen& pen, Point centre, int radius, int laps) {
    // The points are stitched directly rather than through lineTo, so this count alone sets their
    // spacing: radius 150 gives 942 / 25, cut to 37. The last point of a lap falls on the first,
    // so laps join without a jump.
    const int points = std::max(12, static_cast<int>(2 * std::numbers::pi * radius / kStitchLength));
    pen.jumpTo(polar(centre, radius, 0));
    for (int lap = 0; lap < laps; ++lap)
        for (int i = 1; i <= points; ++i)
            pen.stitch(polar(centre, radius, 2 * std::numbers::pi * i / points));
}

void star(Pen& pen, Point centre, int outer, int inner, int laps) {
    const auto corner = [&](int i) {
        // Even corners lie on the outer radius and odd ones on the inner, 36 degrees apart.
        // Starting at -90 degrees puts the first tip at the top, as y grows downward, and corner
        // 10 is corner 0 again, which closes the lap.
        return polar(centre, i % 2 == 0 ? outer : inner, -std::numbers::pi / 2 + std::numbers::pi * i / 5);
    };
    pen.jumpTo(corner(0));
    for (int lap = 0; lap < laps; ++lap)
        for (int i = 1; i <= 10; ++i)
            pen.lineTo(corner(i));
}

// "NV" in strokes, each letter sewn from its own start: trimmed and jumped to, or, where the format
// has no move without sewing inside a colour (VP3), sewn to.
void strokes(Pen& pen, Point origin, int height, int laps, bool jumpsInColour) {
    const int width = height * 3 / 5;
    const std::vector<std::vector<Point>> letters{
        {{0, height}, {0, 0}, {width, height}, {width, 0}},
        {{width + height / 4, 0}, {width + height / 4 + width / 2, height}, {width * 2 + height / 4, 0}},
    };
    bool first = true;
    for (const auto& letter : letters) {
        const Point start{origin.x + letter.front().x, origin.y + letter.front().y};
        if (first || jumpsInColour) {
            if (!first)
                pen.mark(StitchKind::Trim);
            pen.jumpTo(start);
        } else {
            pen.lineTo(start);
        }
        first = false;
        for (int lap = 0; lap < laps; ++lap) {
            const bool back = lap % 2 == 1;
            for (std::size_t i = 1; i < letter.size(); ++i) {
                const Point p = letter[back ? letter.size() - 1 - i : i];
                pen.lineTo({origin.x + p.x, origin.y + p.y});
            }
        }
    }
}

std::vector<StitchRecord> shapes(quint32 seed, int laps, bool jumpsInColour) {
    std::vector<StitchRecord> records;
    Pen pen(records);
    const int size = 150 + static_cast<int>(seed % 200);
    circle(pen, {0, 0}, size, laps);
    pen.mark(StitchKind::Trim);
    pen.mark(StitchKind::ColorChange);
    star(pen, {size * 2 + 100, static_cast<int>(seed % 90)}, size, size * 2 / 5, laps);
    pen.mark(StitchKind::Trim);
    pen.mark(StitchKind::ColorChange);
    strokes(pen, {-size, size + 120}, size, laps, jumpsInColour);
    pen.mark(StitchKind::End);
    return records;
}

qsizetype stitchesIn(const std::vector<StitchRecord>& records) {
    return std::count_if(records.begin(), records.end(),
                         [](const StitchRecord& record) { return record.kind == StitchKind::Stitch; });
}

Rgb chartThread(Format format, int index) {
    switch (format) {
    case Format::Pes:
        // The result is dereferenced, so the number must exist on the chart; the modulo holds it
        // to 1..64 here and 1..57 below.
        return *designs::pecColour(1 + index % 64);
    case Format::Jef:
        return *designs::jefColour(1 + index % 57);
    default:
        return {static_cast<std::uint8_t>(40 + index * 70), static_cast<std::uint8_t>(200 - index * 50),
                static_cast<std::uint8_t>(90 + index * 30)};
    }
}

} // namespace

DesignPlan samplePlan(Format format, quint32 seed, qsizetype minimumStitches) {
    DesignPlan plan;
    plan.label = QStringLiteral("Sample %1").arg(seed % 10000);
    const bool jumpsInColour = format != Format::Vp3;
    plan.records = shapes(seed, 1, jumpsInColour);
    const qsizetype once = stitchesIn(plan.records);
    // Not every stitch comes again with each lap, so the laps are made up until there are enough.
    for (int laps = static_cast<int>((minimumStitches + once - 1) / once);
         stitchesIn(plan.records) < minimumStitches; ++laps)
        plan.records = shapes(seed, laps, jumpsInColour);
    for (int i = 0; i < 3; ++i)
        plan.threads.push_back(
            chartThread(format, static_cast<int>((seed / 7 + static_cast<quint32>(i) * 11) % 50)));
    return plan;
}

QByteArray sampleDesign(Format format, QStringView name) {
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    // The bytes go through quint8 because a negative char would fill the higher bits with ones
    // when widened.
    const quint32 seed = (static_cast<quint8>(digest[0]) << 24) | (static_cast<quint8>(digest[1]) << 16) |
                         (static_cast<quint8>(digest[2]) << 8) | static_cast<quint8>(digest[3]);
    DesignPlan plan = samplePlan(format, seed);
    plan.label = name.left(16).toString();
    return writeDesign(format, plan);
}

} // namespace nv::design_writers
