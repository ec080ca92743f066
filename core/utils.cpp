#include "core/utils.h"

#include <fmt/format.h>
#include <pwd.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/gzip/gzip.h"
#include "platform/text/text.h"

namespace core {

namespace {

using platform::error::Error;

// Whether mimeType is "application/" and one of subtypes, in any letter case, optionally followed
// by ";" and parameters on the same line. Checked by hand: compiling a pattern for it cost every
// command more than the rest of the answer's decoding of a small answer.
bool IsApplicationType(std::string_view mimeType,
                       std::initializer_list<std::string_view> subtypes) {
  constexpr std::string_view kPrefix = "application/";
  if (mimeType.size() < kPrefix.size() ||
      !platform::text::EqualFold(mimeType.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  const std::string_view rest = mimeType.substr(kPrefix.size());
  const size_t semicolon = rest.find(';');
  const std::string_view subtype = rest.substr(0, semicolon);
  if (semicolon != std::string_view::npos && rest.find('\n', semicolon) != std::string_view::npos) {
    return false;
  }
  return std::any_of(subtypes.begin(), subtypes.end(),
                     [&](std::string_view s) { return platform::text::EqualFold(subtype, s); });
}

// The first "[" and the last "]" with nothing but non-blank characters between them.
const RE2& SliceRe() {
  static const RE2 re(R"((?s)\[(\S*)\])");
  return re;
}

}  // namespace

bool IsJSONMimeType(std::string_view mimeType) {
  return IsApplicationType(mimeType, {"json", "merge-patch+json"});
}

bool IsJSONPatchMimeType(std::string_view mimeType) {
  return IsApplicationType(mimeType, {"json-patch+json"});
}

bool HasBadFirstOrLastChar(std::string_view str) {
  if (str.empty()) return false;
  return str.front() == '{' || str.front() == '"' || str.back() == '}' || str.back() == '"';
}

std::string StringNilMapper(const std::optional<std::string>& s) { return s.value_or(""); }
std::string StringNilMapper(const std::string* s) { return s == nullptr ? "" : *s; }

bool SliceContains(const std::vector<std::string>& slice, std::string_view contains) {
  for (const auto& s : slice) {
    if (s == contains) return true;
  }
  return false;
}

int64_t GetCurrentTime() { return platform::clock::UnixSeconds(*platform::clock::System()); }

std::string UserHomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

platform::error::Outcome<std::vector<std::string>> ConvertSlice(const platform::json::Json* slice) {
  using Out = platform::error::Outcome<std::vector<std::string>>;
  if (slice == nullptr || slice->is_null()) {
    return Out{{}, Error("The 'slice' parameter cannot be nil")};
  }
  if (!slice->is_array()) return Out{{}, Error("The 'slice' parameter must be a slice")};
  if (slice->empty()) return Out{{}, {}};
  auto written = platform::json::Write(*slice);
  if (!written.ok()) {
    return Out{{},
               Error("An error occurred while marshalling the slice: " + written.error.Message())};
  }
  const std::string& text = written.value;
  std::string inner;
  std::vector<std::string> result;
  auto split = [&](std::string_view s) {
    size_t start = 0;
    while (true) {
      size_t comma = s.find(',', start);
      result.emplace_back(
          s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  };
  if (RE2::PartialMatch(text, SliceRe(), &inner) && !inner.empty()) {
    split(inner);
    for (auto& piece : result) {
      auto parsed = platform::json::Parse(piece);
      if (parsed.ok() && parsed.value.is_string()) {
        std::string s = parsed.value.get<std::string>();
        if (!s.empty()) piece = std::move(s);
      }
    }
    return Out{std::move(result), {}};
  }
  if (!text.empty()) {
    split(text);
    return Out{std::move(result), {}};
  }
  return Out{{}, Error("An error occurred while converting 'slice' to string slice")};
}

// In a named namespace, not an unnamed one: GzipCompressionReader::Task, a member of a class
// with linkage, holds a Pipe.
namespace gzip_pipe {

// A pipe without a buffer of its own: the writer's data is handed over only as the reader asks
// for it, so the compressing task runs exactly as fast as the sender reads.
class Pipe {
 public:
  // Writer side: blocks until the reader took all of data, or the reader closed.
  bool Write(const char* data, size_t size) {
    std::unique_lock lock(mu_);
    pending_ = data;
    pending_size_ = size;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_size_ == 0 || reader_closed_; });
    pending_ = nullptr;
    pending_size_ = 0;
    return !reader_closed_;
  }
  void CloseWrite(Error err) {
    std::lock_guard lock(mu_);
    writer_closed_ = true;
    write_error_ = std::move(err);
    cv_.notify_all();
  }
  // Reader side.
  platform::io::ReadResult Read(char* buffer, size_t size) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_size_ > 0 || writer_closed_ || reader_closed_; });
    if (reader_closed_) return {0, Error("io: read/write on closed pipe")};
    if (pending_size_ == 0) return {0, write_error_};
    size_t n = std::min(size, pending_size_);
    std::memcpy(buffer, pending_, n);
    pending_ += n;
    pending_size_ -= n;
    if (pending_size_ == 0) cv_.notify_all();
    return {n, {}};
  }
  bool ReaderClosed() {
    std::lock_guard lock(mu_);
    return reader_closed_;
  }
  void CloseRead() {
    std::lock_guard lock(mu_);
    reader_closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const char* pending_ = nullptr;
  size_t pending_size_ = 0;
  bool writer_closed_ = false;
  bool reader_closed_ = false;
  Error write_error_;
};

// Compresses everything source gives into the pipe as a gzip stream.
void CompressInto(const std::shared_ptr<platform::io::Reader>& source, Pipe& pipe) {
  platform::gzip::Deflater deflater;
  auto sink = [&pipe](const char* data, size_t size) { return pipe.Write(data, size); };
  std::vector<char> in(32 * 1024);
  Error failure;
  while (!pipe.ReaderClosed()) {
    auto r = source->Read(in.data(), in.size());
    if (r.error) {
      failure = r.error;
      break;
    }
    auto wrote = r.n == 0 ? deflater.Finish(sink) : deflater.Write({in.data(), r.n}, sink);
    if (wrote.error) failure = wrote.error;
    // Stop on a failure, when the reader has gone, or after the trailer.
    if (!wrote.value || r.n == 0) break;
  }
  source->Close();
  pipe.CloseWrite(failure);
}

}  // namespace gzip_pipe

// The pipe and the task that fills it, from the first Read on.
struct GzipCompressionReader::Task {
  using Pipe = gzip_pipe::Pipe;

  explicit Task(std::shared_ptr<platform::io::Reader> source)
      : pipe(std::make_shared<Pipe>()), thread([pipe = pipe, source = std::move(source)] {
          gzip_pipe::CompressInto(source, *pipe);
        }) {}
  ~Task() {
    pipe->CloseRead();
    if (thread.joinable()) thread.join();
  }
  std::shared_ptr<Pipe> pipe;
  std::thread thread;
};

GzipCompressionReader::GzipCompressionReader(std::shared_ptr<platform::io::Reader> source)
    : source_(std::move(source)) {
  if (dynamic_cast<platform::io::StringReader*>(source_.get()) != nullptr) in_memory_ = source_;
}

std::shared_ptr<platform::io::Reader> GzipCompressionReader::Replay() const {
  std::lock_guard lock(mu_);
  if (in_memory_ == nullptr) return nullptr;
  return std::make_shared<GzipCompressionReader>(in_memory_->Replay());
}

GzipCompressionReader::~GzipCompressionReader() {
  // A reader dropped unread still lets go of its source, as the task would have at its end.
  if (task_ == nullptr && source_ != nullptr) source_->Close();
}

platform::io::ReadResult GzipCompressionReader::Read(char* buffer, size_t size) {
  Task::Pipe* pipe = nullptr;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {0, Error("io: read/write on closed pipe")};
    if (task_ == nullptr) {
      task_ = std::make_unique<Task>(source_ != nullptr ? std::move(source_)
                                                        : platform::io::FromString(""));
    }
    pipe = task_->pipe.get();
  }
  return pipe->Read(buffer, size);
}

void GzipCompressionReader::Close() {
  std::shared_ptr<platform::io::Reader> unread;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (task_ != nullptr) {
      task_->pipe->CloseRead();
      return;
    }
    unread = std::move(source_);
  }
  if (unread != nullptr) unread->Close();
}

std::shared_ptr<platform::io::Reader> GzipCompressionReader::Source() const {
  std::lock_guard lock(mu_);
  return task_ == nullptr && !closed_ ? source_ : nullptr;
}

bool GzipCompressionReader::ReplaceSource(std::shared_ptr<platform::io::Reader> source) {
  std::lock_guard lock(mu_);
  if (task_ != nullptr || closed_) return false;
  source_ = std::move(source);
  in_memory_ =
      dynamic_cast<platform::io::StringReader*>(source_.get()) != nullptr ? source_ : nullptr;
  return true;
}

platform::error::Outcome<std::shared_ptr<platform::io::Reader>> NewGzipCompressionReader(
    std::shared_ptr<platform::io::Reader> uncompressedReader) {
  return {std::make_shared<GzipCompressionReader>(std::move(uncompressedReader)), {}};
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  uint64_t u = negative ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  auto fraction = [](uint64_t value, int digits) {
    // value has `digits` decimal digits of fraction; trailing zeros dropped.
    std::string s = fmt::format("{:0{}}", value, digits);
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s.empty() ? std::string() : "." + s;
  };
  if (u < 1000000000ULL) {
    // Less than a second: ns, µs or ms.
    if (u < 1000) {
      out = fmt::format("{}ns", u);
    } else if (u < 1000000) {
      out = fmt::format("{}{}µs", u / 1000, fraction(u % 1000, 3));
    } else {
      out = fmt::format("{}{}ms", u / 1000000, fraction(u % 1000000, 6));
    }
  } else {
    uint64_t secs = u / 1000000000ULL;
    uint64_t frac = u % 1000000000ULL;
    uint64_t hours = secs / 3600;
    uint64_t minutes = (secs / 60) % 60;
    uint64_t seconds = secs % 60;
    std::string tail = fmt::format("{}{}s", seconds, fraction(frac, 9));
    if (hours > 0) {
      out = fmt::format("{}h{}m{}", hours, minutes, tail);
    } else if (minutes > 0) {
      out = fmt::format("{}m{}", minutes, tail);
    } else {
      out = tail;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace core
