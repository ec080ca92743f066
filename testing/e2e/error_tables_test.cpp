// Error answers of 8 MiB made of many small values print their bounded tables in small memory and
// in seconds, whatever the values' shape; a number that is a held secret is masked in its cell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "testing/e2e/harness.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

namespace net = test_support::net;

// The peak memory an 8 MiB error answer's table may take. An instrumented build keeps freed
// memory aside (its quarantine) to find uses after it is freed, so that its peak follows what was
// ever allocated: there the plug-in runs with a small quarantine, within the bound of every
// hostile answer.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kTablePeakKiB = kPeakMemoryKiB;
EnvList TableRunEnv(const HostHome& home, EnvList extra) {
  const char* options = std::getenv("ASAN_OPTIONS");
  extra.emplace_back("ASAN_OPTIONS",
                     std::string(options != nullptr ? options : "") + ":quarantine_size_mb=16");
  return home.Env(extra);
}
#else
// A ThreadSanitizer build's peak holds its shadow of every byte the plug-in touched.
constexpr long kTablePeakKiB = 64 * 1024 * kResidentPerTouchedByte;
EnvList TableRunEnv(const HostHome& home, EnvList extra) { return home.Env(extra); }
#endif

constexpr size_t kAnswerBytes = size_t{8} << 20;

// The elements of an answer {"error":[unit,unit,...]} of about kAnswerBytes.
size_t ElementsOf(const std::string& unit) { return (kAnswerBytes - 12) / (unit.size() + 1); }

// A service that answers every request 400 with {"error":[element 0,element 1,...]}, sent in
// pieces, so that this process never holds the answer and the plug-in's peak memory is its own.
net::ScriptedServer ArrayAnswer(std::function<std::string(size_t)> element, size_t elements) {
  return net::ScriptedServer([element, elements](net::Connection& c) {
    RecordedRequest request;
    if (!c.ReadRequest(&request)) return;
    const std::string head = R"({"error":[)";
    const std::string tail = "]}";
    size_t size = head.size() + elements - 1 + tail.size();
    for (size_t i = 0; i < elements; ++i) size += element(i).size();
    if (!c.Send("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(size) + "\r\n\r\n" + head + element(0))) {
      return;
    }
    std::string piece;
    for (size_t i = 1; i < elements; ++i) {
      piece += ",";
      piece += element(i);
      if (piece.size() >= (64u << 10)) {
        if (!c.Send(piece)) return;
        piece.clear();
      }
    }
    c.Send(piece + tail);
  });
}

// The same, every element unit, as many as make about kAnswerBytes.
net::ScriptedServer ArrayAnswer(const std::string& unit) {
  return ArrayAnswer([unit](size_t) { return unit; }, ElementsOf(unit));
}

struct ArrayShape {
  std::string name;
  std::string unit;
  // The table's header line and the line of each row.
  std::string header;
  std::string row;
};

class ErrorTablesOfSmallValues : public ::testing::TestWithParam<ArrayShape> {
 protected:
  HostHome home_;
};

// The table holds the rows that its first 64 KiB show, and the note counts the others.
TEST_P(ErrorTablesOfSmallValues, PrintInSmallMemory) {
  const ArrayShape& shape = GetParam();
  net::ScriptedServer service = ArrayAnswer(shape.unit);
  EnvList env = {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}};
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = RunPlugin({{"classic", "capacity"}, TableRunEnv(home_, env), home_.home(), ""});
  const auto took = std::chrono::steady_clock::now() - start;
  RecordRun(r);
  RecordProperty("max_rss_kib", std::to_string(r.max_rss_kib));
  RecordProperty(
      "milliseconds",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ASSERT_FALSE(r.killed_for_time);
  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  EXPECT_LT(r.max_rss_kib, kTablePeakKiB) << "peak memory in KiB";
  const size_t elements = ElementsOf(shape.unit);
  std::string table = shape.header;
  size_t rows = 0;
  while (table.size() < (64u << 10)) {
    table += shape.row;
    ++rows;
  }
  EXPECT_TRUE(r.err == "FAILED\n\n\n" + table.substr(0, 64u << 10) + "... [" +
                           std::to_string(table.size() - (64u << 10)) + " more bytes and " +
                           std::to_string(elements - rows) + " more rows left out]")
      << r.err.substr(0, 200) << "\n...\n"
      << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ErrorTablesOfSmallValues,
    ::testing::Values(ArrayShape{"EmptyTexts", R"("")", "error   \n", "   \n"},
                      ArrayShape{"ObjectsOfOneMember", R"({"a":0})", "a   \n", "0   \n"},
                      ArrayShape{"EmptyArrays", "[]", "error   \n", "-   \n"}),
    [](const ::testing::TestParamInfo<ArrayShape>& info) { return info.param.name; });

// Runs a command against service and records the run and its peak memory; checks that it ends as
// a failure, within the peak memory an error table may take.
ProcessResult RunAgainst(const HostHome& home, const net::ScriptedServer& service) {
  EnvList env = {{"PELORIN_URL", service.url()}, {"PELORIN_AUTH_TYPE", "noAuth"}};
  ProcessResult r = RunPlugin({{"classic", "capacity"}, TableRunEnv(home, env), home.home(), ""});
  RecordRun(r);
  ::testing::Test::RecordProperty("max_rss_kib", std::to_string(r.max_rss_kib));
  EXPECT_FALSE(r.killed_for_time);
  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  EXPECT_LT(r.max_rss_kib, kTablePeakKiB) << "peak memory in KiB";
  return r;
}

// Empty objects make no column: the table is empty, in small memory too.
TEST(ErrorTablesOfEmptyObjects, PrintNothingInSmallMemory) {
  HostHome home;
  net::ScriptedServer service = ArrayAnswer("{}");
  ProcessResult r = RunAgainst(home, service);
  EXPECT_EQ(r.err, "FAILED\n\n\n");
}

// Elements that each name a column of their own ({"c0":1},{"c1":1},...): the header line alone
// passes the bound, and the note counts every name left out, in small memory.
TEST(ErrorTablesOfDistinctNames, CountTheColumnsLeftOutInSmallMemory) {
  HostHome home;
  auto element = [](size_t i) { return R"({"c)" + std::to_string(i) + R"(":1})"; };
  size_t elements = 0;
  for (size_t bytes = 12; bytes + element(elements).size() + 1 <= kAnswerBytes; ++elements) {
    bytes += element(elements).size() + 1;
  }
  net::ScriptedServer service = ArrayAnswer(element, elements);
  ProcessResult r = RunAgainst(home, service);
  // The headings laid out: the names until the header line holds 64 KiB.
  std::string header;
  size_t columns = 0;
  while (header.size() < (64u << 10)) {
    header += "c" + std::to_string(columns++) + "   ";
  }
  header += "\n";
  EXPECT_TRUE(r.err == "FAILED\n\n\n" + header.substr(0, 64u << 10) + "... [" +
                           std::to_string(header.size() - (64u << 10)) + " more bytes, " +
                           std::to_string(elements) + " more rows and " +
                           std::to_string(elements - columns) + " more columns left out]")
      << r.err.substr(0, 200) << "\n...\n"
      << r.err.substr(r.err.size() > 200 ? r.err.size() - 200 : 0);
}

// The password, quoted back as a JSON number, is masked in its cell: no digit of it is shown.
TEST(ErrorTableNumbers, AHeldPasswordWrittenAsANumberIsMasked) {
  HostHome home;
  TestServer service;
  service.Enqueue(
      CannedResponse::Json(400, R"({"error":"bad_request","reason":123456789012345678901234})"));
  EnvList env = {{"PELORIN_URL", service.url()},
                 {"PELORIN_AUTH_TYPE", "basic"},
                 {"PELORIN_USERNAME", "user-1"},
                 {"PELORIN_PASSWORD", "123456789012345678901234"}};
  ProcessResult r = RunPlugin(home, {"classic", "capacity"}, env);
  RecordRun(r);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err,
            "FAILED\n\n\n" + KeyValueTable({{"error", "bad_request"}, {"reason", "[REDACTED]"}}));
  EXPECT_EQ(r.err.find("2345678"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace test_support::e2e
