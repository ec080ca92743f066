/*
 * Checks that ReadAll appends and keeps partial data, that a closed string stream ends, and that
 * Discard takes no more than its limit.
 */
#include "platform/io/reader.h"

#include <gtest/gtest.h>

#include "testing/choppy_reader.h"

namespace platform::io {
namespace {

using test_support::ChoppyReader;

// The error of a broken connection.
constexpr char kReset[] = "connection reset";

TEST(ReaderTest, ReadAllCollectsEveryPiece) {
  ChoppyReader r("abcdefghij", "", 3);
  std::string out = "pre-";
  ASSERT_TRUE(ReadAll(r, &out).ok());
  EXPECT_EQ(out, "pre-abcdefghij");
}

TEST(ReaderTest, ReadAllKeepsWhatArrivedBeforeAFailure) {
  ChoppyReader r("abcdefg", kReset, 3);
  std::string out;
  auto err = ReadAll(r, &out);
  EXPECT_EQ(err.Message(), kReset);
  EXPECT_EQ(out, "abcdefg");
}

TEST(ReaderTest, StringReaderEndsAndCloses) {
  auto r = FromString("hello");
  char buf[3];
  EXPECT_EQ(r->Read(buf, 3).n, 3u);
  // Two bytes are still unread here, so the 0 below comes from Close and not from the end of the
  // text.
  r->Close();
  EXPECT_EQ(r->Read(buf, 3).n, 0u);
}

TEST(ReaderTest, DiscardStopsAtLimit) {
  StringReader r(std::string(10000, 'x'));
  // The limit equals the size of Discard's buffer, so one full read uses it up.
  ASSERT_TRUE(Discard(r, 4096).ok());
  std::string rest;
  ASSERT_TRUE(ReadAll(r, &rest).ok());
  EXPECT_EQ(rest.size(), 10000u - 4096u);
}

}  // namespace
}  // namespace platform::io
