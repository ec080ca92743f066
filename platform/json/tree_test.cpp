#include "platform/json/tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/reader_cases_test_support.h"
#include "platform/json/same_json_test_support.h"

namespace platform::json {
namespace {

std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Reading text as a Tree gives what Parse (or ParseFirst) gives: the same value down to how each
// number is held, or the same error text. Both number modes, whole texts and first values.
void ExpectSameAsParse(std::string_view text) {
  for (Numbers numbers : {Numbers::kExact, Numbers::kFloat64}) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (numbers == Numbers::kExact ? "exact" : "float64")
                                        << (whole ? ", whole" : ", first"));
      auto value = whole ? Parse(text, numbers) : ParseFirst(text, numbers);
      auto tree = whole ? ParseTree(text, numbers) : ParseTreeFirst(text, numbers);
      ASSERT_EQ(tree.ok(), value.ok()) << value.error.Message() << " / " << tree.error.Message();
      if (!value.ok()) {
        EXPECT_EQ(tree.error.Message(), value.error.Message());
        continue;
      }
      const Json read = tree.value.root().ToJson();
      EXPECT_TRUE(SameJson(read, value.value)) << read.dump() << " / " << value.value.dump();
      EXPECT_EQ(Write(read).value, Write(value.value).value);
    }
  }
}

class TreeReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// The reader's own table, read as trees.
TEST_P(TreeReaderTest, ReadsAsParseDoes) {
  const ReaderCase& c = GetParam();
  ExpectSameAsParse(c.text);
  auto tree = ParseTree(c.text, c.numbers);
  if (c.written == nullptr) {
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error.Message().rfind(c.error, 0), 0u) << tree.error.Message();
    return;
  }
  ASSERT_TRUE(tree.ok()) << tree.error.Message();
  EXPECT_EQ(Write(tree.value.root().ToJson()).value, c.written);
}

INSTANTIATE_TEST_SUITE_P(Texts, TreeReaderTest, ::testing::ValuesIn(ReaderCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                           return std::string(info.param.name);
                         });

std::string ManyMembers(int count, int names) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += fmt::format("\"k{}\":{}", i % names, i);
  }
  return text + "}";
}

// Texts that need more of the tree's buffers than is reserved from their length.
std::string Repeated(std::string_view open, std::string_view item, int count,
                     std::string_view close) {
  std::string text(open);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += item;
  }
  return text += close;
}

struct TextRow {
  const char* name;
  std::string text;
};

TEST(TreeAgreementTest, SameValuesOrErrorsAsParse) {
  const TextRow rows[] = {
      {"empty", ""},
      {"blank", " \n\t "},
      {"deepest arrays", Nested(kMaxParseDepth, "[", "]")},
      {"too deep arrays", Nested(kMaxParseDepth + 1, "[", "]")},
      {"too deep objects", Nested(kMaxParseDepth + 1, "{\"a\":", "}")},
      {"deepest objects", Nested(kMaxParseDepth, "{\"a\":", "}")},
      {"bytes after a NUL", std::string("1\0x", 3)},
      {"NUL inside a text", std::string("\"a\0b\"", 5)},
      {"first value then garbage", R"({"a":1} trailing {)"},
      {"two values", "[1] [2]"},
      {"lone surrogates", R"(["\ud800", "\udfff"])"},
      {"surrogate pair in a name", R"({"\ud83d\ude00":1})"},
      {"invalid UTF-8 per byte", "[\"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF\", \"\xE2\x82\"]"},
      {"invalid UTF-8 in names", "{\"\xFF\":1,\"\xFE\":2,\"\xEF\xBF\xBD\":3}"},
      {"overflow", "[1e400]"},
      {"negative overflow", "{\"a\":-1e400}"},
      {"underflow", "[1e-400,-1e-400,-0,-0.0,0]"},
      {"integer edges",
       "[9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809,"
       "18446744073709551615,18446744073709551616,0,-0]"},
      {"duplicates", R"({"a":1,"b":2,"a":{"c":3},"b":[4],"a":null})"},
      {"duplicates in nested objects", R"([{"x":1,"x":2},{"y":{"z":1,"z":[{"z":3,"z":4}]}}])"},
      {"empty names", R"({"":1,"":2," ":3})"},
      {"many members", ManyMembers(500, 500)},
      {"many members repeated", ManyMembers(3000, 700)},
      {"repeat just past the filter", ManyMembers(25, 24)},
      {"repeat at the filter", ManyMembers(24, 23)},
      {"escapes in names and texts", R"({"a\nb":"\t\"\\\/\u0041\u00e9","a\u000ab":2})"},
      {"cut inside a name", R"({"abc)"},
      {"cut after a name", R"({"abc")"},
      {"cut nested", R"({"a":[1,{"b":)"},
      {"text with an escape late", fmt::format("\"{}\\u2028\"", std::string(100, 'y'))},
      {"one long text", fmt::format("[\"{}\"]", std::string(size_t{3} << 20, 't'))},
      {"dense numbers", Repeated("[", "1", 100000, "]")},
      {"dense texts of invalid bytes", Repeated("[", "\"\xFF\xFE\xFD\xFC\xFB\"", 20000, "]")},
      {"names shared by records",
       Repeated("[", R"({"id":1,"name":"x","id":2,"tags":[{"id":3}]})", 3000, "]")},
      {"names longer than the shared ones",
       Repeated("{", fmt::format("\"{}\":1", std::string(40, 'n')), 50, "}")},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectSameAsParse(row.text);
  }
}

TEST(TreeTest, RepeatedNamesKeepTheLastOne) {
  auto tree = ParseTree(R"({"b":1,"a":2,"b":3,"c":{"x":[1,2]},"a":4})");
  ASSERT_TRUE(tree.ok()) << tree.error.Message();
  const Node root = tree.value.root();
  EXPECT_EQ(root.size(), 3u);
  EXPECT_EQ(root.find("b").get_int64(), 3);
  EXPECT_EQ(root.find("a").get_int64(), 4);
  EXPECT_EQ(root.find("c").find("x").size(), 2u);
  EXPECT_FALSE(root.find("d").valid());
  EXPECT_FALSE(root.find("x").valid());  // a name of a nested object is no member here

  std::vector<std::string> walked;
  for (const Node::Member& m : root.members()) walked.push_back(std::string(m.key));
  EXPECT_EQ(walked, (std::vector<std::string>{"b", "c", "a"}));

  std::vector<std::string> sorted;
  std::vector<std::string> kinds;
  for (const Node::Member& m : root.sorted_members()) {
    sorted.push_back(std::string(m.key));
    kinds.push_back(std::string(KindName(m.value)));
  }
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"number", "number", "object"}));
}

// Objects too large for the filter of names are checked by sorting their names when they close.
TEST(TreeTest, RepeatedNamesInLargeObjects) {
  constexpr int kNames = 700;
  constexpr int kCount = 3000;
  auto tree = ParseTree(ManyMembers(kCount, kNames));
  ASSERT_TRUE(tree.ok()) << tree.error.Message();
  const Node root = tree.value.root();
  ASSERT_EQ(root.size(), static_cast<size_t>(kNames));
  for (int n = 0; n < kNames; ++n) {
    const int last = n + (kCount - 1 - n) / kNames * kNames;
    ASSERT_EQ(root.find(fmt::format("k{}", n)).get_int64(), last) << n;
  }
  // The walk gives each name once, at the place of its last member.
  int previous = -1;
  size_t walked = 0;
  for (const Node::Member& m : root.members()) {
    EXPECT_GT(m.value.get_int64(), previous);
    EXPECT_GE(m.value.get_int64(), kCount - kNames);
    previous = static_cast<int>(m.value.get_int64());
    ++walked;
  }
  EXPECT_EQ(walked, static_cast<size_t>(kNames));
  const auto sorted = root.sorted_members();
  ASSERT_EQ(sorted.size(), static_cast<size_t>(kNames));
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LT(sorted[i - 1].key, sorted[i].key);
}

// A name too long for the length bits of its entry keeps its length in the text buffer. That is
// a name of internal::kLongKey bytes or more: the root's has exactly kLongKey (128 MiB less one),
// the shortest such name; the nested one is a byte longer. The text is built in one piece and the
// names are views of it, so that the test copies no 128 MiB more than it must.
TEST(TreeTest, VeryLongNames) {
  const size_t at_edge = internal::kLongKey;
  const size_t past_edge = size_t{internal::kLongKey} + 1;
  std::string text;
  text.reserve(at_edge + past_edge + 32);
  text += "{\"a\":1,\"";
  const size_t first = text.size();
  text.append(at_edge, 'n');
  text += "\":2,\"b\":{\"";
  const size_t second = text.size();
  text.append(past_edge, 'n');
  text += "\":3}}";
  const std::string_view name_at_edge = std::string_view(text).substr(first, at_edge);
  const std::string_view name_past_edge = std::string_view(text).substr(second, past_edge);

  auto tree = ParseTree(text);
  ASSERT_TRUE(tree.ok()) << tree.error.Message();
  const Node root = tree.value.root();
  EXPECT_EQ(root.find(name_at_edge).get_int64(), 2);
  EXPECT_EQ(root.find("b").find(name_past_edge).get_int64(), 3);
  EXPECT_FALSE(root.find(name_past_edge).valid());
  EXPECT_FALSE(root.find("b").find(name_at_edge).valid());
  std::vector<size_t> lengths;
  for (const Node::Member& m : root.members()) lengths.push_back(m.key.size());
  EXPECT_EQ(lengths, (std::vector<size_t>{1, at_edge, 1}));
  lengths.clear();
  for (const Node::Member& m : root.find("b").members()) lengths.push_back(m.key.size());
  EXPECT_EQ(lengths, (std::vector<size_t>{past_edge}));
}

TEST(TreeTest, WalksStepOverNestedValues) {
  auto tree = ParseTree(R"([[1,[2,3]],{"a":{"b":[4]},"c":5},"six",[],{},7])");
  ASSERT_TRUE(tree.ok()) << tree.error.Message();
  const Node root = tree.value.root();
  ASSERT_EQ(root.size(), 6u);
  std::vector<std::string> kinds;
  for (Node element : root.elements()) kinds.push_back(std::string(KindName(element)));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"array", "object", "string", "array", "object", "number"}));
  std::vector<Node> elements;
  for (Node element : root.elements()) elements.push_back(element);
  EXPECT_EQ(elements[0].size(), 2u);
  EXPECT_EQ(elements[1].size(), 2u);
  EXPECT_EQ(elements[1].find("c").get_int64(), 5);
  EXPECT_EQ(elements[1].find("a").find("b").size(), 1u);
  EXPECT_EQ(elements[2].get_string(), "six");
  EXPECT_EQ(elements[3].size(), 0u);
  EXPECT_EQ(elements[3].elements().begin(), elements[3].elements().end());
  EXPECT_EQ(elements[4].members().begin(), elements[4].members().end());
  EXPECT_EQ(elements[5].get_int64(), 7);
  std::vector<std::string> names;
  for (const Node::Member& m : elements[1].members()) names.push_back(std::string(m.key));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  // Walks of the wrong kind are empty.
  EXPECT_EQ(root.members().begin(), root.members().end());
  EXPECT_EQ(elements[1].elements().begin(), elements[1].elements().end());
  EXPECT_TRUE(elements[2].sorted_members().empty());
  EXPECT_FALSE(root.find("a").valid());
}

TEST(TreeTest, DefaultNodeAndTree) {
  const Node none;
  EXPECT_FALSE(none.valid());
  EXPECT_FALSE(none.is_null() || none.is_boolean() || none.is_number() ||
               none.is_number_integer() || none.is_number_unsigned() || none.is_number_float() ||
               none.is_string() || none.is_array() || none.is_object());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.find("a").valid());
  EXPECT_EQ(none.elements().begin(), none.elements().end());
  EXPECT_EQ(none.members().begin(), none.members().end());
  EXPECT_TRUE(none.sorted_members().empty());
  EXPECT_EQ(KindName(none), "null");
  EXPECT_TRUE(none.ToJson().is_null());

  const Tree tree;
  EXPECT_TRUE(tree.root().valid());
  EXPECT_TRUE(tree.root().is_null());
  EXPECT_TRUE(tree.root().ToJson().is_null());

  // A node of a missing member is a default Node too.
  auto parsed = ParseTree(R"({"a":null})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value.root().find("a").is_null());
  EXPECT_FALSE(parsed.value.root().find("b").valid());
  // A moved tree keeps its values where they were.
  const Node a = parsed.value.root().find("a");
  Tree moved = std::move(parsed.value);
  EXPECT_TRUE(moved.root().find("a").is_null());
  EXPECT_GT(moved.HeapBytes(), 0u);
  (void)a;
}

TEST(TreeTest, TextsWithEscapesAndInvalidUtf8) {
  auto tree = ParseTree(
      "{\"a\\nb\":\"x\\ty\\u00e9\\ud83d\\ude00\",\"k\xFF\":\"\xC3\xA9\xE2\x82\",\"\\u0000\":\"\"}");
  ASSERT_TRUE(tree.ok()) << tree.error.Message();
  const Node root = tree.value.root();
  EXPECT_EQ(root.find("a\nb").get_string(), "x\ty\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(root.find("k\xEF\xBF\xBD").get_string(), "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(root.find(std::string_view("\0", 1)).get_string(), "");
  EXPECT_FALSE(root.find("a\\nb").valid());
}

TEST(TreeTest, NumbersAreHeldAsParseHoldsThem) {
  const std::string text =
      "[9223372036854775807,9223372036854775808,-9223372036854775808,18446744073709551615,"
      "18446744073709551616,-0,1.5,0,true]";
  auto exact = ParseTree(text);
  ASSERT_TRUE(exact.ok()) << exact.error.Message();
  std::vector<Node> n;
  for (Node element : exact.value.root().elements()) n.push_back(element);
  ASSERT_EQ(n.size(), 9u);
  EXPECT_TRUE(n[0].is_number_integer());
  EXPECT_FALSE(n[0].is_number_unsigned());
  EXPECT_EQ(n[0].get_int64(), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(n[1].is_number_unsigned());
  EXPECT_TRUE(n[1].is_number_integer());
  EXPECT_EQ(n[1].get_uint64(), uint64_t{9223372036854775808u});
  EXPECT_EQ(n[2].get_int64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(n[3].get_uint64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(n[3].get_double(), 18446744073709551615.0);
  EXPECT_TRUE(n[4].is_number_float());
  EXPECT_FALSE(n[4].is_number_integer());
  EXPECT_EQ(n[4].get_double(), 18446744073709551616.0);
  EXPECT_TRUE(n[5].is_number_integer());
  EXPECT_EQ(n[5].get_int64(), 0);
  EXPECT_EQ(n[6].get_double(), 1.5);
  EXPECT_EQ(n[7].get_double(), 0.0);
  EXPECT_TRUE(n[8].is_boolean());
  EXPECT_FALSE(n[8].is_number());
  EXPECT_TRUE(n[8].get_bool());

  auto floats = ParseTree(text, Numbers::kFloat64);
  ASSERT_TRUE(floats.ok());
  std::vector<Node> f;
  for (Node element : floats.value.root().elements()) f.push_back(element);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(f[i].is_number_float());
    EXPECT_FALSE(f[i].is_number_integer());
  }
  EXPECT_TRUE(std::signbit(f[5].get_double()));
  EXPECT_EQ(f[0].get_double(), 9223372036854775807.0);
}

TEST(TreeTest, KindNamesAsForValues) {
  auto tree = ParseTree(R"([null,true,1,-1,18446744073709551615,1.5,"x",[],{}])");
  ASSERT_TRUE(tree.ok());
  const Json values = tree.value.root().ToJson();
  size_t i = 0;
  for (Node element : tree.value.root().elements()) {
    SCOPED_TRACE(i);
    EXPECT_EQ(KindName(element), KindName(values[i]));
    EXPECT_EQ(KindName(element, "boolean"), KindName(values[i], "boolean"));
    ++i;
  }
  EXPECT_EQ(i, 9u);
}

// Every JSON document of the JMESPath compliance suite reads to the same tree as Parse gives.
TEST(TreeAgreementTest, SameValuesAsParseOnTheComplianceSuite) {
  const auto documents = ComplianceDocuments();
  if (!documents) GTEST_SKIP() << "TEST_SOURCE_DIR is not set";
  for (const auto& [name, text] : *documents) {
    SCOPED_TRACE(name);
    ExpectSameAsParse(text);
  }
  EXPECT_GT(documents->size(), 10u);
}

}  // namespace
}  // namespace platform::json
