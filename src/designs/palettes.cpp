/*
 * Turns palette numbers from design files into RGB colours and RGB colours back into palette
 * numbers. Both directions keep to one convention, that a number is the array position plus one,
 * so a number from a nearest lookup is accepted by the forward lookup on the same chart. A forward
 * lookup with no entry returns nothing, and the PES and JEF readers then fall back to
 * defaultThread.
 */
#include "designs/palettes.h"

#include <array>
#include <span>

namespace nv::designs {

namespace {

// Index 0 is unused in both charts; entries start at 1.
constexpr std::array<Rgb, 64> kPec{{
    {14, 31, 124},   {10, 85, 163},   {48, 135, 119},  {75, 107, 175},  {237, 23, 31},   {209, 92, 0},
    {145, 54, 151},  {228, 154, 203}, {145, 95, 172},  {158, 214, 125}, {232, 169, 0},   {254, 186, 53},
    {255, 255, 0},   {112, 188, 31},  {186, 152, 0},   {168, 168, 168}, {125, 111, 0},   {255, 255, 179},
    {79, 85, 86},    {0, 0, 0},       {11, 61, 145},   {119, 1, 118},   {41, 49, 51},    {42, 19, 1},
    {246, 74, 138},  {178, 118, 36},  {252, 187, 197}, {254, 55, 15},   {240, 240, 240}, {106, 28, 138},
    {168, 221, 196}, {37, 132, 187},  {254, 179, 67},  {255, 243, 107}, {208, 166, 96},  {209, 84, 0},
    {102, 186, 73},  {19, 74, 70},    {135, 135, 135}, {216, 204, 198}, {67, 86, 7},     {253, 217, 222},
    {249, 147, 188}, {0, 56, 34},     {178, 175, 212}, {104, 106, 176}, {239, 227, 185}, {247, 56, 102},
    {181, 75, 100},  {19, 43, 26},    {199, 1, 86},    {254, 158, 50},  {168, 222, 235}, {0, 103, 62},
    {78, 41, 144},   {47, 126, 32},   {255, 204, 204}, {255, 217, 17},  {9, 91, 166},    {240, 249, 112},
    {227, 243, 91},  {255, 200, 100}, {255, 200, 150}, {255, 200, 200},
}};

// The order is data: a file stores the position plus one, so {255, 0, 0} in tenth place is index
// 10. Leaving an entry out still compiles but shifts the meaning of those after it.
constexpr std::array<Rgb, 57> kJef{{
    {0, 0, 0},       {255, 255, 255}, {255, 255, 23},  {255, 102, 0},   {47, 89, 51},    {35, 115, 54},
    {101, 194, 200}, {171, 90, 150},  {246, 105, 160}, {255, 0, 0},     {177, 112, 78},  {11, 47, 132},
    {228, 195, 93},  {72, 26, 5},     {172, 156, 199}, {252, 242, 148}, {249, 153, 183}, {250, 179, 129},
    {201, 164, 128}, {151, 5, 51},    {160, 184, 204}, {127, 194, 28},  {229, 229, 229}, {136, 155, 155},
    {152, 214, 189}, {178, 225, 227}, {54, 139, 160},  {79, 131, 171},  {56, 106, 145},  {7, 22, 80},
    {249, 153, 162}, {249, 103, 107}, {227, 49, 31},   {226, 161, 136}, {181, 148, 116}, {228, 207, 153},
    {255, 203, 0},   {225, 173, 212}, {195, 0, 126},   {128, 0, 75},    {84, 5, 113},    {177, 5, 37},
    {202, 224, 192}, {137, 152, 86},  {92, 148, 26},   {0, 49, 20},     {93, 174, 148},  {76, 191, 143},
    {0, 119, 114},   {89, 91, 97},    {255, 255, 242}, {177, 88, 24},   {203, 138, 7},   {152, 108, 128},
    {152, 105, 45},  {76, 51, 11},    {51, 32, 10},
}};

// Distinct, easily told apart on a screen.
constexpr std::array<Rgb, 12> kDefault{{
    {26, 26, 26},
    {220, 40, 40},
    {30, 90, 200},
    {20, 150, 70},
    {240, 190, 20},
    {140, 60, 170},
    {240, 120, 20},
    {0, 160, 170},
    {230, 90, 150},
    {120, 80, 40},
    {150, 150, 150},
    {245, 245, 245},
}};

std::optional<Rgb> chartColour(std::span<const Rgb> chart, int index) {
    // Checked before the shift to a zero-based position: on the 64-entry chart 0 and 65 give
    // nothing, while 64 reads position 63.
    if (index < 1 || index > static_cast<int>(chart.size()))
        return std::nullopt;
    return chart[static_cast<std::size_t>(index - 1)];
}

// Ranks entries by squared distance, which needs no root and with 8-bit channels stays at or below
// 3 * 255 * 255 = 195075. On the JEF chart {250, 0, 0} is 25 away from {255, 0, 0} and gives 10.
int nearestIndex(std::span<const Rgb> chart, Rgb colour) {
    const auto distance = [&](Rgb entry) {
        const int dr = entry.r - colour.r, dg = entry.g - colour.g, db = entry.b - colour.b;
        return dr * dr + dg * dg + db * db;
    };
    std::size_t best = 0;
    // The comparison is strict, so of two equally close entries the earlier one wins.
    for (std::size_t i = 1; i < chart.size(); ++i)
        if (distance(chart[i]) < distance(chart[best]))
            best = i;
    return static_cast<int>(best) + 1;
}

} // namespace

std::optional<Rgb> pecColour(int index) {
    return chartColour(kPec, index);
}

std::optional<Rgb> jefColour(int index) {
    return chartColour(kJef, index);
}

// Counts from zero, unlike the charts; the remainder keeps the position inside the array, so block
// 12 takes the first colour again.
Rgb defaultThread(int colourIndex) {
    return kDefault[static_cast<std::size_t>(colourIndex) % kDefault.size()];
}

int nearestPecIndex(Rgb colour) {
    return nearestIndex(kPec, colour);
}

int nearestJefIndex(Rgb colour) {
    return nearestIndex(kJef, colour);
}

} // namespace nv::designs
