/*
 * Pins down the block-style YAML that the writer gives for JSON input, taken either as raw text
 * through JsonToYaml or as a parsed value through Write. Tables pair inputs with the exact text
 * expected, first for layout, key order and number forms, then for the quoting of strings, and the
 * last test covers input that must end in an error. Results carry a value and an error, so the
 * text is compared only once ok() holds.
 */
#include "platform/yaml/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace platform::yaml {
namespace {

TEST(YamlTest, WritesJsonTextsInBlockStyle) {
  struct Row {
    std::string json;
    std::string yaml;
  };
  // Keys come out in byte order whatever their input order: "Blocks" sorts before "_id", and that
  // before "read". Empty containers keep the flow forms [] and {}, because block style has no way
  // to write them. The largest unsigned 64-bit number is there because a detour through a double
  // would change its last digits.
  const std::vector<Row> rows = {
      {R"({"blocks":1,"query":5,"read":100,"write":50})",
       "blocks: 1\nquery: 5\nread: 100\nwrite: 50\n"},
      {R"({"write":50,"read":100,"Blocks":1,"_id":"x"})",
       "Blocks: 1\n_id: x\nread: 100\nwrite: 50\n"},
      {R"({"current":{"throughput":{"blocks":2,"query":10}},"target":{"throughput":{"blocks":3}}})",
       "current:\n  throughput:\n    blocks: 2\n    query: 10\ntarget:\n  throughput:\n    blocks: "
       "3\n"},
      {R"({"types":["management","data"]})", "types:\n  - management\n  - data\n"},
      {R"(["management","data"])", "- management\n- data\n"},
      {R"([{"a":1,"b":[true,false]},[]])", "- a: 1\n  b:\n    - true\n    - false\n- []\n"},
      {R"({"ok":true})", "ok: true\n"},
      {R"({"ok":false,"none":null})", "none: null\nok: false\n"},
      {R"({"list":[],"map":{}})", "list: []\nmap: {}\n"},
      {"[]", "[]\n"},
      {"{}", "{}\n"},
      {"null", "null\n"},
      {"\"text\"", "text\n"},
      {"42", "42\n"},
      {R"({"nums":[1.5,-0.25,1000000,1e21,1e-7,100.0,-3]})",
       "nums:\n  - 1.5\n  - -0.25\n  - 1000000\n  - 1e+21\n  - 1e-7\n  - 100\n  - -3\n"},
      {R"({"big":18446744073709551615,"neg":-9223372036854775808})",
       "big: 18446744073709551615\nneg: -9223372036854775808\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto yaml = JsonToYaml(row.json);
    ASSERT_TRUE(yaml.ok()) << yaml.error.Message();
    EXPECT_EQ(yaml.value, row.yaml);
  }
}

TEST(YamlTest, QuotesTextsThatWouldReadAsSomethingElse) {
  struct Row {
    std::string text;
    std::string yaml;
  };
  // A text is quoted when a reader would otherwise take it for a number, truth value, null, date
  // or YAML syntax. "1.2.3" and "v1" look close to numbers but resolve to none of these, so they
  // stay plain.
  const std::vector<Row> rows = {
      {"management", "management"},
      {"two words", "two words"},
      {"é", "é"},
      {"123", "\"123\""},
      {"-5", "\"-5\""},
      {"1.5", "\"1.5\""},
      {"1e+21", "\"1e+21\""},
      {"0x1F", "\"0x1F\""},
      {"017", "\"017\""},
      {".inf", "\".inf\""},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"n", "\"n\""},
      {"Y", "\"Y\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"", "\"\""},
      {"2024-01-02", "\"2024-01-02\""},
      {"2024-01-02T10:00:00Z", "\"2024-01-02T10:00:00Z\""},
      {"a: b", "\"a: b\""},
      {"#x", "\"#x\""},
      {"- x", "\"- x\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"multi\nline", "\"multi\\nline\""},
      {"[a]", "\"[a]\""},
      {"1.2.3", "1.2.3"},
      {"v1", "v1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    json::Json value = {{"k", row.text}};
    auto yaml = Write(value);
    ASSERT_TRUE(yaml.ok()) << yaml.error.Message();
    EXPECT_EQ(yaml.value, "k: " + row.yaml + "\n");
    // Keys follow the same rule.
    json::Json keyed = {{row.text, 1}};
    auto keyed_yaml = Write(keyed);
    ASSERT_TRUE(keyed_yaml.ok());
    EXPECT_EQ(keyed_yaml.value, row.yaml + ": 1\n");
  }
}

TEST(YamlTest, WritesValuesThroughTheirJsonForm) {
  // The number 2.0 loses its fraction while the text "2" keeps its quotes, so the two types stay
  // apart.
  json::Json value = json::Json::parse(R"({"b":{"y":2.0,"x":"<&>"},"a":[1,"2"]})");
  auto yaml = Write(value);
  ASSERT_TRUE(yaml.ok()) << yaml.error.Message();
  // "y" reads as a truth value in YAML 1.1.
  EXPECT_EQ(yaml.value, "a:\n  - 1\n  - \"2\"\nb:\n  x: <&>\n  \"y\": 2\n");
}

TEST(YamlTest, ReportsValuesItCannotWrite) {
  EXPECT_FALSE(JsonToYaml("{\"a\":").ok());
  EXPECT_FALSE(JsonToYaml("").ok());
  // JSON has no notation for NaN, so Write must return an error for it.
  EXPECT_FALSE(Write(json::Json(std::nan(""))).ok());

  // A depth of 3 gives [[[]]].
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The deepest value the JSON reader accepts is still written; a deeper one is refused there.
  EXPECT_TRUE(JsonToYaml(nested(json::kMaxParseDepth)).ok());
  // The "json:" prefix shows that the refusal comes from the reading step, not from the YAML
  // writer.
  auto yaml = JsonToYaml(nested(1100));
  ASSERT_FALSE(yaml.ok());
  EXPECT_EQ(yaml.error.Message(), "json: exceeded max depth of 1000 nested arrays and objects");
}

}  // namespace
}  // namespace platform::yaml
