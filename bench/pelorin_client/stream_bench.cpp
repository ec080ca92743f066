// Streams and bulk writes of the database client over loopback.
//
// BM_PostAllDocsAsStream reads a 200 MB all-documents answer through PostAllDocsAsStream from a
// loopback server that makes the answer up as it sends it, and reports the growth of the
// process's resident memory during the read (peak_rss_growth_MB), which must stay far below the
// answer's size (answer_MB).
//
// BM_PostBulkDocs writes 100,000 documents through PostBulkDocs to the loopback test server,
// which answers with one result per document, with the client's gzip compression on (1) and off
// (0). It reports documents per second (items_per_second) and MB/s of the JSON request body
// before compression (bytes_per_second).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/authenticator.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "testing/loopback_listener.h"
#include "testing/test_server.h"

namespace {

using pelorin_client::pelorinv1::PelorinV1;

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
int64_t StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}

// Sets the resident-memory high-water mark back to the current resident size.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::shared_ptr<PelorinV1> Client(const std::string& url) {
  pelorin_client::pelorinv1::PelorinV1Options options;
  options.URL = url;
  options.Authenticator = core::NewNoAuthAuthenticator();
  return pelorin_client::pelorinv1::NewPelorinV1(options).value;
}

// One row of the made-up listing; every row has the same length.
std::string Row(int64_t i) {
  const std::string id = fmt::format("doc-{:010d}", i);
  const std::string rev = "1-0123456789abcdef0123456789abcdef";
  return fmt::format(
      R"({{"id":"{0}","key":"{0}","value":{{"rev":"{1}"}},"doc":{{"_id":"{0}","_rev":"{1}","n":{2:010d},"payload":"{3}"}}}})",
      id, rev, i, std::string(400, 'p'));
}

// Answers every request on loopback with an all-documents listing of `rows` rows, generated
// while it is sent, so that the server holds no more than one batch in memory.
class ListingServer {
 public:
  explicit ListingServer(int64_t rows) : rows_(rows) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0) {
      std::perror("listen");
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ListingServer() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int64_t body_size() const {
    return static_cast<int64_t>(Head().size() + Tail().size()) +
           rows_ * static_cast<int64_t>(Row(0).size() + 1) - 1;
  }

 private:
  std::string Head() const {
    return fmt::format(R"({{"total_rows":{},"offset":0,"rows":[)", rows_);
  }
  static std::string Tail() { return "]}"; }

  void Serve() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      Answer(conn);
      ::close(conn);
    }
  }

  void Answer(int fd) {
    // The request: its head and a body of the Content-Length it names (the listing options).
    std::string request;
    char buffer[8192];
    size_t end = std::string::npos;
    while ((end = request.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    size_t length = 0;
    if (auto at = request.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(request.substr(at + 16));
    }
    while (request.size() < end + 4 + length) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string out = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n",
        body_size());
    out += Head();
    for (int64_t i = 0; i < rows_; ++i) {
      if (i > 0) out.push_back(',');
      out += Row(i);
      if (out.size() >= (1 << 16)) {
        if (!test_support::SendAll(fd, out)) return;
        out.clear();
      }
    }
    out += Tail();
    test_support::SendAll(fd, out);
  }

  int64_t rows_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void BM_PostAllDocsAsStream(benchmark::State& state) {
  const int64_t target = 200LL << 20;
  const int64_t rows = target / static_cast<int64_t>(Row(0).size() + 1) + 1;
  ListingServer server(rows);
  auto client = Client(server.url());
  // The listing server reads a request body by its Content-Length: send it uncompressed.
  client->SetEnableGzipCompression(false);
  int64_t peak_growth_kb = 0;
  int64_t read_total = 0;
  for (auto _ : state) {
    ResetPeakRss();
    const int64_t before = StatusKb("VmRSS");
    auto options = pelorin_client::pelorinv1::NewPostAllDocsOptions("db-1");
    options->SetIncludeDocs(true);
    auto r = client->PostAllDocsAsStream(options.get());
    if (!r.ok()) {
      state.SkipWithError(r.error.Message().c_str());
      return;
    }
    std::vector<char> chunk(1 << 16);
    int64_t read = 0;
    for (;;) {
      auto got = r.result->Read(chunk.data(), chunk.size());
      if (got.error) {
        state.SkipWithError(got.error.Message().c_str());
        return;
      }
      if (got.n == 0) break;
      read += static_cast<int64_t>(got.n);
    }
    r.result->Close();
    peak_growth_kb = std::max(peak_growth_kb, StatusKb("VmHWM") - before);
    read_total += read;
    if (read != server.body_size()) {
      state.SkipWithError("the stream ended early");
      return;
    }
  }
  state.SetBytesProcessed(read_total);
  state.counters["answer_MB"] = static_cast<double>(server.body_size()) / (1 << 20);
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_growth_kb) / 1024;
}
BENCHMARK(BM_PostAllDocsAsStream)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PostBulkDocs(benchmark::State& state) {
  constexpr int kDocs = 100000;
  test_support::TestServer server;
  std::string answer = "[";
  for (int i = 0; i < kDocs; ++i) {
    if (i > 0) answer.push_back(',');
    answer += fmt::format(
        R"({{"id":"doc-{:06d}","rev":"1-0123456789abcdef0123456789abcdef","ok":true}})", i);
  }
  answer += "]";
  auto server_handling = server.SetHandler([&](const test_support::RecordedRequest&) {
    return test_support::CannedResponse::Json(201, answer);
  });
  auto client = Client(server.url());
  client->SetEnableGzipCompression(state.range(0) != 0);

  auto bulk = std::make_shared<pelorin_client::pelorinv1::BulkDocs>();
  bulk->Docs.emplace();
  bulk->Docs->reserve(kDocs);
  for (int i = 0; i < kDocs; ++i) {
    pelorin_client::pelorinv1::Document doc;
    doc.ID = fmt::format("doc-{:06d}", i);
    doc.SetProperty("n", platform::json::Json(i));
    doc.SetProperty("name", platform::json::Json(fmt::format("name {}", i)));
    doc.SetProperty("tags", platform::json::Json::array({"a", "b", "c"}));
    bulk->Docs->push_back(std::move(doc));
  }
  auto json = bulk->ToJson();
  const int64_t body_bytes = static_cast<int64_t>(platform::json::Write(json.value).value.size());
  auto options = pelorin_client::pelorinv1::NewPostBulkDocsOptions("db-1");
  options->SetBulkDocs(bulk);

  for (auto _ : state) {
    auto r = client->PostBulkDocs(options.get());
    if (!r.ok() || r.result->size() != static_cast<size_t>(kDocs)) {
      state.SkipWithError(r.ok() ? "short answer" : r.error.Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
  state.SetBytesProcessed(state.iterations() * body_bytes);
  state.counters["body_MB"] = static_cast<double>(body_bytes) / (1 << 20);
}
BENCHMARK(BM_PostBulkDocs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
