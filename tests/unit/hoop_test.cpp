// Whether a design fits the hoop its operator uses, and how the hoop is turned around it.
#include "engine/hoop.h"

#include <gtest/gtest.h>
#include <QJsonObject>

using nv::engine::Hoop;

namespace {

// Turns a hoop into text so that a failed comparison prints its sides.
std::string text(Hoop hoop) {
    return nv::engine::hoopText(hoop).toStdString();
}

} // namespace

TEST(Hoop, ADesignFitsEitherWayRoundAndExactlyAtTheLimit) {
    struct Case {
        const char* what;
        // Sides in millimetres, width first, for the design and the hoop alike.
        double width, height;
        Hoop hoop;
        bool fits;
    };
    // Portrait, so the 180 × 130 design below fits only by being turned: both of its sides must
    // pass in the same orientation.
    const Hoop field{130, 180};
    const Case cases[] = {
        {"well inside", 80, 120, field, true},
        {"exactly the field", 130, 180, field, true},
        {"exactly the field, turned", 180, 130, field, true},
        {"one side at the limit", 130, 20, field, true},
        {"turned to fit: wide in a tall hoop", 170, 120, field, true},
        {"a tenth over the width", 130.1, 100, {130, 130}, false},
        {"a tenth over the height, turned as well", 100, 180.1, field, false},
        {"too long either way", 185, 60, field, false},
        {"fits neither way: wider than either side", 140, 140, field, false},
        {"larger in both ways", 200, 250, field, false},
        {"square field, square design at the limit", 100, 100, {100, 100}, true},
        {"in an Other hoop", 299, 41, {42, 300}, true},
    };
    // The limit is inclusive: 130 fits a side of 130, while 130.1 does not, with no tolerance
    // added.
    for (const Case& c : cases)
        EXPECT_EQ(nv::engine::fitsHoop(c.width, c.height, c.hoop), c.fits) << c.what;
}

// The outline is drawn the way the design lies in the hoop.
TEST(Hoop, IsTurnedTheWayTheDesignLiesInIt) {
    struct Case {
        const char* what;
        double width, height;
        Hoop hoop;
        // The expected hoop: the same two sides, swapped or left as they were.
        Hoop around;
    };
    // The longer sides are brought together: a 150 × 100 design turns 130 × 180 into 180 × 130. A
    // square design has no longer side and leaves the hoop as it was. A design that fits neither
    // way still turns it.
    const Case cases[] = {
        {"tall design, tall hoop", 100, 150, {130, 180}, {130, 180}},
        {"wide design: the hoop turned", 150, 100, {130, 180}, {180, 130}},
        {"square design in a wide Other hoop", 90, 90, {300, 100}, {300, 100}},
        {"too large: the way of its shape", 400, 250, {130, 180}, {180, 130}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(nv::engine::hoopAround(c.width, c.height, c.hoop)), text(c.around)) << c.what;
}

TEST(Hoop, TextAndStoredForm) {
    EXPECT_EQ(text({130, 180}), "130 × 180 mm");
    // The loop below would pass on an empty list, so the count is pinned first.
    ASSERT_EQ(nv::engine::commonHoops().size(), 6u);
    for (const Hoop& hoop : nv::engine::commonHoops())
        EXPECT_EQ(nv::engine::hoopFromJson(nv::engine::hoopToJson(hoop)), hoop) << text(hoop);
    // The height is a raw JSON value, which lets the cases below store a fraction or a text in its
    // place.
    const auto stored = [](int width, QJsonValue height) {
        return nv::engine::hoopFromJson(QJsonObject{{"widthMm", width}, {"heightMm", height}});
    };
    EXPECT_EQ(stored(42, 300), (Hoop{42, 300}));
    EXPECT_FALSE(stored(9, 300)) << "below the least side";
    EXPECT_FALSE(stored(100, 1001)) << "above the largest side";
    EXPECT_FALSE(stored(100, 100.5)) << "whole mm only";
    EXPECT_FALSE(stored(100, QStringLiteral("100"))) << "a text";
    // A stored value that is no object gives no hoop, even where its text looks like a size.
    EXPECT_FALSE(nv::engine::hoopFromJson(QJsonValue(QStringLiteral("130x180"))));
}
