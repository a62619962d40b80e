// The rules the printing command handlers apply around the worker.

#include "printing/handler_rules.h"
#include "printing/worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nv::printing;

namespace {

// Absent, null, empty and white-space-only names all collapse to nullopt, while a name with any
// visible character comes back byte for byte, so " Front Desk " keeps its spaces.
TEST(PrintingRules, PrinterArgument) {
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {"   ", std::nullopt},
        {QStringLiteral("\u00a0\t\u2003"), std::nullopt}, // Unicode white space counts as blank
        {" Front Desk ", " Front Desk "},                 // used as sent, untrimmed
        {"q", "q"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(normalisePrinter(given), expected) << given.value_or("<null>").toStdString();
}

// Both limits belong to the range: 10 and 200 are accepted on either side, 9.9 and 200.5 are
// refused. One missing, infinite or NaN side is enough to leave the label without a size.
TEST(PrintingRules, LabelSize) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> width, height;
        bool sized;
    };
    const Case cases[] = {
        {100, 150, true},
        {10, 200, true},
        {200, 10, true},
        {9.9, 150, false},
        {100, 200.5, false},
        {std::nullopt, 150, false},
        {100, std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {inf, 100, false},
        {100, nan, false},
        {-100, 150, false},
        {1e300, 150, false},
    };
    for (const auto& c : cases) {
        const auto size = labelSize(c.width, c.height);
        // A missing side is shown as -1 in the failure text.
        EXPECT_EQ(size.has_value(), c.sized) << c.width.value_or(-1) << " x " << c.height.value_or(-1);
        // EXPECT_EQ does not stop the test, so this guard keeps a wrongly empty size, or an absent
        // width, from being dereferenced.
        if (size && c.sized) {
            EXPECT_EQ(size->width, *c.width);
            EXPECT_EQ(size->height, *c.height);
        }
    }
}

// Blankness is judged on the trimmed text, yet the id is returned as given: " 42 " stays " 42 ".
TEST(PrintingRules, JobIdIsRequired) {
    EXPECT_EQ(requireJobId("42").value(), "42");
    EXPECT_EQ(requireJobId(" 42 ").value(), " 42 ");
    for (const char* blank : {"", " ", "\t\n"})
        EXPECT_EQ(requireJobId(QString::fromLatin1(blank)).error(), "print returned no job id");
}

// The worker's message is matched exactly. The known text gives Error with one reason, and the
// same text with a trailing space falls back to Unknown.
TEST(PrintingRules, StatusWhenTheWorkerFailed) {
    const auto stuck = statusWhenWorkerFailed("Front Desk", "printer driver not responding");
    EXPECT_EQ(
        stuck.toJson(),
        PrinterStatusDto::make("Front Desk", PrinterState::Error, {"driver-not-responding"}, 0).toJson());
    for (const char* other :
         {"print task failed", "print worker is not running", "printer driver not responding "}) {
        const auto status = statusWhenWorkerFailed("", QString::fromLatin1(other));
        EXPECT_EQ(status.toJson(), PrinterStatusDto::make("", PrinterState::Unknown, {}, 0).toJson())
            << other;
    }
}

} // namespace
