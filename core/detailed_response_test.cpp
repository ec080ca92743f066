/*
 * Pins the exact text of the response record and the way a result is held and read back. Results
 * of several kinds are placed in a DetailedResponse, then read through String(), model() and
 * GetResultAsMap(). JSON held as text is also read from several threads and through a copy, and
 * must match a value parsed directly. A last test covers the header lookup.
 */
#include "core/detailed_response.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace core {
namespace {

using platform::json::Json;

TEST(DetailedResponseTest, StringWithoutRawResult) {
  DetailedResponse r;
  r.StatusCode = 404;
  r.Headers["Content-Type"] = {"application/json"};
  // The members are given as reason, error but expected as error, reason: a generic value keeps
  // its members sorted, while the record's own members stay in the order they were added.
  r.Result = ResultValue::Json(Json::parse(R"({"reason":"missing","error":"not_found"})"));
  EXPECT_EQ(r.String(),
            "{\n"
            "    \"StatusCode\": 404,\n"
            "    \"Headers\": {\n"
            "        \"Content-Type\": [\n"
            "            \"application/json\"\n"
            "        ]\n"
            "    },\n"
            "    \"Result\": {\n"
            "        \"error\": \"not_found\",\n"
            "        \"reason\": \"missing\"\n"
            "    },\n"
            "    \"RawResult\": null\n"
            "}\n");
}

// Headers and Result are left unset to show that both are written as null. The six bytes of the
// raw body give eight base64 characters without padding.
TEST(DetailedResponseTest, StringWithRawResultAsBase64) {
  DetailedResponse r;
  r.StatusCode = 500;
  r.RawResult = "<html>";
  EXPECT_EQ(r.String(),
            "{\n"
            "    \"StatusCode\": 500,\n"
            "    \"Headers\": null,\n"
            "    \"Result\": null,\n"
            "    \"RawResult\": \"PGh0bWw+\"\n"
            "}\n");
}

// Has the ToJson() that ResultValue::Model looks for at compile time, so String() writes its
// content instead of null.
struct Encodable {
  int v = 3;
  platform::error::Outcome<platform::json::OrderedJson> ToJson() const {
    platform::json::OrderedJson j;
    j["v"] = v;
    return {j, {}};
  }
};

// Its ToJson() always fails, to show how an encoder's error comes out of String().
struct Unencodable {
  platform::error::Outcome<platform::json::OrderedJson> ToJson() const {
    return {{}, platform::error::Error("json: unsupported value: NaN")};
  }
};

TEST(DetailedResponseTest, ModelResults) {
  DetailedResponse r;
  r.StatusCode = 200;
  r.Result = ResultValue::Model(std::make_shared<Encodable>());
  EXPECT_NE(r.String().find("\"Result\": {\n        \"v\": 3\n    }"), std::string::npos);
  ASSERT_NE(r.GetResult().model<Encodable>(), nullptr);
  // model() compares the exact type with the stored one, so asking for another type gives nullptr
  // and no wrong cast.
  EXPECT_EQ(r.GetResult().model<Unencodable>(), nullptr);
  EXPECT_EQ(r.GetResultAsMap(), nullptr);

  // The error text replaces the whole record, without the status code or the final line break.
  r.Result = ResultValue::Model(std::make_shared<Unencodable>());
  EXPECT_EQ(r.String(),
            "Error marshalling DetailedResponse instance: json: unsupported value: NaN");
}

TEST(DetailedResponseTest, ResultAsMapOnlyForObjects) {
  DetailedResponse r;
  r.Result = ResultValue::Json(Json::parse(R"({"a":1})"));
  ASSERT_NE(r.GetResultAsMap(), nullptr);
  EXPECT_EQ(r.GetResultAsMap()->at("a"), 1);
  r.Result = ResultValue::Json(Json::parse("[1]"));
  EXPECT_EQ(r.GetResultAsMap(), nullptr);
  r.Result = ResultValue::Text("x");
  EXPECT_EQ(r.GetResultAsMap(), nullptr);
}

// A value held as text reads as the value that ParseFirst reads from it, in every accessor, for
// every copy, and once only even when threads ask at the same time.
TEST(DetailedResponseTest, JsonTextReadsAsItsValue) {
  // The first row has text after the object, which ParseFirst leaves aside. The second asks for
  // doubles, so the numbers setting must reach the delayed parse. The last does not parse and must
  // read as null.
  struct Row {
    const char* name;
    std::string text;
    platform::json::Numbers numbers;
    bool is_map;
  } rows[] = {
      {"object and what follows it", R"({"b":[1,2.0,-3],"a":{"x":null}} trailing)",
       platform::json::Numbers::kExact, true},
      {"numbers as doubles", R"({"n":7})", platform::json::Numbers::kFloat64, true},
      {"array", "[1.5e300,18446744073709551615]", platform::json::Numbers::kExact, false},
      {"not json", "<html>", platform::json::Numbers::kExact, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto expected = platform::json::ParseFirst(row.text, row.numbers);
    DetailedResponse r;
    r.Result = ResultValue::JsonText(row.text, row.numbers);
    // Copied before anything is read, so that the value and its copy share a text that is still
    // unparsed.
    const ResultValue copy = r.Result;
    EXPECT_EQ(r.Result.kind(), ResultValue::Kind::kJson);
    std::vector<const Json*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      // Even threads ask the original and odd ones the copy. Each writes only its own slot of
      // seen, and the slots are read after the joins, so the vector needs no lock.
      threads.emplace_back([&, i] { seen[i] = (i % 2 == 0 ? r.Result : copy).json(); });
    }
    for (auto& t : threads) t.join();
    for (const Json* j : seen) {
      // Equal addresses show that the threads got one shared value; separate parses would give
      // equal content at different places.
      ASSERT_EQ(j, seen[0]);
    }
    ASSERT_NE(seen[0], nullptr);
    if (expected.ok()) {
      EXPECT_EQ(*seen[0], expected.value);
      EXPECT_EQ(seen[0]->dump(), expected.value.dump());  // number kinds too (2.0 stays 2.0)
    } else {
      EXPECT_TRUE(seen[0]->is_null());
    }
    EXPECT_EQ(r.GetResultAsMap() != nullptr, row.is_map);
    DetailedResponse same;
    same.Result = ResultValue::Json(expected.value);
    // The record must not show whether its JSON was held as text or as a value.
    EXPECT_EQ(r.String(), same.String());
  }
}

TEST(FirstHeaderTest, CaseInsensitive) {
  HeaderMap h{{"content-type", {"text/plain", "x"}}};
  EXPECT_EQ(FirstHeader(h, "Content-Type"), "text/plain");
  EXPECT_EQ(FirstHeader(h, "Accept"), std::nullopt);
}

}  // namespace
}  // namespace core
