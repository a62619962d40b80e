/*
 * Checks design extents against a hoop that may be turned by a quarter, and converts hoops to
 * display text and to stored JSON. Reading is stricter than writing: hoopFromJson returns a hoop
 * only when both sides pass its checks, while hoopToJson writes the sides as they are.
 */
#include "hoop.h"

#include <QJsonObject>

#include <utility>

namespace nv::engine {

namespace {

const QString kWidth = QStringLiteral("widthMm");
const QString kHeight = QStringLiteral("heightMm");

// Extents come from whole 0.1 mm; a side at the limit must not miss it by a rounding.
constexpr double kSlackMm = 1e-6;

bool within(double widthMm, double heightMm, double fieldWidth, double fieldHeight) {
    return widthMm <= fieldWidth + kSlackMm && heightMm <= fieldHeight + kSlackMm;
}

} // namespace

const std::vector<Hoop>& commonHoops() {
    static const std::vector<Hoop> hoops = {{100, 100}, {130, 180}, {160, 260},
                                            {200, 200}, {200, 300}, {240, 360}};
    return hoops;
}

// A 180 × 130 design fails a 130 × 180 hoop as it stands, since 180 exceeds 130, but passes with
// the sides swapped.
bool fitsHoop(double widthMm, double heightMm, Hoop hoop) {
    return within(widthMm, heightMm, hoop.widthMm, hoop.heightMm) ||
           within(widthMm, heightMm, hoop.heightMm, hoop.widthMm);
}

Hoop hoopAround(double widthMm, double heightMm, Hoop hoop) {
    // A square design counts as wide, so 120 × 120 in a 130 × 180 hoop yields 180 × 130.
    const bool wideDesign = widthMm >= heightMm;
    return (hoop.widthMm >= hoop.heightMm) == wideDesign ? hoop : Hoop{hoop.heightMm, hoop.widthMm};
}

QString hoopText(Hoop hoop) {
    return QStringLiteral("%1 × %2 mm").arg(hoop.widthMm).arg(hoop.heightMm);
}

QString largerThanText(Hoop hoop) {
    return QStringLiteral("Larger than the %1 hoop").arg(hoopText(hoop));
}

QJsonValue hoopToJson(Hoop hoop) {
    return QJsonObject{{kWidth, hoop.widthMm}, {kHeight, hoop.heightMm}};
}

std::optional<Hoop> hoopFromJson(const QJsonValue& json) {
    // Anything but an object becomes an empty one here, so both sides are then missing and the
    // answer is none.
    const QJsonObject object = json.toObject();
    const QJsonValue width = object.value(kWidth);
    const QJsonValue height = object.value(kHeight);
    const auto side = [](const QJsonValue& value) -> std::optional<int> {
        if (!value.isDouble())
            return std::nullopt;
        const double mm = value.toDouble();
        // 130.5 differs from its whole part 130 and is refused, not rounded; 10 and 1000
        // themselves pass.
        if (mm != static_cast<int>(mm) || mm < kMinHoopMm || mm > kMaxHoopMm)
            return std::nullopt;
        return static_cast<int>(mm);
    };
    const std::optional<int> w = side(width);
    const std::optional<int> h = side(height);
    if (!w || !h)
        return std::nullopt;
    return Hoop{*w, *h};
}

} // namespace nv::engine
