#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/pelorin_client/heap_count.h"
#include "simdjson.h"

// What the benchmarks that read the 50 MB all-documents answer share: its text, the thread's CPU
// clock that their speeds come from, and the peer run of simdjson's DOM parser on the same bytes.
namespace bench_pelorin_client {

// An all-documents answer with the documents included, of at least 50 MB: AllDocsResult rows
// whose documents carry their _id and _rev and twelve members that the model does not name.

inline const std::string& AllDocsAnswer() {
  static const std::string text = [] {
    constexpr size_t kTarget = 50 * 1024 * 1024;
    std::string rows;
    rows.reserve(kTarget + 4096);
    int count = 0;
    for (; rows.size() < kTarget; ++count) {
      if (count > 0) rows += ",";
      const std::string id = fmt::format("doc-{:07d}", count);
      const std::string rev = fmt::format("1-{:032x}", static_cast<uint64_t>(count) * 2654435761u);
      rows += fmt::format(
          R"({{"id":"{0}","key":"{0}","value":{{"rev":"{1}"}},"doc":{{"_id":"{0}","_rev":"{1}",)"
          R"("color":"colour-{2}","size":{3},"price":{4}.25,"in_stock":{5},"tags":["t{2}","t{6}","shared"],)"
          R"("owner":"user-{6}","created":"2024-01-{7:02d}T03:04:05Z","rating":{8}.5,)"
          R"("dims":{{"w":{2},"h":{6},"d":{3}}},"notes":"Note number {9} with <markup> & text",)"
          R"("category":"category-{2}","views":{10}}}}})",
          id, rev, count % 17, count % 1000, count % 250, count % 2 == 0 ? "true" : "false",
          count % 31, count % 28 + 1, count % 5, count, count * 13);
    }
    return fmt::format(R"({{"total_rows":{},"offset":0,"rows":[{}]}})", count, rows);
  }();
  return text;
}

// The CPU time of the calling thread, which is what the reported speeds are computed from.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// simdjson's DOM parser on the answer, used as it is meant to be: one parser whose buffers serve
// every run. Sets *first_peak to the heap memory that its first parse allocated; gives the speed
// in bytes per second of CPU time.
inline double RunSimdjsonDomParse(benchmark::State& state, int64_t* first_peak) {
  const simdjson::padded_string text(AllDocsAnswer());
  simdjson::dom::parser parser;
  {
    PeakMemory memory;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    *first_peak = memory.Extra();
  }
  const double start = ThreadSeconds();
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  const double took = ThreadSeconds() - start;
  return static_cast<double>(AllDocsAnswer().size()) * static_cast<double>(state.iterations()) /
         std::max(1e-9, took);
}

}  // namespace bench_pelorin_client
