#pragma once

#include "design_writers/design_writers.h"

#include <vector>

namespace nv::design_writers {

// One record as a move from the one before.
struct RelativeMove {
    StitchKind kind = StitchKind::Stitch;
    int dx = 0;
    int dy = 0;
};

struct StepLimits {
    int stitch = 0; // longest stitch in either axis
    int jump = 0;   // longest jump in either axis
};

// The plan's records as moves within `limits`: a longer jump becomes several jumps, a longer stitch
// jumps to where its last step starts. Trim, ColorChange and End away from the needle jump there first.
std::vector<RelativeMove> relativeMoves(const std::vector<StitchRecord>& records, StepLimits limits);

struct Bounds {
    int minX = 0;
    int minY = 0;
    int maxX = 0;
    int maxY = 0;
};

// The box around the Stitch records (all zero when there are none).
Bounds stitchBounds(const std::vector<StitchRecord>& records);

// How many colour blocks the records have.
int colourBlocks(const std::vector<StitchRecord>& records);

// The plan's thread for block `index`, or the first default colour.
Rgb threadOf(const DesignPlan& plan, int index);

} // namespace nv::design_writers
