#include <gtest/gtest.h>

#include <cctype>

#include "platform/DateTime.h"

namespace morvalen {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

TimePoint at(long long secondsSinceEpoch, long long micros = 0) {
    return TimePoint{seconds{secondsSinceEpoch}} + microseconds{micros};
}

constexpr long long kSample = 1797300184;  // 2026-12-15T02:03:04Z

TEST(DateTimeTest, FormatsUtcInBothForms) {
    const struct {
        TimePoint instant;
        const char* iso;
        const char* database;
    } cases[] = {
        {at(kSample, 123456), "2026-12-15T02:03:04Z", "2026-12-15T02:03:04.123"},
        {at(kSample, 999999), "2026-12-15T02:03:04Z", "2026-12-15T02:03:04.999"},
        {at(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000"},
        {at(951782400), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000"},
        // Before the epoch the fraction still counts forward from the whole second below.
        {at(-1, 500000), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500"},
        {at(0, -1), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatIso8601(c.instant), c.iso);
        EXPECT_EQ(formatDatabaseDate(c.instant), c.database);
    }
}

TEST(DateTimeTest, ParsesIso8601WithFractionsAndOffsets) {
    const std::pair<const char*, TimePoint> cases[] = {
        {"2026-12-15T02:03:04Z", at(kSample)},
        {"2026-12-15T02:03:04.5Z", at(kSample, 500000)},
        {"2026-12-15T02:03:04.123456Z", at(kSample, 123456)},
        {"2026-12-15T02:03:04.1234569Z", at(kSample, 123456)},
        {"2026-12-15T03:03:04+01:00", at(kSample)},
        {"2026-12-14T21:33:04-04:30", at(kSample)},
        {"2026-12-15T02:03:04.250+00:00", at(kSample, 250000)},
        {"2026-12-15T02:03:04-00:00", at(kSample)},
        {"2000-02-29T00:00:00Z", at(951782400)},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parseIso8601(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(DateTimeTest, RejectsMalformedIso8601) {
    const char* const cases[] = {
        "",
        "2026-12-15T02:03:04",         // no zone
        "2026-12-15 02:03:04Z",        // space separator
        "2026-12-15T02:03Z",           // no seconds
        "2026-12-15T02:03:04.Z",       // empty fraction
        "2026-12-15T02:03:04ZZ",       // trailing text
        "2026-12-15T02:03:04+0100",    // offset without colon
        "2026-12-15T02:03:04+24:00",   // offset out of range
        "2026-12-15T02:03:04+01:60",
        "2026-13-15T02:03:04Z",        // month
        "2026-02-29T02:03:04Z",        // not a leap year
        "2026-12-32T02:03:04Z",
        "2026-12-15T24:00:00Z",
        "2026-12-15T02:60:04Z",
        "2026-12-15T02:03:60Z",        // leap second
        "26-12-15T02:03:04Z",
        "2026-1-15T02:03:04Z",
        "+026-12-15T02:03:04Z",
    };
    for (const auto* text : cases) EXPECT_FALSE(parseIso8601(text).has_value()) << text;
}

TEST(DateTimeTest, DatabaseDateRoundTripsAtMillisecondPrecision) {
    for (const auto instant : {at(kSample, 123456), at(0), at(-1, 7000), at(253402300799, 999000)}) {
        const auto text = formatDatabaseDate(instant);
        const auto parsed = parseDatabaseDate(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, std::chrono::floor<milliseconds>(instant)) << text;
    }
    EXPECT_EQ(formatDatabaseDate(at(253402300799, 999000)), "9999-12-31T23:59:59.999");
}

TEST(DateTimeTest, RejectsMalformedDatabaseDates) {
    const char* const cases[] = {
        "2026-12-15T02:03:04",        // no milliseconds
        "2026-12-15T02:03:04.12",     // two digits
        "2026-12-15T02:03:04.1234",   // four digits
        "2026-12-15T02:03:04.123Z",   // zone designator
        "2026-02-30T02:03:04.123",
        "2026-12-15t02:03:04.123",
    };
    for (const auto* text : cases) EXPECT_FALSE(parseDatabaseDate(text).has_value()) << text;
}

TEST(DateTimeTest, SecondsBetweenIsSignedAndFractional) {
    EXPECT_DOUBLE_EQ(secondsBetween(at(10), at(12, 250000)), 2.25);
    EXPECT_DOUBLE_EQ(secondsBetween(at(12, 250000), at(10)), -2.25);
    const auto before = now();
    EXPECT_GE(secondsBetween(before, now()), 0.0);
}

TEST(DateTimeTest, ClockTimeShowsMilliseconds) {
    // Hours and minutes depend on the local zone; seconds and milliseconds do not.
    const auto text = formatClockTime(at(kSample, 42999));
    ASSERT_EQ(text.size(), 12u) << text;
    for (const std::size_t i : {0u, 1u, 3u, 4u}) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    }
    EXPECT_EQ(text.substr(2, 1), ":");
    EXPECT_EQ(text.substr(5), ":04.042");
}

}  // namespace
}  // namespace morvalen
