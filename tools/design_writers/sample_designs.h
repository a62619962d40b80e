#pragma once

#include "design_writers/design_writers.h"

#include <QByteArray>
#include <QStringView>

namespace nv::design_writers {

// A design of a circle, a star and text-like strokes, each in its own colour, with jumps and trims
// between them. `seed` varies sizes, places and colours; the shapes are traced again until there are
// at least `minimumStitches` Stitch records. Thread colours come from the chart of `format` where it
// has one, so they survive a round trip.
DesignPlan samplePlan(Format format, quint32 seed, qsizetype minimumStitches = 0);

// The sample file for a design named `name`: the same bytes for the same name and format.
QByteArray sampleDesign(Format format, QStringView name);

} // namespace nv::design_writers
