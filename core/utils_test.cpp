/*
 * Tests for the text, time and environment helpers and for the gzip reader. The helpers are
 * checked by direct calls, several of them through tables of input and expected result. The
 * compression tests give the reader fake sources that count, fail or note what is done to them,
 * then check the bytes that come out as well as what happened to the source. Compression pulls
 * from a source on a background task while the test body looks at it, which is why the counters
 * and flags the tests inspect are atomic.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/gunzip.h"
#include "testing/test_server.h"

namespace core {
namespace {

using platform::json::Json;
using test_support::Gunzip;

// The last rows fix where parameters may begin. A semicolon has to follow the type directly, so
// "application/json;" passes with nothing behind it, while "application/json ;x=y" fails on the
// space. A line feed among the parameters fails too, and a longer name such as "application/jsonx"
// is no match.
TEST(MimeTypeTest, JsonAndJsonPatch) {
  struct Row {
    const char* type;
    bool json;
    bool patch;
  } rows[] = {
      {"application/json", true, false},
      {"APPLICATION/JSON; charset=utf-8", true, false},
      {"application/merge-patch+json", true, false},
      {"application/json-patch+json", false, true},
      {"Application/Json-Patch+Json;x=y", false, true},
      {"text/json", false, false},
      {"application/jsonx", false, false},
      {"", false, false},
      {"application/", false, false},
      {"application/json ;x=y", false, false},
      {"application/json;\nx=y", false, false},
      {"application/json;", true, false},
      {"xapplication/json", false, false},
      {"application/merge-patch+jsonx", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(IsJSONMimeType(row.type), row.json);
    EXPECT_EQ(IsJSONPatchMimeType(row.type), row.patch);
  }
}

// Only the two ends count: "a{b}c" has both braces inside and passes as fine, while one offending
// end is enough, as in "ends}".
TEST(HasBadFirstOrLastCharTest, Table) {
  struct Row {
    const char* text;
    bool bad;
  } rows[] = {{"{x}", true},    {"\"quoted\"", true}, {"ends}", true}, {"{starts", true},
              {"ends\"", true}, {"", false},          {"fine", false}, {"a{b}c", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(HasBadFirstOrLastChar(row.text), row.bad);
  }
}

TEST(StringNilMapperTest, AbsentIsEmpty) {
  EXPECT_EQ(StringNilMapper(std::optional<std::string>()), "");
  EXPECT_EQ(StringNilMapper(std::optional<std::string>("x")), "x");
  std::string s = "y";
  EXPECT_EQ(StringNilMapper(&s), "y");
  // The cast names the pointer overload, so this row checks a null pointer and not an unset
  // optional.
  EXPECT_EQ(StringNilMapper(static_cast<const std::string*>(nullptr)), "");
}

// Matching is by case, and an empty list contains nothing, not even the empty text.
TEST(SliceContainsTest, ExactBytes) {
  EXPECT_TRUE(SliceContains({"a", "gzip"}, "gzip"));
  EXPECT_FALSE(SliceContains({"GZIP"}, "gzip"));
  EXPECT_FALSE(SliceContains({}, ""));
}

TEST(ConvertSliceTest, Table) {
  struct Row {
    Json input;
    std::vector<std::string> want;
  } rows[] = {
      {Json::array({"a", "b"}), {"a", "b"}},
      {Json::array({1, 2.5}), {"1", "2.5"}},
      {Json::array({true, false}), {"true", "false"}},
      {Json::array(), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input.dump());
    auto got = ConvertSlice(&row.input);
    // Stops the test on an error, since the value is worth comparing only after a successful
    // conversion.
    ASSERT_TRUE(got.ok()) << got.error.Message();
    EXPECT_EQ(got.value, row.want);
  }
}

TEST(ConvertSliceTest, Errors) {
  EXPECT_EQ(ConvertSlice(nullptr).error.Message(), "The 'slice' parameter cannot be nil");
  // ConvertSlice takes a pointer, so the number needs a variable of its own; a present value of
  // the wrong kind gets a different message from nullptr.
  Json number = 5;
  EXPECT_EQ(ConvertSlice(&number).error.Message(), "The 'slice' parameter must be a slice");
}

// The second half relies on the machine: the user running the tests must have a home directory in
// the password database, or the result is empty and the test fails.
TEST(UserHomeDirTest, HomeThenPasswordDatabase) {
  test_support::ScopedEnv env;
  env.Set("HOME", "/some/where");
  EXPECT_EQ(UserHomeDir(), "/some/where");
  env.Unset("HOME");
  // Without HOME the password database's entry for this user is used.
  EXPECT_FALSE(UserHomeDir().empty());
}

TEST(FormatDurationTest, GoStyle) {
  using namespace std::chrono;
  // The rows cover both sides of one second: 500ms keeps its small unit, while 1500ms turns into
  // "1.5s". Larger units keep the smaller ones after them even at zero, so 120 seconds is "2m0s";
  // 3661 is 3600 + 60 + 1, hence "1h1m1s".
  struct Row {
    nanoseconds d;
    const char* want;
  } rows[] = {{seconds(0), "0s"},           {seconds(1), "1s"},           {seconds(2), "2s"},
              {milliseconds(1500), "1.5s"}, {milliseconds(500), "500ms"}, {seconds(120), "2m0s"},
              {seconds(3661), "1h1m1s"},    {nanoseconds(7), "7ns"},      {seconds(30), "30s"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(FormatDuration(row.d), row.want);
  }
}

// A source that records how far it was read, to show the compressor pulls as it is read.
class CountingReader : public platform::io::Reader {
 public:
  explicit CountingReader(size_t total) : total_(total) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    // Capped by what is left, so a read at the end gives zero bytes and no error.
    size_t n = std::min(size, total_ - pos_);
    // Letters depend only on the position, so the content is the same however the reads are cut
    // up. Positions 0 to 4 give offsets 0, 7, 14, 21 and 28 % 26 = 2, that is a, h, o, v, c; the
    // pattern repeats after 26 bytes.
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + (pos_ + i) * 7 % 26);
    pos_ += n;
    read_ += n;
    return {n, {}};
  }
  std::atomic<size_t> read_{0};

 private:
  size_t total_;
  size_t pos_ = 0;
};

TEST(GzipCompressionReaderTest, RoundTrip) {
  std::string text;
  // Makes 208,890 bytes: 20,000 lines with six fixed characters each, plus 88,890 digits. The
  // repeated wording ensures that the compressed size is clearly smaller.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  auto reader = NewGzipCompressionReader(platform::io::FromString(text));
  ASSERT_TRUE(reader.ok());
  std::string compressed;
  ASSERT_FALSE(platform::io::ReadAll(*reader.value, &compressed));
  EXPECT_LT(compressed.size(), text.size());
  EXPECT_EQ(Gunzip(compressed), text);
}

TEST(GzipCompressionReaderTest, StreamsWithoutReadingTheSourceWhole) {
  // Large enough that reading it whole would stand out. The limit below is a quarter of it,
  // 16,777,216 bytes, and not an exact figure, because the compressor takes in input before it
  // gives output and the task may run ahead of this one small read.
  constexpr size_t kTotal = 64 * 1024 * 1024;
  auto source = std::make_shared<CountingReader>(kTotal);
  auto reader = NewGzipCompressionReader(source);
  char buffer[16];
  auto r = reader.value->Read(buffer, sizeof(buffer));
  ASSERT_FALSE(r.error);
  ASSERT_GT(r.n, 0u);
  // Only a small part of the source has been pulled for the first bytes.
  EXPECT_LT(source->read_.load(), kTotal / 4);
  reader.value->Close();
  reader.value.reset();  // the task ends once the reading end is closed
}

// Fails on its very first read, so the error has to cross from the compressing task to the side
// that reads.
class FailingSource : public platform::io::Reader {
 public:
  platform::io::ReadResult Read(char*, size_t) override {
    return {0, platform::error::Error("disk gone")};
  }
};

TEST(GzipCompressionReaderTest, SourceFailureReachesTheReader) {
  auto reader = NewGzipCompressionReader(std::make_shared<FailingSource>());
  std::string out;
  auto err = platform::io::ReadAll(*reader.value, &out);
  // The text must arrive unchanged, with nothing put in front of it by the compressor.
  EXPECT_EQ(err.Message(), "disk gone");
}

// A source that records whether it was read or closed.
class WatchedSource : public platform::io::Reader {
 public:
  explicit WatchedSource(std::string data) : inner_(std::move(data)) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    // Counts calls and not bytes, so even a read that returns nothing would show.
    reads++;
    return inner_.Read(buffer, size);
  }
  void Close() override { closed = true; }
  std::atomic<int> reads{0};
  std::atomic<bool> closed{false};

 private:
  platform::io::StringReader inner_;
};

TEST(GzipCompressionReaderTest, LeavesTheSourceAloneUntilItsFirstRead) {
  auto source = std::make_shared<WatchedSource>("plain text");
  auto made = NewGzipCompressionReader(source);
  // The factory hands back the general reader type; Source and ReplaceSource exist only on the
  // concrete class. The raw pointer is valid as long as made holds the object.
  auto* reader = dynamic_cast<GzipCompressionReader*>(made.value.get());
  ASSERT_NE(reader, nullptr);
  // Nothing is read or compressed yet, and the plain source is there to look at.
  EXPECT_EQ(reader->Source(), source);
  EXPECT_EQ(source->reads.load(), 0);

  // A source put in its place is what gets compressed.
  EXPECT_TRUE(reader->ReplaceSource(platform::io::FromString("other text")));
  std::string compressed;
  ASSERT_FALSE(platform::io::ReadAll(*reader, &compressed));
  EXPECT_EQ(Gunzip(compressed), "other text");
  // Still zero after a full read: the replaced source took no part in the compression.
  EXPECT_EQ(source->reads.load(), 0);
  // Once compressing has begun the source can be neither seen nor replaced.
  EXPECT_EQ(reader->Source(), nullptr);
  EXPECT_FALSE(reader->ReplaceSource(platform::io::FromString("late")));
}

TEST(GzipCompressionReaderTest, ClosedOrDroppedUnreadItClosesItsSource) {
  auto closed_source = std::make_shared<WatchedSource>("a");
  auto closed = NewGzipCompressionReader(closed_source).value;
  closed->Close();
  EXPECT_TRUE(closed_source->closed.load());
  EXPECT_EQ(closed_source->reads.load(), 0);
  char byte;
  // Reading after Close must report an error; a plain end of data could be mistaken for an empty
  // body.
  EXPECT_EQ(closed->Read(&byte, 1).error.Message(), "io: read/write on closed pipe");

  auto dropped_source = std::make_shared<WatchedSource>("b");
  // The returned pointer is the only owner of the reader, so reset destroys it at once, without a
  // Close. The test keeps its own reference to the source and can still inspect it afterwards.
  NewGzipCompressionReader(dropped_source).value.reset();
  EXPECT_TRUE(dropped_source->closed.load());
  EXPECT_EQ(dropped_source->reads.load(), 0);
}

TEST(GetCurrentTimeTest, SecondsSinceEpoch) {
  int64_t now = GetCurrentTime();
  // A lower bound only, so the result does not depend on when the test runs, just on a machine
  // clock that is set later than this.
  EXPECT_GT(now, 1700000000);
}

}  // namespace
}  // namespace core
