#include "utils/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "host-kit/quenlo/terminal/color.h"
#include "platform/io/reader.h"
#include "platform/process/exit.h"
#include "platform/text/bounded.h"
#include "testing/test_server.h"

namespace utils {
namespace {

using platform::error::Error;
using platform::json::Json;
namespace terminal = host_kit::quenlo::terminal;

struct ExitCalled {
  int status;
};

// A model with a JSON form, as the database client's models have.
struct FakeModel {
  int64_t blocks = 0;
  std::string name;
  platform::error::Outcome<platform::json::OrderedJson> ToJson() const {
    platform::json::OrderedJson j;
    j["name"] = name;
    j["blocks"] = blocks;
    return {j, {}};
  }
};

class UtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HALCYR_COLOR", "false");
    terminal::InitColorSupport();
  }
  void TearDown() override { terminal::InitColorSupport(); }

  // A Utils whose interface reads input and writes both the interface's lines and the tables to
  // out_ and err_.
  Utils& Make(std::string input = "") {
    ui_ = terminal::NewUI(platform::io::FromString(std::move(input)), out_, err_);
    utils_ = std::make_unique<Utils>(ui_, out_, err_);
    utils_->SetOutputFormat("table");
    return *utils_;
  }

  // Runs fn, which must end the process; returns the exit status.
  int ExpectExit(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ExitCalled& e) {
      return e.status;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
  }

  static std::shared_ptr<core::DetailedResponse> Response(int status, core::ResultValue result,
                                                          std::optional<std::string> raw = {}) {
    auto r = std::make_shared<core::DetailedResponse>();
    r->StatusCode = status;
    r->Result = std::move(result);
    r->RawResult = std::move(raw);
    return r;
  }

  test_support::ScopedEnv env_;
  platform::process::ScopedExitFunction exit_{[](int status) { throw ExitCalled{status}; }};
  std::ostringstream out_;
  std::ostringstream err_;
  std::shared_ptr<terminal::UI> ui_;
  std::unique_ptr<Utils> utils_;
};

const char* kCapacity =
    R"({"current":{"throughput":{"blocks":5,"query":25,"read":100,"write":50}},)"
    R"("target":{"throughput":{"blocks":6,"query":30,"read":120,"write":60}}})";

TEST_F(UtilsTest, PrintOutputFormats) {
  struct Row {
    std::string name;
    std::string format;
    std::string query;
    std::string body;
    std::string out;
  };
  const Row rows[] = {
      {"json sorted, escaped, indented", "json", "", R"({"b":1000000,"a":"<x&y>","c":[0.5]})",
       "{\n  \"a\": \"\\u003cx\\u0026y\\u003e\",\n  \"b\": 1000000,\n  \"c\": [\n    0.5\n  "
       "]\n}\n"},
      {"json in any letter case with a query", "JSON", "current.throughput", kCapacity,
       "{\n  \"blocks\": 5,\n  \"query\": 25,\n  \"read\": 100,\n  \"write\": 50\n}\n"},
      {"json of a query that selects nothing", "json", "nothing.here", kCapacity, "null\n"},
      {"yaml with a trailing empty line", "yaml", "", R"({"types":["management","data"]})",
       "types:\n  - management\n  - data\n\n"},
      {"yaml in any letter case", "YAML", "target.throughput", kCapacity,
       "blocks: 6\nquery: 30\nread: 120\nwrite: 60\n\n"},
      {"table of an object", "table", "current.throughput", kCapacity,
       "            \nblocks   5   \nquery    25   \nread     100   \nwrite    50   \n"},
      {"unknown format is a table", "xml", "types", R"({"types":["management","data"]})",
       "types   \nmanagement   \ndata   \n"},
      {"table of a number", "table", "a.b.c", R"({"a":{"b":{"c":1000000}}})", "c   \n1e+06   \n"},
      {"table of nothing", "table", "nothing", kCapacity, "Nothing to show.\n"},
      {"table of an empty array", "table", "", "[]", "Nothing to show.\n"},
      {"table of an empty object", "table", "", "{}", "Nothing to show.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    out_.str("");
    Utils& u = Make();
    u.SetOutputFormat(row.format);
    u.SetJMESQuery(row.query);
    auto body = platform::json::Parse(row.body);
    ASSERT_TRUE(body.ok());
    u.PrintOutput(core::ResultValue::Json(body.value), out_);
    EXPECT_EQ(out_.str(), row.out);
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(UtilsTest, PrintOutputOfAModelGoesThroughItsJsonForm) {
  Utils& u = Make();
  u.SetOutputFormat("json");
  auto model = std::make_shared<FakeModel>();
  model->blocks = 3;
  model->name = "x";
  u.PrintOutput(core::ResultValue::Model(model), out_);
  EXPECT_EQ(out_.str(), "{\n  \"blocks\": 3,\n  \"name\": \"x\"\n}\n");
  Json generic = u.MakeResultGeneric(core::ResultValue::Model(model));
  EXPECT_TRUE(generic["blocks"].is_number_float());
}

TEST_F(UtilsTest, QueryErrorsEndTheProcessBeforeAnythingIsPrinted) {
  Utils& u = Make();
  u.SetOutputFormat("json");
  u.SetJMESQuery("current[");
  int status = ExpectExit([&] {
    u.PrintOutput(core::ResultValue::Json(platform::json::Parse(kCapacity).value), out_);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str().rfind("FAILED\nError compiling the JmesPath query:\nsyntax error", 0), 0u)
      << err_.str();

  err_.str("");
  u.SetJMESQuery("abs(current)");
  status = ExpectExit([&] {
    u.PrintOutput(core::ResultValue::Json(platform::json::Parse(kCapacity).value), out_);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err_.str().rfind("FAILED\nError applying the JmesPath query to the result:\n", 0), 0u)
      << err_.str();
}

// The query is compiled before the request; the output step applies what was compiled, or compiles
// anew when the query text changed since.
TEST_F(UtilsTest, CompileJMESQueryReportsWhatTheOutputStepWouldReport) {
  for (const char* query : {"current[", "x[", "length(", "[?a == `1`"}) {
    SCOPED_TRACE(query);
    Utils& u = Make();
    u.SetJMESQuery(query);
    err_.str("");
    EXPECT_EQ(ExpectExit([&] { (void)u.CompileJMESQuery(); }), 1);
    const std::string compiled_report = err_.str();
    EXPECT_EQ(compiled_report.rfind("FAILED\nError compiling the JmesPath query:\n", 0), 0u)
        << compiled_report;

    err_.str("");
    EXPECT_EQ(ExpectExit([&] {
                u.PrintOutput(core::ResultValue::Json(platform::json::Parse(kCapacity).value),
                              out_);
              }),
              1);
    EXPECT_EQ(err_.str(), compiled_report);
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(UtilsTest, TheOutputStepAppliesTheQueryAsItStandsWhenPrinted) {
  Utils& u = Make();
  u.SetOutputFormat("json");
  for (const char* query : {"", "current.throughput.blocks"}) {
    u.SetJMESQuery(query);
    EXPECT_TRUE(u.CompileJMESQuery()) << query;
  }
  // Changed after the compile: the new text is compiled and applied, not the one compiled before.
  u.SetJMESQuery("target.throughput.blocks");
  u.PrintOutput(core::ResultValue::Json(platform::json::Parse(kCapacity).value), out_);
  // Cleared (as an error answer's table does): no query at all.
  u.SetJMESQuery("");
  u.PrintOutput(core::ResultValue::Json(platform::json::Parse(R"({"ok":true})").value), out_);
  EXPECT_EQ(out_.str(), "6\n{\n  \"ok\": true\n}\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(UtilsTest, ErrorAnswersWithABodyAreATableOnStandardError) {
  Utils& u = Make();
  u.SetOutputFormat("json");
  u.SetJMESQuery("current.throughput");
  auto body = platform::json::Parse(R"({"error":"unauthorized","reason":"Name or password"})");
  int status = ExpectExit(
      [&] { u.ProcessResponse(Response(401, core::ResultValue::Json(body.value)), Error("401")); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            "FAILED\n\n\n"
            "            \n"
            "error    unauthorized   \n"
            "reason   Name or password   \n");
  EXPECT_EQ(u.GetOutputFormat(), "table");
  EXPECT_EQ(u.GetJMESQuery(), "");
}

// An error answer's body shown as a table is masked as the text path masks a raw body, and
// bounded: each text to a prefix with a note of what was left out, the whole table too.
TEST_F(UtilsTest, ErrorBodyTablesAreMaskedAndBounded) {
  struct Row {
    std::string name;
    std::string body;
    std::string table;  // what follows the failure report on standard error
  };
  const std::string reason(7 << 20, 'r');
  std::string many = "[";
  for (int i = 0; i < 8; ++i) {
    many += std::string(i == 0 ? "" : ",") + R"({"id":)" + std::to_string(i) + R"(,"why":")" +
            std::string(16 << 10, 'w') + R"("})";
  }
  many += "]";
  const std::string cut_why = std::string(16 << 10, 'w');
  // Rows are laid out until the table holds its bound: four of the eight, the fourth cut.
  std::string many_table = "id   why   \n";
  for (int i = 0; i < 4; ++i) many_table += std::to_string(i) + "    " + cut_why + "   \n";
  ASSERT_GT(many_table.size(), size_t{64} << 10);
  const std::string many_shown = many_table.substr(0, 64 << 10) + "... [" +
                                 std::to_string(many_table.size() - (64 << 10)) +
                                 " more bytes and 4 more rows left out]";
  // Held secrets: one across the bound of a cell, one all digits.
  platform::redact::Secrets held;
  held.Hold("HELD-secret-table-5");
  held.Hold("31415926535");
  const std::string before_held((16 << 10) - 5, 'c');
  std::string zeros = R"({"error":[0)";
  for (int i = 1; i < 100000; ++i) zeros += ",0";
  zeros += "]}";
  // The table's header line, then "0   \n" per row, until 64 KiB are laid out.
  std::string zeros_table = "error   \n";
  size_t zeros_rows = 0;
  while (zeros_table.size() < (64 << 10)) {
    zeros_table += "0   \n";
    ++zeros_rows;
  }
  const Row rows[] = {
      {"a secret member", R"({"error":"bad_request","password":"pw-table-1"})",
       "              \n"
       "error      bad_request   \n"
       "password   [REDACTED]   \n"},
      {"a URL password in the reason",
       R"({"error":"x","reason":"see https://user-1:pw-table-2@example.test/db"})",
       "            \n"
       "error    x   \n"
       "reason   see https://user-1:xxxxx@example.test/db   \n"},
      {"secrets in a nested object",
       R"({"error":"x","source":{"url":"https://u:pw-table-3@example.test","headers":{"A":"b"}}})",
       "            \n"
       "error    x   \n"
       "source   <Nested Object>   \n"},
      {"a 7 MiB reason", R"({"error":"x","reason":")" + reason + R"("})",
       "            \n"
       "error    x   \n"
       "reason   " +
           reason.substr(0, 16384) + "... [" + std::to_string(reason.size() - 16384) +
           " more bytes left out]   \n"},
      {"a table past the bound", many, many_shown},
      {"secret members of array elements",
       R"({"docs":[{"id":"a","password":"pw-table-4"},{"id":"b","password":7}]})",
       "id   password   \n"
       "a    [REDACTED]   \n"
       "b    [REDACTED]   \n"},
      {"a held secret across the bound of a cell",
       R"({"error":"x","reason":")" + before_held + R"(HELD-secret-table-5"})",
       "            \n"
       "error    x   \n"
       "reason   " +
           before_held + "... [19 more bytes left out]   \n"},
      {"a URL password with a blank, inside a text",
       R"({"error":"x","reason":"see http://user-1:pw table-6@example.test/db"})",
       "            \n"
       "error    x   \n"
       "reason   see http://user-1:xxxxx@example.test/db   \n"},
      {"a number that is a held secret", R"({"error":"x","n":31415926535})",
       "           \n"
       "error   x   \n"
       "n       [REDACTED]   \n"},
      {"an array of many numbers", zeros,
       zeros_table.substr(0, 64 << 10) + "... [" + std::to_string(zeros_table.size() - (64 << 10)) +
           " more bytes and " + std::to_string(100000 - zeros_rows) + " more rows left out]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    err_.str("");
    Utils& u = Make();
    auto body = platform::json::Parse(row.body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(ExpectExit([&] {
                u.ProcessResponse(Response(400, core::ResultValue::Json(body.value)), Error("400"));
              }),
              1);
    const std::string shown = err_.str();
    // Compared as a truth value: a failure would print megabytes.
    EXPECT_TRUE(shown == "FAILED\n\n\n" + row.table)
        << shown.substr(0, 300) << "\n...\n"
        << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
    EXPECT_LT(shown.size(), size_t{256} << 10);
    for (const char* secret : {"pw-table-1", "pw-table-2", "pw-table-3", "pw-table-4", "HELD-",
                               "31415926535", "table-6"}) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    }
  }
}

// Service texts reach the terminal bounded, with their secrets masked and their control
// characters made visible.
TEST_F(UtilsTest, FailedExchangesAreReportedWithTheirText) {
  struct Row {
    std::string name;
    std::shared_ptr<core::DetailedResponse> response;
    Error error;
    std::string shown;  // what stands after the heading
  };
  const std::string big(100000, 'x');
  const Row rows[] = {
      {"a body that is not JSON", Response(502, {}, "<html>bad gateway</html>"), Error("502"),
       "<html>bad gateway</html>"},
      {"an empty body", Response(404, {}, ""), Error("Not Found"), "Not Found"},
      {"no answer", nullptr, Error("connection refused"), "connection refused"},
      {"neither answer nor error", nullptr, Error(),
       "No information was returned from the service."},
      {"escapes in a raw body", Response(500, {}, "\x1b]0;title\x07\x1b[2Jred\r\xc2\x9b"),
       Error("500"), "\\x1b]0;title\\x07\\x1b[2Jred\\x0d\\u009b"},
      {"escapes in an error text", nullptr, Error("refused\x1b[31m\x7f"), "refused\\x1b[31m\\x7f"},
      {"a large raw body", Response(502, {}, big), Error("502"),
       big.substr(0, 16384) + "... [83616 more bytes left out]"},
      {"a large error text", nullptr, Error(big),
       big.substr(0, 16384) + "... [83616 more bytes left out]"},
      // Secrets in a service's text or an error text are masked, before the cut.
      {"a URL password in an error text", nullptr,
       Error(R"(Get "http://user-1:pw-1@127.0.0.1:5984/db": connection refused)"),
       R"(Get "http://user-1:xxxxx@127.0.0.1:5984/db": connection refused)"},
      {"secrets in a raw body",
       Response(502, {},
                R"({"target":"https:\/\/user-1:pw-2@example.test","source":{"headers":{"A":"b"}},)"
                R"("password":"pw-3"})"),
       Error("502"),
       R"({"target":"https:\/\/user-1:xxxxx@example.test","source":{"headers":{"A":"[REDACTED]"}},)"
       R"("password":"[REDACTED]"})"},
      // The service's own words stay whole where no value follows a secret member's name.
      {"plain words about a password", Response(502, {}, R"(field "password": must be set)"),
       Error("502"), R"(field "password": must be set)"},
      {"a URL password across the cut", nullptr,
       Error(std::string(16367, 'x') + " http://user-1:pw-4@example.test"),
       std::string(16367, 'x') + " http://user-1:... [17 more bytes left out]"},
  };
  const std::string heading =
      "FAILED\nError processing the response received, most likely an error response:\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    err_.str("");
    Utils& u = Make();
    EXPECT_EQ(ExpectExit([&] { u.ProcessResponse(row.response, row.error); }), 1);
    EXPECT_EQ(err_.str(), heading + row.shown + "\n\n");
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(UtilsTest, SuccessIsPrintedOnStandardOutput) {
  Utils& u = Make();
  u.SetOutputFormat("json");
  u.ProcessResponse(Response(200, core::ResultValue::Json(Json{{"ok", true}})), Error());
  EXPECT_EQ(out_.str(), "{\n  \"ok\": true\n}\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(UtilsTest, HandleErrorWritesTextsUnchangedAndEnds) {
  Utils& u = Make();
  u.HandleError(Error(), "never shown");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(ExpectExit([&] { u.HandleError(Error("100% {} %s"), "At 5%d"); }), 1);
  EXPECT_EQ(err_.str(), "FAILED\nAt 5%d:\n100% {} %s\n\n");

  err_.str("");
  ui_->SetQuiet(true);
  EXPECT_EQ(ExpectExit([&] { u.HandleError(Error("boom"), "Heading"); }), 1);
  EXPECT_EQ(err_.str(), "Heading:\nboom\n");
}

TEST_F(UtilsTest, ErrorBodyTableShowsControlCharactersVisibly) {
  Utils& u = Make();
  auto body = platform::json::Parse(R"({"error":"x\u001b[2J","reason\u0007":"\u009b6n"})");
  EXPECT_EQ(ExpectExit([&] {
              u.ProcessResponse(Response(400, core::ResultValue::Json(body.value)), Error("400"));
            }),
            1);
  EXPECT_EQ(err_.str(),
            "FAILED\n\n\n"
            "                \n"
            "error        x\\x1b[2J   \n"
            "reason\\x07   \\u009b6n   \n");
}

TEST_F(UtilsTest, ProgressAndOkLinesOnlyForTables) {
  struct Row {
    std::string format;
    bool quiet;
    std::string out;
  };
  const Row rows[] = {
      {"table", false, "...\nOK\n"}, {"TABLE", false, "...\nOK\n"}, {"Json", false, ""},
      {"yaml", false, ""},           {"table", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format + (row.quiet ? " quiet" : ""));
    out_.str("");
    Utils& u = Make();
    u.SetOutputFormat(row.format);
    ui_->SetQuiet(row.quiet);
    u.ConfirmRunningCommand();
    u.Ok();
    EXPECT_EQ(out_.str(), row.out);
    EXPECT_EQ(u.OutputIsNotMachineReadable(), row.format != "Json" && row.format != "yaml");
  }
}

TEST_F(UtilsTest, ExposedVariablesAreTheFields) {
  Utils& u = Make();
  *u.ExposeOutputFormatVar() = "yaml";
  *u.ExposeJMESQueryVar() = "types";
  EXPECT_EQ(u.GetOutputFormat(), "yaml");
  EXPECT_EQ(u.GetJMESQuery(), "types");
}

TEST_F(UtilsTest, JsonStringAsBytesReadsFilesAfterAnAtSign) {
  test_support::ScopedTempDir dir;
  test_support::WriteFile(dir.File("body.json"), "{\"types\":[]}");
  Utils& u = Make();
  EXPECT_TRUE(Utils::ReadAsFile("@x"));
  EXPECT_FALSE(Utils::ReadAsFile("x@"));
  EXPECT_EQ(u.GetJsonStringAsBytes("{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(u.GetJsonStringAsBytes("@" + dir.File("body.json")), "{\"types\":[]}");
  EXPECT_EQ(ExpectExit([&] { (void)u.GetJsonStringAsBytes("@"); }), 1);
  EXPECT_EQ(err_.str(), "FAILED\nError reading file '':\nopen : No such file or directory\n\n");
}

TEST_F(UtilsTest, WriteFileCopiesStreamsOnly) {
  test_support::ScopedTempDir dir;
  Utils& u = Make();
  const std::string path = dir.File("out.bin");
  std::string big(100000, 'x');
  big += "end";
  ASSERT_TRUE(u.WriteFile(core::ResultValue::Stream(platform::io::FromString(big)), path).ok());
  EXPECT_EQ(test_support::ReadFile(path), big);

  Error err = u.WriteFile(core::ResultValue::Json(Json{{"a", 1}}), path);
  EXPECT_EQ(err.Message(), "The file argument is not a readable and closable stream");
  EXPECT_EQ(test_support::ReadFile(path), "");

  err = u.WriteFile(core::ResultValue::Stream(platform::io::FromString("x")),
                    dir.File("missing/out.bin"));
  EXPECT_EQ(err.Message(), "open " + dir.File("missing/out.bin") + ": No such file or directory");
}

TEST_F(UtilsTest, BinaryAndEmptyResponses) {
  test_support::ScopedTempDir dir;
  const std::string path = dir.File("attachment");
  {
    Utils& u = Make();
    u.ProcessBinaryResponse(
        Response(200, core::ResultValue::Stream(platform::io::FromString("bytes"))), Error(), path);
    EXPECT_EQ(out_.str(), "OK\nOutput written to " + path + "\n");
    EXPECT_EQ(test_support::ReadFile(path), "bytes");
  }
  {
    out_.str("");
    Utils& u = Make();
    u.SetOutputFormat("json");
    u.ProcessBinaryResponse(Response(200, core::ResultValue::Stream(platform::io::FromString("b"))),
                            Error(), path);
    EXPECT_EQ(out_.str(), "\"\"\n");
  }
  {
    out_.str("");
    Utils& u = Make();
    EXPECT_EQ(ExpectExit([&] {
                u.ProcessBinaryResponse(Response(200, core::ResultValue::Json(Json::object())),
                                        Error(), path);
              }),
              1);
    EXPECT_EQ(err_.str(), "FAILED\nError writing response to file '" + path +
                              "':\nThe file argument is not a readable and closable stream\n\n");
  }
  for (const std::string format : {"table", "yaml"}) {
    out_.str("");
    Utils& u = Make();
    u.SetOutputFormat(format);
    u.ProcessEmptyResponse(Response(200, {}), Error());
    EXPECT_EQ(out_.str(), format == "table" ? "OK\n" : "\"\"\n\n");
  }
}

TEST_F(UtilsTest, ConfirmDelete) {
  EXPECT_TRUE(Make("").ConfirmDelete(true));
  EXPECT_TRUE(Make("y\n").ConfirmDelete(false));
  EXPECT_FALSE(Make("n\n").ConfirmDelete(false));
  err_.str("");
  Utils& u = Make("");
  EXPECT_EQ(ExpectExit([&] { (void)u.ConfirmDelete(false); }), 1);
  EXPECT_EQ(err_.str().rfind("FAILED\nCould not resolve confirmation.:\n", 0), 0u) << err_.str();
}

TEST_F(UtilsTest, SayIsVerbose) {
  Utils& u = Make();
  u.Say("50% done");
  ui_->SetQuiet(true);
  u.Say("hidden");
  EXPECT_EQ(out_.str(), "50% done\n");
}

}  // namespace
}  // namespace utils
