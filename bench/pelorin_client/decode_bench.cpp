// Decoding answers into models, beside raw JSON parsing of the same bytes: a 10 MB answer of
// monitoring records (the list that GetActiveTasks answers with), and a 50 MB all-documents
// answer with the documents included (AllDocsResult rows whose documents carry a dozen
// properties each). The all-documents answer is read as the operations read it (a compact tree,
// decoded from its nodes), beside the nlohmann tree and its decoders, simdjson's DOM parse as the
// peer, and the floor: the same models built by copying values made up front, without JSON. The
// all-documents runs also report the peak of heap memory in use during one run, per MB of answer
// (the answer text itself not counted).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/pelorin_client/all_docs_bench.h"
#include "bench/pelorin_client/heap_count.h"
#include "core/unmarshal.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

namespace {

// The heap keeps what a run frees (no trimming; blocks below 32 MB, the most glibc allows, never
// get mappings of their own), so that each run reuses the pages of the one before, as simdjson's
// parser reuses its buffers: the runs then measure the code, not the first touch of fresh pages,
// which on a loaded virtual machine costs more than the decoding and varies tenfold from run to
// run. Larger blocks (simdjson's buffers, the tree's) stay mappings of their own, which the
// kernel may back with huge pages.
const bool heap_kept = [] {
  return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1 &&
         mallopt(M_TOP_PAD, 64 << 20) == 1;
}();

using bench_pelorin_client::AllDocsAnswer;
using bench_pelorin_client::PeakMemory;
using bench_pelorin_client::ThreadSeconds;
using pelorin_client::pelorinv1::ActiveTask;
using pelorin_client::pelorinv1::AllDocsResult;
using pelorin_client::pelorinv1::DocsResultRow;
using pelorin_client::pelorinv1::DocsResultRowValue;
using pelorin_client::pelorinv1::Document;
using pelorin_client::pelorinv1::UnmarshalActiveTask;
using pelorin_client::pelorinv1::UnmarshalAllDocsResult;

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

void ReportAllDocs(benchmark::State& state, int64_t peak, size_t rows) {
  const double mb = static_cast<double>(AllDocsAnswer().size()) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(AllDocsAnswer().size()));
  state.counters["answer_MB"] = mb;
  if (!heap_kept) state.counters["heap_not_kept"] = 1;
  state.counters["peak_MB_per_answer_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0) / mb;
  if (rows > 0) state.counters["rows"] = static_cast<double>(rows);
}

// The peer: simdjson's DOM parser on the same bytes; the memory reported is what its first parse
// allocated. Its speed is kept for the share that the decoding runs report.
double simdjson_bytes_per_second = 0;

void BM_AllDocsSimdjsonDomParse(benchmark::State& state) {
  int64_t peak = 0;
  simdjson_bytes_per_second = bench_pelorin_client::RunSimdjsonDomParse(state, &peak);
  ReportAllDocs(state, peak, 0);
}

void BM_AllDocsRawParse(benchmark::State& state) {
  const std::string& text = AllDocsAnswer();
  int64_t peak = 0;
  for (auto _ : state) {
    PeakMemory memory;
    {
      auto parsed = platform::json::Parse(text);
      if (!parsed.ok()) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(parsed.value);
    }
    peak = std::max(peak, memory.Extra());
  }
  ReportAllDocs(state, peak, 0);
}

// This run's speed as a share of simdjson's DOM parse of the same bytes (run before it).
void ReportShareOfSimdjson(benchmark::State& state, double took) {
  if (simdjson_bytes_per_second > 0) {
    state.counters["share_of_simdjson_parse"] = static_cast<double>(AllDocsAnswer().size()) *
                                                static_cast<double>(state.iterations()) /
                                                std::max(1e-9, took) / simdjson_bytes_per_second;
  }
}

// The compact tree alone, as the operations read an answer before decoding it; also the heap
// bytes that the tree holds once read, per byte of answer.
void BM_AllDocsTreeParse(benchmark::State& state) {
  const std::string& text = AllDocsAnswer();
  int64_t peak = 0;
  size_t held = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    PeakMemory memory;
    {
      auto parsed = platform::json::ParseTree(text);
      if (!parsed.ok()) state.SkipWithError("parse failed");
      held = parsed.value.HeapBytes();
      benchmark::DoNotOptimize(parsed.value);
    }
    peak = std::max(peak, memory.Extra());
  }
  const double took = ThreadSeconds() - start;
  ReportAllDocs(state, peak, 0);
  ReportShareOfSimdjson(state, took);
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

// Walking a tree once it is read: what a decoder pays to reach every value.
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

// Runs decode (which gives a decoded result) once per iteration and reports speed, the peak of
// memory of one run, the rows decoded and the share of simdjson's speed.
template <class Decode>
void RunAllDocs(benchmark::State& state, const Decode& decode) {
  int64_t peak = 0;
  size_t rows = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    PeakMemory memory;
    {
      std::shared_ptr<AllDocsResult> result = decode();
      rows = result && result->Rows ? result->Rows->size() : 0;
      benchmark::DoNotOptimize(result);
    }
    peak = std::max(peak, memory.Extra());
  }
  const double took = ThreadSeconds() - start;
  ReportAllDocs(state, peak, rows);
  ReportShareOfSimdjson(state, took);
}

// Decodes a whole all-documents answer (a nlohmann value or a tree node).
template <class Map>
std::shared_ptr<AllDocsResult> DecodeAllDocs(benchmark::State& state, const Map& answer) {
  std::shared_ptr<AllDocsResult> result;
  if (auto err = core::UnmarshalModel(answer, "", &result, UnmarshalAllDocsResult)) {
    state.SkipWithError(err.Message().c_str());
  }
  return result;
}

// The operations' path: the answer read into a compact tree and decoded from its nodes.
void BM_AllDocsParseAndDecode(benchmark::State& state) {
  RunAllDocs(state, [&] {
    auto parsed = platform::json::ParseTree(AllDocsAnswer());
    if (!parsed.ok()) state.SkipWithError(parsed.error.Message().c_str());
    return DecodeAllDocs(state, parsed.value.root());
  });
}

void BM_AllDocsDecodeOnly(benchmark::State& state) {
  auto parsed = platform::json::ParseTree(AllDocsAnswer());
  RunAllDocs(state, [&] { return DecodeAllDocs(state, parsed.value.root()); });
}

// For comparison: the nlohmann tree and the decoders over its values.
void BM_AllDocsNlohmannParseAndDecode(benchmark::State& state) {
  RunAllDocs(state, [&] {
    auto parsed = platform::json::Parse(AllDocsAnswer());
    if (!parsed.ok()) state.SkipWithError(parsed.error.Message().c_str());
    return DecodeAllDocs(state, parsed.value);
  });
}

void BM_AllDocsNlohmannDecodeOnly(benchmark::State& state) {
  auto parsed = platform::json::Parse(AllDocsAnswer());
  RunAllDocs(state, [&] { return DecodeAllDocs(state, parsed.value); });
}

// A fresh copy of every model of result, each shared record copied too: the heap blocks that
// the decoded models own, built without reading any JSON.
std::shared_ptr<AllDocsResult> CopyModels(const AllDocsResult& result) {
  auto out = std::make_shared<AllDocsResult>();
  out->TotalRows = result.TotalRows;
  out->UpdateSeq = result.UpdateSeq;
  if (result.Rows) {
    auto& rows = out->Rows.emplace();
    rows.reserve(result.Rows->size());
    for (const DocsResultRow& row : *result.Rows) {
      DocsResultRow copy;
      copy.CausedBy = row.CausedBy;
      copy.Error = row.Error;
      copy.Reason = row.Reason;
      copy.ID = row.ID;
      copy.Key = row.Key;
      if (row.Doc) copy.Doc = std::make_shared<Document>(*row.Doc);
      if (row.Value) copy.Value = std::make_shared<DocsResultRowValue>(*row.Value);
      rows.push_back(std::move(copy));
    }
  }
  return out;
}

// The floor: the same models as the parse-and-decode run, built from values made up front (one
// decoded result, outside the timing) by copying them into fresh models. What the decode runs
// take beyond this is the cost of reading JSON; this much is the models' own heap blocks.
void BM_AllDocsBuildModelsOnly(benchmark::State& state) {
  std::shared_ptr<AllDocsResult> made;
  {
    auto parsed = platform::json::ParseTree(AllDocsAnswer());
    made = DecodeAllDocs(state, parsed.value.root());
  }
  if (made == nullptr) return;
  RunAllDocs(state, [&] { return CopyModels(*made); });
}

}  // namespace

BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndDecodeModels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeModelsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllDocsSimdjsonDomParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsRawParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsTreeParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsTreeWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsParseAndDecode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsNlohmannParseAndDecode)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsNlohmannDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AllDocsBuildModelsOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
