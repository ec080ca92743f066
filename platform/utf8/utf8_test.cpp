/*
 * Checks the stepping functions against one shared table of texts and their expected steps, then
 * the remaining functions against small tables of their own. The forward test compares offsets,
 * values and sizes, and the backward test reuses the same rows in reverse, so a new row covers
 * both directions. Encode is checked by decoding its output again with At. Each row is named
 * through SCOPED_TRACE, so a failure tells which one broke.
 */
#include "platform/utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::utf8 {
namespace {

struct Row {
  const char* name;
  std::string text;
  // Expected steps: offset, code point (kInvalid for an ill-formed byte), size.
  std::vector<std::tuple<size_t, int32_t, size_t>> steps;
};

// Some literals are split in two because a hex escape takes in every hex digit after it: "\x80a"
// would be read as a single escape, not as a byte followed by the letter a.
const Row kRows[] = {
    {"empty", "", {}},
    {"ascii", "ab", {{0, 'a', 1}, {1, 'b', 1}}},
    {"two bytes", "\xC3\xA9x", {{0, 0xE9, 2}, {2, 'x', 1}}},
    {"three bytes", "\xE2\x82\xAC", {{0, 0x20AC, 3}}},
    {"four bytes", "\xF0\x9F\x98\x80", {{0, 0x1F600, 4}}},
    {"stray continuation",
     "\x80"
     "a",
     {{0, kInvalid, 1}, {1, 'a', 1}}},
    {"overlong", "\xC0\x80", {{0, kInvalid, 1}, {1, kInvalid, 1}}},
    {"surrogate", "\xED\xA0\x80", {{0, kInvalid, 1}, {1, kInvalid, 1}, {2, kInvalid, 1}}},
    {"above U+10FFFF",
     "\xF4\x90\x80\x80",
     {{0, kInvalid, 1}, {1, kInvalid, 1}, {2, kInvalid, 1}, {3, kInvalid, 1}}},
    {"cut sequence",
     "\xE2\x82"
     "a",
     {{0, kInvalid, 1}, {1, kInvalid, 1}, {2, 'a', 1}}},
    {"cut at the end",
     "a\xF0\x9F\x98",
     {{0, 'a', 1}, {1, kInvalid, 1}, {2, kInvalid, 1}, {3, kInvalid, 1}}},
};

TEST(Utf8Test, StepsThroughEveryByte) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::tuple<size_t, int32_t, size_t>> got;
    ForEach(row.text, [&](size_t at, CodePoint cp) { got.emplace_back(at, cp.value, cp.size); });
    EXPECT_EQ(got, row.steps);
    EXPECT_EQ(Length(row.text), row.steps.size());
    bool valid = true;
    // Validity is derived from the steps, so the table needs no column for it. A row without steps
    // counts as valid, which is what IsValid gives for empty text.
    for (const auto& step : row.steps) valid = valid && std::get<1>(step) != kInvalid;
    EXPECT_EQ(IsValid(row.text), valid);
  }
}

TEST(Utf8Test, StepsBackOverTheSameSteps) {
  // Walking back from the end meets the forward steps' offsets in reverse.
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<size_t> back;
    // StartBefore needs end above 0, so the walk stops at 0, and the empty row never calls it.
    for (size_t end = row.text.size(); end > 0;) {
      end = StartBefore(row.text, end);
      back.push_back(end);
    }
    std::vector<size_t> forward;
    for (auto it = row.steps.rbegin(); it != row.steps.rend(); ++it) {
      forward.push_back(std::get<0>(*it));
    }
    EXPECT_EQ(back, forward);
  }
}

TEST(Utf8Test, FloorNeverSplitsASequence) {
  // Offsets: a at 0, a three-byte sequence at 1 to 3, b at 4, a four-byte sequence at 5 to 8, and
  // a stray continuation byte at 9, which makes 10 bytes.
  const std::string text =
      "a\xE2\x82\xAC"
      "b\xF0\x9F\x98\x80\x80";
  struct Case {
    size_t limit;
    size_t want;
  };
  // Limits 2 and 3 fall inside the first sequence and go back to 1; 6 and 8 go back to 5. Limit 9
  // stays, because the sequence from 5 ends just there and the stray byte is a step of its own. 99
  // is cut to the text's size.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1},   {4, 4},  {5, 5},
                        {6, 5}, {8, 5}, {9, 9}, {10, 10}, {99, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(Floor(text, c.limit), c.want);
  }
}

TEST(Utf8Test, ReplacesEachIllFormedByte) {
  EXPECT_EQ(ReplaceInvalid("a\xC3\xA9"), "a\xC3\xA9");
  // The cut sequence E2 82 gives two replacements, one for each byte, not one for the whole.
  EXPECT_EQ(ReplaceInvalid("a\xE2\x82z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(ReplaceInvalid("\xFF"), "\xEF\xBF\xBD");
}

// Encode writes what At reads back as the same code point, at each boundary of the sequence
// sizes; above U+10FFFF it writes nothing.
TEST(Utf8Test, EncodeWritesWhatAtReads) {
  struct EncodeRow {
    uint32_t code_point;
    std::string bytes;
  };
  // Surrogates have no row: Encode writes them, but At refuses to read them back. The zero row
  // builds its string by count, since the literal "\0" would convert to an empty string.
  for (const EncodeRow& row : std::vector<EncodeRow>{
           {0, std::string(1, '\0')},
           {0x7F, "\x7F"},
           {0x80, "\xC2\x80"},
           {0xE9, "\xC3\xA9"},
           {0x7FF, "\xDF\xBF"},
           {0x800, "\xE0\xA0\x80"},
           {0xFFFE, "\xEF\xBF\xBE"},
           {0xFFFF, "\xEF\xBF\xBF"},
           {0x10000, "\xF0\x90\x80\x80"},
           {0x10FFFF, "\xF4\x8F\xBF\xBF"},
       }) {
    SCOPED_TRACE(row.code_point);
    char out[kMostBytes];
    const size_t n = Encode(row.code_point, out);
    // Encode writes no terminator, so the string is built from the length n.
    ASSERT_EQ(std::string(out, n), row.bytes);
    const CodePoint back = At(row.bytes, 0);
    EXPECT_EQ(back.value, static_cast<int32_t>(row.code_point));
    EXPECT_EQ(back.size, n);
  }
  char out[kMostBytes];
  EXPECT_EQ(Encode(0x110000, out), 0u);
}

TEST(Utf8Test, FindsTheInvisibleFormatCharacters) {
  struct Case {
    int32_t code_point;
    bool invisible;
  };
  // The false rows each miss one condition: U+0600 is a format character but not ignorable, U+034F
  // and U+FE0F are ignorable but of another category, and kInvalid and 0x110000 lie outside the
  // code point range.
  const Case cases[] = {
      // The bidirectional embeddings, overrides, isolates and marks.
      {0x202A, true},
      {0x202B, true},
      {0x202C, true},
      {0x202D, true},
      {0x202E, true},
      {0x2066, true},
      {0x2067, true},
      {0x2068, true},
      {0x2069, true},
      {0x200E, true},
      {0x200F, true},
      {0x061C, true},
      // Other invisible format characters.
      {0x200B, true},
      {0x200C, true},
      {0x200D, true},
      {0x2060, true},
      {0x2064, true},
      {0xFEFF, true},
      {0x00AD, true},
      {0x180E, true},
      {0xE0001, true},
      {0xE0041, true},
      {0xE007F, true},
      // Format characters that are shown, and characters of other kinds.
      {0x0600, false},
      {0x06DD, false},
      {0xFFF9, false},
      {0xFFFB, false},
      {0x2065, false},
      {0x0085, false},
      {0x2028, false},
      {0x034F, false},
      {0xFE0F, false},
      {0x00E9, false},
      {0x1F600, false},
      {'a', false},
      {kInvalid, false},
      {0x110000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_point);
    EXPECT_EQ(IsInvisibleFormat(c.code_point), c.invisible);
  }
}

}  // namespace
}  // namespace platform::utf8
