#include "design_painter.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nv::designs {

namespace {

// The colour of a thread the file does not name: a neutral dark grey.
const QColor kUnknownThread(0x47, 0x55, 0x69);

QColor threadColour(const std::vector<Rgb>& threads, std::size_t index) {
    if (index >= threads.size())
        return kUnknownThread;
    const Rgb rgb = threads[index];
    return {rgb.r, rgb.g, rgb.b};
}

// Points closer than this (in pixels) to the last one drawn add nothing a person can see; dropping
// them keeps a dense design quick to draw at a small size.
constexpr double kMinStepPx = 0.3;

} // namespace

DesignPainter::DesignPainter(const Design& design) {
    double left = std::numeric_limits<double>::max();
    double top = left;
    double right = std::numeric_limits<double>::lowest();
    double bottom = right;
    std::size_t colour = 0;
    Run run{threadColour(design.threads, colour), {}};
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
        case StitchKind::Jump:
        case StitchKind::Trim:
        case StitchKind::End:
            endRun();
            break;
        }
    }
    endRun();
    if (m_runs.empty())
        return;
    m_left = left;
    m_top = top;
    m_width = right - left;
    m_height = bottom - top;
}

QImage DesignPainter::paint(int side, qreal devicePixelRatio, QColor background) const {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    if (m_runs.empty() || side <= 0)
        return image;
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatio);
    const qreal logicalSide = side / ratio;
    const qreal pen = ratio * (logicalSide >= 200 ? 1.4 : 1.0);
    // The stroke's middle stays half a pen inside, so its edge touches the image's edge.
    const double room = std::max(1.0, side - pen);
    const double longest = std::max(m_width, m_height);
    const double scale = longest > 0 ? room / longest : 1.0;
    const double offsetX = (side - m_width * scale) / 2 - m_left * scale;
    const double offsetY = (side - m_height * scale) / 2 - m_top * scale;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen line;
    line.setWidthF(pen);
    line.setCapStyle(Qt::RoundCap);
    line.setJoinStyle(Qt::RoundJoin);
    std::vector<QPointF> shown;
    const double minStep = kMinStepPx * ratio;
    for (const Run& run : m_runs) {
        shown.clear();
        for (const QPointF& p : run.points) {
            const QPointF at(p.x() * scale + offsetX, p.y() * scale + offsetY);
            if (!shown.empty() && std::abs(at.x() - shown.back().x()) < minStep &&
                std::abs(at.y() - shown.back().y()) < minStep && &p != &run.points.back())
                continue;
            shown.push_back(at);
        }
        line.setColor(run.colour);
        painter.setPen(line);
        if (shown.size() == 1)
            painter.drawPoint(shown.front());
        else
            painter.drawPolyline(shown.data(), static_cast<int>(shown.size()));
    }
    return image;
}

} // namespace nv::designs
