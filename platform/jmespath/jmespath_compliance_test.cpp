// Every `result` and `error` case of the public JMESPath compliance suite.
//
// The suite is read from platform/jmespath/testdata/compliance under TEST_SOURCE_DIR (set by
// CTest), or from the folder named by JMESPATH_COMPLIANCE_DIR.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/jmespath/jmespath.h"

namespace platform::jmespath {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// JMESPATH_COMPLIANCE_DIR wins over TEST_SOURCE_DIR, and a variable set to an empty string counts
// as unset. An empty path tells the caller that neither is usable.
fs::path ComplianceDir() {
  if (const char* dir = std::getenv("JMESPATH_COMPLIANCE_DIR"); dir != nullptr && *dir != 0) {
    return dir;
  }
  if (const char* source = std::getenv("TEST_SOURCE_DIR"); source != nullptr && *source != 0) {
    return fs::path(source) / "platform" / "jmespath" / "testdata" / "compliance";
  }
  return {};
}

// JSON equality with numbers compared by value, so 1 and 1.0 are the same.
bool SameJson(const Json& a, const Json& b) {
  // Has to come before the type check, since integers and doubles have different type() values.
  // Integers beyond 2^53 may compare equal to a neighbour, because both sides are rounded to
  // double.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameJson(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes, finding every key of a in b proves that the key sets match, so no second
    // pass over b is needed.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !SameJson(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The same document with every number held as a double, as the plug-in's output step holds
// results before querying them.
Json AsDoubles(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(AsDoubles(element));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = AsDoubles(it.value());
    return out;
  }
  return value;
}

// Parsing is told not to throw: a malformed or unreadable file gives a discarded value, which the
// caller's is_array check then reports.
Json ReadJsonFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str(), nullptr, false);
}

// The error of compiling and searching, or success.
error::Error Run(const std::string& expression, const Json& given, Json* result) {
  auto compiled = Compile(expression);
  // result is left untouched when compiling fails, so only the returned error tells that case from
  // a null result.
  if (!compiled.ok()) return compiled.error;
  auto found = compiled.value.Search(given);
  *result = std::move(found.value);
  return found.error;
}

// A failed ASSERT returns from this helper only, so the remaining cases still run.
void RunCase(const Json& given, const Json& test_case) {
  ASSERT_TRUE(test_case.contains("expression") && test_case["expression"].is_string());
  const std::string expression = test_case["expression"].get<std::string>();
  Json result;
  error::Error e = Run(expression, given, &result);
  // Tests for the key and not its value, because null is a legitimate expected result.
  if (test_case.contains("result")) {
    ASSERT_FALSE(e) << e.Message();
    EXPECT_TRUE(SameJson(result, test_case["result"]))
        << "got " << result.dump() << ", want " << test_case["result"].dump();
  } else {
    ASSERT_TRUE(test_case.contains("error") && test_case["error"].is_string());
    ASSERT_TRUE(e) << "no error, result " << result.dump();
    // The suite names only the kind of error, so the kind is read from the payload and the message
    // wording is not compared.
    auto payload = e.Payload<QueryError>();
    ASSERT_NE(payload, nullptr) << e.Message();
    EXPECT_EQ(ErrorKindName(payload->kind()), test_case["error"].get<std::string>()) << e.Message();
  }
}

TEST(ComplianceTest, EveryResultAndErrorCaseOfEveryFilePasses) {
  const fs::path dir = ComplianceDir();
  ASSERT_FALSE(dir.empty())
      << "no compliance folder: set TEST_SOURCE_DIR (CTest does) or JMESPATH_COMPLIANCE_DIR";
  ASSERT_TRUE(fs::is_directory(dir)) << "the compliance folder is missing: " << dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes runs and their failure output
  // repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no .json files in " << dir;

  bool ran_any = false;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Json suites = ReadJsonFile(file);
    ASSERT_TRUE(suites.is_array()) << "not a list of suites: " << file;
    for (const Json& suite : suites) {
      ASSERT_TRUE(suite.is_object() && suite.contains("given") && suite.contains("cases"));
      const Json& given = suite["given"];
      // Each case runs on both forms of the data, so integer and double inputs must give equal
      // results.
      const Json given_doubles = AsDoubles(given);
      for (const Json& test_case : suite["cases"]) {
        // Such entries are skipped, as RunCase needs a result or an error to compare with.
        if (test_case.contains("bench")) continue;
        SCOPED_TRACE(test_case.value("expression", std::string("?")));
        {
          // The traces name the file, the expression and the number form in a failure message. The
          // inner blocks end each form's trace before the next begins.
          SCOPED_TRACE("numbers as read");
          RunCase(given, test_case);
        }
        {
          SCOPED_TRACE("numbers as doubles");
          RunCase(given_doubles, test_case);
        }
        ran_any = true;
      }
    }
  }
  // Without this check, files holding only empty case lists or skipped entries would let the test
  // pass with nothing compared.
  EXPECT_TRUE(ran_any) << "no result or error case found in " << dir;
}

}  // namespace
}  // namespace platform::jmespath
