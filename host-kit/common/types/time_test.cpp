/*
 * Checks that Time parses and formats RFC 3339 text without loss, refuses malformed text with an
 * error of bounded length, and takes its offset from the local zone when built with Unix.
 */
#include "host-kit/common/types/time.h"

#include <gtest/gtest.h>

#include "testing/joined.h"

namespace host_kit::common::types {
namespace {

using test_support::Joined;

TEST(TimeTest, ZeroTimeIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  // The Unix epoch is an ordinary time; only year one counts as zero.
  EXPECT_FALSE(Time::UnixUTC(0).IsZero());
}

TEST(TimeTest, FormatsAndParsesRFC3339) {
  struct Row {
    const char* text;
    int64_t unix;
    int32_t nsec;
    int32_t offset;
  };
  // Each text is already in the form the formatter writes, with no trailing zeros in the fraction,
  // so it must come back unchanged. The -05:00 row has Unix time 0 but a local date in 1969, which
  // exercises rounding below zero.
  const Row rows[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2024-02-29T23:59:59.5Z", 1709251199, 500000000, 0},
      {"2024-05-01T10:00:00.000000001+02:00", 1714550400, 1, 7200},
      {"1969-12-31T19:00:00-05:00", 0, 0, -18000},
      {"0001-01-01T00:00:00Z", Time::kZeroUnix, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = Time::ParseRFC3339(row.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error.Message();
    EXPECT_EQ(parsed.value.UnixSeconds(), row.unix);
    EXPECT_EQ(parsed.value.Nanosecond(), row.nsec);
    EXPECT_EQ(parsed.value.OffsetSeconds(), row.offset);
    EXPECT_EQ(parsed.value.FormatRFC3339Nano(), row.text);
  }
}

TEST(TimeTest, TrailingZerosOfTheFractionAreDropped) {
  auto parsed = Time::ParseRFC3339("2020-01-02T03:04:05.120000Z");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.FormatRFC3339Nano(), "2020-01-02T03:04:05.12Z");
}

TEST(TimeTest, RefusesTextsThatAreNotRFC3339) {
  // Each text breaks a different rule: empty, no time, a space for "T", month 13, 29 February in a
  // common year, no zone, a dot without digits, trailing text, and an offset without a colon.
  for (const char* text : {"", "2020-01-02", "2020-01-02 03:04:05Z", "2020-13-02T03:04:05Z",
                           "2023-02-29T00:00:00Z", "2020-01-02T03:04:05", "2020-01-02T03:04:05.Z",
                           "2020-01-02T03:04:05Zjunk", "2020-01-02T03:04:05+0200"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Time::ParseRFC3339(text).ok());
  }
}

// The error quotes the text, but of a long one only its beginning.
TEST(TimeTest, RefusalQuotesAShortPrefixOfTheText) {
  struct Row {
    std::string text;
    std::string error;
  };
  // A megabyte of sevens passes as a year and then fails at the first dash. The error keeps 64
  // characters and counts the other 1048512.
  const std::string long_text(1 << 20, '7');
  const std::string long_error =
      Joined({"parsing time \"", std::string(64, '7'), "... [", std::to_string((1 << 20) - 64),
              " more bytes left out]\": not an RFC 3339 time"});
  const Row rows[] = {
      {"2020-01-02", "parsing time \"2020-01-02\": not an RFC 3339 time"},
      {long_text, long_error},
  };
  for (const Row& row : rows) {
    // Traces the size, since the text itself would flood the output.
    SCOPED_TRACE(row.text.size());
    EXPECT_EQ(Time::ParseRFC3339(row.text).error.Message(), row.error);
  }
}

TEST(TimeTest, UnixIsShownInTheLocalZone) {
  time_t t = 1700000000;
  struct tm local;
  // The expected offset comes from the same system call, so the test holds in whichever zone the
  // machine uses.
  ASSERT_NE(::localtime_r(&t, &local), nullptr);
  Time time = Time::Unix(1700000000);
  EXPECT_EQ(time.UnixSeconds(), 1700000000);
  EXPECT_EQ(time.OffsetSeconds(), local.tm_gmtoff);
  // Equal ignores the offset; operator== would fail here wherever the local offset is not 0.
  EXPECT_TRUE(time.Equal(Time::UnixUTC(1700000000)));
}

}  // namespace
}  // namespace host_kit::common::types
