#include "design_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace nv::designs {

const QColor DesignPainter::kFabric(0xe4, 0xde, 0xd2);

namespace {

// The colour of a thread the file does not name: a neutral dark grey.
const QColor kUnknownThread(0x47, 0x55, 0x69);
// The hoop's outline: a slate line, dashed, that reads on the fabric and on any thread.
const QColor kHoopLine(0x47, 0x55, 0x69);
// What a very light thread's edge is darkened towards.
const QColor kShade(0x5b, 0x53, 0x47);

// A thread as sewn is about 0.4 mm wide; at a small scale it stays at least 1.5 logical pixels, so a
// row's picture still shows its colours.
constexpr double kThreadUnits = 4.0; // in 0.1 mm
constexpr double kMinThreadPx = 1.5;
// The darker edge of a very light thread on each side, in logical pixels.
constexpr double kEdgePx = 0.6;
// Points closer than this (in device pixels) to the last one drawn add nothing a person can see.
constexpr double kMergePx = 1.0;
// The budget of a picture, whatever the design: at most this many segments, and at most this many
// blended pixels per pixel of the image. Past it only every n-th segment is drawn, which still shows
// a fill as a fill.
constexpr qsizetype kMaxSegments = 200'000;
constexpr double kInkPerPixel = 12;
// How often (in segments) a drawing looks whether it is still wanted.
constexpr qsizetype kStopCheckEvery = 4096;

// More colour changes than named threads are allowed for: the surplus runs are drawn in the grey.
QColor threadColour(const std::vector<Rgb>& threads, std::size_t index) {
    if (index >= threads.size())
        return kUnknownThread;
    const Rgb rgb = threads[index];
    return {rgb.r, rgb.g, rgb.b};
}

// White, cream, light pink and the like: near the fabric's lightness or above it.
bool veryLight(QColor colour) {
    return 0.2126 * colour.red() + 0.7152 * colour.green() + 0.0722 * colour.blue() >= 205;
}

QColor edgeOf(QColor colour) {
    constexpr double kToShade = 0.42;
    const auto mix = [](int from, int to) { return static_cast<int>(from + (to - from) * kToShade + 0.5); };
    return {mix(colour.red(), kShade.red()), mix(colour.green(), kShade.green()),
            mix(colour.blue(), kShade.blue())};
}

struct Transform {
    double scale = 1;
    double offsetX = 0;
    double offsetY = 0;
    QPointF operator()(QPointF at) const { return {at.x() * scale + offsetX, at.y() * scale + offsetY}; }
};

// Calls `segment(from, to)` for each line of a run as drawn: a point closer than `minStep` to the last
// one drawn is merged into it, except the run's last. A run of one point is a segment of no length.
template <typename Segment>
void forEachSegment(const std::vector<QPointF>& points, const Transform& at, double minStep,
                    Segment&& segment) {
    QPointF last = at(points.front());
    if (points.size() == 1) {
        segment(last, last);
        return;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF next = at(points[i]);
        if (std::abs(next.x() - last.x()) < minStep && std::abs(next.y() - last.y()) < minStep &&
            i + 1 < points.size())
            continue;
        segment(last, next);
        last = next;
    }
}

// Blended pixels a segment of that many pixels' length costs at `width`.
double inkOf(QPointF from, QPointF to, double width) {
    const double along = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
    return (along + width + 1) * (width + 2);
}

// Antialiased lines of a given width straight into an opaque image, one column (or row) of pixels at
// a time across the line, with square ends half the width beyond each point, so the segments of a run
// join without notches. QPainter strokes a long run of short lines many times slower, and a picture of
// 100,000 stitches must be drawn in a few milliseconds. Pixel centres lie at whole coordinates.
class Strokes {
public:
    explicit Strokes(QImage& image)
        : m_bits(image.bits())
        , m_stride(image.bytesPerLine())
        , m_width(image.width())
        , m_height(image.height()) {}

    void setColour(QColor colour) {
        m_red = colour.red();
        m_green = colour.green();
        m_blue = colour.blue();
    }

    void line(QPointF from, QPointF to, double width) {
        double x0 = from.x();
        double y0 = from.y();
        double x1 = to.x();
        double y1 = to.y();
        const double length = std::hypot(x1 - x0, y1 - y0);
        const double half = width / 2;
        const double ux = length > 0 ? (x1 - x0) / length : 1.0;
        const double uy = length > 0 ? (y1 - y0) / length : 0.0;
        x0 -= ux * half;
        y0 -= uy * half;
        x1 += ux * half;
        y1 += uy * half;
        const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
        if (steep) {
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double gradient = (y1 - y0) / (x1 - x0); // x1 - x0 is at least the width
        const double across = half * std::sqrt(1 + gradient * gradient);
        const int along = steep ? m_height : m_width;
        const int rows = steep ? m_width : m_height;
        const int first = std::max(static_cast<int>(std::floor(x0 + 0.5)), 0);
        const int last = std::min(static_cast<int>(std::floor(x1 + 0.5)), along - 1);
        for (int x = first; x <= last; ++x) {
            const double left = std::max(x - 0.5, x0);
            const double right = std::min(x + 0.5, x1);
            const double cx = right - left;
            if (cx <= 0)
                continue;
            const double centre = y0 + gradient * ((left + right) / 2 - x0);
            const double top = centre - across;
            const double bottom = centre + across;
            const int rowFirst = std::max(static_cast<int>(std::floor(top + 0.5)), 0);
            const int rowLast = std::min(static_cast<int>(std::floor(bottom + 0.5)), rows - 1);
            for (int y = rowFirst; y <= rowLast; ++y) {
                const double cy = std::min(y + 0.5, bottom) - std::max(y - 0.5, top);
                if (steep)
                    plot(y, x, cx * cy);
                else
                    plot(x, y, cx * cy);
            }
        }
    }

private:
    void plot(int x, int y, double coverage) {
        if (coverage <= 0)
            return;
        const int a = std::min(static_cast<int>(coverage * 256 + 0.5), 256);
        auto* pixel = reinterpret_cast<QRgb*>(m_bits + static_cast<qsizetype>(y) * m_stride) + x;
        const QRgb was = *pixel;
        const auto mix = [a](int from, int to) { return (from * (256 - a) + to * a) >> 8; };
        *pixel = qRgb(mix(qRed(was), m_red), mix(qGreen(was), m_green), mix(qBlue(was), m_blue));
    }

    uchar* m_bits;
    qsizetype m_stride;
    int m_width;
    int m_height;
    int m_red = 0;
    int m_green = 0;
    int m_blue = 0;
};

} // namespace

DesignPainter::DesignPainter(const Design& design) {
    double left = std::numeric_limits<double>::max();
    double top = left;
    double right = std::numeric_limits<double>::lowest();
    double bottom = right;
    std::size_t colour = 0;
    Run run{threadColour(design.threads, colour), {}};
    // Empty runs are dropped, which lets paint() take the first point of each run unchecked. The
    // next run takes its colour from the current index, so a colour change must raise the index
    // before calling this.
    const auto endRun = [&] {
        if (!run.points.empty())
            m_runs.push_back(std::move(run));
        run = Run{threadColour(design.threads, colour), {}};
    };
    for (const StitchRecord& record : design.records) {
        switch (record.kind) {
        case StitchKind::Stitch:
            run.points.emplace_back(record.x, record.y);
            left = std::min<double>(left, record.x);
            right = std::max<double>(right, record.x);
            top = std::min<double>(top, record.y);
            bottom = std::max<double>(bottom, record.y);
            break;
        case StitchKind::ColorChange:
            ++colour;
            endRun();
            break;
        // The target of a jump is not kept: the next line starts at the first Stitch after it.
        case StitchKind::Jump:
        case StitchKind::Trim:
        case StitchKind::End:
            endRun();
            break;
        }
    }
    // Stores a run still open when the records stop without an End record.
    endRun();
    if (m_runs.empty())
        return;
    m_left = left;
    m_top = top;
    m_width = right - left;
    m_height = bottom - top;
}

QImage DesignPainter::paint(int side, qreal devicePixelRatio, std::optional<HoopOutline> hoop,
                            std::stop_token stop) const {
    QImage image(std::max(side, 1), std::max(side, 1), QImage::Format_RGB32);
    image.fill(kFabric);
    if (m_runs.empty() || side <= 1)
        return image;
    const double ratio = std::max<qreal>(1.0, devicePixelRatio);
    // The box drawn: the stitches', or the hoop's around them where that is larger, on the same centre.
    const double boxWidth = hoop ? std::max(m_width, hoop->widthMm * 10) : m_width;
    const double boxHeight = hoop ? std::max(m_height, hoop->heightMm * 10) : m_height;
    const double longest = std::max(boxWidth, boxHeight);
    const double hoopLine = 1.5 * ratio;
    const double fullRoom = side - 1 - (hoop ? 2 * hoopLine : 0);
    const double thread = std::max(kMinThreadPx * ratio, longest > 0 ? kThreadUnits * fullRoom / longest : 0);
    // The outermost stitches' lines, whole width, end on the outermost pixels.
    const double room = std::max(fullRoom - thread, 1.0);
    Transform at;
    at.scale = longest > 0 ? room / longest : 1.0;
    at.offsetX = (side - 1) / 2.0 - (m_left + m_width / 2) * at.scale;
    at.offsetY = (side - 1) / 2.0 - (m_top + m_height / 2) * at.scale;
    const double minStep = kMergePx;
    const double edge = thread + 2 * kEdgePx * ratio;

    // What the whole design would cost, to choose how many of its segments are drawn.
    qsizetype segments = 0;
    double ink = 0;
    for (const Run& run : m_runs) {
        if (stop.stop_requested())
            return {};
        const bool light = veryLight(run.colour);
        forEachSegment(run.points, at, minStep, [&](QPointF from, QPointF to) {
            ++segments;
            ink += inkOf(from, to, thread) + (light ? inkOf(from, to, edge) : 0);
        });
    }
    const double inkBudget = kInkPerPixel * side * side;
    const qsizetype every = std::max<qsizetype>({1, (segments + kMaxSegments - 1) / kMaxSegments,
                                                 static_cast<qsizetype>(std::ceil(ink / inkBudget))});

    Strokes strokes(image);
    qsizetype counted = 0;
    bool stopped = false;
    const auto drawRun = [&](const Run& run, double width, qsizetype start) {
        qsizetype index = start;
        forEachSegment(run.points, at, minStep, [&](QPointF from, QPointF to) {
            if (stopped)
                return;
            if (++counted % kStopCheckEvery == 0 && stop.stop_requested()) {
                stopped = true;
                return;
            }
            if (index++ % every == 0)
                strokes.line(from, to, width);
        });
        return index;
    };
    qsizetype index = 0;
    for (const Run& run : m_runs) {
        // A very light thread gets a darker edge first; its own colour then covers the inside, so
        // crossings within the run show no edge.
        if (veryLight(run.colour)) {
            strokes.setColour(edgeOf(run.colour));
            drawRun(run, edge, index);
        }
        strokes.setColour(run.colour);
        index = drawRun(run, thread, index);
        if (stopped)
            return {};
    }

    if (hoop) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(kHoopLine, hoopLine);
        pen.setDashPattern({4, 3});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double width = hoop->widthMm * 10 * at.scale;
        const double height = hoop->heightMm * 10 * at.scale;
        const QPointF centre((side - 1) / 2.0 + 0.5, (side - 1) / 2.0 + 0.5);
        const QRectF outline(centre.x() - width / 2, centre.y() - height / 2, width, height);
        const double radius = std::min(width, height) / 12;
        painter.drawRoundedRect(outline, radius, radius);
    }
    return image;
}

} // namespace nv::designs
