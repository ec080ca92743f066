// Reading the 50 MB all-documents answer into a compact JSON tree (ParseTree), beside simdjson's
// DOM parse and Parse's nlohmann values of the same bytes, and walking the tree once it is read.
// Each reports its speed and the peak of heap memory in use during one run per byte of answer
// (the answer text itself not counted); the tree runs also give their speed as a share of the
// other two (measured just before, in the same process).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/pelorin_client/all_docs_bench.h"
#include "bench/pelorin_client/heap_count.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

namespace {

using bench_pelorin_client::AllDocsAnswer;
using bench_pelorin_client::PeakMemory;
using bench_pelorin_client::RunSimdjsonDomParse;
using bench_pelorin_client::ThreadSeconds;

double simdjson_bytes_per_second = 0;
double parse_bytes_per_second = 0;

// Bytes read, and the heap peak of one run per byte of answer.
void Report(benchmark::State& state, int64_t peak) {
  const auto size = static_cast<double>(AllDocsAnswer().size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(AllDocsAnswer().size()));
  state.counters["answer_MB"] = size / (1024.0 * 1024.0);
  state.counters["peak_heap_bytes_per_byte"] = static_cast<double>(peak) / size;
}

// Bytes per second of CPU time over the runs since start.
double Speed(const benchmark::State& state, double start) {
  return static_cast<double>(AllDocsAnswer().size()) * static_cast<double>(state.iterations()) /
         std::max(1e-9, ThreadSeconds() - start);
}

void BM_AllDocsSimdjsonDomParse(benchmark::State& state) {
  int64_t peak = 0;
  simdjson_bytes_per_second = RunSimdjsonDomParse(state, &peak);
  Report(state, peak);
}

void BM_AllDocsParse(benchmark::State& state) {
  const std::string& text = AllDocsAnswer();
  int64_t peak = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    PeakMemory memory;
    {
      auto parsed = platform::json::Parse(text);
      if (!parsed.ok()) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(parsed.value);
    }
    peak = std::max(peak, memory.Extra());
  }
  parse_bytes_per_second = Speed(state, start);
  Report(state, peak);
}

void BM_AllDocsParseTree(benchmark::State& state) {
  const std::string& text = AllDocsAnswer();
  int64_t peak = 0;
  size_t held = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    PeakMemory memory;
    {
      auto parsed = platform::json::ParseTree(text);
      if (!parsed.ok()) state.SkipWithError(parsed.error.Message().c_str());
      held = parsed.value.HeapBytes();
      benchmark::DoNotOptimize(parsed.value);
    }
    peak = std::max(peak, memory.Extra());
  }
  const double speed = Speed(state, start);
  Report(state, peak);
  // The speed as a share of simdjson's and as a multiple of Parse's (both run just before).
  if (simdjson_bytes_per_second > 0) {
    state.counters["share_of_simdjson"] = speed / simdjson_bytes_per_second;
  }
  if (parse_bytes_per_second > 0) state.counters["times_Parse"] = speed / parse_bytes_per_second;
  state.counters["held_bytes_per_byte"] =
      static_cast<double>(held) / static_cast<double>(text.size());
}

// Visits every value of a tree: counts them and adds up the lengths of names and texts.
void Visit(const platform::json::Node& node, size_t* values, size_t* text_bytes) {
  ++*values;
  if (node.is_string()) {
    *text_bytes += node.get_string().size();
  } else if (node.is_array()) {
    for (platform::json::Node element : node.elements()) Visit(element, values, text_bytes);
  } else if (node.is_object()) {
    for (const auto& m : node.members()) {
      *text_bytes += m.key.size();
      Visit(m.value, values, text_bytes);
    }
  }
}

void BM_AllDocsTreeWalk(benchmark::State& state) {
  const std::string& text = AllDocsAnswer();
  auto parsed = platform::json::ParseTree(text);
  if (!parsed.ok()) state.SkipWithError(parsed.error.Message().c_str());
  size_t values = 0;
  for (auto _ : state) {
    values = 0;
    size_t text_bytes = 0;
    Visit(parsed.value.root(), &values, &text_bytes);
    benchmark::DoNotOptimize(text_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["values"] = static_cast<double>(values);
}

}  // namespace

BENCHMARK(BM_AllDocsSimdjsonDomParse)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AllDocsParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AllDocsParseTree)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AllDocsTreeWalk)->Unit(benchmark::kMillisecond)->Iterations(10);
