#include "platform/text/visible.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/utf8/utf8.h"

namespace platform::text {
namespace {

struct Row {
  const char* name;
  std::string in;
  std::string want;
  VisibleOptions options = {};
};

TEST(VisibleTest, ReplacesControlCharactersByEscapes) {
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
      {"c1 csi in utf-8", "a\xc2\x9b" "31m", "a\\u009b31m"},
      {"c1 nel in utf-8", "\xc2\x85", "\\u0085"},
      {"c1 first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"no-break space stays", "\xc2\xa0", "\xc2\xa0"},
      {"raw c1 byte", "a\x9b" "31m", "a\\x9b31m"},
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
    EXPECT_EQ(HasControlCharacters(row.in, row.options), row.in != row.want);
  }
}

TEST(VisibleTest, EscapesInvisibleFormatCharactersAndKeepsVisibleText) {
  const Row rows[] = {
      {"right-to-left override", "gpj.\u202etxt", "gpj.\\u202etxt"},
      {"embeddings and pop", "\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
      {"marks", "\u200e\u200f\u061c", "\\u200e\\u200f\\u061c"},
      {"zero width space", "pass\u200bword", "pass\\u200bword"},
      {"joiners between ascii", "a\u200cb\u200dc", "a\\u200cb\\u200dc"},
      {"joiner at either end", "\u200d\u00e9\u200d", "\\u200d\u00e9\\u200d"},
      {"word joiner to invisible plus", "\u2060\u2061\u2062\u2063\u2064",
       "\\u2060\\u2061\\u2062\\u2063\\u2064"},
      {"byte order mark and soft hyphen", "\ufeffab\u00adc", "\\ufeffab\\u00adc"},
      {"mongolian vowel separator", "\u180e", "\\u180e"},
      {"tags outside an emoji", "ok\U000e0001\U000e0068\U000e0069", "ok\\U000e0001\\U000e0068\\U000e0069"},
      {"tags without their end", "\U0001f3f4\U000e0067\U000e0062",
       "\U0001f3f4\\U000e0067\\U000e0062"},
      {"emoji tag sequence stays",
       "\U0001f3f4\U000e0067\U000e0062\U000e0065\U000e006e\U000e0067\U000e007f",
       "\U0001f3f4\U000e0067\U000e0062\U000e0065\U000e006e\U000e0067\U000e007f"},
      {"override after an emoji tag sequence", "\U0001f3f4\U000e0067\U000e007f\u202e",
       "\U0001f3f4\U000e0067\U000e007f\\u202e"},
      {"emoji zwj sequence stays", "\U0001f468\u200d\U0001f469\u200d\U0001f467",
       "\U0001f468\u200d\U0001f469\u200d\U0001f467"},
      {"emoji with variation selector and zwj", "\u2764\ufe0f\u200d\U0001f525",
       "\u2764\ufe0f\u200d\U0001f525"},
      {"persian non-joiner stays", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",
       "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
      {"joiner beside an override", "\u00e9\u200d\u202e", "\u00e9\\u200d\\u202e"},
      {"two joiners", "\u00e9\u200d\u200d\u00e9", "\u00e9\\u200d\\u200d\u00e9"},
      {"override beside a c1 control", "\u202e\xc2\x85", "\\u202e\\u0085"},
      {"visible text beyond ascii", "caf\u00e9 \u65e5\u672c \U0001f600 \u05e9\u05dc\u05d5\u05dd",
       "caf\u00e9 \u65e5\u672c \U0001f600 \u05e9\u05dc\u05d5\u05dd"},
      {"visible format characters stay", "\u0600\u0661 \ufff9a\ufffab\ufffb",
       "\u0600\u0661 \ufff9a\ufffab\ufffb"},
      {"line separator stays", "a\u2028b", "a\u2028b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Visible(row.in, row.options), row.want);
    EXPECT_EQ(HasControlCharacters(row.in, row.options), row.in != row.want);
  }
}

TEST(VisibleTest, OutputHoldsNoControlByteForAnyByte) {
  // Every single byte and every two-byte sequence: what comes out never holds a control.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string in{static_cast<char>(a), static_cast<char>(b)};
      std::string out = Visible(in);
      for (size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        ASSERT_FALSE((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
            << "input " << a << " " << b;
        ASSERT_FALSE(c == 0xc2 && i + 1 < out.size() &&
                     static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                     static_cast<unsigned char>(out[i + 1]) <= 0x9f)
            << "input " << a << " " << b;
      }
      EXPECT_FALSE(HasControlCharacters(out)) << "input " << a << " " << b;
    }
  }
}

TEST(VisibleTest, OutputHoldsNoInvisibleFormatCharacterForAnyCodePoint) {
  // Every code point between two ASCII letters, in UTF-8: nothing invisible comes out raw, and
  // the escape (when there is one) is the code point's own.
  size_t escaped = 0;
  for (int32_t cp = 0xA0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string in = "a";
    if (cp < 0x800) {
      in += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      in += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
             static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      in += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
             static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    in += "b";
    const std::string out = Visible(in);
    if (!utf8::IsInvisibleFormat(cp)) {
      ASSERT_EQ(out, in) << "U+" << std::hex << cp;
      continue;
    }
    ++escaped;
    char want[16];
    std::snprintf(want, sizeof(want), cp > 0xFFFF ? "a\\U%08xb" : "a\\u%04xb", cp);
    ASSERT_EQ(out, want);
  }
  // The bidirectional controls alone are twelve; the category holds more than a hundred.
  EXPECT_GT(escaped, 100u);
}

}  // namespace
}  // namespace platform::text
