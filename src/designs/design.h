#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace nv::designs {

// The machine formats the program reads.
enum class Format { Pes, Dst, Exp, Jef, Vp3, Xxx };

// "PES", "DST", … as shown in texts.
QString formatName(Format format);
// The format of a lower-case name as the cloud sends it ("pes"); also takes a file extension.
std::optional<Format> formatFromName(QStringView name);

// The design's limits: at most kMaxRecords records besides the End record, and kMaxColours colours. A
// file that claims or holds more is refused before anything in proportion to the claim is allocated.
inline constexpr qsizetype kMaxRecords = 2'000'000;
inline constexpr int kMaxColours = 256;

enum class StitchKind : std::uint8_t { Stitch, Jump, Trim, ColorChange, End };

// One record at an absolute position in 0.1 mm, y growing downwards. Stitch and Jump move the needle
// to (x, y); Trim, ColorChange and End happen where the needle is.
struct StitchRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    StitchKind kind = StitchKind::Stitch;
    friend bool operator==(const StitchRecord&, const StitchRecord&) = default;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb"
QString rgbText(Rgb colour);
std::optional<Rgb> rgbFromText(QStringView text);

struct Extents {
    double widthMm = 0;
    double heightMm = 0;
};

// A design as read from a file.
struct Design {
    Format format = Format::Pes;
    QString version;                   // e.g. "0001" for PES; empty where the format has none
    std::vector<StitchRecord> records; // ends with one End record; empty when only a summary was read
    std::vector<Rgb> threads;          // one per colour, in stitching order
    qsizetype stitchCount = 0;         // records of kind Stitch: what the machine sews
    Extents extents;                   // the box around the Stitch records

    int colourCount() const { return static_cast<int>(threads.size()); }
};

// The same two figures for records in hand.
qsizetype countStitches(const std::vector<StitchRecord>& records);
Extents extentsOf(const std::vector<StitchRecord>& records);

} // namespace nv::designs
