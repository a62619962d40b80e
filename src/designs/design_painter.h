#pragma once

#include "designs/design.h"

#include <QColor>
#include <QImage>
#include <QPointF>

#include <optional>
#include <stop_token>
#include <vector>

namespace nv::designs {

// An outline drawn around the design: the hoop's stitching field, in the orientation it is drawn, in
// mm, centred on the design.
struct HoopOutline {
    double widthMm = 0;
    double heightMm = 0;
    friend bool operator==(const HoopOutline&, const HoopOutline&) = default;
};

// Draws a design as it will be sewn: each run of stitches a line of the thread's width in its colour,
// antialiased, on a fabric tone. Jumps, trims and colour changes move the needle without a line. The
// box around the stitches (and the hoop's outline, when given) is fitted into the square, its aspect
// ratio kept and centred. The cost of a picture is bounded whatever the stitch count: points closer
// than a pixel are merged, and past a fixed budget of segments and of pixels only every n-th segment
// is drawn. Plain code without widgets: it runs on any thread.
class DesignPainter {
public:
    // The fabric the stitches are drawn on: light, yet darker than white and pale threads.
    static const QColor kFabric;

    explicit DesignPainter(const Design& design);

    // A `side` × `side` opaque image for a screen of `devicePixelRatio` (1 or 2). A null image when
    // `stop` was requested before it was done: a drawing nobody waits for any more ends early.
    QImage paint(int side, qreal devicePixelRatio, std::optional<HoopOutline> hoop = std::nullopt,
                 std::stop_token stop = {}) const;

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
