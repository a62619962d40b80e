/*
 * Turns stitch records into coloured runs of points and draws them as antialiased lines in a
 * square image. The constructor splits the records into runs and measures the box around the
 * stitches; painting only reads that result, so one painter can serve several sizes. Each picture
 * gets its own scale and offset from the box, points that land too close together are thinned out,
 * and the remaining segments are blended straight into the image's memory.
 */
#include "design_painter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace nv::designs {

namespace {

// The colour of a thread the file does not name: a neutral dark grey.
const QColor kUnknownThread(0x47, 0x55, 0x69);

// More colour changes than named threads are allowed for: the surplus runs are drawn in the grey.
QColor threadColour(const std::vector<Rgb>& threads, std::size_t index) {
    if (index >= threads.size())
        return kUnknownThread;
    const Rgb rgb = threads[index];
    return {rgb.r, rgb.g, rgb.b};
}

// Points closer than this (in pixels) to the last one drawn add nothing a person can see; dropping
// them keeps a dense design quick to draw at a small size.
constexpr double kMinStepPx = 0.5;

// Antialiased hairlines straight into an opaque image (Xiaolin Wu's algorithm, pixel centres at whole
// coordinates): QPainter strokes a long run of short lines many times slower, and a picture of
// 100,000 stitches must be drawn in a few milliseconds.
class Hairlines {
public:
    // Keeps a raw pointer into the image, so the image must outlive this object and keep its
    // buffer meanwhile. It must have 32 bits per pixel, as plot() writes whole QRgb values.
    explicit Hairlines(QImage& image)
        : m_bits(image.bits())
        , m_stride(image.bytesPerLine())
        , m_width(image.width())
        , m_height(image.height()) {}

    void setColour(QColor colour) {
        m_red = colour.red();
        m_green = colour.green();
        m_blue = colour.blue();
    }

    void line(double x0, double y0, double x1, double y1) {
        // Stepping runs along the longer axis, so the slope stays within -1 to 1 and no gaps
        // appear. For a steep line x and y trade places here, and plot() trades them back.
        const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
        if (steep) {
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double dx = x1 - x0;
        // After the swaps dx is zero only when both ends are the same point; the fixed slope
        // avoids dividing zero by zero.
        const double gradient = dx == 0 ? 1.0 : (y1 - y0) / dx;

        // The end is moved to the nearest pixel centre and y follows the slope. The gap is the
        // part of that column the line covers: x0 = 2.25 gives column 2 and a gap of 0.25.
        const double xStart = std::floor(x0 + 0.5);
        const double yStart = y0 + gradient * (xStart - x0);
        const double startGap = 1 - fraction(x0 + 0.5);
        end(steep, static_cast<int>(xStart), yStart, startGap);
        const double xEnd = std::floor(x1 + 0.5);
        const double yEnd = y1 + gradient * (xEnd - x1);
        const double endGap = fraction(x1 + 0.5);
        // Ends that round to the same column are drawn once, or the pixels would be blended twice.
        if (xEnd > xStart)
            end(steep, static_cast<int>(xEnd), yEnd, endGap);

        double y = yStart + gradient;
        for (int x = static_cast<int>(xStart) + 1; x < static_cast<int>(xEnd); ++x) {
            // The two rows around y share the coverage: y = 4.25 puts 0.75 on row 4 and 0.25 on
            // row 5.
            const int row = static_cast<int>(std::floor(y));
            const double below = y - row;
            plot(steep, x, row, 1 - below);
            plot(steep, x, row + 1, below);
            y += gradient;
        }
    }

private:
    static double fraction(double v) { return v - std::floor(v); }

    void end(bool steep, int x, double y, double gap) {
        const int row = static_cast<int>(std::floor(y));
        const double below = y - row;
        plot(steep, x, row, (1 - below) * gap);
        plot(steep, x, row + 1, below * gap);
    }

    void plot(bool steep, int x, int y, double coverage) {
        if (steep)
            std::swap(x, y);
        // Clipping follows the swap because the limits are those of the real image axes. It is
        // needed even for lines inside the image, since the second row of a pair can fall just
        // past the edge.
        if (x < 0 || y < 0 || x >= m_width || y >= m_height || coverage <= 0)
            return;
        // The weight runs to 256, not 255, so full coverage gives exactly the line's colour after
        // the shift by 8.
        const int a = static_cast<int>(coverage * 256 + 0.5);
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

QImage DesignPainter::paint(int side, qreal devicePixelRatio, QColor background) const {
    QImage image(std::max(side, 1), std::max(side, 1), QImage::Format_RGB32);
    image.fill(background);
    if (m_runs.empty() || side <= 1)
        return image;
    // Pixel centres lie at whole coordinates: the outermost stitches fall on the outermost pixels.
    const double room = side - 1;
    const double longest = std::max(m_width, m_height);
    // A design whose stitches all share one point has no size to scale by; with 1.0 the offsets
    // place it in the middle.
    const double scale = longest > 0 ? room / longest : 1.0;
    // With side 101 and a box of 500 by 250 at the origin, the scale is 0.2, the width fills all
    // 100 steps, and the height of 50 leaves 25 above and below.
    const double offsetX = (room - m_width * scale) / 2 - m_left * scale;
    const double offsetY = (room - m_height * scale) / 2 - m_top * scale;
    const double minStep = kMinStepPx * std::max<qreal>(1.0, devicePixelRatio);

    Hairlines lines(image);
    for (const Run& run : m_runs) {
        lines.setColour(run.colour);
        QPointF last(run.points.front().x() * scale + offsetX, run.points.front().y() * scale + offsetY);
        // A single stitch has no segment for the loop below, so it is drawn as a line of no
        // length.
        if (run.points.size() == 1)
            lines.line(last.x(), last.y(), last.x(), last.y());
        for (std::size_t i = 1; i < run.points.size(); ++i) {
            const QPointF at(run.points[i].x() * scale + offsetX, run.points[i].y() * scale + offsetY);
            // The distance is taken from the last point drawn, not the previous one, so small
            // steps add up until they show. The final point is kept regardless, so the run ends
            // where the stitches do.
            if (std::abs(at.x() - last.x()) < minStep && std::abs(at.y() - last.y()) < minStep &&
                i + 1 < run.points.size())
                continue;
            lines.line(last.x(), last.y(), at.x(), at.y());
            last = at;
        }
    }
    return image;
}

} // namespace nv::designs
