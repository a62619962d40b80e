#pragma once

#include "designs/design.h"

#include <optional>

namespace nv::designs {

// The fixed thread chart that PEC palette indices (1–64) name.
std::optional<Rgb> pecColour(int index);
// The fixed thread chart that JEF palette indices (1–57) name.
std::optional<Rgb> jefColour(int index);
// The colour shown for colour block `colourIndex` of a file that names none (DST, EXP), cycled.
Rgb defaultThread(int colourIndex);

// The chart entry closest to `colour`, for writing a colour into a palette format.
int nearestPecIndex(Rgb colour);
int nearestJefIndex(Rgb colour);

} // namespace nv::designs
