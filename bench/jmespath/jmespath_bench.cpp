// Timings of the JMESPath evaluator over the `bench` cases of benchmarks.json:
//   parse/<case>      compiling the query
//   interpret/<case>  searching the given document with the compiled query
//   full/<case>       both, as one Search call
// "parse" cases are timed as parse only; "full" cases as all three. The suite is read from
// JMESPATH_COMPLIANCE_DIR when set, else from the repository's copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/jmespath/jmespath.h"

namespace {

using Json = nlohmann::json;
namespace jmespath = platform::jmespath;

std::string SuiteFile() {
  const char* dir = std::getenv("JMESPATH_COMPLIANCE_DIR");
  std::string base = (dir != nullptr && *dir != 0) ? dir : JMESPATH_BENCH_DEFAULT_DIR;
  return base + "/benchmarks.json";
}

void RegisterParse(const std::string& name, const std::string& query) {
  benchmark::RegisterBenchmark(("parse/" + name).c_str(), [query](benchmark::State& state) {
    for (auto _ : state) {
      auto compiled = jmespath::Compile(query);
      benchmark::DoNotOptimize(compiled);
    }
  });
}

void RegisterInterpret(const std::string& name, const jmespath::Expression& expression,
                       const Json& given) {
  benchmark::RegisterBenchmark(("interpret/" + name).c_str(),
                               [expression, given](benchmark::State& state) {
                                 for (auto _ : state) {
                                   auto result = expression.Search(given);
                                   benchmark::DoNotOptimize(result);
                                 }
                               });
}

void RegisterFull(const std::string& name, const std::string& query, const Json& given) {
  benchmark::RegisterBenchmark(("full/" + name).c_str(), [query, given](benchmark::State& state) {
    for (auto _ : state) {
      auto result = jmespath::Search(query, given);
      benchmark::DoNotOptimize(result);
    }
  });
}

// Registers every bench case; false (with a message) when the suite cannot be used.
bool RegisterSuite() {
  const std::string file = SuiteFile();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "jmespath_bench: cannot read %s\n", file.c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const Json suites = Json::parse(text.str(), nullptr, false);
  if (!suites.is_array()) {
    std::fprintf(stderr, "jmespath_bench: %s is not a list of suites\n", file.c_str());
    return false;
  }
  for (const Json& suite : suites) {
    if (!suite.is_object() || !suite.contains("given") || !suite.contains("cases")) continue;
    const Json& given = suite["given"];
    for (const Json& c : suite["cases"]) {
      if (!c.contains("bench") || !c["bench"].is_string() || !c["expression"].is_string()) {
        continue;
      }
      const std::string kind = c["bench"].get<std::string>();
      const std::string query = c["expression"].get<std::string>();
      const std::string name = c.value("comment", query);
      auto compiled = jmespath::Compile(query);
      if (!compiled.ok()) {
        std::fprintf(stderr, "jmespath_bench: %s: %s\n", name.c_str(),
                     compiled.error.Message().c_str());
        return false;
      }
      RegisterParse(name, query);
      if (kind == "interpret" || kind == "full") RegisterInterpret(name, compiled.value, given);
      if (kind == "full") RegisterFull(name, query, given);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!RegisterSuite()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
