#include "platform/io/reader.h"

#include <gtest/gtest.h>

namespace platform::io {
namespace {

// Hands out its data in small pieces and fails at the end, like a broken connection.
class ChoppyReader : public Reader {
 public:
  ChoppyReader(std::string data, bool fail_at_end) : data_(std::move(data)), fail_(fail_at_end) {}
  ReadResult Read(char* buffer, size_t size) override {
    if (pos_ == data_.size()) return {0, fail_ ? error::Error("connection reset") : error::Error()};
    size_t n = std::min<size_t>({size, 3, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return {n, {}};
  }

 private:
  std::string data_;
  bool fail_;
  size_t pos_ = 0;
};

TEST(ReaderTest, ReadAllCollectsEveryPiece) {
  ChoppyReader r("abcdefghij", false);
  std::string out = "pre-";
  ASSERT_TRUE(ReadAll(r, &out).ok());
  EXPECT_EQ(out, "pre-abcdefghij");
}

TEST(ReaderTest, ReadAllKeepsWhatArrivedBeforeAFailure) {
  ChoppyReader r("abcdefg", true);
  std::string out;
  auto err = ReadAll(r, &out);
  EXPECT_EQ(err.Message(), "connection reset");
  EXPECT_EQ(out, "abcdefg");
}

TEST(ReaderTest, StringReaderEndsAndCloses) {
  auto r = FromString("hello");
  char buf[3];
  EXPECT_EQ(r->Read(buf, 3).n, 3u);
  r->Close();
  EXPECT_EQ(r->Read(buf, 3).n, 0u);
}

TEST(ReaderTest, DiscardStopsAtLimit) {
  StringReader r(std::string(10000, 'x'));
  ASSERT_TRUE(Discard(r, 4096).ok());
  std::string rest;
  ASSERT_TRUE(ReadAll(r, &rest).ok());
  EXPECT_EQ(rest.size(), 10000u - 4096u);
}

}  // namespace
}  // namespace platform::io
