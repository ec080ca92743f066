/*
 * Pins down how a JSON result turns into table text, from single cells up to the printed lines.
 * FormatTableData chooses headings and rows by the shape of the result, its texts matching those
 * GetStringValue gives, and the query supplies the heading for bare values. The bounded cases pass
 * a TableBound whose callbacks mark or repeat each text, so the expected rows show which texts
 * went through them. CreateTable then takes such data and writes to the stream only once Print is
 * called.
 */
#include "utils/table_data.h"

#include <gtest/gtest.h>

#include <sstream>

namespace utils {
namespace {

using nlohmann::json;

TEST(GetStringValueTest, CellTexts) {
  struct Row {
    json value;
    std::string text;
  };
  // Doubles turn to exponent form at the edges shown: 123456 and 0.0001 stay plain, 1000000 and
  // 0.00001 do not. An empty array reads "-" like null, while a filled one reads "<Array>". The
  // "%d" text must come through unchanged, not be taken as a format.
  const Row rows[] = {
      {json(nullptr), "-"},
      {json(true), "true"},
      {json(false), "false"},
      {json(int64_t{-42}), "-42"},
      {json(5.0), "5"},
      {json(0.5), "0.5"},
      {json(123456.0), "123456"},
      {json(1000000.0), "1e+06"},
      {json(1500000.0), "1.5e+06"},
      {json(0.00001), "1e-05"},
      {json(0.0001), "0.0001"},
      {json(-2.5e-300), "-2.5e-300"},
      {json(1.0 / 3), "0.3333333333333333"},
      {json::object({{"a", 1}}), "<Nested Object>"},
      {json::array({1}), "<Array>"},
      {json::array(), "-"},
      {json("text %d"), "text %d"},
  };
  for (const auto& r : rows) {
    // Names the failing value, since every row shares one expectation line.
    SCOPED_TRACE(r.value.dump());
    EXPECT_EQ(GetStringValue(r.value), r.text);
  }
}

TEST(GetLastQuerySegmentTest, Segments) {
  EXPECT_EQ(GetLastQuerySegment(""), "values");
  EXPECT_EQ(GetLastQuerySegment("types"), "types");
  EXPECT_EQ(GetLastQuerySegment("a.b.c"), "c");
  // A query that ends in a dot has an empty last segment, so the heading is empty; "values" stands
  // in only for an empty query.
  EXPECT_EQ(GetLastQuerySegment("a."), "");
}

// The upper-case "URL" is dropped just as "url" is elsewhere, so the name is matched without
// regard to case. Both headings are blank because the member names go in the first column.
TEST(FormatTableDataTest, ObjectBecomesNameValueRowsWithoutUrl) {
  json result = json::parse(R"({"blocks":5,"query":25,"read":100,"write":50,"URL":"x"})");
  auto t = FormatTableData(result, "current.throughput");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Headers, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(t->Values, (std::vector<std::vector<std::string>>{
                           {"blocks", "5"}, {"query", "25"}, {"read", "100"}, {"write", "50"}}));
}

TEST(FormatTableDataTest, PrimitiveArraysAndSingleValuesUseTheLastSegment) {
  auto types = FormatTableData(json::parse(R"(["management","data"])"), "types");
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(types->Headers, (std::vector<std::string>{"types"}));
  EXPECT_EQ(types->Values, (std::vector<std::vector<std::string>>{{"management"}, {"data"}}));

  auto values = FormatTableData(json::parse("[1,2]"), "");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->Headers, (std::vector<std::string>{"values"}));

  auto single = FormatTableData(json(1000000.0), "a.b.c");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->Headers, (std::vector<std::string>{"c"}));
  EXPECT_EQ(single->Values, (std::vector<std::vector<std::string>>{{"1e+06"}}));
  // The heading is state kept between calls, so this must directly follow the call with "a.b.c";
  // the earlier calls here would have left "types" or "values".
  EXPECT_EQ(LastQuerySegment(), "c");
}

// The second object adds only "c", after the headings already met; a member that an object lacks
// becomes "-" in its row.
TEST(FormatTableDataTest, ArrayOfObjectsCollectsKeysInOrderFirstMet) {
  auto t = FormatTableData(json::parse(R"([{"a":1,"b":2,"url":"u"},{"b":3,"c":4}])"), "");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Headers, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t->Values, (std::vector<std::vector<std::string>>{{"1", "2", "-"}, {"-", "3", "4"}}));
}

// Each element of the one array gives a row, and the other members repeat in it. The array's own
// name is no heading when its elements are objects: their member "id" takes its place.
TEST(FormatTableDataTest, ObjectWithOneArraySpreadsIt) {
  auto t = FormatTableData(
      json::parse(R"({"name":"x","count":2,"extra":true,"items":[{"id":1},{"id":2}]})"), "");
  ASSERT_TRUE(t.has_value());
  // Members of a generic object are walked in ascending name order.
  EXPECT_EQ(t->Headers, (std::vector<std::string>{"count", "extra", "name", "id"}));
  EXPECT_EQ(t->Values, (std::vector<std::vector<std::string>>{{"2", "true", "x", "1"},
                                                              {"2", "true", "x", "2"}}));

  // An empty array still yields one row, so the other members are not lost; its name becomes the
  // heading, over "-".
  auto empty = FormatTableData(json::parse(R"({"name":"x","items":[]})"), "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Headers, (std::vector<std::string>{"name", "items"}));
  EXPECT_EQ(empty->Values, (std::vector<std::vector<std::string>>{{"x", "-"}}));

  // Elements that are not objects stand under the array's name. That column comes last, although
  // "items" sorts before "n".
  auto plain = FormatTableData(json::parse(R"({"n":1,"items":["a","b"],"gone":null})"), "");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Headers, (std::vector<std::string>{"gone", "n", "items"}));
  EXPECT_EQ(plain->Values,
            (std::vector<std::vector<std::string>>{{"-", "1", "a"}, {"-", "1", "b"}}));
}

// Goes through IsValidTableData so that a missing table and one without headings both pass. In the
// last text the only array is itself the "url" member, so it is not spread.
TEST(FormatTableDataTest, NothingToShow) {
  for (const char* text : {"null", "{}", "[]", R"({"url":"x"})", R"({"url":[1]})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsValidTableData(FormatTableData(json::parse(text), "")));
  }
}

// The empty "b" counts as an array too, so there are two and neither is spread.
TEST(FormatTableDataTest, TwoArraysShowAsPlainObject) {
  auto t = FormatTableData(json::parse(R"({"a":[1],"b":[],"c":{"d":1}})"), "");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Values, (std::vector<std::vector<std::string>>{
                           {"a", "<Array>"}, {"b", "-"}, {"c", "<Nested Object>"}}));
}

// Elements that are not objects keep their rows but have no member to show, so even the 2 becomes
// "-".
TEST(FormatTableDataTest, MixedArrayDoesNotStop) {
  auto t = FormatTableData(json::parse(R"([{"a":1},2,null])"), "");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Values, (std::vector<std::vector<std::string>>{{"1"}, {"-"}, {"-"}}));
}

// Marks what passed through a bound's texts: a heading as <name>, a cell as member=text.
TableBound Marking(size_t bytes) {
  return TableBound{bytes, [](const std::string& name) { return "<" + name + ">"; },
                    [](const json& value, const std::string* member) {
                      // Without a member the text starts at "=", so "=7" marks an array element
                      // and "n=7" would mark a member's value.
                      return (member != nullptr ? *member : "") + "=" + GetStringValue(value);
                    }};
}

json Numbers(int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i) out.push_back(i);
  return out;
}

// A bounded table lays out rows only while the printed table (each cell, the three blanks after
// it and the line's end, headings included) is short of the bound, and counts the rest.
TEST(FormatTableDataTest, ABoundLaysOutRowsUntilItIsReached) {
  struct Row {
    std::string name;
    json result;
    size_t bytes;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> values;
    size_t left_out;
  };
  // The names k100 to k199 have equal length, so name order is number order. Each heading such as
  // <k100> costs 6+3 bytes: two make 18, short of 20, and the third makes 27, which ends the
  // collecting.
  json many_keys = json::object();
  for (int i = 0; i < 100; ++i) many_keys[std::string("k").append(std::to_string(100 + i))] = i;
  const Row rows[] = {
      // values(6+3+1) then =0 and =1 (2+3+1 each): 22 bytes reach 20.
      {"primitives", Numbers(1000), 20, {"values"}, {{"=0"}, {"=1"}}, 998},
      {"objects",
       json::parse(R"([{"a":1,"b":2},{"a":3},{"b":4},{"a":5}])"),
       30,
       {"<a>", "<b>"},
       {{"a=1", "b=2"}, {"a=3", "-"}},
       2},
      {"an object with one array",
       json::parse(R"({"n":"x","items":[7,8,9,10]})"),
       35,
       {"<n>", "<items>"},
       {{"n=x", "=7"}, {"n=x", "=8"}},
       2},
      {"an object",
       json::parse(R"({"a":1,"b":2,"c":3})"),
       21,
       {"", ""},
       {{"<a>", "a=1"}, {"<b>", "b=2"}},
       1},
      {"a single value", json("v"), 1, {"values"}, {{"=v"}}, 0},
      // The header line alone passes the bound: no row, and names past it are not collected.
      {"names past the bound", json::array({many_keys}), 20, {"<k100>", "<k101>", "<k102>"}, {}, 1},
  };
  // For "objects" the header takes 13 bytes and the first row 13, and 26 is short of 30; the
  // second row adds 11 and reaches 37, leaving two rows out. For "an object" the blank headings
  // take 7 and a row 13, so 20 is one short of 21 and a second row follows. A single value keeps
  // its row even though its heading alone passes the bound.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TableBound bound = Marking(row.bytes);
    auto t = FormatTableData(row.result, "", &bound);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Headers, row.headers);
    EXPECT_EQ(t->Values, row.values);
    EXPECT_EQ(t->LeftOutRows, row.left_out);
  }
}

// A bound that every table fits and texts that change nothing give the table of no bound.
TEST(FormatTableDataTest, AWideBoundLaysOutTheWholeTable) {
  const TableBound bound{
      size_t{1} << 20, [](const std::string& name) { return name; },
      [](const json& value, const std::string*) { return GetStringValue(value); }};
  // The texts cover the different table shapes, including an empty array and a lone array named
  // "url", since each may be laid out in its own way.
  for (const char* text :
       {R"([{"a":1,"b":2,"url":"u"},{"b":3,"c":4}])", R"({"name":"x","items":[{"id":1},{"id":2}]})",
        R"({"n":1,"items":["a","b"],"gone":null})", R"({"blocks":5,"query":25,"URL":"x"})", "[1,2]",
        R"({"name":"x","items":[]})", R"("text")", R"({"url":[1],"a":2})"}) {
    SCOPED_TRACE(text);
    const json result = json::parse(text);
    auto unbounded = FormatTableData(result, "q");
    auto bounded = FormatTableData(result, "q", &bound);
    ASSERT_EQ(unbounded.has_value(), bounded.has_value());
    // Both are absent here, so there is nothing to dereference or compare.
    if (!unbounded) continue;
    EXPECT_EQ(bounded->Headers, unbounded->Headers);
    EXPECT_EQ(bounded->Values, unbounded->Values);
    EXPECT_EQ(bounded->LeftOutRows, 0u);
  }
}

}  // namespace
}  // namespace utils

namespace utils {
namespace {

TEST(CreateTableTest, PrintsHeadingsAndRowsInOrder) {
  std::ostringstream out;
  TableData data;
  data.Headers = {"id", "name"};
  data.Values = {{"1", "alpha"}, {"22", "b"}};
  auto table = CreateTable(data, out);
  ASSERT_NE(table, nullptr);
  // Making the table must write nothing; output starts with Print.
  EXPECT_EQ(out.str(), "");
  table->Print();
  // The first column is padded to its widest text, "22", plus three blanks, so "1" gets four. The
  // last column gets just the three blanks, whatever its width.
  EXPECT_EQ(out.str(), "id   name   \n1    alpha   \n22   b   \n");
}

TEST(CreateTableTest, ControlCharactersOfHeadingsAndCellsAreMadeVisible) {
  std::ostringstream out;
  TableData data;
  data.Headers = {"types\x1b]0;t\x07"};
  data.Values = {{"\x1b[31mmanagement"},
                 {"data\x07"},
                 {"\xc2\x9b"
                  "2J"},
                 {"a\rb"},
                 {"ok\tx"}};
  auto table = CreateTable(data, out);
  ASSERT_NE(table, nullptr);
  table->Print();
  EXPECT_EQ(out.str(),
            "types\\x1b]0;t\\x07   \n"
            "\\x1b[31mmanagement   \n"
            "data\\x07   \n"
            "\\u009b2J   \n"
            "a\\x0db   \n"
            "ok\tx   \n");
}

TEST(CreateTableTest, NoTableWithoutDataOrHeadings) {
  std::ostringstream out;
  EXPECT_EQ(CreateTable(std::nullopt, out), nullptr);
  // Data that is present but has no headings is refused just like missing data.
  EXPECT_EQ(CreateTable(TableData{}, out), nullptr);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace utils
