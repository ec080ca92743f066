// Error answers' tables as the plug-in prints them from the answer's text, which is read only as
// far as the table shows it: the same tables as a value of the whole answer gives, the columns
// left out counted in the note, and numbers masked as the answer wrote them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host-kit/quenlo/terminal/color.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "platform/process/exit.h"
#include "platform/redact/redact.h"
#include "testing/test_server.h"
#include "utils/utils.h"

namespace utils {
namespace {

namespace terminal = host_kit::quenlo::terminal;

struct TableExitCalled {
  int status;
};

class ErrorTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HALCYR_COLOR", "false");
    terminal::InitColorSupport();
  }
  void TearDown() override { terminal::InitColorSupport(); }

  // What the plug-in writes to standard error for a 400 answer whose result is given.
  std::string Shown(core::ResultValue result) {
    std::ostringstream out;
    std::ostringstream err;
    std::shared_ptr<terminal::UI> ui = terminal::NewUI(platform::io::FromString(""), out, err);
    Utils u(ui, out, err);
    u.SetOutputFormat("table");
    auto response = std::make_shared<core::DetailedResponse>();
    response->StatusCode = 400;
    response->Result = std::move(result);
    try {
      u.ProcessResponse(response, platform::error::Error("400"));
      ADD_FAILURE() << "the process did not end";
    } catch (const TableExitCalled& e) {
      EXPECT_EQ(e.status, 1);
    }
    return err.str();
  }
  // The table of the answer's text, as the service client keeps an error answer.
  std::string FromText(const std::string& body) {
    return Shown(core::ResultValue::JsonText(body, platform::json::Numbers::kFloat64));
  }
  // The table of a value of the whole answer.
  std::string FromValue(const std::string& body) {
    auto value = platform::json::Parse(body, platform::json::Numbers::kFloat64);
    EXPECT_TRUE(value.ok());
    return Shown(core::ResultValue::Json(value.value));
  }

  test_support::ScopedEnv env_;
  platform::process::ScopedExitFunction exit_{[](int status) { throw TableExitCalled{status}; }};
};

// The most bytes of an error answer's table that are shown.
constexpr size_t kTableBound = 64 << 10;
// The elements of each array of an error answer's top that its reading builds as values: one more
// than the table's bound could lay out as rows. An array of kElementsRead + 1 elements is the
// least that the reading cuts.
constexpr size_t kElementsRead = kTableBound + 1;

// A body made of a prefix, count copies of unit joined by commas, and a suffix.
std::string Repeated(const std::string& prefix, const std::string& unit, size_t count,
                     const std::string& suffix) {
  std::string body = prefix;
  body.reserve(prefix.size() + count * (unit.size() + 1) + suffix.size());
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) body.push_back(',');
    body.append(unit);
  }
  body.append(suffix);
  return body;
}

// Small answers of each shape print the tables they printed when the whole answer was read as
// one value.
TEST_F(ErrorTableTest, ShapesPrintTheirTables) {
  struct Row {
    const char* name;
    std::string body;
    std::string table;
  };
  const Row rows[] = {
      {"empty objects", R"({"error":[{},{},{}]})", "FAILED\n\n\n"},
      {"empty texts", R"({"error":["","",""]})", "FAILED\n\n\nerror   \n   \n   \n   \n"},
      {"objects of one member", R"({"error":[{"a":0},{"a":0},{"a":0}]})",
       "FAILED\n\n\na   \n0   \n0   \n0   \n"},
      {"empty arrays", R"({"error":[[],[],[]]})", "FAILED\n\n\nerror   \n-   \n-   \n-   \n"},
      {"mixed elements", R"({"error":[{"b":1,"a":[1],"url":"x"},{"c":{"x":1},"a":[]},5,"t"]})",
       "FAILED\n\n\na         b   c   \n<Array>   1   -   \n-         -   <Nested Object>   \n"
       "-         -   -   \n-         -   -   \n"},
      {"members beside the array",
       R"({"z":"last","error":[{"n":1.5e300,"m":-0}],"y":{"a":1},"k":[]})",
       "FAILED\n\n\n           \nerror   <Array>   \nk       -   \ny       <Nested Object>   \n"
       "z       last   \n"},
      {"a map of every kind", R"({"a":[1],"b":[[2]],"c":{"d":[]},"e":true,"f":null,"g":1e-7})",
       "FAILED\n\n\n       \na   <Array>   \nb   <Array>   \nc   <Nested Object>   \n"
       "e   true   \nf   -   \ng   1e-07   \n"},
      {"nested values", R"({"error":[{"deep":[{"x":[1,2,3]}],"obj":{"y":{"z":[]}}}]})",
       "FAILED\n\n\ndeep      obj   \n<Array>   <Nested Object>   \n"},
      {"a long number", R"({"error":"bad","reason":123456789012345678901234})",
       "FAILED\n\n\n            \nerror    bad   \nreason   1.2345678901234569e+23   \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FromText(row.body), row.table);
    EXPECT_EQ(FromValue(row.body), row.table);
  }
}

// Answers longer than their table: the text, read in part, prints what a value of the whole
// answer prints, byte for byte, rows counted in the note and the member names of elements past
// those read as values still made columns.
TEST_F(ErrorTableTest, AnswersReadInPartPrintTheTablesOfTheWholeAnswer) {
  struct Row {
    const char* name;
    std::string body;
    std::string ending;  // how the printed table ends
  };
  // Each array is one element longer than the reading builds, so that the reading cuts it; the
  // late names stand in the element that it cuts.
  constexpr size_t kCut = kElementsRead + 1;
  const Row rows[] = {
      {"empty objects", Repeated(R"({"error":[)", "{}", kCut, "]}"), "FAILED\n\n\n"},
      {"empty texts", Repeated(R"({"error":[)", R"("")", kCut, "]}"), " more rows left out]"},
      {"objects of one member", Repeated(R"({"error":[)", R"({"a":0})", kCut, "]}"),
       " more rows left out]"},
      {"empty arrays", Repeated(R"({"error":[)", "[]", kCut, "]}"), " more rows left out]"},
      {"a member name first met late",
       Repeated(R"({"error":[)", R"({"a":1})", kElementsRead, R"(,{"late":2,"url":"u"}]})"),
       " more rows left out]"},
      // Not cut by the reading: its rows, of 9 bytes at least ("12345   \n"), pass the table's
      // bound.
      {"a root array of numbers",
       Repeated(R"({"list":[)", "12345", kTableBound / 9 + 2, "], \"n\":1}"),
       " more rows left out]"},
      {"arrays in elements",
       Repeated(R"({"error":[)", R"({"x":[[1,2],{"b":[]}],"y":{}})", kCut, "]}"),
       " more rows left out]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string from_text = FromText(row.body);
    const std::string from_value = FromValue(row.body);
    // Compared as a truth value: a failure would print the whole table.
    EXPECT_TRUE(from_text == from_value) << from_text.substr(0, 200) << "\n---\n"
                                         << from_value.substr(0, 200);
    ASSERT_GE(from_text.size(), std::string(row.ending).size());
    EXPECT_EQ(from_text.substr(from_text.size() - std::string(row.ending).size()), row.ending)
        << from_text.substr(from_text.size() > 200 ? from_text.size() - 200 : 0);
  }
  // The name first met in an element read past the others is a column of its own.
  const std::string late =
      FromText(Repeated(R"({"error":[)", R"({"a":1})", kElementsRead, R"(,{"late":2}]})"));
  EXPECT_EQ(late.rfind("FAILED\n\n\na   late   \n1", 0), 0u) << late.substr(0, 40);
}

// Member names past the table's bound are columns left out, and the note counts them: alone,
// after the rows left out, and for the members beside an array.
TEST_F(ErrorTableTest, TheNoteCountsTheColumnsLeftOut) {
  // Names of 29 bytes: each takes 32 bytes of the header line, so 2048 of them fill 64 KiB.
  auto name = [](size_t i) {
    // Built by appending: g++ 12 reports a false -Wrestrict for "literal" + std::string at -O3.
    const std::string digits = std::to_string(i);
    std::string out = "column-";
    out.append(22 - digits.size(), '0').append(digits);
    return out;
  };
  auto members = [&](size_t count, const std::string& value) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += ",";
      out.append("\"").append(name(i)).append("\":").append(value);
    }
    return out;
  };
  struct Row {
    const char* name;
    std::string body;
    std::string note_ending;
  };
  const Row rows[] = {
      {"one element of many names", "{\"error\":[{" + members(2100, "1") + "}]}",
       " more bytes, 1 more rows and 52 more columns left out]"},
      {"rows and columns",
       "{\"error\":[" + Repeated("{" + members(2050, "1") + "},", "{}", 3, "]}"),
       " more bytes, 4 more rows and 2 more columns left out]"},
      {"names only in elements read past the others",
       "{\"error\":[" + Repeated("", "{\"" + name(0) + "\":1}", 66000, "") + ",{" +
           members(2060, "2") + "}]}",
       " more bytes, 66001 more rows and 12 more columns left out]"},
      {"members beside an array", "{" + members(2049, "\"v\"") + ",\"zz\":[1]}",
       " more bytes, 1 more rows and 1 more columns left out]"},
      {"no column left out", "{\"error\":[{" + members(2000, "1") + "}]}",
       "  ... [62438 more bytes left out]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string shown = FromText(row.body);
    ASSERT_GE(shown.size(), row.note_ending.size());
    EXPECT_EQ(shown.substr(shown.size() - row.note_ending.size()), row.note_ending)
        << shown.substr(shown.size() - 200);
    // The note follows the first 64 KiB of the table.
    EXPECT_EQ(shown.find("... ["), 9 + (64u << 10));
    EXPECT_LE(shown.size(), size_t{(64 << 10) + 100});
  }
}

// A number that is a held secret as the answer wrote it is masked in its cell, wherever the
// table shows it; other numbers are shown as before.
TEST_F(ErrorTableTest, NumbersAreMaskedAsTheAnswerWroteThem) {
  platform::redact::Secrets held;
  held.Hold("123456789012345678901234");
  struct Row {
    const char* name;
    std::string body;
    std::string table;
  };
  const Row rows[] = {
      {"a member", R"({"error":"bad","reason":123456789012345678901234})",
       "FAILED\n\n\n            \nerror    bad   \nreason   [REDACTED]   \n"},
      {"an element", R"({"error":[123456789012345678901234, 5]})",
       "FAILED\n\n\nerror   \n[REDACTED]   \n5   \n"},
      {"a member of an element", R"({"docs":[{"n":123456789012345678901234,"m":1}]})",
       "FAILED\n\n\nm   n   \n1   [REDACTED]   \n"},
      {"a member beside an array", R"({"docs":[1],"n":123456789012345678901234})",
       "FAILED\n\n\nn            docs   \n[REDACTED]   1   \n"},
      {"another number", R"({"error":"bad","reason":123456789012345678901235})",
       "FAILED\n\n\n            \nerror    bad   \nreason   1.2345678901234569e+23   \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FromText(row.body), row.table);
  }
}

// The table is cut at its bound as the masker cuts: a mark that stands across the bound is shown
// whole or not at all, wherever the bound falls in it. The rows are "<filler>   [REDACTED]   \n"
// under the header "a<blanks>   <name>   \n" (the last column is not padded): the length of the
// second member's name moves the rows, and so the place of the bound in them, a byte at a time,
// from the blank before a mark to the blank after it.
TEST_F(ErrorTableTest, TheCutShowsNoPartOfAMark) {
  platform::redact::Secrets held;
  held.Hold("held-Secret-9z");
  constexpr std::string_view kMark = platform::redact::kMark;
  constexpr size_t kFiller = 100;
  constexpr size_t kRowBytes = kFiller + 3 + kMark.size() + 3 + 1;
  constexpr size_t kMarkAt = kFiller + 3;  // where a row's mark begins
  // The rows that the bound lays out, and one more left out.
  constexpr size_t kRows = kTableBound / kRowBytes + 2;
  const std::string filler(kFiller, 'f');
  size_t marks_across = 0;  // places of the bound inside a mark
  for (size_t place = kMarkAt - 1; place <= kMarkAt + kMark.size(); ++place) {
    SCOPED_TRACE(place);
    // The header takes kFiller + 3 + name + 4 bytes; the bound stands kTableBound - header bytes
    // into the rows, at place in one of them.
    const std::string name((kTableBound - kFiller - 7 - place) % kRowBytes + kRowBytes, 'b');
    const std::string unit = R"({"a":")" + filler + R"(",")" + name + R"(":"held-Secret-9z"})";
    const std::string shown = FromText(Repeated(R"({"error":[)", unit, kRows, "]}"));
    const size_t note = shown.rfind("... [");
    ASSERT_NE(note, std::string::npos);
    EXPECT_NE(shown.find(" more rows left out]", note), std::string::npos);
    const std::string_view table = std::string_view(shown).substr(0, note);
    ASSERT_EQ(table.substr(0, 9), "FAILED\n\n\n");
    EXPECT_EQ(table.find("held-"), std::string_view::npos);
    EXPECT_LE(table.size(), size_t{9 + kTableBound});
    // Every '[' of the table starts a whole mark.
    for (size_t at = table.find('['); at != std::string_view::npos; at = table.find('[', at + 1)) {
      ASSERT_EQ(table.substr(at, kMark.size()), kMark) << table.substr(at);
    }
    // The table shows as much as the bound allows: a mark left out ends beyond it, and a bound
    // outside a mark is where the table ends.
    const size_t bound = 9 + kTableBound;
    if (place > kMarkAt && place < kMarkAt + kMark.size()) {
      ++marks_across;
      EXPECT_GT(table.size() + kMark.size(), bound);
      EXPECT_TRUE(table.ends_with("f   ")) << table.substr(table.size() - 40);
    } else {
      EXPECT_EQ(table.size(), bound);
    }
  }
  // The bound stood at every place inside a mark.
  EXPECT_EQ(marks_across, kMark.size() - 1);
}

}  // namespace
}  // namespace utils
