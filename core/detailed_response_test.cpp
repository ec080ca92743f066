#include "core/detailed_response.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using platform::json::Json;

TEST(DetailedResponseTest, StringWithoutRawResult) {
  DetailedResponse r;
  r.StatusCode = 404;
  r.Headers["Content-Type"] = {"application/json"};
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

struct Encodable {
  int v = 3;
  platform::error::Outcome<platform::json::OrderedJson> ToJson() const {
    platform::json::OrderedJson j;
    j["v"] = v;
    return {j, {}};
  }
};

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
  EXPECT_EQ(r.GetResult().model<Unencodable>(), nullptr);
  EXPECT_EQ(r.GetResultAsMap(), nullptr);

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

TEST(FirstHeaderTest, CaseInsensitive) {
  HeaderMap h{{"content-type", {"text/plain", "x"}}};
  EXPECT_EQ(FirstHeader(h, "Content-Type"), "text/plain");
  EXPECT_EQ(FirstHeader(h, "Accept"), std::nullopt);
}

}  // namespace
}  // namespace core
