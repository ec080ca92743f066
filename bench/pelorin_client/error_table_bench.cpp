// Peak heap memory and time of the table of an 8 MiB error answer made of small values, for each
// shape of value: as the plug-in reads it (the service client's message, then the table from the
// answer's text, read only as far as the table shows it), beside a value of the whole answer.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "bench/pelorin_client/heap_count.h"
#include "core/detailed_response.h"
#include "core/error_body.h"
#include "host-kit/quenlo/terminal/ui.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "platform/process/exit.h"
#include "utils/table_data.h"
#include "utils/utils.h"

namespace {

struct TableEnded {};

const char* const kUnits[] = {"{}", R"("")", R"({"a":0})", "[]"};

// {"error":[unit,unit,...]} of about 8 MiB.
std::string AnswerOf(const std::string& unit) {
  constexpr size_t kBytes = size_t{8} << 20;
  std::string body = R"({"error":[)";
  body.reserve(kBytes + 16);
  body += unit;
  while (body.size() + unit.size() + 3 <= kBytes) body.append(",").append(unit);
  return body + "]}";
}

// Prints the error table of the result to a string stream; gives the bytes printed.
size_t PrintTable(core::ResultValue result) {
  std::ostringstream out;
  std::ostringstream err;
  std::shared_ptr<host_kit::quenlo::terminal::UI> ui =
      host_kit::quenlo::terminal::NewUI(platform::io::FromString(""), out, err);
  utils::Utils u(ui, out, err);
  u.SetOutputFormat("table");
  auto response = std::make_shared<core::DetailedResponse>();
  response->StatusCode = 400;
  response->Result = std::move(result);
  try {
    u.ProcessResponse(response, platform::error::Error("400"));
  } catch (const TableEnded&) {
  }
  return err.str().size();
}

// The plug-in's path for body: the message read in bounded memory, the table from the text.
void MeasureFromText(benchmark::State& state, const std::string& body, const char* label) {
  platform::process::ScopedExitFunction exit([](int) { throw TableEnded{}; });
  int64_t peak = 0;
  size_t printed = 0;
  for (auto _ : state) {
    bench_pelorin_client::PeakMemory memory;
    auto message = core::ErrorBodyMessage(body, 400);
    benchmark::DoNotOptimize(message);
    printed = PrintTable(core::ResultValue::JsonText(body, platform::json::Numbers::kFloat64));
    peak = std::max(peak, memory.Extra());
  }
  state.SetLabel(label);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["printed_bytes"] = static_cast<double>(printed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_ErrorTableFromText(benchmark::State& state) {
  MeasureFromText(state, AnswerOf(kUnits[state.range(0)]), kUnits[state.range(0)]);
}
BENCHMARK(BM_ErrorTableFromText)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// {"error":[{"c0":1},{"c1":1},...]} of about 8 MiB: each element names a column of its own, and
// the note counts the columns left out. The goal: under 64 MiB at peak.
void BM_ErrorTableOfDistinctNames(benchmark::State& state) {
  constexpr size_t kBytes = size_t{8} << 20;
  std::string body = R"({"error":[)";
  body.reserve(kBytes + 32);
  for (size_t i = 0; body.size() + 32 <= kBytes; ++i) {
    if (i > 0) body += ',';
    body.append(R"({"c)").append(std::to_string(i)).append(R"(":1})");
  }
  body += "]}";
  MeasureFromText(state, body, R"({"cN":1})");
}
BENCHMARK(BM_ErrorTableOfDistinctNames)->Unit(benchmark::kMillisecond);

// A value of the whole answer, read before the table is laid out.
void BM_ErrorTableFromWholeValue(benchmark::State& state) {
  platform::process::ScopedExitFunction exit([](int) { throw TableEnded{}; });
  const std::string body = AnswerOf(kUnits[state.range(0)]);
  int64_t peak = 0;
  for (auto _ : state) {
    bench_pelorin_client::PeakMemory memory;
    auto value = platform::json::ParseFirst(body, platform::json::Numbers::kFloat64);
    PrintTable(core::ResultValue::Json(std::move(value.value)));
    peak = std::max(peak, memory.Extra());
  }
  state.SetLabel(kUnits[state.range(0)]);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ErrorTableFromWholeValue)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The table of a successful result (no bound): 20,000 records of five members, laid out and
// printed.
void BM_SuccessTable(benchmark::State& state) {
  platform::json::Json records = platform::json::Json::array();
  for (int i = 0; i < 20000; ++i) {
    records.push_back({{"id", "doc-" + std::to_string(i)},
                       {"rev", i},
                       {"ok", true},
                       {"size", 1.5 * i},
                       {"owner", "user-1"}});
  }
  size_t printed = 0;
  for (auto _ : state) {
    std::ostringstream out;
    auto table = utils::CreateTable(utils::FormatTableData(records, ""), out);
    table->Print();
    printed = out.str().size();
  }
  state.counters["printed_bytes"] = static_cast<double>(printed);
}
BENCHMARK(BM_SuccessTable)->Unit(benchmark::kMillisecond);

}  // namespace
