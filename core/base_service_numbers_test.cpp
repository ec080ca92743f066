#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "core/base_service_internal.h"
#include "core/token_properties.h"

namespace core::internal {
namespace {

// One table of truth values: the settings' reader, and the authenticators' reader, which takes
// everything that is not true as false.
TEST(SettingNumbersTest, TruthValuesReadOneWay) {
  struct Row {
    std::string text;
    std::optional<bool> want;
  };
  const Row rows[] = {
      {"1", true},
      {"t", true},
      {"T", true},
      {"true", true},
      {"TRUE", true},
      {"True", true},
      {"0", false},
      {"f", false},
      {"F", false},
      {"false", false},
      {"FALSE", false},
      {"False", false},
      {"", std::nullopt},
      {"yes", std::nullopt},
      {"tRUE", std::nullopt},
      {" true", std::nullopt},
      {"2", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    EXPECT_EQ(ParseBool(row.text), row.want);
    EXPECT_EQ(ReadTruthValue(row.text), row.want.value_or(false));
  }
}

TEST(SettingNumbersTest, DecimalIntegers) {
  struct Row {
    std::string text;
    std::optional<int64_t> want;
    int as_int32;
  };
  const Row rows[] = {
      {"0", 0, 0},
      {"+7", 7, 7},
      {"-12", -12, -12},
      {"007", 7, 7},
      {"9223372036854775807", INT64_MAX, 0},
      {"9223372036854775808", std::nullopt, 0},
      {"-9223372036854775807", -INT64_MAX, 0},
      {"2147483647", INT32_MAX, INT32_MAX},
      {"2147483648", 2147483648, 0},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {"", std::nullopt, 0},
      {"+", std::nullopt, 0},
      {"1.5", std::nullopt, 0},
      {" 1", std::nullopt, 0},
      {"1e3", std::nullopt, 0},
      {"0x10", std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    int64_t value = -99;
    EXPECT_EQ(ParseDecimal(row.text, &value), row.want.has_value());
    if (row.want) {
      EXPECT_EQ(value, *row.want);
    }
    EXPECT_EQ(ParseInt32OrZero(row.text), row.as_int32);
  }
}

}  // namespace
}  // namespace core::internal
