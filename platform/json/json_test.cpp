/*
 * Pins down what the JSON writer and readers of json.h give back, as exact output texts and exact
 * error texts, so a change of one character in either shows up here. Most tests run a table of
 * rows through one function and tag each row with SCOPED_TRACE, so that a failure names its row.
 * Values usually come in through Parse and leave through Write, which means that a fault in one
 * can show up in tests of the other. The refusal table and the compliance documents come from two
 * functions with external linkage, while the tests around them sit in unnamed namespaces. Nothing
 * is shared between tests except constant data, so they can run in any order.
 */
#include "platform/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/reader_cases_test_support.h"
#include "platform/json/tree.h"
#include "testing/joined.h"

namespace platform::json {
namespace {

// A double and the text expected for it. In the table of numbers the text is the written form; in
// the test of NaN and the infinities it is the error message instead.
struct NumberCase {
  double value;
  const char* text;
};

TEST(FormatNumberTest, ShortestFormWithExponentOnlyOutsidePlainRange) {
  // The rows sit on both sides of each switch of form: 0.000001 is still plain while 1e-7 takes an
  // exponent, and 1e20 is written out in 21 digits while 1e21 becomes 1e+21. A positive exponent
  // carries its plus sign. 5e-324, the smallest double above zero, needs just one digit to read
  // back, and 1/3 needs sixteen.
  const NumberCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {1000000, "1000000"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {9007199254740993.0, "9007199254740992"},  // 2^53+1 is not a double: rounds to 2^53
      {3.14159, "3.14159"},
      {100.5, "100.5"},
      {-12345.678, "-12345.678"},
      {0.000123, "0.000123"},
      {999999999999999900000.0, "999999999999999900000"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = FormatNumber(c.value);
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.value, c.text);
  }
}

TEST(FormatNumberTest, EveryFormReadsBackToTheSameDouble) {
  // A xorshift generator with a fixed start, so each run tests the same 20000 bit patterns and a
  // failure can be repeated. The start must not be zero: shifts and exclusive-ors of zero stay
  // zero, and the loop would then test a single value.
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double d;
    // Copies the bits instead of converting the integer, so the doubles spread over all exponents
    // and both signs, very small ones included. Patterns whose exponent bits are all set are NaN
    // or an infinity and are skipped, as they have no written form.
    std::memcpy(&d, &state, sizeof d);
    if (!std::isfinite(d)) continue;
    auto r = FormatNumber(d);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(std::strtod(r.value.c_str(), nullptr), d) << r.value;
    bool exponent = r.value.find('e') != std::string::npos;
    double m = std::fabs(d);
    // The exponent form must appear exactly when the magnitude is outside 1e-6 up to below 1e21.
    // Zero is taken out by hand, because it is below 1e-6 and yet is written plainly.
    ASSERT_EQ(exponent, m != 0 && (m < 1e-6 || m >= 1e21)) << r.value;
  }
}

TEST(FormatNumberTest, NoJsonFormForNaNAndInfinities) {
  const NumberCase cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = FormatNumber(c.value);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.Message(), c.text);
  }
}

// Input and output are std::string and not const char*, so that a row can hold a zero byte in the
// middle or at the end of its text.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(WriteTest, TextEscaping) {
  const TextCase cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short forms", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string("\x01\b\f\x1f\0", 5), R"("\u0001\u0008\u000c\u001f\u0000")"},
      {"html characters", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"delete kept", "\x7f", "\"\x7f\""},
      {"valid multi-byte kept", "\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},
      {"replacement character kept", "\uFFFD", "\"\uFFFD\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence", "\xE2\x82", R"("\ufffd\ufffd")"},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       R"("\ufffd\ufffdA")"},
      {"overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead byte", "\xFF", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Building a Json from a std::string does not check its UTF-8, so the broken bytes reach the
    // writer as they are.
    auto r = Write(Json(c.in));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, c.out);
  }
}

TEST(WriteTest, IntegersAndDoublesKeepTheirKinds) {
  // 9007199254740993 is 2^53+1: as an int64 it keeps its last digit, as a double it becomes
  // 9007199254740992, so the first two elements show that integers do not pass through double. The
  // smallest int64 is spelled as a subtraction because its magnitude alone does not fit the signed
  // type. 1000000.0 is written without a fraction, so the text does not tell that it was a double.
  Json v =
      Json::array({Json(int64_t{9007199254740993}), Json(9007199254740993.0),
                   Json(uint64_t{18446744073709551615u}), Json(int64_t{-9223372036854775807 - 1}),
                   Json(1e21), Json(1e-7), Json(1000000.0), Json(-0.0), Json(0.5)});
  auto r = Write(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value,
            "[9007199254740993,9007199254740992,18446744073709551615,-9223372036854775808,1e+21,"
            "1e-7,1000000,-0,0.5]");
}

TEST(WriteTest, MapsSortKeysByByteAndRecordsKeepFieldOrder) {
  // In byte order B (0x42) comes before the underscore (0x5F), then a, b and the lead byte 0xC3.
  // An order that ignored case or followed a language's rules would place B elsewhere.
  Json map;
  map["b"] = 1;
  map["a"] = 2;
  map["B"] = 3;
  map["\xC3\xA9"] = 4;  // above every ASCII byte
  map["_id"] = 5;
  EXPECT_EQ(Write(map).value, "{\"B\":3,\"_id\":5,\"a\":2,\"b\":1,\"\xC3\xA9\":4}");

  OrderedJson record;
  record["current"] = OrderedJson::object();
  record["current"]["throughput"]["blocks"] = 1;
  record["current"]["throughput"]["query"] = 5;
  record["current"]["throughput"]["read"] = 100;
  record["current"]["throughput"]["write"] = 50;
  // This member tells the two orders apart: it sorts before "current" but was added after it. The
  // names inside "throughput" happen to be in sorted order already and would look the same either
  // way.
  record["a_later_field"] = nullptr;
  EXPECT_EQ(Write(record).value,
            R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}},)"
            R"("a_later_field":null})");
}

TEST(WriteTest, KeysAreEscapedLikeTexts) {
  Json map;
  map["<k>"] = true;
  EXPECT_EQ(Write(map).value, R"({"\u003ck\u003e":true})");
}

struct StyleCase {
  const char* name;
  Style style;
  const char* out;
};

TEST(WriteTest, Styles) {
  // The value holds an empty object and an empty array beside filled ones, because the indented
  // styles must keep empty ones closed on one line as {} and []. The indented styles also put a
  // blank after each colon, which the compact one leaves out.
  OrderedJson v;
  v["StatusCode"] = 200;
  v["Headers"] = OrderedJson::object();
  v["Result"]["list"] = OrderedJson::array({1, "x"});
  v["Result"]["empty"] = OrderedJson::array();
  v["RawResult"] = nullptr;
  const StyleCase cases[] = {
      {"compact", Style::kCompact,
       R"({"StatusCode":200,"Headers":{},"Result":{"list":[1,"x"],"empty":[]},"RawResult":null})"},
      {"two", Style::kIndent2,
       "{\n"
       "  \"StatusCode\": 200,\n"
       "  \"Headers\": {},\n"
       "  \"Result\": {\n"
       "    \"list\": [\n"
       "      1,\n"
       "      \"x\"\n"
       "    ],\n"
       "    \"empty\": []\n"
       "  },\n"
       "  \"RawResult\": null\n"
       "}"},
      {"four", Style::kIndent4,
       "{\n"
       "    \"StatusCode\": 200,\n"
       "    \"Headers\": {},\n"
       "    \"Result\": {\n"
       "        \"list\": [\n"
       "            1,\n"
       "            \"x\"\n"
       "        ],\n"
       "        \"empty\": []\n"
       "    },\n"
       "    \"RawResult\": null\n"
       "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Write(v, c.style);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, c.out);
  }
  // A lone scalar has no members to indent, so an indented style gives the same text as the
  // compact one, with no line break after it.
  EXPECT_EQ(Write(Json(5), Style::kIndent2).value, "5");
}

TEST(WriteTest, NaNInsideAValueIsAnError) {
  OrderedJson v;
  // The NaN sits two levels down, so the error has to travel out of the array and the object. The
  // message stays the same as for a bare number and gives no path to the place.
  v["a"] = OrderedJson::array({1, std::nan("")});
  auto r = Write(v, Style::kIndent2);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error.Message(), "json: unsupported value: NaN");
}

TEST(WriteTest, BinaryAsBase64) {
  // Three bytes make exactly four base64 characters, hence no padding: the bits of 00 FF 10 split
  // into 0, 15, 60 and 16, which are A, P, 8 and Q.
  Json v = Json::binary({0x00, 0xFF, 0x10});
  EXPECT_EQ(Write(v).value, R"("AP8Q")");
}

TEST(ParseTest, ParseFirstIgnoresWhatFollows) {
  auto r = ParseFirst(R"({"a":1} trailing garbage {)");
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.value, Json({{"a", 1}}));
  // The same object with text behind it is refused once the whole input has to be one value. The
  // message must also be this reader's own wording, without the prefix that nlohmann puts on its
  // exceptions.
  auto s = Parse(R"({"a":1} trailing)");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error.Message().find("syntax error"), std::string::npos) << s.error.Message();
  EXPECT_EQ(s.error.Message().find("[json.exception"), std::string::npos);
}

TEST(ParseTest, EmptyAndBrokenInputs) {
  // An empty input and one of white space alone both count as a value that never began, and so
  // share one message across the two parsers.
  EXPECT_EQ(Parse("").error.Message(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("  \n").error.Message(), "unexpected end of JSON input");
  EXPECT_FALSE(Parse("{\"a\":").ok());
  EXPECT_FALSE(ParseFirst("nul").ok());
}

TEST(ParseTest, InvalidUtf8InTextsReadsAsReplacement) {
  auto r = Parse("\"a\xFFz\"");
  ASSERT_TRUE(r.ok()) << r.error.Message();
  // The single byte FF becomes the three bytes of U+FFFD, so the text grows from three bytes to
  // five. Code that compares lengths or offsets with the input has to allow for that.
  EXPECT_EQ(r.value.get<std::string>(), "a\uFFFDz");
}

TEST(ParseTest, NumberModes) {
  auto exact = Parse("[9007199254740993, 1.5, -3]");
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact.value[0].is_number_integer());
  EXPECT_EQ(Write(exact.value).value, "[9007199254740993,1.5,-3]");
  // With kFloat64 the integer 2^53+1 is rounded to 9007199254740992. The kind is checked on the
  // values themselves, because -3 is written the same whether it is held as an integer or as a
  // double.
  auto floats = Parse("[9007199254740993, 1.5, -3]", Numbers::kFloat64);
  ASSERT_TRUE(floats.ok());
  EXPECT_TRUE(floats.value[0].is_number_float());
  EXPECT_TRUE(floats.value[2].is_number_float());
  EXPECT_EQ(Write(floats.value).value, "[9007199254740992,1.5,-3]");
}

TEST(ParseTest, NestingIsBoundedSoDeepAnswersCannotExhaustTheStack) {
  // Wraps a 1 in depth pairs of open and close: two levels of brackets give [[1]]. With an opening
  // of {"a": each level is an object with one member.
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The message spells out 1000, so a change of kMaxParseDepth needs a change here too.
  const std::string limit_text = "json: exceeded max depth of 1000 nested arrays and objects";
  // The deepest accepted value parses, copies and writes.
  auto deepest = Parse(nested(kMaxParseDepth, "[", "]"));
  ASSERT_TRUE(deepest.ok()) << deepest.error.Message();
  Json copy = deepest.value;
  EXPECT_TRUE(Write(copy).ok());
  // One level more is refused by every parser, for arrays and objects alike.
  for (const std::string& text : {nested(kMaxParseDepth + 1, "[", "]"),
                                  nested(100000, "{\"a\":", "}"), nested(100000, "[", "]")}) {
    EXPECT_EQ(Parse(text).error.Message(), limit_text);
    EXPECT_EQ(ParseFirst(text).error.Message(), limit_text);
    EXPECT_EQ(ParseOrdered(text).error.Message(), limit_text);
  }
  // Wide values are not deep: many siblings at one level are fine.
  std::string wide = "[";
  // Five thousand inner arrays open and close at level two. A depth counter that was not lowered
  // at each closing bracket would pass 1000 here and refuse the text.
  for (int i = 0; i < 5000; ++i) wide += (i ? ",[1]" : "[1]");
  wide += "]";
  EXPECT_TRUE(Parse(wide).ok());
}

// A long array is read to the same value as a short one would be, its elements counted ahead so
// that it is made at its size at once; texts holding brackets, commas and escaped quotes do not
// mislead the count, and a text that is no JSON fails as before.
TEST(ParseTest, LongArraysReadAsTheyAreWithRoomForTheirElements) {
  // Joins n copies of element with a comma and a blank: many(3, "0") gives [0, 0, 0]. For a
  // one-character element the text is 3n bytes long, which the cut and the insertion in the broken
  // inputs below rely on to land inside the array.
  auto many = [](size_t n, const std::string& element) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i ? ", " : "") + element;
    return text + "]";
  };
  struct Case {
    std::string name;
    std::string text;
    size_t outer;  // the outer array's elements
  };
  // One JSON text with a comma, brackets, braces and an escaped quote inside it, and a blank
  // behind it. A count that took the escaped quote for the end of the text would read the rest as
  // structure and arrive at a wrong number of elements.
  const std::string tricky = R"("a,]\"[{,}" )";
  // The rows with 4095 and 4096 elements stand on either side of the size from which the capacity
  // is checked. In the row of long arrays, 5000 ones are inserted behind the opening bracket as a
  // first element, so the 4500 empty arrays become 4501 elements and one of them is long itself.
  const Case cases[] = {
      {"numbers", many(6000, "0"), 6000},
      {"tricky texts", many(4500, tricky), 4500},
      {"short arrays", many(4200, "[1,[2],{}]"), 4200},
      {"long arrays in a long array", many(4500, "[]").insert(1, many(5000, "1") + ","), 4501},
      {"objects", many(4200, R"({"k":[1,"]"],"v":{"w":","}})"), 4200},
      {"below the count", many(4095, "1"), 4095},
      {"at the count", many(4096, "null"), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = Parse(c.text);
    ASSERT_TRUE(read.ok()) << read.error.Message();
    // The library's own parser gives the value to compare with, so the check does not depend on
    // the reader under test.
    const Json expected = Json::parse(c.text);
    EXPECT_TRUE(read.value == expected);
    ASSERT_EQ(read.value.size(), c.outer);
    // A capacity equal to the element count shows that the array was made at its final size. A
    // vector that doubles as it grows would end at 8192 for 6000 elements. Below 4096 no capacity
    // is promised, so only the value and the size are compared.
    if (c.outer >= 4096) {
      EXPECT_EQ(read.value.get_ref<const Json::array_t&>().capacity(), c.outer);
    }
    auto ordered = ParseOrdered(c.text);
    ASSERT_TRUE(ordered.ok()) << ordered.error.Message();
    EXPECT_EQ(ordered.value.size(), c.outer);
  }
  // Four ways to break a long array: cut off after the comma of its 3000th element, one closing
  // bracket too many, a stray x behind a zero in the middle, and a run of zeros with a doubled
  // comma. Counting ahead must not turn any of them into a value.
  for (const std::string& broken : {many(5000, "0").substr(0, 9000), many(5000, "0").append("]"),
                                    many(4999, "0").replace(8000, 0, 1, 'x'),
                                    std::string("[").append(9000, '0').append(",,0]")}) {
    EXPECT_FALSE(Parse(broken).ok());
    EXPECT_FALSE(ParseOrdered(broken).ok());
  }
}

TEST(ParseTest, OrderedKeepsMemberOrder) {
  auto r = ParseOrdered(R"({"z":1,"a":2})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Write(r.value).value, R"({"z":1,"a":2})");
  // The same text through Parse comes back sorted, so the order kept above is due to the ordered
  // type and not to the input.
  EXPECT_EQ(Write(Parse(R"({"z":1,"a":2})").value).value, R"({"a":2,"z":1})");
}

// One object text and what reading its "blocks" member must give. The value is nullopt both for a
// null or missing member and for a refusal, so ok is needed to tell them apart; error is empty
// when ok is true.
struct ReadCase {
  const char* json;
  bool ok;
  std::optional<int64_t> value;
  const char* error;
};

TEST(ReadTest, Int64IsStrict) {
  // What counts is how the number was read, not its mathematical value: 1.0 is whole but held as a
  // double, so it is refused, and the message writes it as 1. 9223372036854775808 is one above the
  // largest int64; it is held exactly as an unsigned integer and still refused, with all its
  // digits in the message.
  const ReadCase cases[] = {
      {R"({"blocks":5})", true, 5, ""},
      {R"({"blocks":-9223372036854775808})", true, INT64_MIN, ""},
      {R"({"blocks":9223372036854775807})", true, INT64_MAX, ""},
      {R"({"blocks":null})", true, std::nullopt, ""},
      {R"({"other":1})", true, std::nullopt, ""},
      {R"({"blocks":true})", false, std::nullopt,
       "json: cannot unmarshal bool into member 'blocks' of type int64"},
      {R"({"blocks":"5"})", false, std::nullopt,
       "json: cannot unmarshal string into member 'blocks' of type int64"},
      {R"({"blocks":1.5})", false, std::nullopt,
       "json: cannot unmarshal number 1.5 into member 'blocks' of type int64"},
      {R"({"blocks":1.0})", false, std::nullopt,
       "json: cannot unmarshal number 1 into member 'blocks' of type int64"},
      {R"({"blocks":9223372036854775808})", false, std::nullopt,
       "json: cannot unmarshal number 9223372036854775808 into member 'blocks' of type int64"},
      {R"({"blocks":[1]})", false, std::nullopt,
       "json: cannot unmarshal array into member 'blocks' of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = ReadInt64(Parse(c.json).value, "blocks");
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.error.Message(), c.error);
  }
}

TEST(ReadTest, OtherKinds) {
  // "AP8=" decodes to the bytes 00 FF, and "AP8" is the same text without its padding, which the
  // strict decoder refuses.
  Json v = Parse(R"({"n":2,"f":0.25,"s":"x","b":false,"y":"AP8=","bad":"AP8","z":null})").value;
  // An integer is accepted where a number is asked for and comes back as a double; the reverse is
  // not so for ReadInt64.
  EXPECT_EQ(ReadNumber(v, "n").value, 2.0);
  EXPECT_EQ(ReadNumber(v, "f").value, 0.25);
  EXPECT_EQ(ReadNumber(v, "s").error.Message(),
            "json: cannot unmarshal string into member 's' of type float64");
  EXPECT_EQ(ReadString(v, "s").value, "x");
  EXPECT_EQ(ReadString(v, "n").error.Message(),
            "json: cannot unmarshal number 2 into member 'n' of type string");
  // Comparing an optional with false holds only when it contains false. An empty optional would
  // fail here, so a present false is told from a missing member.
  EXPECT_EQ(ReadBool(v, "b").value, false);
  EXPECT_EQ(ReadBool(v, "s").error.Message(),
            "json: cannot unmarshal string into member 's' of type bool");
  EXPECT_EQ(ReadBytes(v, "y").value, std::string("\0\xff", 2));
  EXPECT_EQ(ReadBytes(v, "bad").error.Message(),
            "json: cannot decode base64 text of member 'bad': illegal base64 data at input byte 0");
  EXPECT_EQ(ReadBytes(v, "n").error.Message(),
            "json: cannot unmarshal number 2 into member 'n' of type []byte");
  // A member that is null and one that is not there must be indistinguishable to the caller: no
  // value and no error.
  for (const char* m : {"z", "absent"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(ReadString(v, m).value, std::nullopt);
    EXPECT_TRUE(ReadString(v, m).ok());
    EXPECT_EQ(ReadBool(v, m).value, std::nullopt);
    EXPECT_EQ(ReadNumber(v, m).value, std::nullopt);
    EXPECT_EQ(ReadBytes(v, m).value, std::nullopt);
  }
  // An array has no members, so asking it for one counts as a missing member and not as a wrong
  // kind.
  EXPECT_EQ(ReadString(Json::array({1}), "s").value, std::nullopt);
}

TEST(KindNameTest, OneWordPerKind) {
  struct Row {
    Json value;
    std::string_view kind;
  };
  // Signed, unsigned and floating numbers are three kinds inside nlohmann but share the one word
  // "number".
  const Row rows[] = {
      {Json(), "null"},         {Json(true), "bool"},       {Json(1), "number"},
      {Json(1u), "number"},     {Json(1.5), "number"},      {Json("x"), "string"},
      {Json::array(), "array"}, {Json::object(), "object"}, {Json::binary({1}), "binary"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(KindName(row.value), row.kind);
    // The second argument replaces the word for booleans alone; the other rows must keep theirs.
    EXPECT_EQ(KindName(row.value, "boolean"), row.kind == "bool" ? "boolean" : row.kind);
  }
}

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, ReadsOrRefuses) {
  const ReaderCase& c = GetParam();
  auto r = Parse(c.text, c.numbers);
  // A null written marks a row that must be refused. The expected error is matched as the start of
  // the message, so a row may leave out the end of a long one. An empty error would match whatever
  // came back, so a refusal row needs a text.
  if (c.written == nullptr) {
    ASSERT_FALSE(r.ok()) << Write(r.value).value;
    EXPECT_EQ(r.error.Message().rfind(c.error, 0), 0u) << r.error.Message();
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(Write(r.value).value, c.written);
}

constexpr Numbers kExact = Numbers::kExact;
constexpr Numbers kFloats = Numbers::kFloat64;
constexpr const char* kEnd = "unexpected end of JSON input";

}  // namespace

// Gives the name and the whole content of each .json document in the compliance directory, in
// whatever order the directory lists them. No value means that TEST_SOURCE_DIR is unset or empty,
// which a caller can treat as a reason to skip. With the variable set, a missing directory makes
// the iterator throw instead.
std::optional<std::vector<std::pair<std::string, std::string>>> ComplianceDocuments() {
  const char* source = std::getenv("TEST_SOURCE_DIR");
  if (source == nullptr || *source == 0) return std::nullopt;
  const std::filesystem::path dir =
      std::filesystem::path(source) / "platform" / "jmespath" / "testdata" / "compliance";
  std::vector<std::pair<std::string, std::string>> documents;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    // Binary mode keeps line ends as they are in the file, so the parser sees its exact bytes.
    std::ifstream in(entry.path(), std::ios::binary);
    documents.emplace_back(
        entry.path().filename().string(),
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  return documents;
}

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. A row holds a name, the input, the number mode, the text that Write makes of the result,
// and the start of the error; a refusal has nullptr for the written text.
const std::vector<ReaderCase>& ReaderCases() {
  static const std::vector<ReaderCase> cases = {
      ReaderCase{"Escapes", R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000")", kExact,
                 "\"a\\\"\\\\/\\u0008\\u000c\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\\u0000\"", ""},
      ReaderCase{"LoneLowSurrogate", R"("\udc00")", kExact, nullptr,
                 "syntax error at byte 8: surrogate U+DC00..U+DFFF must follow"},
      ReaderCase{"HighSurrogateWithoutLow", R"("\ud800x")", kExact, nullptr,
                 "syntax error at byte 8: surrogate U+D800..U+DBFF must be followed"},
      ReaderCase{"HighSurrogateThenNonSurrogate", R"("\ud800\u0041")", kExact, nullptr,
                 "syntax error at byte 14: surrogate U+D800..U+DBFF must be followed"},
      ReaderCase{"BadHexDigit", R"("\u00g0")", kExact, nullptr,
                 "syntax error at byte 6: invalid character 'g' in a \\u escape"},
      ReaderCase{"UnknownEscape", R"("\x")", kExact, nullptr,
                 "syntax error at byte 3: invalid character 'x' in an escape"},
      ReaderCase{"RawControlCharacter", "\"a\nb\"", kExact, nullptr,
                 "syntax error at byte 3: invalid character 0x0a in a text"},
      ReaderCase{"DeleteIsAllowed", "\"a\x7F\"", kExact, "\"a\x7F\"", ""},
      ReaderCase{"InvalidUtf8InAKey", "{\"k\xFF\":1}", kExact, "{\"k\xEF\xBF\xBD\":1}", ""},
      ReaderCase{"CutSequenceBeforeTheQuote", "\"\xE2\x82\"", kExact,
                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", ""},
      ReaderCase{"LongTextWithEscapeLate", std::string("\"").append(40, 'x').append("\\n\""),
                 kExact, "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n\"", ""},
      ReaderCase{"CutText", "\"abc", kExact, nullptr, kEnd},
      ReaderCase{"CutEscape", "\"\\u00", kExact, nullptr, kEnd},
      ReaderCase{"MinusZeroIsAnIntegerWhenExact", "-0", kExact, "0", ""},
      ReaderCase{"MinusZeroKeepsItsSignAsADouble", "-0", kFloats, "-0", ""},
      ReaderCase{"MinusZeroFraction", "-0.0", kExact, "-0", ""},
      ReaderCase{"UnderflowReadsAsZero", "[1e-400,-1e-400]", kExact, "[0,-0]", ""},
      ReaderCase{"Overflow", "1e400", kExact, nullptr,
                 "syntax error at byte 6: number 1e400 is out of range"},
      ReaderCase{"LongOverflowIsQuotedInPart", "123456789012345678901234567890123e400", kExact,
                 nullptr,
                 "syntax error at byte 38: number 12345678901234567890123456789012... [5 more "
                 "bytes left out] is out of range"},
      ReaderCase{"LargestUnsigned", "18446744073709551615", kExact, "18446744073709551615", ""},
      ReaderCase{"AboveUnsignedIsADouble", "18446744073709551616", kExact, "18446744073709552000",
                 ""},
      ReaderCase{"SmallestSigned", "-9223372036854775808", kExact, "-9223372036854775808", ""},
      ReaderCase{"BelowSignedIsADouble", "-9223372036854775809", kExact, "-9223372036854776000",
                 ""},
      ReaderCase{"ExactAbove2To53", "[9007199254740993,-9007199254740993]", kExact,
                 "[9007199254740993,-9007199254740993]", ""},
      ReaderCase{"ExponentForms", "[1e5,2.5E+3,-7e-1]", kExact, "[100000,2500,-0.7]", ""},
      ReaderCase{"LeadingZero", "01", kExact, nullptr,
                 "syntax error at byte 2: invalid character '1' after the top-level value"},
      ReaderCase{"FractionWithoutDigits", "[1.]", kExact, nullptr,
                 "syntax error at byte 4: invalid character ']' in a number"},
      ReaderCase{"CutFraction", "1.", kExact, nullptr, kEnd},
      ReaderCase{"LoneMinus", "[-]", kExact, nullptr,
                 "syntax error at byte 3: invalid character ']' in a number"},
      ReaderCase{"LeadingPoint", ".5", kExact, nullptr,
                 "syntax error at byte 1: invalid character '.' looking for the beginning"},
      ReaderCase{"Literals", " \t\r\n[true , false,null ]\n", kExact, "[true,false,null]", ""},
      ReaderCase{"CutLiteral", "[tru", kExact, nullptr, kEnd},
      ReaderCase{"WrongLiteral", "nulx", kExact, nullptr,
                 "syntax error at byte 4: invalid character 'x' in literal null"},
      ReaderCase{"FormFeedIsNotSpace", "\f1", kExact, nullptr,
                 "syntax error at byte 1: invalid character 0x0c"},
      ReaderCase{"LaterMemberOfTheSameNameWins", R"({"a":1,"b":2,"a":{"c":3}})", kExact,
                 R"({"a":{"c":3},"b":2})", ""},
      ReaderCase{"TrailingCommaInArray", "[1,]", kExact, nullptr,
                 "syntax error at byte 4: invalid character ']' looking for the beginning"},
      ReaderCase{"TrailingCommaInObject", R"({"a":1,})", kExact, nullptr,
                 "syntax error at byte 8: invalid character '}' looking for the beginning of a "
                 "member name"},
      ReaderCase{"MissingColon", R"({"a" 1})", kExact, nullptr,
                 "syntax error at byte 6: invalid character '1' after a member name"},
      ReaderCase{"MissingComma", "[1 2]", kExact, nullptr,
                 "syntax error at byte 4: invalid character '2' after an array element"},
      ReaderCase{"NameNotText", "{1:2}", kExact, nullptr,
                 "syntax error at byte 2: invalid character '1' looking for the beginning of "
                 "a member name"},
      ReaderCase{"CutObject", R"({"a":1)", kExact, nullptr, kEnd},
      ReaderCase{"ByteAfterTheValue", "1 2", kExact, nullptr,
                 "syntax error at byte 3: invalid character '2' after the top-level value"},
  };
  return cases;
}

namespace {

INSTANTIATE_TEST_SUITE_P(Texts, ReaderTest, ::testing::ValuesIn(ReaderCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                           // The row's name becomes part of the test's name, so names must be
                           // unique in the table and made of letters, digits and underscores, as
                           // GoogleTest requires.
                           return std::string(info.param.name);
                         });

using test_support::Joined;

// A complaint about a token quotes a short prefix of it, whatever its size: a 1 MiB number or
// word in a file or an answer gives an error text of a line, from every reader alike.
TEST(ReaderBoundsTest, ComplaintsQuoteAShortPrefixOfAToken) {
  constexpr size_t kMiB = 1 << 20;
  struct Row {
    const char* name;
    std::string text;
    std::string error;
  };
  // The expected positions are the bytes before the number, plus its length, plus one.
  // {"AsyncTimeout": is 16 bytes, hence 16 + kMiB + 1. A quoted prefix is 32 bytes and includes a
  // minus sign or the 1e, so 31 nines or 30 fives follow, and the left-out count is the token's
  // full length less 32. In the bad literal, byte 4 is the second r, where a u should stand.
  const Row rows[] = {
      {"a number too large", Joined({R"({"AsyncTimeout":)", std::string(kMiB, '7'), "}"}),
       fmt::format("syntax error at byte {}: number {}... [{} more bytes left out] is out of range",
                   16 + kMiB + 1, std::string(32, '7'), kMiB - 32)},
      {"a negative number too large", Joined({"[-", std::string(kMiB, '9'), "]"}),
       fmt::format(
           "syntax error at byte {}: number -{}... [{} more bytes left out] is out of range",
           2 + kMiB + 1, std::string(31, '9'), kMiB + 1 - 32)},
      {"an exponent too large", Joined({"1e", std::string(kMiB, '5')}),
       fmt::format(
           "syntax error at byte {}: number 1e{}... [{} more bytes left out] is out of range",
           2 + kMiB + 1, std::string(30, '5'), kMiB + 2 - 32)},
      {"a bad literal", Joined({"[t", std::string(kMiB, 'r'), "]"}),
       "syntax error at byte 4: invalid character 'r' in literal true"},
      {"a bad word", std::string(kMiB, 'x'),
       "syntax error at byte 1: invalid character 'x' looking for the beginning of a value"},
      {"a number then a word", Joined({"1", std::string(kMiB, 'x')}),
       "syntax error at byte 2: invalid character 'x' after the top-level value"},
      {"a text without its end", Joined({"\"", std::string(kMiB, 'x')}),
       "unexpected end of JSON input"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = Parse(row.text);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error.Message(), row.error);
    // Checked apart from the exact text, so that the bound on the length still holds if someone
    // rewords the messages above.
    EXPECT_LT(value.error.Message().size(), 200u);
    EXPECT_EQ(ParseOrdered(row.text).error.Message(), row.error);
    EXPECT_EQ(ParseTree(row.text).error.Message(), row.error);
    EXPECT_EQ(Parse(row.text, Numbers::kFloat64).error.Message(), row.error);
  }
  // A long number that reads as a double is no error.
  auto small = Parse(Joined({"0.", std::string(kMiB, '0'), "1"}));
  ASSERT_TRUE(small.ok()) << small.error.Message();
  // The value is far below the smallest double and rounds to zero. Only numbers too large in
  // magnitude are refused.
  EXPECT_EQ(Write(small.value).value, "0");
}

TEST(ReaderOrderTest, OrderedFormKeepsTheFirstPlaceOfARepeatedName) {
  auto r = ParseOrdered(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(r.ok()) << r.error.Message();
  // The repeated z takes the later value 3 but stays in front of a, where it first appeared.
  EXPECT_EQ(Write(r.value).value, R"({"z":3,"a":2})");
}

// Every JSON document of the JMESPath compliance suite reads to the same value as nlohmann's own
// parser gives, and what the writer makes of it reads back to that value again.
TEST(ReaderAgreementTest, SameValuesAsTheLibraryParserOnTheComplianceSuite) {
  const auto documents = ComplianceDocuments();
  if (!documents) GTEST_SKIP() << "TEST_SOURCE_DIR is not set";
  for (const auto& [name, text] : *documents) {
    SCOPED_TRACE(name);
    auto ours = Parse(text);
    ASSERT_TRUE(ours.ok()) << ours.error.Message();
    // Values are compared and not texts, since the writer's blanks and escapes need not match
    // those of the file. The second pass below shows that writing loses nothing that the reader
    // took in.
    EXPECT_EQ(ours.value, nlohmann::json::parse(text));
    auto written = Write(ours.value);
    ASSERT_TRUE(written.ok());
    auto again = Parse(written.value);
    ASSERT_TRUE(again.ok()) << again.error.Message();
    EXPECT_EQ(again.value, ours.value);
  }
  // Without this a directory with no documents would let the test pass, as the loop would then
  // check nothing.
  EXPECT_GT(documents->size(), 10u);
}

}  // namespace
}  // namespace platform::json
