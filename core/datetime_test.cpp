/*
 * Pins how date-time text is read and written back, and how civil fields relate to Unix seconds.
 * Two tables run through Parse: accepted texts are compared by what String() writes, refused ones
 * by their exact message. The order of the layout list matters to both, since the first layout
 * that fits wins and the last one supplies the error.
 */
#include "core/datetime.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(DateTimeTest, ZeroDateTime) {
  DateTime zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.String(), "0001-01-01T00:00:00.000Z");
  // An empty text is no error: it reads as the same value as the written year 1 below.
  auto parsed = DateTime::Parse("");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value.IsZero());
  auto written = DateTime::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, zero);
}

// The offset is subtracted to reach UTC: 05:06:07 at -0130 becomes 06:36:07, and 00:30 at +01
// falls on the day before, at 23:30. Seconds that are left out read as zero.
TEST(DateTimeTest, AcceptedLayouts) {
  struct Row {
    const char* text;
    const char* want;
  } rows[] = {
      {"2021-03-04T05:06:07.123456Z", "2021-03-04T05:06:07.123Z"},
      {"2021-03-04T05:06:07.123456+0100", "2021-03-04T04:06:07.123Z"},
      {"2021-03-04T05:06:07.123+01:00", "2021-03-04T04:06:07.123Z"},
      {"2021-03-04T05:06:07.123-0130", "2021-03-04T06:36:07.123Z"},
      {"2021-03-04T05:06:07+01:00", "2021-03-04T04:06:07.000Z"},
      {"2021-03-04T05:06:07.5Z", "2021-03-04T05:06:07.500Z"},
      {"2021-03-04T05:06:07.123456789123Z", "2021-03-04T05:06:07.123Z"},
      {"2021-03-04T05:06:07", "2021-03-04T05:06:07.000Z"},
      {"2021-03-04T05:06:07.25", "2021-03-04T05:06:07.250Z"},
      {"2021-03-04T05:06Z", "2021-03-04T05:06:00.000Z"},
      {"2021-03-04T05:06", "2021-03-04T05:06:00.000Z"},
      {"2021-03-04 05:06:07", "2021-03-04T05:06:07.000Z"},
      {"2021-03-04T05:06:07.123+01", "2021-03-04T04:06:07.123Z"},
      {"2021-03-04T05:06:07+0200", "2021-03-04T03:06:07.000Z"},
      {"2021-03-04T05:06:07-02", "2021-03-04T07:06:07.000Z"},
      {"2021-03-04T05:06+01:00", "2021-03-04T04:06:00.000Z"},
      {"2021-03-04T05:06+0100", "2021-03-04T04:06:00.000Z"},
      {"2021-03-04T00:30+01", "2021-03-03T23:30:00.000Z"},
      {"2020-02-29T23:59:59Z", "2020-02-29T23:59:59.000Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = DateTime::Parse(row.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error.Message();
    EXPECT_EQ(parsed.value.String(), row.want);
  }
}

// The last layout wants a blank after the date, so a text with T there is reported at the T. The
// range rows use a blank, which lets that layout get as far as month 13 or 30 February.
TEST(DateTimeTest, RefusedTextsGiveTheLastLayoutsError) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"yesterday",
       "parsing time \"yesterday\" as \"2006-01-02 15:04:05\": cannot parse \"yesterday\" as "
       "\"2006\""},
      {"2021-03-04T05:06:07Zjunk",
       "parsing time \"2021-03-04T05:06:07Zjunk\" as \"2006-01-02 15:04:05\": cannot parse "
       "\"T05:06:07Zjunk\" as \" \""},
      {"2021-02-30 05:06:07", "parsing time \"2021-02-30 05:06:07\": day out of range"},
      {"2021-13-01 05:06:07", "parsing time \"2021-13-01 05:06:07\": month out of range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = DateTime::Parse(row.text);
    EXPECT_EQ(parsed.error.Message(), row.error);
  }
}

TEST(DateTimeTest, LayoutListHasEighteenEntries) {
  ASSERT_EQ(DateTimeLayouts().size(), 18u);
  EXPECT_EQ(DateTimeLayouts()[0], "2006-01-02T15:04:05.000000Z07:00");
  EXPECT_EQ(DateTimeLayouts()[17], "2006-01-02 15:04:05");
}

TEST(DateTimeTest, FieldsAndUnix) {
  auto t = DateTime::FromUTC(1969, 12, 31, 23, 59, 58, 5000000);
  // The nanoseconds count forward from the whole second: -2 s plus 5 ms is 23:59:58.005.
  EXPECT_EQ(t.UnixSeconds(), -2);
  EXPECT_EQ(t.String(), "1969-12-31T23:59:58.005Z");
  EXPECT_EQ(DateTime::FromUnix(0).String(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(t.Month(), 12);
  EXPECT_EQ(t.Second(), 58);
}

}  // namespace
}  // namespace core
