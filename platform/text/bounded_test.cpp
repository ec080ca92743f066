/*
 * Checks BoundedPrefix on both sides of its limit, first with small texts whose whole output is
 * spelled out, then with a ten-million-byte body cut at kErrorBodyPrefix.
 */
#include "platform/text/bounded.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

TEST(BoundedPrefixTest, KeepsShortTextsAndCutsLongOnesWithANote) {
  struct Row {
    const char* name;
    std::string in;
    size_t limit;
    std::string want;
  };
  // Bytes given up by backing out of a sequence count as left out too: in the four-byte row, six
  // bytes with limit 3 are cut at 1, so the note says 5, not 3.
  const Row rows[] = {
      {"empty", "", 4, ""},
      {"at the limit", "abcd", 4, "abcd"},
      {"one over", "abcde", 4, "abcd... [1 more bytes left out]"},
      {"zero limit", "abc", 0, "... [3 more bytes left out]"},
      // "é" is two bytes: the cut backs up to before it rather than splitting it.
      {"does not split utf-8", "ab\xc3\xa9z", 3, "ab... [3 more bytes left out]"},
      {"four-byte sequence", "a\xf0\x9f\x98\x80z", 3, "a... [5 more bytes left out]"},
      {"stray continuation bytes cut at the limit", "\x80\x80\x80\x80\x80\x80", 4,
       "\x80\x80\x80\x80... [2 more bytes left out]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BoundedPrefix(row.in, row.limit), row.want);
  }
}

TEST(BoundedPrefixTest, LargeBodyKeepsItsPrefixAndCountsTheRest) {
  std::string body(10 * 1000 * 1000, 'x');
  std::string shown = BoundedPrefix(body, kErrorBodyPrefix);
  EXPECT_EQ(shown,
            std::string(kErrorBodyPrefix, 'x') + LeftOutNote(body.size() - kErrorBodyPrefix));
  // The expected text above is built with LeftOutNote itself, so a wrong number there would match
  // on both sides; this literal pins it: 10000000 - 16384 = 9983616.
  EXPECT_NE(shown.find("9983616 more bytes left out"), std::string::npos);
}

}  // namespace
}  // namespace platform::text
