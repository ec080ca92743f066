// Writes and reads back a 500 MB attachment through a loopback server with PutAttachment and
// GetAttachment, and reports the throughput and the peak resident memory of the process during
// each transfer. Neither operation holds the attachment whole, so the peak stays a small
// fraction of its size. The server streams too: it checks what it receives block by block and
// produces what it sends.
//
// BM_PutAttachmentAtDebug writes a 200 MB attachment with the core logger at Debug, where every
// request is dumped, and reports the growth of the peak resident memory during the upload
// (peak_rss_growth_MB) and the bytes the dumps wrote (dump_KB): the dump shows a bounded prefix
// of the stream, so both stay far below the attachment's size (attachment_MB).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/authenticator.h"
#include "core/logger.h"
#include "pelorin-client/pelorinv1/generated/attachments_options.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "platform/io/reader.h"
#include "testing/pattern_bytes.h"

namespace {

using pelorin_client::pelorinv1::NewGetAttachmentOptions;
using pelorin_client::pelorinv1::NewPelorinV1;
using pelorin_client::pelorinv1::NewPutAttachmentOptions;
using pelorin_client::pelorinv1::PelorinV1;
using pelorin_client::pelorinv1::PelorinV1Options;

constexpr size_t kAttachmentSize = 500u << 20;
constexpr size_t kBlock = 1u << 20;

using test_support::MatchesPattern;
using test_support::PatternReader;

const std::string& Block() { return test_support::PatternBlock(); }

// Peak resident memory of the process since the last reset, in bytes.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024.0;
  }
  return 0;
}
double PeakMemoryBytes() { return StatusBytes("VmHWM"); }

// A loopback server that takes a PUT body block by block (checking it, keeping none of it) and
// answers a GET with the pattern, produced block by block.
class StreamingServer {
 public:
  explicit StreamingServer(size_t size = kAttachmentSize) : size_(size) {
    server_.Put(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& content) {
      size_t received = 0;
      bool same = true;
      content([&](const char* data, size_t size) {
        // A compressed body arrives inflated by the server library; either way it is the pattern.
        same = same && MatchesPattern(received, data, size);
        received += size;
        return true;
      });
      received_ = received;
      intact_ = same && received == size_;
      res.status = 201;
      res.set_content(R"({"ok":true,"id":"doc-1","rev":"2-b"})", "application/json");
      (void)req;
    });
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kAttachmentSize, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t at = offset % kBlock;
                                 size_t step = std::min(length, kBlock - at);
                                 return sink.write(Block().data() + at, step);
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StreamingServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  size_t received() const { return received_; }
  bool intact() const { return intact_; }

 private:
  const size_t size_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<size_t> received_{0};
  std::atomic<bool> intact_{false};
};

std::shared_ptr<PelorinV1> Client(const StreamingServer& server, bool compress) {
  PelorinV1Options options;
  options.URL = server.url();
  options.Authenticator = core::NewNoAuthAuthenticator();
  auto client = NewPelorinV1(options).value;
  if (client) client->SetEnableGzipCompression(compress);
  return client;
}

void BM_PutAttachment(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  StreamingServer server;
  auto client = Client(server, compress);
  Block();
  double peak = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    auto options = NewPutAttachmentOptions("db1", "doc-1", "big.bin",
                                           std::make_shared<PatternReader>(kAttachmentSize),
                                           "application/octet-stream");
    auto r = client->PutAttachment(options.get());
    peak = PeakMemoryBytes();
    if (!r.ok()) state.SkipWithError(r.error.Message().c_str());
    if (!server.intact()) state.SkipWithError("the server did not receive the attachment intact");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentSize));
  state.counters["peak_rss_MB"] = peak / (1 << 20);
  state.counters["attachment_MB"] = static_cast<double>(kAttachmentSize >> 20);
}

void BM_GetAttachment(benchmark::State& state) {
  StreamingServer server;
  auto client = Client(server, false);
  Block();
  double peak = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    auto r = client->GetAttachment(NewGetAttachmentOptions("db1", "doc-1", "big.bin").get());
    if (!r.ok()) {
      state.SkipWithError(r.error.Message().c_str());
      break;
    }
    std::string buffer(256 << 10, '\0');
    size_t total = 0;
    bool same = true;
    for (;;) {
      auto read = r.result->Read(buffer.data(), buffer.size());
      if (read.error) {
        state.SkipWithError(read.error.Message().c_str());
        break;
      }
      if (read.n == 0) break;
      same = same && MatchesPattern(total, buffer.data(), read.n);
      total += read.n;
    }
    r.result->Close();
    peak = PeakMemoryBytes();
    if (!same || total != kAttachmentSize) state.SkipWithError("the attachment came back changed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentSize));
  state.counters["peak_rss_MB"] = peak / (1 << 20);
  state.counters["attachment_MB"] = static_cast<double>(kAttachmentSize >> 20);
}

void BM_PutAttachmentAtDebug(benchmark::State& state) {
  constexpr size_t kSize = 200u << 20;
  StreamingServer server(kSize);
  auto client = Client(server, state.range(0) != 0);
  Block();
  // The dumps go to a sink that only counts them, so that the measurement is the pipeline's.
  size_t dumped = 0;
  auto sink =
      std::make_shared<core::LineLogger>([&](std::string_view line) { dumped += line.size(); });
  auto previous = core::GetLogger();
  core::SetLogger(core::NewLogger(core::LevelDebug, sink, sink));
  double growth = 0;
  for (auto _ : state) {
    dumped = 0;
    ResetPeakMemory();
    const double before = StatusBytes("VmRSS");
    auto options =
        NewPutAttachmentOptions("db1", "doc-1", "big.bin", std::make_shared<PatternReader>(kSize),
                                "application/octet-stream");
    auto r = client->PutAttachment(options.get());
    growth = std::max(growth, PeakMemoryBytes() - before);
    if (!r.ok()) state.SkipWithError(r.error.Message().c_str());
    if (!server.intact()) state.SkipWithError("the server did not receive the attachment intact");
  }
  core::SetLogger(previous);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  state.counters["peak_rss_growth_MB"] = growth / (1 << 20);
  state.counters["dump_KB"] = static_cast<double>(dumped) / 1024;
  state.counters["attachment_MB"] = static_cast<double>(kSize >> 20);
}

BENCHMARK(BM_PutAttachment)
    ->ArgName("gzip")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PutAttachmentAtDebug)
    ->ArgName("gzip")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GetAttachment)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
