// The pure rules of the release endpoint: request URL, version order and release dates.
#include "async/service_error.h"
#include "updater/release_target.h"

#include <gtest/gtest.h>

namespace nv::updater {
namespace {

// The running program in these tests: version 1.4.3 with no known bundle kind. Cases that need a
// bundle change a copy.
const ReleaseTarget kLinux{"linux", "x86_64", std::nullopt, "1.4.3"};

// Encoded braces are matched with upper- and lower-case hex digits, a placeholder may occur twice,
// an unknown bundle kind becomes "unknown", and a name that is not a placeholder of ours stays as
// it is.
TEST(ReleaseRequestUrl, FillsEveryPlaceholderAlsoPercentEncoded) {
    const struct {
        const char* endpoint;
        std::optional<QString> bundle;
        const char* url;
    } cases[] = {
        {"https://h/api/updates/{{target}}/{{arch}}/{{current_version}}", std::nullopt,
         "https://h/api/updates/linux/x86_64/1.4.3"},
        {"https://h/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v=%7B%7Bcurrent_version%7D%7D", std::nullopt,
         "https://h/u/linux/x86_64?v=1.4.3"},
        {"https://h/{{bundle_type}}/{{target}}", QString("appimage"), "https://h/appimage/linux"},
        {"https://h/{{bundle_type}}", std::nullopt, "https://h/unknown"},
        {"https://h/{{target}}-{{target}}/{{other}}", std::nullopt, "https://h/linux-linux/{{other}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        ReleaseTarget target = kLinux;
        target.bundleType = c.bundle;
        EXPECT_EQ(releaseRequestUrl(QString::fromUtf8(c.endpoint), target).toStdString(), c.url);
    }
}

// The order of the keys is part of the result: the one naming the bundle kind comes first and the
// general one follows.
TEST(ReleasePlatformKeys, BundleKindFirstWhenKnown) {
    EXPECT_EQ(releasePlatformKeys(kLinux), QStringList{"linux-x86_64"});
    ReleaseTarget withBundle = kLinux;
    withBundle.bundleType = "deb";
    // The extra parentheses keep the macro from taking the comma in the braces as an argument
    // separator.
    EXPECT_EQ(releasePlatformKeys(withBundle), (QStringList{"linux-x86_64-deb", "linux-x86_64"}));
}

// The list holds the less obvious steps: beta.2 before beta.11 because numbers compare by value,
// alpha.1 before alpha.beta because a number ranks below a word, and rc.1 before the plain
// release. The last entry has the largest major number that fits in 64 unsigned bits.
TEST(SemanticVersion, OrdersByPrecedence) {
    // Each version precedes the next one.
    const char* ascending[] = {
        "0.9.99",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.4.2",        "1.4.3-rc.1",    "1.4.3",
        "1.4.10",     "1.10.0",       "2.0.0",         "18446744073709551615.0.0",
    };
    // Compares neighbours only, so 16 versions give 15 pairs; a new entry must go in at its proper
    // place.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        const auto lower = SemanticVersion::parse(QString::fromLatin1(ascending[i]));
        const auto higher = SemanticVersion::parse(QString::fromLatin1(ascending[i + 1]));
        // Stops the test here if a text does not parse, since both optionals are dereferenced
        // next.
        ASSERT_TRUE(lower && higher);
        EXPECT_LT(lower->compare(*higher), 0);
        EXPECT_GT(higher->compare(*lower), 0);
        EXPECT_EQ(lower->compare(*lower), 0);
    }
    EXPECT_EQ(SemanticVersion::parse(u"1.4.3+build.7")->compare(*SemanticVersion::parse(u"1.4.3")), 0)
        << "build metadata takes no part in the order";
}

// Leading zeros, empty identifiers and surrounding spaces are refused and not repaired. The large
// number is 2^64, one more than fits, and the last text starts with a full-width digit, which a
// Unicode-wide digit test would let through.
TEST(SemanticVersion, RefusesWhatIsNotOne) {
    for (const char* text : {"", "1", "1.4", "1.4.3.1", "v1.4.3", "01.4.3", "1.04.3", "1.4.3-", "1.4.3-01",
                             "1.4.3-a..b", "1.4.3+", "1.4.3+a..b", "1.4.3-a_b", " 1.4.3", "1.4.3 ", "-1.4.3",
                             "1.4.x", "18446744073709551616.0.0", "１.4.3"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SemanticVersion::parse(QString::fromUtf8(text)).has_value());
    }
    // The counterpart to the refusals: a lone 0, inner hyphens, and leading zeros where the
    // identifier also has letters or belongs to the build metadata.
    EXPECT_TRUE(SemanticVersion::parse(u"1.4.3-0.a-b.00x+001.sha-5").has_value());
}

// Turns the exception into its text so that callers can compare prefixes. The fallback text starts
// with neither expected prefix, so a body that is wrongly accepted fails the test; other exception
// types pass through.
QString failureOf(const QByteArray& body) {
    try {
        (void)readReleaseResponse(200, body, kLinux);
    } catch (const async::ServiceError& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

// Offsets are converted to UTC: 23:30 at -01:30 becomes 01:00 on the next day. Digits beyond
// milliseconds are cut, so .123456789 gives .123.
TEST(ReleaseResponse, ReadsPublicationDatesInRfc3339) {
    const struct {
        const char* value;
        const char* utc;
    } cases[] = {
        {"2026-06-01T12:00:00Z", "2026-06-01T12:00:00.000Z"},
        {"2026-06-01t12:00:00z", "2026-06-01T12:00:00.000Z"},
        {"2026-06-01T12:00:00.123456789+02:00", "2026-06-01T10:00:00.123Z"},
        {"2026-06-01 23:30:00-01:30", "2026-06-02T01:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Version 2.0.0 is newer than the 1.4.3 of kLinux, so an update comes back whose date can
        // be read.
        const auto update = readReleaseResponse(200,
                                                QByteArray(R"({"version":"2.0.0","pub_date":")") + c.value +
                                                    R"(","url":"https://h/p","signature":"s"})",
                                                kLinux);
        ASSERT_TRUE(update && update->pubDate);
        EXPECT_EQ(update->pubDate->toString(Qt::ISODateWithMs).toStdString(), c.utc);
    }
    // These are raw JSON values that bring their own quotes, so a number and an object can stand
    // in the same place as the malformed dates.
    for (const char* value : {"\"2026-06-01\"", "\"2026-13-01T12:00:00Z\"", "\"2026-02-30T12:00:00Z\"",
                              "\"2026-06-01T24:00:00Z\"", "\"2026-06-01T12:00:00\"",
                              "\"2026-06-01T12:00:00+25:00\"", "\"yesterday\"", "17", "{}"}) {
        SCOPED_TRACE(value);
        const QString failure = failureOf(QByteArray(R"({"version":"2.0.0","pub_date":)") + value +
                                          R"(,"url":"https://h/p","signature":"s"})");
        EXPECT_TRUE(failure.startsWith("invalid value for `pub_date`: ")) << failure.toStdString();
    }
}

// Covers the wrong type at the top level, in single fields and in a platform entry, and also
// strings of the right type that are no version or no URL. Only the start of the message is fixed;
// the rest may differ.
TEST(ReleaseResponse, FieldsOfTheWrongKindFailToDeserialize) {
    for (const char* body : {R"([])", R"("1.5.0")", R"({"notes":"x"})", R"({"version":2})",
                             R"({"version":"next"})", R"({"version":"2.0.0","notes":5,"url":"https://h/p"})",
                             R"({"version":"2.0.0","url":7,"signature":"s"})",
                             R"({"version":"2.0.0","url":"not a url","signature":"s"})",
                             R"({"version":"2.0.0","url":"https://h/p","signature":["s"]})",
                             R"({"version":"2.0.0","platforms":[]})",
                             R"({"version":"2.0.0","platforms":{"linux-x86_64":"https://h/p"}})"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(failureOf(body).startsWith("failed to deserialize update response: "))
            << failureOf(body).toStdString();
    }
}

} // namespace
} // namespace nv::updater
