/*
 * Checks the text helpers, mostly by tables of inputs and wanted results walked in a loop, with
 * SCOPED_TRACE naming the row that failed. Many rows sit at the edge of a rule: bytes next to the
 * letters, bytes past ASCII, embedded NULs, empty and cut input. Each test builds its own data, so
 * none depends on another.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::text {
namespace {

TEST(TextTest, EqualFoldIgnoresTheCaseOfAsciiLettersOnly) {
  struct Row {
    std::string a, b;
    bool equal;
  };
  // The NUL row gives its length, as a conversion from the bare literal would stop at "a" and
  // leave the rest uncompared.
  const Row rows[] = {
      {"Content-Type", "content-type", true},
      {"GZIP", "gzip", true},
      {"", "", true},
      {"a", "ab", false},
      {"[", "{", false},  // 0x5b and 0x7b differ by the case bit but are not letters
      {"@", "`", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: not ASCII
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(EqualFold(row.a, row.b), row.equal);
  }
}

TEST(TextTest, TruthValuesInTheirSixSpellingsEach) {
  // The near misses show that the match is exact: no trimming, no free mix of case, and no NUL
  // ignored at the end.
  const std::pair<std::string_view, std::optional<bool>> rows[] = {
      {"1", true},           {"t", true},
      {"T", true},           {"TRUE", true},
      {"true", true},        {"True", true},
      {"0", false},          {"f", false},
      {"F", false},          {"FALSE", false},
      {"false", false},      {"False", false},
      {"", std::nullopt},    {"tRUE", std::nullopt},
      {"yes", std::nullopt}, {"true ", std::nullopt},
      {"01", std::nullopt},  {std::string_view("t\0", 2), std::nullopt},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(ParseBool(text), want);
  }
}

TEST(TextTest, TokenCharacters) {
  std::string token;
  // An int, since an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    if (IsTokenChar(static_cast<unsigned char>(c))) token.push_back(static_cast<char>(c));
  }
  // The bytes were collected by rising value, so the expected string has to be in ASCII order.
  EXPECT_EQ(token, "!#$%&'*+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz|~");
}

// Spaces, tabs and line ends alone make no token; any other byte does, a NUL or a no-break space
// among them.
TEST(TextTest, BlankTokens) {
  for (const std::string blank : {"", " ", " \t\r\n\v\f"}) {
    SCOPED_TRACE(testing::PrintToString(blank));
    EXPECT_TRUE(IsBlankToken(blank));
  }
  for (const std::string& token :
       {std::string("  a "), std::string("t0k3n"), std::string(1, '\0'), std::string("\xc2\xa0")}) {
    SCOPED_TRACE(testing::PrintToString(token));
    EXPECT_FALSE(IsBlankToken(token));
  }
}

TEST(TextTest, CanonicalHeaderKeys) {
  struct Row {
    const char* name;
    const char* want;
  };
  // "x--y" and "-a" show that each '-' makes the next letter a capital, even at the start or after
  // another '-'. The last rows hold a byte that is no token character and come back unchanged.
  const Row rows[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-original-user-agent", "X-Original-User-Agent"},
      {"aCCEPT", "Accept"},
      {"X-A", "X-A"},
      {"www-authenticate", "Www-Authenticate"},
      {"x--y", "X--Y"},
      {"-a", "-A"},
      {"1a-2b", "1a-2b"},
      {"", ""},
      {"with space", "with space"},
      {"a:b", "a:b"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CanonicalHeaderKey(row.name), row.want);
  }
}

TEST(TextTest, HexValues) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  EXPECT_EQ(HexValue('g'), -1);
  EXPECT_EQ(HexValue('\0'), -1);
}

TEST(TextTest, PercentDecodedReadsEscapesAsBytes) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Both faults of "%zz%4" are kept: a bad digit and an escape cut by the end.
  const Case cases[] = {{"S%2FCRET", "S/CRET"}, {"a%20b%23c", "a b#c"}, {"%zz%4", "%zz%4"},
                        {"100%", "100%"},       {"a+b", "a+b"},         {"%41%62", "Ab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PercentDecoded(c.text), c.want);
  }
}

TEST(TextTest, PercentEscapedKeepsLettersDigitsAndTheGivenBytes) {
  EXPECT_EQ(PercentEscaped("a b/c~d-e", "-~", true), "a+b%2Fc~d-e");
  EXPECT_EQ(PercentEscaped("a b/c~d-e", "-~", false), "a%20b%2Fc~d-e");
  // The length of 3 keeps the leading NUL in the view. With keep empty, even '.' is escaped.
  EXPECT_EQ(PercentEscaped(std::string_view("\x00\xff.", 3), "", false), "%00%FF%2E");
}

TEST(TextTest, UnescapeQuery) {
  struct Row {
    std::string in;
    bool ok;
    std::string out;
  };
  const Row rows[] = {
      {"a+b%20c%2Bd%2f", true, "a b c+d/"},
      {"", true, ""},
      {"%", false, ""},
      {"x%4", false, "x"},
      {"%zz", false, ""},
      {"%00", true, std::string(1, '\0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // Starts with text in it, so the row with empty input fails if the function does not clear the
    // output first.
    std::string out = "old";
    EXPECT_EQ(UnescapeQuery(row.in, &out), row.ok);
    EXPECT_EQ(out, row.out);
  }
}

TEST(TextTest, QuoteEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Five bytes, counted past the NUL in the middle; without the length the view would end after
  // the line break.
  EXPECT_EQ(Quote(std::string_view("\r\n\0\x1b\x7f", 5)), "\"\\x0d\\x0a\\x00\\x1b\\x7f\"");
  // Bytes past ASCII are left for the reader's terminal rules.
  EXPECT_EQ(Quote("é"), "\"é\"");
}

}  // namespace
}  // namespace platform::text
