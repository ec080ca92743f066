#include "platform/json/bounded.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/reader_cases_test_support.h"

namespace platform::json {
namespace {

// What a bounded reading showed: the elements dropped (written, with the size of their array as
// kept), and the numbers as written.
class RecordingObserver : public BoundedReadObserver {
 public:
  void ArrayBegins(const Json::array_t& array) override {
    ++arrays;
    (void)array;
  }
  void LeftOut(const Json::array_t& array, const Json& element) override {
    left_out.push_back(std::to_string(array.size()) + ":" + Write(element).value);
  }
  void Number(std::string_view written, Json* value) override {
    numbers.emplace_back(written);
    if (written == "31415926535") *value = "masked";
  }

  int arrays = 0;
  std::vector<std::string> left_out;
  std::vector<std::string> numbers;
};

// Every text of the reader's own table: refused with the same error as ParseFirst gives, or read.
TEST(BoundedReadingTest, RefusesWhatParseFirstRefuses) {
  for (const ReaderCase& c : ReaderCases()) {
    SCOPED_TRACE(c.name);
    auto whole = ParseFirst(c.text, c.numbers);
    auto bounded = ParseFirstBounded(c.text, c.numbers, 2, nullptr);
    ASSERT_EQ(bounded.ok(), whole.ok()) << bounded.error.Message();
    if (!whole.ok()) {
      EXPECT_EQ(bounded.error.Message(), whole.error.Message());
    }
  }
}

// The top of the value is kept, deeper values keep their kind and whether they are empty, and
// the observer sees the elements dropped from the arrays of the top and the numbers of the top as
// written.
TEST(BoundedReadingTest, KeepsTheTopOfTheValue) {
  struct Row {
    const char* name;
    std::string text;
    size_t elements;
    std::string kept;
    std::vector<std::string> left_out;
    std::vector<std::string> numbers;
  };
  const Row rows[] = {
      {"a root array", "[1, 2.50, -3e2]", 2, "[1,2.5]", {"2:-300"}, {"1", "2.50"}},
      {"arrays and objects under a root object",
       R"({"a":[1,2,3],"b":{"c":[4,5],"d":{"e":1}},"f":[[1,2],{"g":[6,7],"h":{"i":8}}],"n":1.0E+2})",
       2,
       R"({"a":[1,2],"b":{},"f":[[1],{"g":[6],"h":{}}],"n":100})",
       {"2:3"},
       {"1", "2", "1.0E+2"}},
      {"elements of a root array",
       R"([{"a":[1,2]},[3,4],{"b":{"c":1}},{"d":9}])",
       3,
       R"([{"a":[1]},[3],{"b":{}}])",
       {R"(3:{"d":9})"},
       {}},
      {"an empty array dropped", "[[],{}]", 1, "[[]]", {"1:{}"}, {}},
      {"a dropped element keeps its members",
       R"({"e":[{},{"x":[1,2],"y":"t"}]})",
       1,
       R"({"e":[{}]})",
       {R"(1:{"x":[1],"y":"t"})"},
       {}},
      {"a number replaced",
       R"({"p":31415926535,"q":[31415926535]})",
       2,
       R"({"p":"masked","q":["masked"]})",
       {},
       {"31415926535", "31415926535"}},
      {"a scalar", "-0.5e-3 trailing", 1, "-0.0005", {}, {"-0.5e-3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingObserver observer;
    auto read = ParseFirstBounded(row.text, Numbers::kFloat64, row.elements, &observer);
    ASSERT_TRUE(read.ok()) << read.error.Message();
    EXPECT_EQ(Write(read.value).value, row.kept);
    EXPECT_EQ(observer.left_out, row.left_out);
    EXPECT_EQ(observer.numbers, row.numbers);
  }
}

// An array that replaces another of the same name begins anew for the observer.
TEST(BoundedReadingTest, TheObserverSeesEachArrayBegin) {
  RecordingObserver observer;
  auto read =
      ParseFirstBounded(R"({"a":[1,2,3],"a":[4],"b":{"c":[5,6]}})", Numbers::kExact, 1, &observer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(Write(read.value).value, R"({"a":[4],"b":{}})");
  EXPECT_EQ(observer.arrays, 2);
  EXPECT_EQ(observer.left_out, (std::vector<std::string>{"1:2", "1:3"}));
}

}  // namespace
}  // namespace platform::json
