#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace nv::engine {

// The stitching field of the hoop an operator uses on a machine, in whole mm. Kept on this computer
// per machine: the cloud does not know it.
struct Hoop {
    int widthMm = 0;
    int heightMm = 0;
    friend bool operator==(const Hoop&, const Hoop&) = default;
};

// The common fields the settings offer, in the order shown.
const std::vector<Hoop>& commonHoops();
// The sides an "Other…" hoop may have, in mm.
inline constexpr int kMinHoopMm = 10;
inline constexpr int kMaxHoopMm = 1000;

// Whether a design of these extents fits the hoop one way round or the other; a side exactly as long
// as the field's fits.
bool fitsHoop(double widthMm, double heightMm, Hoop hoop);
// The hoop turned the way the design lies in it: a wide design in a wide field, a tall one in a tall
// field. A design that fits the hoop either way round fits it this way.
Hoop hoopAround(double widthMm, double heightMm, Hoop hoop);

// "130 × 180 mm"
QString hoopText(Hoop hoop);
// "Larger than the 130 × 180 mm hoop": a design that fits it neither way round.
QString largerThanText(Hoop hoop);

// The stored form, {"widthMm": 130, "heightMm": 180}, and back: none for anything else, or for sides
// outside the range an operator can choose.
QJsonValue hoopToJson(Hoop hoop);
std::optional<Hoop> hoopFromJson(const QJsonValue& json);

} // namespace nv::engine
