/*
 * Pins down what Visible changes and what it leaves alone. Two tables pair inputs with their exact
 * output, and HasControlCharacters must answer true just where the two differ. Two sweeps, over
 * byte pairs and over code points, then check properties of the output that a table could not
 * cover row by row. Utf8 builds the inputs that are given as code points.
 */
#include "platform/text/visible.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf8/utf8.h"

namespace platform::text {
namespace {

struct Row {
  const char* name;
  // A std::string because the nul row needs an explicit length: built from the bare literal, it
  // would end at the zero byte.
  std::string in;
  std::string want;
  VisibleOptions options = {};
};

TEST(VisibleTest, ReplacesControlCharactersByEscapes) {
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // unsplit, 9b31 would be read as one value. In broken UTF-8 each byte is judged alone: of ed a0
  // 80 only 80 lies in 0x80 to 0x9f, so ed and a0 stay.
  const Row rows[] = {
      {"plain", "capacity 5", "capacity 5"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"colour", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"carriage return", "ok\rno", "ok\\x0dno"},
      {"crlf without the option", "a\r\n", "a\\x0d\n"},
      {"crlf kept", "a\r\nb\rc", "a\r\nb\\x0dc", VisibleOptions{true}},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"del", "a\x7f", "a\\x7f"},
      {"c1 csi in utf-8",
       "a\xc2\x9b"
       "31m",
       "a\\u009b31m"},
      {"c1 nel in utf-8", "\xc2\x85", "\\u0085"},
      {"c1 first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"no-break space stays", "\xc2\xa0", "\xc2\xa0"},
      {"raw c1 byte",
       "a\x9b"
       "31m",
       "a\\x9b31m"},
      {"raw 0x80", "\x80", "\\x80"},
      {"other invalid bytes stay", "\xff\xa0", "\xff\xa0"},
      {"truncated sequence then csi byte", "\xe2\x9b", "\xe2\\x9b"},
      {"three and four byte sequences stay", "\xe2\x80\xa8 \xf0\x9f\x98\x80 \xe4\xb8\xad",
       "\xe2\x80\xa8 \xf0\x9f\x98\x80 \xe4\xb8\xad"},
      {"overlong c1 is not utf-8", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
      {"surrogate is not utf-8", "\xed\xa0\x80", "\xed\xa0\\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Visible(row.in, row.options), row.want);
    // The wanted answer follows from the row itself, so rows whose text stays also catch false
    // alarms.
    EXPECT_EQ(HasControlCharacters(row.in, row.options), row.in != row.want);
  }
}

// The text of the code points in UTF-8.
std::string Utf8(const std::vector<int32_t>& code_points) {
  std::string out;
  for (const int32_t cp : code_points) {
    char bytes[utf8::kMostBytes];
    // Encode returns the number of bytes it wrote and append takes just those, so the buffer needs
    // no ending zero: U+00E9 adds the two bytes c3 a9.
    out.append(bytes, utf8::Encode(static_cast<uint32_t>(cp), bytes));
  }
  return out;
}

TEST(VisibleTest, EscapesInvisibleFormatCharactersAndKeepsVisibleText) {
  struct CodePointRow {
    const char* name;
    std::vector<int32_t> in;
    std::string want;
  };
  // A joiner needs a shown character beyond ASCII on both sides. In the row of two joiners each
  // has the other as a neighbour, so both are escaped, and beside an override the joiner goes too.
  const CodePointRow rows[] = {
      {"right-to-left override", {'g', 'p', 'j', '.', 0x202E, 't', 'x', 't'}, "gpj.\\u202etxt"},
      {"embeddings and pop", {0x202A, 0x202B, 0x202C, 0x202D}, "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", {0x2066, 'a', 0x2067, 0x2068, 0x2069}, "\\u2066a\\u2067\\u2068\\u2069"},
      {"marks", {0x200E, 0x200F, 0x061C}, "\\u200e\\u200f\\u061c"},
      {"zero width space", {'p', 0x200B, 'w'}, "p\\u200bw"},
      {"joiners between ascii",
       {'a', 0x200C, 'b', 0x200D, 'c', 0x200D},
       "a\\u200cb\\u200dc\\u200d"},
      {"joiner at either end", {0x200D, 0xE9, 0x200D}, "\\u200d\u00e9\\u200d"},
      {"byte order mark, soft hyphen, word joiner",
       {0xFEFF, 'a', 0xAD, 0x2060},
       "\\ufeffa\\u00ad\\u2060"},
      {"tags outside an emoji", {'o', 0xE0001, 0xE0068}, "o\\U000e0001\\U000e0068"},
      {"tags without their end", {0x1F3F4, 0xE0067, 0xE0062}, "\U0001f3f4\\U000e0067\\U000e0062"},
      {"emoji tag sequence stays",
       {0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F},
       Utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F})},
      {"override after an emoji tag sequence",
       {0x1F3F4, 0xE0067, 0xE007F, 0x202E},
       Utf8({0x1F3F4, 0xE0067, 0xE007F}) + "\\u202e"},
      {"emoji zwj sequence stays",
       {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467},
       "\U0001f468\u200d\U0001f469\u200d\U0001f467"},
      {"emoji with variation selector and zwj",
       {0x2764, 0xFE0F, 0x200D, 0x1F525},
       "\u2764\ufe0f\u200d\U0001f525"},
      {"persian non-joiner stays", {0x0645, 0x06CC, 0x200C, 0x062E}, "\u0645\u06cc\u200c\u062e"},
      {"joiner beside an override", {0xE9, 0x200D, 0x202E}, "\u00e9\\u200d\\u202e"},
      {"two joiners", {0xE9, 0x200D, 0x200D, 0xE9}, "\u00e9\\u200d\\u200d\u00e9"},
      {"override beside a c1 control", {0x202E, 0x85}, "\\u202e\\u0085"},
      {"visible text beyond ascii",
       {0xE9, ' ', 0x65E5, 0x672C, ' ', 0x1F600, ' ', 0x05E9},
       "\u00e9 \u65e5\u672c \U0001f600 \u05e9"},
      {"visible format characters stay",
       {0x0600, 0x0661, 0xFFF9, 'a', 0xFFFB},
       "\u0600\u0661\ufff9a\ufffb"},
      {"line separator stays", {'a', 0x2028}, "a\u2028"},
  };
  for (const CodePointRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string in = Utf8(row.in);
    EXPECT_EQ(Visible(in), row.want);
    EXPECT_EQ(HasControlCharacters(in), in != row.want);
  }
}

TEST(VisibleTest, OutputHoldsNoControlByteForAnyByte) {
  // Every single byte and every two-byte sequence: what comes out never holds a control.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // Braces make a string of exactly these two bytes, zero included; parentheses would read
      // them as a count and a fill character.
      std::string in{static_cast<char>(a), static_cast<char>(b)};
      std::string out = Visible(in);
      for (size_t i = 0; i < out.size(); ++i) {
        // Where char is signed, bytes from 0x80 up are negative and would wrongly pass the test
        // for less than 0x20.
        auto c = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
            << "input " << a << " " << b;
        // c2 followed by 80 to 9f is the UTF-8 form of a C1 character.
        ASSERT_FALSE(c == 0xc2 && i + 1 < out.size() &&
                     static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                     static_cast<unsigned char>(out[i + 1]) <= 0x9f)
            << "input " << a << " " << b;
      }
      // Visible must leave its own output alone. This also covers stray bytes 0x80 to 0x9f, which
      // the checks above can't judge by value, since such a byte may rightly end a sequence, as in
      // c3 89.
      EXPECT_FALSE(HasControlCharacters(out)) << "input " << a << " " << b;
    }
  }
}

TEST(VisibleTest, OutputHoldsNoInvisibleFormatCharacterForAnyCodePoint) {
  // Every code point between two ASCII letters, in UTF-8: nothing invisible comes out raw, and
  // the escape (when there is one) is the code point's own.
  size_t escaped = 0;
  // Starts above the C1 characters, which are escaped without being format characters.
  for (int32_t cp = 0xA0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // The ASCII neighbours rule out the exceptions for joiners and emoji tags, so
    // IsInvisibleFormat alone decides the outcome.
    const std::string in = Utf8({'a', cp, 'b'});
    const std::string out = Visible(in);
    if (!utf8::IsInvisibleFormat(cp)) {
      ASSERT_EQ(out, in) << "U+" << std::hex << cp;
      continue;
    }
    // Counted so that the test can't pass with a predicate that finds nothing invisible.
    ++escaped;
    // The longest text is a, \U, eight digits, b and the ending zero: 13 bytes.
    char want[16];
    std::snprintf(want, sizeof(want), cp > 0xFFFF ? "a\\U%08xb" : "a\\u%04xb", cp);
    ASSERT_EQ(out, want);
  }
  // The bidirectional controls alone are twelve; the category holds more than a hundred.
  EXPECT_GT(escaped, 100u);
}

}  // namespace
}  // namespace platform::text
