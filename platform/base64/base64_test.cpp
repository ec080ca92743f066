/*
 * Checks the encoder, the decoder and the digit lookup against fixed tables and against each
 * other. The decoding table holds the bytes and the error message of each row together, so a
 * failed decoding is tested for what it still returns as well as for the place of its fault. The
 * round trip joins Encode and Decode under the three encodings, and the last test rebuilds the
 * bytes from Digit alone, which ties the lookup to the encoder without going through Decode.
 */
#include "platform/base64/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::base64 {
namespace {

// An Encoding carries no text of its own; the label serves the failure trace only.
struct Named {
  const char* name;
  Encoding encoding;
};
const Named kEncodings[] = {
    {"standard", kStandard}, {"raw url", kRawUrl}, {"url, padding optional", kUrlPaddingOptional}};

TEST(Base64Test, EncodesEachForm) {
  struct Row {
    std::string bytes;
    std::string standard;
    std::string raw_url;
  };
  // Lengths 0 to 6 meet each remainder modulo 3 at least twice. The last two rows reach digits 62
  // and 63, where the alphabets differ: bytes 00 FF FE split into the digits 0, 15, 63, 62. That
  // row needs its explicit length, since a string built from the bare literal would end at the
  // zero byte.
  const Row rows[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+", "AP_-"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.standard);
    EXPECT_EQ(Encode(row.bytes), row.standard);
    EXPECT_EQ(Encode(row.bytes, kRawUrl), row.raw_url);
    // The optional rule is written without "=", so it shares the column of the raw form.
    EXPECT_EQ(Encode(row.bytes, kUrlPaddingOptional), row.raw_url);
  }
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (const Named& e : kEncodings) {
    // 255 divides by 3 and 256 leaves one byte over, so long input also ends in both a full and a
    // short group.
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
      SCOPED_TRACE(std::string(e.name) + ", " + std::to_string(len) + " bytes");
      std::string part = bytes.substr(0, len);
      auto back = Decode(Encode(part, e.encoding), e.encoding);
      ASSERT_TRUE(back.ok()) << back.error.Message();
      EXPECT_EQ(back.value, part);
    }
  }
}

TEST(Base64Test, DecodesByTheRuleOfEachForm) {
  struct Row {
    std::string text;
    Encoding encoding;
    std::string bytes;  // on failure: what the groups before the fault hold
    std::string error;  // empty: success
  };
  const std::string kIllegal = "illegal base64 data at input byte ";
  // The reported place depends on the kind of fault. A short last group is reported at its start
  // ("YWJjYQ": 6 - 2 = 4), a missing second "=" at the end of the text ("Zg=": 3), and a wrong
  // character after the first "=" at that "=" itself ("Zg=x": 2).
  const Row rows[] = {
      // Standard alphabet, padding required.
      {"", kStandard, "", ""},
      {"Zm9vYmFy", kStandard, "foobar", ""},
      {"Zg==", kStandard, "f", ""},
      {"Zm8=", kStandard, "fo", ""},
      {"Zm9v\r\nYmFy\n", kStandard, "foobar", ""},
      {"Zm\n9v", kStandard, "foo", ""},
      {"Zg=\n=", kStandard, "f", ""},
      {"Zg", kStandard, "", kIllegal + "0"},
      {"Zg=", kStandard, "", kIllegal + "3"},
      {"Zm9v!", kStandard, "foo", kIllegal + "4"},
      {"Zm9vYg==Zm9v", kStandard, "foob", kIllegal + "8"},
      {"YQ==YWJj", kStandard, "a", kIllegal + "4"},
      {"Z===", kStandard, "", kIllegal + "1"},
      {"Zg=x", kStandard, "", kIllegal + "2"},
      {"=", kStandard, "", kIllegal + "0"},
      {"Zm-v", kStandard, "", kIllegal + "2"},
      {"YWJjYQ", kStandard, "abc", kIllegal + "4"},
      {"YWJj*WJj", kStandard, "abc", kIllegal + "4"},
      // URL-safe alphabet, no padding.
      {"-_-_", kRawUrl, "\xfb\xff\xbf", ""},
      {"Zg", kRawUrl, "f", ""},
      {"Zm8", kRawUrl, "fo", ""},
      {"Z", kRawUrl, "", kIllegal + "0"},
      {"Zm9vY", kRawUrl, "foo", kIllegal + "4"},
      {"Zg==", kRawUrl, "", kIllegal + "2"},
      {"Zm+v", kRawUrl, "", kIllegal + "2"},
      {"ab$d", kRawUrl, "", kIllegal + "2"},
      // URL-safe alphabet, padding optional.
      {"Zg", kUrlPaddingOptional, "f", ""},
      {"Zg==", kUrlPaddingOptional, "f", ""},
      {"YWJjYWI", kUrlPaddingOptional, "abcab", ""},
      {"a", kUrlPaddingOptional, "", kIllegal + "0"},
      {"YWJjY", kUrlPaddingOptional, "abc", kIllegal + "4"},
      {"Zg=", kUrlPaddingOptional, "", kIllegal + "3"},
      {"Zm/v", kUrlPaddingOptional, "", kIllegal + "2"},
  };
  for (const Row& row : rows) {
    // Printed in escaped form, so that the rows with line breaks stay readable in a failure.
    SCOPED_TRACE(testing::PrintToString(row.text));
    auto got = Decode(row.text, row.encoding);
    EXPECT_EQ(got.error.Message(), row.error);
    EXPECT_EQ(got.value, row.bytes);
  }
}

// Each character's digit in each alphabet is its place in what the encoder writes: the digits of
// every byte value encoded read back as the bytes.
TEST(Base64Test, DigitsOfEachAlphabet) {
  struct DigitRow {
    char c;
    int standard;
    int url;
  };
  // '\x80' is negative where char is signed and must still come out as -1.
  const DigitRow rows[] = {{'A', 0, 0},   {'Z', 25, 25},   {'a', 26, 26}, {'z', 51, 51},
                           {'0', 52, 52}, {'9', 61, 61},   {'+', 62, -1}, {'/', 63, -1},
                           {'-', -1, 62}, {'_', -1, 63},   {'=', -1, -1}, {'.', -1, -1},
                           {' ', -1, -1}, {'\x80', -1, -1}};
  for (const DigitRow& row : rows) {
    SCOPED_TRACE(row.c);
    EXPECT_EQ(Digit(row.c, Alphabet::kStandard), row.standard);
    EXPECT_EQ(Digit(row.c, Alphabet::kUrl), row.url);
  }
  for (const Encoding encoding : {kStandard, kRawUrl}) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    const std::string text = Encode(bytes, encoding);
    std::string decoded;
    unsigned bits = 0;
    int held = 0;
    for (const char c : text) {
      if (c == '=') break;
      const int digit = Digit(c, encoding.alphabet);
      ASSERT_GE(digit, 0) << c;
      // At most 12 bits are pending after a digit is added, so keeping 16 loses nothing. "Zg"
      // gives 25 << 6 | 32 = 1632 with 12 bits held; shifted right by the 4 that remain, this is
      // 102, the letter f.
      bits = (bits << 6 | static_cast<unsigned>(digit)) & 0xFFFF;
      held += 6;
      if (held >= 8) {
        held -= 8;
        decoded.push_back(static_cast<char>((bits >> held) & 0xFF));
      }
    }
    EXPECT_EQ(decoded, bytes);
  }
}

}  // namespace
}  // namespace platform::base64
