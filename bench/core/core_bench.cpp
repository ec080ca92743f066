// One GET with a small JSON answer through BaseService against a loopback server, the decoding
// of a 10 MB JSON answer into generic values, the masking of 8 MiB texts whatever is held, and
// the masking grid: texts of several shapes and sizes under held tokens of several sizes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/base_service.h"
#include "core/request_builder.h"
#include "platform/json/json.h"
#include "platform/redact/redact.h"
#include "testing/test_server.h"

namespace {

// Allocations made by the thread that runs the benchmark, and by the whole process.
thread_local uint64_t thread_allocations = 0;
std::atomic<uint64_t> process_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  ++thread_allocations;
  process_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The counting operator new above allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

void BM_BaseServiceGet(benchmark::State& state) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  test_support::TestServer server;
  auto server_handling = server.SetHandler([](const test_support::RecordedRequest&) {
    return test_support::CannedResponse::Json(
        200, R"({"current":{"throughput":{"blocks":5,"query":25,"read":500,"write":250}}})");
  });
  auto options = std::make_shared<core::ServiceOptions>();
  options->URL = server.url();
  options->Authenticator = core::NewBearerTokenAuthenticator("token").value;
  auto service = core::NewBaseService(options).value;

  uint64_t thread_before = thread_allocations;
  uint64_t process_before = process_allocations.load();
  int64_t failures = 0;
  for (auto _ : state) {
    core::RequestBuilder builder("GET");
    if (builder.ResolveRequestURL(service->GetServiceURL(), "/_api/v2/user/capacity/throughput",
                                  nullptr)) {
      ++failures;
      continue;
    }
    builder.AddHeader("Accept", "application/json");
    auto req = builder.Build();
    platform::json::Json result;
    auto out = service->Request(std::move(req.value), core::ResultTarget::JsonObject(&result));
    if (!out.ok()) ++failures;
    benchmark::DoNotOptimize(result);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_request_client_thread"] =
      static_cast<double>(thread_allocations - thread_before) / n;
  state.counters["allocs_per_request_process"] =
      static_cast<double>(process_allocations.load() - process_before) / n;
  state.counters["failures"] = static_cast<double>(failures);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaseServiceGet)->UseRealTime()->MinTime(2.0);

std::string TenMegabyteAnswer() {
  std::string out = R"({"total_rows":)";
  out += "0,\"rows\":[";
  int i = 0;
  while (out.size() < 10 * 1024 * 1024) {
    if (i > 0) out += ",";
    out += R"({"id":"doc-)" + std::to_string(i) + R"(","key":[)" + std::to_string(i) +
           R"(,"k\u00e9y"],"value":{"rev":"1-abcdef0123456789","n":)" + std::to_string(i * 0.5) +
           R"(,"ok":true,"tags":["a","b",null]}})";
    ++i;
  }
  out += "]}";
  return out;
}

void BM_Decode10MBIntoGenericValues(benchmark::State& state) {
  const std::string answer = TenMegabyteAnswer();
  for (auto _ : state) {
    auto parsed = platform::json::ParseFirst(answer, platform::json::Numbers::kFloat64);
    if (!parsed.ok()) state.SkipWithError(parsed.error.Message().c_str());
    benchmark::DoNotOptimize(parsed.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_Decode10MBIntoGenericValues)->Unit(benchmark::kMillisecond);

// The decoding that the request pipeline does for a successful JSON answer (exact integers).
void BM_Decode10MBExactNumbers(benchmark::State& state) {
  const std::string answer = TenMegabyteAnswer();
  for (auto _ : state) {
    auto parsed = platform::json::ParseFirst(answer);
    if (!parsed.ok()) state.SkipWithError(parsed.error.Message().c_str());
    benchmark::DoNotOptimize(parsed.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_Decode10MBExactNumbers)->Unit(benchmark::kMillisecond);

// The JSON library's own parser alone, for comparison.
void BM_Decode10MBLibraryParser(benchmark::State& state) {
  const std::string answer = TenMegabyteAnswer();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_Decode10MBLibraryParser)->Unit(benchmark::kMillisecond);

// An 8 MiB answer of replication documents and error texts: members, URLs with and without
// passwords, e-mail addresses, query parameters and plain words, as the body masker meets them.
std::string EightMebibyteText() {
  std::string out;
  out.reserve(8u << 20);
  for (int i = 0; out.size() < (8u << 20); ++i) {
    out += R"({"_id":"doc-)" + std::to_string(i) +
           R"(","reason":"see http://127.0.0.1:5984/db/doc and write to ops@example.test",)"
           R"("source":{"url":"https://user-1:pw-1@example.test/db","headers":{"A":"b"}},)"
           R"("target":"http:\/\/example.test\/b?since=0&token=t-1","password":"p-1",)"
           R"("note":"Basic authentication is refused for this database; retry later"},)";
  }
  out.resize(8u << 20);
  return out;
}

// A random text of URL-safe bytes, as tokens and keys are made of.
std::string RandomToken(std::mt19937_64* gen, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
  std::string out(size, 'a');
  for (char& c : out) c = kAlphabet[(*gen)() % (sizeof kAlphabet - 1)];
  return out;
}

// A masker over 8 MiB with, as the argument says, no held secret, one of 500 KB (an access
// token), 1,000 of 40 bytes (keys and passwords) or an access token of 1,000,000 '<' (a byte that
// JSON writers escape); none of them stands in the text, so that every run masks the same ranges.
void BM_Mask8MiB(benchmark::State& state, platform::redact::Masker masker) {
  auto mask = [masker](std::string_view text) { return platform::redact::Bounded(masker, text); };
  const std::string text = EightMebibyteText();
  std::mt19937_64 gen(29);
  std::vector<platform::redact::Secrets> held(state.range(0) == 1000 ? 1000 : 1);
  if (state.range(0) == 1) held[0].Hold(RandomToken(&gen, 500 * 1024));
  if (state.range(0) == 1000) {
    for (auto& secrets : held) secrets.Hold(RandomToken(&gen, 40));
  }
  if (state.range(0) == 1000000) held[0].Hold(std::string(1000000, '<'));
  benchmark::DoNotOptimize(mask("the matcher is built on the first use"));
  for (auto _ : state) {
    std::string masked = mask(text);
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The body masker that dumps and error texts pass through, and the held-secret pass alone.
BENCHMARK_CAPTURE(BM_Mask8MiB, Body, platform::redact::Masker::kBody)
    ->Arg(0)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mask8MiB, MaskHeld, platform::redact::Masker::kHeld)
    ->Arg(0)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The texts of the masking grid, each as long as asked: an HTML error page without backslashes
// (links whose queries are percent-escaped, references in its words), dense JSON (short and
// \u escapes in every string), and texts made of one escape alone.
enum class GridText { kHtml, kJson, kPercent, kAmp, kUnicode };

std::string GridTextOf(GridText kind, size_t size) {
  std::string out;
  out.reserve(size + 512);
  for (int i = 0; out.size() < size; ++i) {
    const std::string n = std::to_string(i);
    switch (kind) {
      case GridText::kHtml:
        out += "<tr><td class=\"row\">row-" + n +
               "</td><td>The request for <a href=\"https://example.test/db/doc-" + n +
               "?path=%2Fdb%2Fdoc-" + n + "&amp;since=0%3D1\">doc-" + n +
               "</a> was refused &quot;for now&quot; &#8212; it&#39;s retried &lt;later&gt;."
               "</td></tr>\n";
        break;
      case GridText::kJson:
        out += R"({"_id":"doc-)" + n + R"(","path":"\/db\/doc-)" + n +
               R"(","note":"line\nnext \"quoted\"\ttab","name":"caf\u00e9 \u003cb\u003e","n":)" +
               n + "},";
        break;
      case GridText::kPercent:
        out += "%25%25%25%25%25%25%25%25";
        break;
      case GridText::kAmp:
        out += "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;";
        break;
      case GridText::kUnicode:
        out += R"(\u0026\u0026\u0026\u0026\u0026\u0026\u0026\u0026)";
        break;
    }
  }
  out.resize(size);
  return out;
}

// The masking grid: the body masker over each text of 1, 2, 4 and 8 MiB (the second argument)
// with one held token of plain base64 of the size of the first argument, which the text does not
// hold. The cost per MiB stays the same along a row, and a long token costs about what a short
// one does.
void BM_MaskGrid(benchmark::State& state, GridText kind) {
  const size_t held_size = static_cast<size_t>(state.range(0));
  const std::string text = GridTextOf(kind, static_cast<size_t>(state.range(1)) << 20);
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937_64 gen(held_size);
  std::string token(held_size, 'A');
  for (char& c : token) c = kBase64[gen() % 64];
  platform::redact::Secrets held;
  held.Hold(token);
  auto mask = [](std::string_view t) {
    return platform::redact::Bounded(platform::redact::Masker::kBody, t);
  };
  benchmark::DoNotOptimize(mask("the matcher is built on the first use"));
  for (auto _ : state) {
    std::string masked = mask(text);
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
#define MASK_GRID_ROW(name, kind)                               \
  BENCHMARK_CAPTURE(BM_MaskGrid, name, kind)                    \
      ->ArgsProduct({{13, 4096, 65536, 1000000}, {1, 2, 4, 8}}) \
      ->ArgNames({"held", "MiB"})                               \
      ->MinTime(0.5)                                            \
      ->Unit(benchmark::kMillisecond)
MASK_GRID_ROW(Html, GridText::kHtml);
MASK_GRID_ROW(DenseJson, GridText::kJson);
MASK_GRID_ROW(Percent25, GridText::kPercent);
MASK_GRID_ROW(Amp, GridText::kAmp);
MASK_GRID_ROW(U0026, GridText::kUnicode);
#undef MASK_GRID_ROW

}  // namespace

BENCHMARK_MAIN();
