#include "platform/text/visible.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace platform::text
