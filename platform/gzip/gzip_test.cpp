/*
 * Sends the same data through the incremental classes and the whole-buffer helpers and expects
 * both ways to agree. Stream is the shared driver: it asks the Inflater whether it needs input,
 * feeds a piece, inflates, and judges the end by AtBoundary. Repetitive gives text that packs very
 * small, so little input makes much output, while Random gives bytes that hardly pack. Both give
 * the same bytes on every run, so that a failure can be repeated.
 */
#include "platform/gzip/gzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform::gzip {
namespace {

using ::testing::StartsWith;

// Whole lines of 30 bytes are appended until n is reached or passed, then the excess is cut: for n
// = 100, four lines make 120 bytes and resize leaves 100.
std::string Repetitive(size_t n) {
  std::string s;
  while (s.size() < n) s += "the same line again and again\n";
  s.resize(n);
  return s;
}

std::string Random(size_t n) {
  // The fixed seed starts the same sequence on each call, so a shorter result is a prefix of a
  // longer one.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Streams compressed through an Inflater, feeding in_step bytes at a time and reading into a
// buffer of out_step bytes, the way a body reader does.
error::Outcome<std::string> Stream(const std::string& compressed, size_t in_step, size_t out_step) {
  Inflater inflater;
  std::string out;
  std::string buffer(out_step, '\0');
  size_t pos = 0;
  for (;;) {
    // NeedsInput stays false while output may still wait for room, so a new piece is fed only
    // after the old one is used up and drained. The break below therefore cannot lose output.
    if (inflater.NeedsInput()) {
      if (pos == compressed.size()) break;
      // With 8 bytes left and in_step 3 the pieces are 3, 3 and 2; SIZE_MAX hands over all the
      // rest at once.
      size_t n = std::min(in_step, compressed.size() - pos);
      inflater.Feed(compressed.data() + pos, n);
      pos += n;
    }
    // A step of 0 bytes is no end here: it only means that more input is needed, and the loop goes
    // round to feed it.
    auto step = inflater.Inflate(buffer.data(), buffer.size());
    if (step.error) return error::Fail<std::string>(step.error);
    out.append(buffer.data(), step.value);
  }
  // Running out of input is a proper end only between members. Empty input also passes this check,
  // unlike in Decompress.
  if (!inflater.AtBoundary()) return error::Fail<std::string>(error::Error("unexpected EOF"));
  return error::Ok(out);
}

TEST(GzipTest, RoundTripsWhateverTheStepSizes) {
  struct Row {
    const char* name;
    std::string plain;
    size_t in_step;
    size_t out_step;
  };
  const Row rows[] = {
      {"empty", "", 1, 16},
      {"one byte", "x", 1, 1},
      {"repetitive, byte by byte out", Repetitive(50000), 4096, 1},
      {"repetitive, odd steps", Repetitive(300000), 13, 7},
      // Output that fills the buffer exactly while input is used up must still be drained.
      {"repetitive, whole input, small out", Repetitive(100000), SIZE_MAX, 512},
      {"random, whole", Random(200000), SIZE_MAX, 16384},
      {"random, small steps", Random(20000), 3, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string packed = Compress(row.plain);
    EXPECT_TRUE(HasGzipMagic(packed));
    auto streamed = Stream(packed, row.in_step, row.out_step);
    ASSERT_TRUE(streamed.ok()) << streamed.error.Message();
    EXPECT_EQ(streamed.value, row.plain);
    auto whole = Decompress(packed);
    ASSERT_TRUE(whole.ok()) << whole.error.Message();
    EXPECT_EQ(whole.value, row.plain);
  }
}

// The steps of 5 and 9 bytes take no notice of where members end, so one piece may hold the end of
// a member and the start of the next.
TEST(GzipTest, MembersThatFollowEachOtherReadAsOneStream) {
  std::string packed = Compress("first ") + Compress(Repetitive(40000)) + Compress("last");
  std::string want = "first " + Repetitive(40000) + "last";
  auto whole = Decompress(packed);
  ASSERT_TRUE(whole.ok()) << whole.error.Message();
  EXPECT_EQ(whole.value, want);
  auto streamed = Stream(packed, 5, 9);
  ASSERT_TRUE(streamed.ok()) << streamed.error.Message();
  EXPECT_EQ(streamed.value, want);
}

TEST(GzipTest, DamagedDataFailsWithItsCause) {
  const std::string packed = Compress(Repetitive(2000));
  std::string bad_crc = packed;
  // The last 8 bytes of a member are the CRC-32 and then the plain length, four bytes each, low
  // byte first. Six from the end is thus the third byte of the checksum.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  std::string bad_length = packed;
  // This is the third byte of the length, so flipping its lowest bit turns 2000 into 67536 while
  // the checksum still matches.
  bad_length[bad_length.size() - 2] ^= 0x01;
  std::string bad_method = packed;
  // The third byte of the header names the compression method; gzip uses 8, deflate.
  bad_method[2] = 7;
  struct Row {
    const char* name;
    std::string data;
    std::string want;
    bool prefix;
  };
  const Row rows[] = {
      {"nothing", "", "EOF", false},
      {"plain text", "plain text", "gzip: invalid header", false},
      {"unknown method", bad_method, "gzip: invalid header", false},
      {"magic only", "\x1f\x8b", "unexpected EOF", false},
      {"one byte", "\x1f", "unexpected EOF", false},
      {"cut in half", packed.substr(0, packed.size() / 2), "unexpected EOF", false},
      {"trailer missing", packed.substr(0, packed.size() - 8), "unexpected EOF", false},
      {"checksum", bad_crc, "gzip: invalid data: incorrect data check", false},
      {"length", bad_length, "gzip: invalid data: incorrect length check", false},
      {"garbage after a member", packed + "trailing", "gzip: invalid header", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto whole = Decompress(row.data);
    EXPECT_EQ(whole.error.Message(), row.want);
    // Empty data is left out because Stream takes it as a proper end, whereas Decompress fails
    // with "EOF".
    if (!row.data.empty()) {
      auto streamed = Stream(row.data, 3, 64);
      EXPECT_EQ(streamed.error.Message(), row.want);
    }
  }
}

TEST(GzipTest, AFailureStaysForLaterCalls) {
  Inflater inflater;
  const std::string junk = "not gzip data at all";
  inflater.Feed(junk.data(), junk.size());
  char buffer[64];
  EXPECT_EQ(inflater.Inflate(buffer, sizeof buffer).error.Message(), "gzip: invalid header");
  // Nothing is fed between the two calls, so the second text can only come from the failure that
  // was kept.
  EXPECT_EQ(inflater.Inflate(buffer, sizeof buffer).error.Message(), "gzip: invalid header");
}

TEST(GzipTest, DeflaterStopsWhenTheSinkHasGone) {
  Deflater deflater;
  size_t calls = 0;
  auto sink = [&calls](const char*, size_t) {
    ++calls;
    return false;
  };
  // 200000 random bytes hardly shrink, so output reaches the sink during Write, without waiting
  // for Finish.
  auto wrote = deflater.Write(Random(200000), sink);
  EXPECT_TRUE(wrote.ok());
  // A sink that stops is no error: the outcome is ok and its value is false. The single call shows
  // that no piece follows the refusal.
  EXPECT_FALSE(wrote.value);
  EXPECT_EQ(calls, 1u);
}

TEST(GzipTest, DeflaterOutputInPiecesIsOneMember) {
  Deflater deflater(Z_BEST_COMPRESSION);
  std::string out;
  auto sink = [&out](const char* p, size_t n) {
    out.append(p, n);
    return true;
  };
  std::string plain;
  for (int i = 0; i < 50; ++i) {
    std::string piece = Random(1000) + Repetitive(3000);
    plain += piece;
    auto w = deflater.Write(piece, sink);
    ASSERT_TRUE(w.ok() && w.value);
  }
  // Finish must come after the last Write: it brings out what the compressor still holds and the
  // trailer, without which Decompress would report "unexpected EOF".
  auto f = deflater.Finish(sink);
  ASSERT_TRUE(f.ok() && f.value);
  auto back = Decompress(out);
  ASSERT_TRUE(back.ok()) << back.error.Message();
  EXPECT_EQ(back.value, plain);
}

TEST(GzipTest, MagicBytes) {
  struct Row {
    std::string data;
    bool want;
  };
  // The two bytes count only together and in this order. Packed empty data still has a full
  // header, so it matches as well.
  const Row rows[] = {
      {"", false}, {"\x1f", false}, {"\x1f\x8b", true}, {"\x8b\x1f", false}, {Compress(""), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.data));
    EXPECT_EQ(HasGzipMagic(row.data), row.want);
  }
}

}  // namespace
}  // namespace platform::gzip
