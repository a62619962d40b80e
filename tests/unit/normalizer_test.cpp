/*
 * Checks that the engine's normalizers turn untrusted JSON values, strings and header bytes into
 * well-defined results. Tests build inputs either from JSON text through a small helper or
 * directly as strings and Qt values, then compare the whole result with an expected one. A shared
 * list of wrong-kind values is run through the state, label mode and bound machine normalizers,
 * while the other tests carry tables of their own. Bad input ends in one of three ways: a default
 * such as Unknown, a dropped list entry, or an empty optional.
 */
#include "engine/normalizers.h"

#include <gtest/gtest.h>
#include <limits>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

using namespace nv::engine;

namespace {

// JSON text to a value, scalars included.
QJsonValue json(const char* text) {
    // QJsonDocument takes only an array or object at the top level, so the text is wrapped in
    // brackets and element 0 is taken back out. Text that does not parse gives an empty array, and
    // at(0) then returns an Undefined value instead of failing.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Values of every kind that is not the expected one, nested junk included.
const char* const kHostile[] = {
    "null",
    "true",
    "0",
    "-1",
    "1e308",
    "\"\"",
    "\"READY\"",
    "\" ready\"",
    "[]",
    "{}",
    "[\"ready\"]",
    "{\"state\":\"ready\"}",
    "[[[[[[[[[]]]]]]]]]",
    "\"not_found\\u0000\"",
};

} // namespace

TEST(Normalizers, StatesKeepOnlyTheirOwnTexts) {
    const std::pair<const char*, PrinterState> printerStates[] = {
        {"ready", PrinterState::Ready},     {"printing", PrinterState::Printing},
        {"paused", PrinterState::Paused},   {"offline", PrinterState::Offline},
        {"error", PrinterState::Error},     {"not_found", PrinterState::NotFound},
        {"unknown", PrinterState::Unknown},
    };
    // Each state is checked in both directions, so the parser and toText must agree on the same
    // spelling.
    for (const auto& [text, state] : printerStates) {
        EXPECT_EQ(normalizePrinterState(QString::fromLatin1(text)), state) << text;
        EXPECT_EQ(toText(state), QString::fromLatin1(text));
    }
    for (const char* job : {"pending", "printing", "completed", "failed", "unknown"})
        EXPECT_EQ(normalizeJobState(QString::fromLatin1(job)), QString::fromLatin1(job));
    // The two vocabularies overlap in "printing" and "unknown" but must not leak into each other:
    // "ready" belongs to printers only, "completed" to jobs only.
    EXPECT_EQ(normalizeJobState(QStringLiteral("ready")), "unknown");
    EXPECT_EQ(normalizePrinterState(QStringLiteral("completed")), PrinterState::Unknown);
    // Matching has to be exact: "READY", " ready" and "not_found" with a trailing NUL character
    // all count as unknown.
    for (const char* junk : kHostile) {
        SCOPED_TRACE(junk);
        EXPECT_EQ(normalizePrinterState(json(junk)), PrinterState::Unknown);
        EXPECT_EQ(normalizeJobState(json(junk)), "unknown");
    }
    // Undefined cannot be written as JSON text, so it is built directly.
    EXPECT_EQ(normalizeJobState(QJsonValue(QJsonValue::Undefined)), "unknown");
}

TEST(Normalizers, PrinterStatus) {
    struct Case {
        const char* answer;
        PrinterStatus expected;
    };
    // A bad field falls back on its own without spoiling the others. The queue count is truncated
    // and clamped to quint32: 2.9 gives 2, -4 and -0.5 give 0, 1e300 gives the maximum, and the
    // string "5" is not converted. Non-string reasons are skipped in place, so the mixed array
    // yields "a", "d".
    const Case cases[] = {
        {R"({"name":"Zebra","state":"paused","reasons":["paused","media-empty"],"queued":3})",
         {"Zebra", PrinterState::Paused, {"paused", "media-empty"}, 3}},
        {R"({"name":"","state":"ready","queued":2.9})", {"fallback", PrinterState::Ready, {}, 2}},
        {R"({"name":7,"state":"sleeping","reasons":"paused","queued":-4})",
         {"fallback", PrinterState::Unknown, {}, 0}},
        {R"({"queued":-0.5,"reasons":[1,null,"a",{"b":1},["c"],"d"]})",
         {"fallback", PrinterState::Unknown, {"a", "d"}, 0}},
        {R"({"queued":1e300})", {"fallback", PrinterState::Unknown, {}, std::numeric_limits<quint32>::max()}},
        {R"({"queued":"5"})", {"fallback", PrinterState::Unknown, {}, 0}},
        {R"({"queued":true})", {"fallback", PrinterState::Unknown, {}, 0}},
        {R"({"name":{"name":"x"},"state":["ready"]})", {"fallback", PrinterState::Unknown, {}, 0}},
        {"null", {"fallback", PrinterState::Unknown, {}, 0}},
        {"[1,2,3]", {"fallback", PrinterState::Unknown, {}, 0}},
        {"\"ready\"", {"fallback", PrinterState::Unknown, {}, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(normalizePrinterStatus(json(c.answer), QStringLiteral("fallback")), c.expected);
    }
    // The fallback name is used as given, even when it is empty.
    EXPECT_EQ(normalizePrinterStatus(QJsonValue(QJsonValue::Undefined), QString()),
              (PrinterStatus{"", PrinterState::Unknown, {}, 0}));
}

TEST(Normalizers, PrinterList) {
    struct Case {
        const char* answer;
        QList<PrinterEntry> expected;
    };
    // An entry needs a non-empty string id or it is dropped, while a missing, blank or non-string
    // name is replaced by the id. A usable name keeps its spaces, as " D " does, and input order
    // is kept, so "z" stays ahead of "y".
    const Case cases[] = {
        {R"([{"id":"a","name":"Printer A"},{"id":"b"},{"id":"c","name":"   "},{"id":"d","name":" D "}])",
         {{"a", "Printer A"}, {"b", "b"}, {"c", "c"}, {"d", " D "}}},
        {R"([{"name":"no id"},{"id":""},{"id":5,"name":"x"},null,7,"e",[],{"id":"f","name":8}])",
         {{"f", "f"}}},
        {R"({"id":"a"})", {}},
        {"null", {}},
        {"\"list\"", {}},
        {R"([{"id":"z","name":"Z"},{"id":"y","name":"Y"}])", {{"z", "Z"}, {"y", "Y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(normalizePrinterList(json(c.answer)), c.expected);
    }
}

TEST(Normalizers, LabelSizeFromHeaders) {
    using H = std::optional<QByteArray>;
    // An empty optional stands for an absent header, which is distinct from a header with an empty
    // value.
    struct Case {
        H width, height;
        std::optional<LabelSize> expected;
    };
    // Both sides must be present and numeric. The bounds are inclusive: 10 and 200 pass, 9.5 and
    // 201 do not. Surrounding spaces are tolerated, a unit suffix is not, and 1e400 is beyond the
    // range of a double.
    const Case cases[] = {
        {"100", "150", LabelSize{100, 150}},
        {"10", "200", LabelSize{10, 200}},
        {"62.5", " 29.0 ", LabelSize{62.5, 29}},
        {"9.5", "150", std::nullopt},
        {"100", "201", std::nullopt},
        {"100", std::nullopt, std::nullopt},
        {std::nullopt, "100", std::nullopt},
        {"", "100", std::nullopt},
        {"abc", "100", std::nullopt},
        {"inf", "100", std::nullopt},
        {"nan", "100", std::nullopt},
        {"-100", "100", std::nullopt},
        {"1e400", "100", std::nullopt},
        {"100mm", "100", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.width.value_or("<none>") + " x " + c.height.value_or("<none>")).constData());
        EXPECT_EQ(labelSizeFromHeaders(c.width, c.height), c.expected);
    }
}

TEST(Normalizers, LabelMode) {
    EXPECT_EQ(normalizeLabelMode(QStringLiteral("off")), LabelMode::Off);
    EXPECT_EQ(normalizeLabelMode(QStringLiteral("manual")), LabelMode::Manual);
    EXPECT_EQ(normalizeLabelMode(QStringLiteral("auto")), LabelMode::Auto);
    // Unlike the states, a mode has no unknown value, so unrecognised input must give an empty
    // optional that callers can tell apart from Off.
    for (const char* junk : kHostile) {
        SCOPED_TRACE(junk);
        EXPECT_EQ(normalizeLabelMode(json(junk)), std::nullopt);
    }
    EXPECT_EQ(normalizeLabelMode(QStringLiteral("Auto")), std::nullopt);
}

TEST(Normalizers, BoundMachine) {
    // Extra keys are ignored and the name keeps its outer spaces.
    EXPECT_EQ(normalizeBoundMachine(json(R"({"id":"m1","name":" Brother ","format":"PES","extra":[1]})")),
              (Machine{"m1", " Brother ", "PES"}));
    // All three fields are required, so one bad field rejects the whole machine. An object nested
    // under "machine" or wrapped in an array is not unwrapped.
    for (const char* junk : {
             R"({"id":"","name":"A","format":"PES"})",
             R"({"id":"m","name":"   ","format":"PES"})",
             R"({"id":"m","name":"A","format":""})",
             R"({"id":1,"name":"A","format":"PES"})",
             R"({"id":"m","name":["A"],"format":"PES"})",
             R"({"id":"m","name":"A"})",
             R"({"machine":{"id":"m","name":"A","format":"PES"}})",
             R"([{"id":"m","name":"A","format":"PES"}])",
         }) {
        SCOPED_TRACE(junk);
        EXPECT_EQ(normalizeBoundMachine(json(junk)), std::nullopt);
    }
    for (const char* junk : kHostile) {
        SCOPED_TRACE(junk);
        EXPECT_EQ(normalizeBoundMachine(json(junk)), std::nullopt);
    }
}
