#include "platform/http/date.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

TEST(ParseHTTPDateTest, TheThreeFormsAndWhatIsNoDate) {
  // 1994-11-06 08:49:37 UTC.
  constexpr int64_t kSunday = 784111777;
  struct Row {
    std::string text;
    std::optional<int64_t> unix_seconds;
  };
  const Row rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday},
      {"Sun Nov  6 08:49:37 1994", kSunday},
      {"Tue, 14 Nov 2023 22:13:30 GMT", 1700000010},
      {"Wed, 01 Jan 2070 00:00:00 GMT", 3155760000},  // past 2038
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"120", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = ParseHTTPDate(row.text);
    ASSERT_EQ(got.has_value(), row.unix_seconds.has_value());
    if (got) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(got->time_since_epoch()).count(),
                *row.unix_seconds);
    }
  }
}

}  // namespace
}  // namespace platform::http
