// Decoding a 10 MB answer of monitoring records (the list that GetActiveTasks answers with) into
// models, beside raw JSON parsing of the same bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/unmarshal.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "platform/json/json.h"

namespace {

using pelorin_client::pelorinv1::ActiveTask;
using pelorin_client::pelorinv1::UnmarshalActiveTask;

const std::string& Answer() {
  static const std::string text = [] {
    std::string out = "[";
    constexpr size_t kTarget = 10 * 1024 * 1024;
    for (int i = 0; out.size() < kTarget; ++i) {
      if (i > 0) out += ",";
      out += fmt::format(
          R"({{"changes_done":{},"database":"shards/00000000-1fffffff/db{}.1700000000",)"
          R"("node":"node{}@127.0.0.1","pid":"<0.{}.0>","progress":{},"started_on":{},)"
          R"("status":"Processed {} of 100000 changes","task":"view indexer",)"
          R"("total_changes":100000,"type":"indexer","updated_on":{}}})",
          i * 7, i % 97, i % 3, 1000 + i, i % 101, 1700000000 + i, i, 1700000100 + i);
    }
    out += "]";
    return out;
  }();
  return text;
}

void BM_RawParse(benchmark::State& state) {
  const std::string& text = Answer();
  for (auto _ : state) {
    auto parsed = platform::json::Parse(text);
    if (!parsed.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_ParseAndDecodeModels(benchmark::State& state) {
  const std::string& text = Answer();
  size_t tasks = 0;
  for (auto _ : state) {
    auto parsed = platform::json::Parse(text);
    std::optional<std::vector<ActiveTask>> list;
    auto err = core::UnmarshalModel(parsed.value, "", &list, UnmarshalActiveTask);
    if (err) state.SkipWithError(err.Message().c_str());
    tasks = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["records"] = static_cast<double>(tasks);
}

void BM_DecodeModelsOnly(benchmark::State& state) {
  const std::string& text = Answer();
  auto parsed = platform::json::Parse(text);
  for (auto _ : state) {
    std::optional<std::vector<ActiveTask>> list;
    auto err = core::UnmarshalModel(parsed.value, "", &list, UnmarshalActiveTask);
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndDecodeModels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeModelsOnly)->Unit(benchmark::kMillisecond);
