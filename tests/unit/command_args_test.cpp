#include "host/command_args.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

using nv::host::CommandArgs;

namespace {

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

template <typename T>
QString errorOf(const nv::Result<T>& r) {
    return r.ok() ? QStringLiteral("<ok>") : r.error();
}

} // namespace

TEST(CommandArgs, MissingRequiredKeyNamesKeyAndCommand) {
    CommandArgs args("job_state", parse(R"({"job_id": "42"})"));
    EXPECT_EQ(errorOf(args.text("jobId")),
              "invalid args `jobId` for command `job_state`: command job_state missing required key jobId");
}

struct TypeCase {
    const char* json;
    const char* expected;
};

TEST(CommandArgs, RequiredTextRejectsOtherTypes) {
    const TypeCase cases[] = {
        {R"({"path": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"path": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        {R"({"path": null})", "invalid type: null, expected a string"},
        {R"({"path": true})", "invalid type: boolean `true`, expected a string"},
        {R"({"path": []})", "invalid type: sequence, expected a string"},
        {R"({"path": {}})", "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        CommandArgs args("remove_file", parse(c.json));
        EXPECT_EQ(errorOf(args.text("path")),
                  QStringLiteral("invalid args `path` for command `remove_file`: ") + c.expected)
            << c.json;
    }
}

TEST(CommandArgs, OptionalTextTreatsNullAndAbsentAlike) {
    for (const char* json : {R"({})", R"({"printer": null})"}) {
        auto r = CommandArgs("printer_status", parse(json)).optionalText("printer");
        ASSERT_TRUE(r.ok()) << json;
        EXPECT_FALSE(r.value().has_value()) << json;
    }
    auto spaces = CommandArgs("printer_status", parse(R"({"printer": "   "})")).optionalText("printer");
    ASSERT_TRUE(spaces.ok());
    EXPECT_EQ(spaces.value(), QStringLiteral("   ")); // passed on untrimmed; the handler decides
    EXPECT_EQ(
        errorOf(CommandArgs("printer_status", parse(R"({"printer": 3})")).optionalText("printer")),
        "invalid args `printer` for command `printer_status`: invalid type: integer `3`, expected a string");
}

TEST(CommandArgs, BytesAreIntegersFrom0To255) {
    auto good = CommandArgs("write_file", parse(R"({"data": [0, 1, 127, 128, 255]})")).bytes("data");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), QByteArray("\x00\x01\x7f\x80\xff", 5));

    const TypeCase cases[] = {
        {R"({"data": [1, 256]})", "invalid value: integer `256`, expected u8"},
        {R"({"data": [-1]})", "invalid value: integer `-1`, expected u8"},
        {R"({"data": [1.5]})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"data": ["7"]})", "invalid type: string \"7\", expected u8"},
        {R"({"data": [null]})", "invalid type: null, expected u8"},
        {R"({"data": "AAEC"})", "invalid type: string \"AAEC\", expected a sequence"},
        {R"({"data": 1e300})", "invalid type: floating point `1e+300`, expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(CommandArgs("write_file", parse(c.json)).bytes("data")),
                  QStringLiteral("invalid args `data` for command `write_file`: ") + c.expected)
            << c.json;
    }
    EXPECT_TRUE(CommandArgs("write_file", parse(R"({"data": []})")).bytes("data").ok());
}

TEST(CommandArgs, OptionalNumberAndBool) {
    auto absent = CommandArgs("print_pdf", parse(R"({"widthMm": null})")).optionalNumber("heightMm");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent.value().has_value());
    auto width = CommandArgs("print_pdf", parse(R"({"widthMm": 101.6})")).optionalNumber("widthMm");
    ASSERT_TRUE(width.ok());
    EXPECT_DOUBLE_EQ(*width.value(), 101.6);
    EXPECT_EQ(errorOf(CommandArgs("print_pdf", parse(R"({"widthMm": "100"})")).optionalNumber("widthMm")),
              "invalid args `widthMm` for command `print_pdf`: invalid type: string \"100\", expected f64");

    auto interactive =
        CommandArgs("resume_printer", parse(R"({"interactive": true})")).optionalBool("interactive");
    ASSERT_TRUE(interactive.ok());
    EXPECT_EQ(interactive.value(), std::optional<bool>(true));
    EXPECT_FALSE(
        CommandArgs("resume_printer", parse(R"({})")).optionalBool("interactive").value().has_value());
    EXPECT_EQ(
        errorOf(CommandArgs("resume_printer", parse(R"({"interactive": 1})")).optionalBool("interactive")),
        "invalid args `interactive` for command `resume_printer`: invalid type: integer `1`, expected a "
        "boolean");
}
