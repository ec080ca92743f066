// The shared rules behind the generated code: value texts of query and header fields, member
// rules of closed records and request bodies, and the JSON object of open records.
#include "pelorin-client/pelorinv1/model_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin_client::pelorinv1::support {
namespace {

// Checks how C++ values become parameter text and JSON members, by comparing exact strings. Text
// writes the JSON compactly and turns a write failure into its message between < and >, so the
// failure shows up as a mismatch in the comparison. The member tests put one value into an empty
// object, and the open-record test fills an OpenObject and reads the result from Finish. The
// remaining tests work the other way, collecting the unnamed members of a parsed object, or settle
// the content type of an upload.
std::string Text(const OrderedJson& json) {
  auto text = platform::json::Write(json);
  return text.ok() ? text.value : "<" + text.error.Message() + ">";
}

TEST(ParameterText, Numbers) {
  // The rows sit on both sides of each switch to exponent form: 100000 and 0.0001 stay plain,
  // while 1000000 and 0.00001 become 1e+06 and 1e-05. Digits are not cut to six, as 1234567 gives
  // 1.234567e+06.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1000000, "1e+06"},
      {123456, "123456"},
      {0.00001, "1e-05"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {100000, "100000"},
      {-3.25, "-3.25"},
      {0, "0"},
      {1e100, "1e+100"},
      {0.1, "0.1"},
      {1.5e-5, "1.5e-05"},
      {-1e-7, "-1e-07"},
      {51.5074, "51.5074"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParameterText(c.value), c.text);
  }
}

TEST(ParameterText, OtherKinds) {
  EXPECT_EQ(ParameterText(true), "true");
  EXPECT_EQ(ParameterText(false), "false");
  EXPECT_EQ(ParameterText(int64_t{0}), "0");
  EXPECT_EQ(ParameterText(int64_t{-42}), "-42");
  // The lowest int64 has no positive counterpart, so a conversion that negated first would
  // overflow here.
  EXPECT_EQ(ParameterText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // The space and the ampersand come back unchanged: ParameterText does no URL escaping.
  EXPECT_EQ(ParameterText(std::string("a b&c")), "a b&c");
  EXPECT_EQ(JoinedText({"a", "b", "c"}), "a,b,c");
  EXPECT_EQ(JoinedText({}), "");
}

TEST(ClosedRecordMembers, PresenceRules) {
  // Three writers differ in what they drop. PutRequired writes null for an absent value.
  // PutOptional leaves out an absent value or an empty map but keeps false and "". PutIfPresent is
  // shown keeping an empty list.
  struct Case {
    const char* name;
    std::function<Error(OrderedJson&)> put;
    const char* json;
  } cases[] = {
      {"required absent is null",
       [](OrderedJson& o) { return PutRequired(o, "a", std::optional<int64_t>()); },
       R"({"a":null})"},
      {"required empty list",
       [](OrderedJson& o) {
         // std::in_place makes a list that is present but empty; a plain empty optional would be
         // absent and give null instead.
         return PutRequired(o, "a", std::optional<std::vector<std::string>>(std::in_place));
       },
       R"({"a":[]})"},
      {"optional absent left out",
       [](OrderedJson& o) { return PutOptional(o, "a", std::optional<bool>()); }, "{}"},
      {"optional false written",
       [](OrderedJson& o) { return PutOptional(o, "a", std::optional<bool>(false)); },
       R"({"a":false})"},
      {"optional empty text written",
       [](OrderedJson& o) { return PutOptional(o, "a", std::optional<std::string>("")); },
       R"({"a":""})"},
      {"optional empty map left out",
       [](OrderedJson& o) {
         return PutOptional(o, "a",
                            std::optional<std::map<std::string, std::string>>(std::in_place));
       },
       "{}"},
      {"body member empty list written",
       [](OrderedJson& o) {
         return PutIfPresent(o, "a", std::optional<std::vector<std::string>>(std::in_place));
       },
       R"({"a":[]})"},
      {"bytes as base64",
       [](OrderedJson& o) {
         return PutOptional(o, "a", std::optional<core::Bytes>(core::Bytes{'h', 'i', '!'}));
       },
       R"({"a":"aGkh"})"},
      {"map members sorted",
       [](OrderedJson& o) {
         // Names sort by byte value, so "A" (65) comes before "b" (98).
         return PutOptional(o, "a",
                            std::optional<std::map<std::string, int64_t>>(
                                std::map<std::string, int64_t>{{"b", 2}, {"A", 1}}));
       },
       R"({"a":{"A":1,"b":2}})"},
      {"absent model reference",
       [](OrderedJson& o) { return PutRequired(o, "a", std::shared_ptr<OrderedJson>()); },
       R"({"a":null})"},
      {"any value as held",
       [](OrderedJson& o) {
         return PutOptional(o, "a", std::optional<Json>(Json::parse(R"({"z":1,"a":[true]})")));
       },
       R"({"a":{"a":[true],"z":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that put nothing expect {}, so the value has to be an object from the start.
    OrderedJson out = OrderedJson::object();
    ASSERT_TRUE(c.put(out).ok());
    EXPECT_EQ(Text(out), c.json);
  }
}

TEST(OpenRecordObject, NamedMembersWinAndKeysSort) {
  OpenObject object;
  std::optional<std::map<std::string, Json>> properties(std::in_place);
  (*properties)["_id"] = "x";
  (*properties)["color"] = "<red>";
  (*properties)["Name"] = 1.0;
  ASSERT_TRUE(object.AddProperties(properties).ok());
  // The property _id already holds "x"; setting the named member replaces it, so only "a" is
  // written.
  ASSERT_TRUE(object.Set("_id", std::optional<std::string>("a")).ok());
  ASSERT_TRUE(object.Set("_rev", std::optional<std::string>()).ok());
  ASSERT_TRUE(
      object.Set("_conflicts", std::optional<std::vector<std::string>>(std::in_place)).ok());
  auto json = object.Finish();
  EXPECT_EQ(Text(json.value), R"({"Name":1,"_conflicts":[],"_id":"a","color":"\u003cred\u003e"})");
}

TEST(OpenRecordObject, AdditionalPropertiesFromAnswer) {
  Json m = Json::parse(R"({"_id":"a","color":"red","n":5,"gone":null})");
  std::optional<std::map<std::string, Json>> any;
  // The list holds the names to skip. _id is skipped, _rev is not in the object and does no harm,
  // and color, n and gone remain, which makes three.
  ASSERT_TRUE(UnmarshalAdditionalProperties(m, {"_id", "_rev"}, &any).ok());
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->size(), 3u);
  EXPECT_EQ(any->at("color"), "red");
  EXPECT_TRUE(any->at("n").is_number_float());
  EXPECT_TRUE(any->at("gone").is_null());

  std::optional<std::map<std::string, std::optional<std::string>>> texts;
  ASSERT_TRUE(
      UnmarshalAdditionalProperties(Json::parse(R"({"name":"x","asc":"y"})"), {"name"}, &texts)
          .ok());
  EXPECT_EQ(texts->at("asc"), "y");
  auto err = UnmarshalAdditionalProperties(Json::parse(R"({"n":5})"), {"name"}, &texts);
  EXPECT_EQ(err.Message().rfind("error unmarshalling property 'n': ", 0), 0u) << err.Message();

  // With no member left over, the map stays absent rather than present and empty.
  std::optional<std::map<std::string, Json>> none;
  ASSERT_TRUE(UnmarshalAdditionalProperties(Json::parse(R"({"_id":"a"})"), {"_id"}, &none).ok());
  EXPECT_FALSE(none.has_value());
}

TEST(DocumentUpload, DefaultContentType) {
  std::optional<std::string> contentType;
  // A null document gets no default; a content type that is already set is kept even when there is
  // a document.
  DefaultUploadContentType(std::shared_ptr<int>(), &contentType);
  EXPECT_FALSE(contentType.has_value());
  DefaultUploadContentType(std::make_shared<int>(1), &contentType);
  EXPECT_EQ(contentType, "application/json");
  contentType = "multipart/related";
  DefaultUploadContentType(std::make_shared<int>(1), &contentType);
  EXPECT_EQ(contentType, "multipart/related");
}

}  // namespace
}  // namespace pelorin_client::pelorinv1::support
