#pragma once

#include "designs/design.h"

#include <QColor>
#include <QImage>
#include <QPointF>

#include <vector>

namespace nv::designs {

// Draws a design as it will be sewn: each run of stitches a line in its thread's colour, antialiased,
// on a plain background. Jumps, trims and colour changes move the needle without a line. The box
// around the stitches is fitted into the square, its aspect ratio kept and centred; the drawn lines
// touch both edges of the long side. Plain code without widgets: it runs on any thread.
class DesignPainter {
public:
    explicit DesignPainter(const Design& design);

    // A `side` × `side` opaque image for a screen of `devicePixelRatio` (1 or 2), its lines one device
    // pixel wide.
    QImage paint(int side, qreal devicePixelRatio, QColor background) const;

    // Whether any stitch is drawn at all.
    bool empty() const { return m_runs.empty(); }

private:
    struct Run {
        QColor colour;
        std::vector<QPointF> points; // in 0.1 mm, y downwards
    };

    std::vector<Run> m_runs;
    double m_left = 0;
    double m_top = 0;
    double m_width = 0;
    double m_height = 0;
};

} // namespace nv::designs
