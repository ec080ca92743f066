/*
 * Checks key matching, null handling, integer limits and top-level decoding of the JSON field
 * reader. An Error converts to true when it holds a failure, so EXPECT_FALSE on one means success.
 */
#include "host-kit/common/types/json_fields.h"

#include <gtest/gtest.h>

namespace host_kit::common::types {
namespace {

TEST(FieldReaderTest, MatchesExactNameFirstThenIgnoringCase) {
  Json object = Json::parse(R"({"locale":"de","Locale":"fr","TRACE":"true","Other":1})");
  std::string locale, trace;
  FieldReader reader(object, "Config");
  reader.Text("Locale", &locale);
  // The object has only "TRACE", so this read succeeds through the scan that ignores case.
  reader.Text("Trace", &trace);
  EXPECT_FALSE(reader.error());
  EXPECT_EQ(locale, "fr");
  EXPECT_EQ(trace, "true");
}

TEST(FieldReaderTest, NullLeavesAFieldAndAWrongKindIsAnErrorWhileTheRestIsRead) {
  Json object = Json::parse(R"({"A":null,"B":"x","C":"text","D":true})");
  std::string a = "kept";
  int64_t b = 7;
  std::string c;
  bool d = false;
  FieldReader reader(object, "Config");
  reader.Text("A", &a);
  // This read fails and sets the error; the reads of C and D after it must still fill their
  // variables.
  reader.Int("B", &b);
  reader.Text("C", &c);
  reader.Bool("D", &d);
  ASSERT_TRUE(reader.error());
  EXPECT_EQ(reader.error().Message(),
            "json: cannot unmarshal string into field Config.B of type int64");
  EXPECT_EQ(a, "kept");
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, "text");
  EXPECT_TRUE(d);
}

TEST(FieldReaderTest, IntegersRefuseFractionsAndOutOfRangeValues) {
  // 1.0 and 1e3 are whole in value but are held as floating point, so Int refuses them. Big is
  // 2^64-1, beyond int64.
  Json object = Json::parse(R"({"F":1.0,"E":1e3,"Big":18446744073709551615,"N":-3})");
  for (const char* key : {"F", "E", "Big"}) {
    SCOPED_TRACE(key);
    int64_t v = 0;
    // A fresh reader for each key, since an error sticks and would make the later checks pass by
    // themselves.
    FieldReader reader(object, "R");
    reader.Int(key, &v);
    EXPECT_TRUE(reader.error());
  }
  uint64_t u = 0;
  FieldReader reader(object, "R");
  reader.Uint("N", &u);
  EXPECT_TRUE(reader.error());
}

TEST(FieldReaderTest, DecodeRecordRefusesValuesThatAreNotObjects) {
  // An empty fill reports nothing, so each error below comes from DecodeRecord or the parser.
  auto fill = [](FieldReader&) {};
  EXPECT_FALSE(DecodeRecord(std::string_view("null"), "R", fill));
  EXPECT_TRUE(DecodeRecord(std::string_view("[1]"), "R", fill));
  EXPECT_TRUE(DecodeRecord(std::string_view("not json"), "R", fill));
  EXPECT_TRUE(DecodeRecord(std::string_view("{} {}"), "R", fill));
}

}  // namespace
}  // namespace host_kit::common::types
