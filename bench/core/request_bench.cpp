// The core's request path beside a plain libcurl loop, in one process against one loopback
// server: requests per second and allocations per request on the calling thread.
//
// BM_BaseServiceKeepAliveGet sends GET through core::BaseService (request builder, pipeline,
// pooled keep-alive transport, JSON decoding of the answer). BM_LibcurlEasyGet sends the same
// request with the same headers through one reused libcurl easy handle and keeps the body as
// text. Allocations are counted by replacing malloc, calloc and realloc, so that libcurl's own
// allocations count as well as those through operator new. After the runs a summary prints both
// rates, both counts and their ratios beside the goals (at least 0.95x the libcurl loop's rate,
// at most twice its allocations per request).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base_service.h"
#include "core/request_builder.h"
#include "platform/json/json.h"
#include "testing/test_server.h"

// Allocations made by the calling thread. Initial-exec TLS of the program: reading it allocates
// nothing, so the hooks below may use it from the first allocation on.
namespace {
thread_local uint64_t thread_allocations = 0;
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept {
  ++thread_allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  ++thread_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
  ++thread_allocations;
  return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
}

namespace {

constexpr const char* kPath = "/_api/v2/user/capacity/throughput";
constexpr const char* kAnswer =
    R"({"current":{"throughput":{"blocks":5,"query":25,"read":500,"write":250}}})";

// Requests per second and allocations per request of each run of a loop.
struct Runs {
  std::vector<double> rates;
  std::vector<double> allocations;
};
Runs base_service_runs;
Runs libcurl_runs;

// One loopback server for both loops, answering every request with kAnswer.
test_support::TestServer& Server() {
  static test_support::TestServer* server = [] {
    auto* s = new test_support::TestServer();
    // Kept for the whole run, as the server is: the handler reads nothing of a caller's.
    static auto* handling =
        new test_support::HandlerScope(s->SetHandler([](const test_support::RecordedRequest&) {
          return test_support::CannedResponse::Json(200, kAnswer);
        }));
    (void)handling;
    return s;
  }();
  return *server;
}

// Times the loop body over the state's iterations and records the run.
template <class Body>
void Measure(benchmark::State& state, Runs* runs, Body body) {
  int64_t failures = 0;
  const uint64_t allocations_before = thread_allocations;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!body()) ++failures;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double n = static_cast<double>(state.iterations());
  const double allocations = static_cast<double>(thread_allocations - allocations_before) / n;
  state.counters["allocs_per_request"] = allocations;
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations());
  if (failures > 0) state.SkipWithError("a request failed");
  runs->rates.push_back(n / seconds);
  runs->allocations.push_back(allocations);
}

void BM_BaseServiceKeepAliveGet(benchmark::State& state) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = Server().url();
  options->Authenticator = core::NewBearerTokenAuthenticator("token-1").value;
  auto service = core::NewBaseService(options).value;
  Measure(state, &base_service_runs, [&] {
    core::RequestBuilder builder("GET");
    if (builder.ResolveRequestURL(service->GetServiceURL(), kPath, nullptr)) return false;
    builder.AddHeader("Accept", "application/json");
    auto req = builder.Build();
    platform::json::Json result;
    auto out = service->Request(std::move(req.value), core::ResultTarget::JsonObject(&result));
    benchmark::DoNotOptimize(result);
    return out.ok() && out.value->StatusCode == 200;
  });
}

size_t AppendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_LibcurlEasyGet(benchmark::State& state) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  const std::string url = Server().url() + kPath;
  const std::string user_agent = core::buildUserAgent();
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer token-1");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  Measure(state, &libcurl_runs, [&] {
    body.clear();
    long status = 0;
    bool ok = curl_easy_perform(easy) == CURLE_OK &&
              curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    benchmark::DoNotOptimize(body);
    return ok;
  });
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// Both loops in turn, three times, so that a change of machine load falls on both.
BENCHMARK(BM_BaseServiceKeepAliveGet)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_LibcurlEasyGet)->UseRealTime()->MinTime(1.0)->Repetitions(3);

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void PrintSummary() {
  // Google Benchmark runs each function a few times to settle the iteration count; only the
  // runs of the last three calls are the measured repetitions.
  auto measured = [](const Runs& r) {
    Runs out;
    size_t from = r.rates.size() > 3 ? r.rates.size() - 3 : 0;
    out.rates.assign(r.rates.begin() + static_cast<std::ptrdiff_t>(from), r.rates.end());
    out.allocations.assign(r.allocations.begin() + static_cast<std::ptrdiff_t>(from),
                           r.allocations.end());
    return out;
  };
  const Runs core_runs = measured(base_service_runs);
  const Runs curl_runs = measured(libcurl_runs);
  const double core_rate = Median(core_runs.rates), curl_rate = Median(curl_runs.rates);
  const double core_allocs = Median(core_runs.allocations);
  const double curl_allocs = Median(curl_runs.allocations);
  if (core_rate == 0 || curl_rate == 0 || curl_allocs == 0) return;
  const double rate_ratio = core_rate / curl_rate;
  const double alloc_ratio = core_allocs / curl_allocs;
  std::printf("\nmedians of the repetitions, one loopback server, calling thread's allocations\n");
  std::printf("  BaseService keep-alive GET: %9.0f requests/s  %6.1f allocations/request\n",
              core_rate, core_allocs);
  std::printf("  libcurl easy-handle GET:    %9.0f requests/s  %6.1f allocations/request\n",
              curl_rate, curl_allocs);
  std::printf(
      "  rate %.2fx the libcurl loop (goal >= 0.95x: %s), allocations %.2fx (goal <= 2x: %s)\n",
      rate_ratio, rate_ratio >= 0.95 ? "met" : "NOT met", alloc_ratio,
      alloc_ratio <= 2.0 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
