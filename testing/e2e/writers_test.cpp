// A service that quotes the password back in an error answer, spelled by each of the writers that
// services are written with: the JSON encoders of the common languages, string-literal and debug
// writers, URL escapers, HTML and XML escapers, and writers nested in one another. Each writer is
// a small function that escapes as its documentation says it does. No spelling of the password
// reaches the terminal: not in the trace's dumps, the failure report of a text answer or the
// error table of a JSON answer, where each writer's line shows the mark in the password's place.
#include "testing/writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

using writers::JavaScriptJson;
using writers::Writer;
using writers::Writers;

// How the service answers: a text with one line per writer, or a JSON object with one member per
// writer, each on a line of its own.
enum class Answer { kText, kJson };
void PrintTo(Answer answer, std::ostream* os) {
  *os << (answer == Answer::kText ? "text" : "JSON");
}

// What the answer's line of the writer quotes, given the writer's spelling: in a text, the
// spelling (a JSON encoder's in double quotes); in a JSON answer, the member's value as written
// between its quotes, by the JSON encoder itself or, for any other writer, by JSON.stringify over
// its spelling.
std::string Quoted(const Writer& w, const std::string& spelled, Answer answer) {
  if (answer == Answer::kText) return w.json ? "\"" + spelled + "\"" : spelled;
  return w.json ? spelled : JavaScriptJson(spelled);
}

// A text of letters and digits, which every writer here but the one that writes every character
// as a reference writes as itself: where it stands in what a writer wrote of it, the password's
// spelling stands in what the writer wrote of the password.
constexpr std::string_view kProbe = "Probe4Place7";

// The writer's spelling of kProbe as it spells the passwords: a writer that quotes only a text
// that needs it quotes every password here.
std::string SpelledProbe(const Writer& w) {
  return w.spell_quoted ? w.spell_quoted(kProbe) : w.spell(kProbe);
}

// What the plug-in shows of what a writer wrote of the password, given what it wrote of kProbe:
// the mark in the password's place.
std::string Masked(std::string written) {
  const size_t at = written.find(kProbe);
  if (at == std::string::npos) return "[REDACTED]";  // every character written as a reference
  return written.replace(at, kProbe.size(), "[REDACTED]");
}

struct Password {
  std::string name;
  std::string text;
};

class QuotedByEveryWriter : public ::testing::TestWithParam<std::tuple<Password, Answer>> {
 protected:
  // One service for the table's runs.
  static void SetUpTestSuite() { service_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // The service's answer, quoting the password in each writer's spelling.
  static CannedResponse AnswerQuoting(std::string_view password, Answer answer) {
    std::string body;
    if (answer == Answer::kText) {
      for (const Writer& w : Writers()) {
        body += w.name + ": " + Quoted(w, w.spell(password), answer) + "\n";
      }
      return CannedResponse::Text(401, body, "text/html; charset=utf-8");
    }
    body = "{\n";
    for (const Writer& w : Writers()) {
      body += "  \"" + w.name + "\": \"" + Quoted(w, w.spell(password), answer) + "\",\n";
    }
    body += "  \"error\": \"unauthorized\"\n}\n";
    return CannedResponse::Json(401, body);
  }

  // The lines that show each writer's line of the answer with the password masked: the trace's
  // dump of the answer, then the report (the text itself, or the error table's row).
  static std::vector<std::vector<std::string>> ExpectedLines(Answer answer) {
    std::vector<std::pair<std::string, std::string>> rows = {{"error", "unauthorized"}};
    for (const Writer& w : Writers()) rows.emplace_back(w.name, Masked(SpelledProbe(w)));
    std::istringstream table(KeyValueTable(rows));
    std::vector<std::string> table_lines;
    for (std::string line; std::getline(table, line);) table_lines.push_back(line);
    std::vector<std::vector<std::string>> expected;
    for (const Writer& w : Writers()) {
      const std::string masked = Masked(Quoted(w, SpelledProbe(w), answer));
      if (answer == Answer::kText) {
        expected.push_back({w.name + ": " + masked, w.name + ": " + masked});
        continue;
      }
      const auto row = std::find_if(table_lines.begin(), table_lines.end(), [&](const auto& line) {
        return line.starts_with(w.name + " ");
      });
      expected.push_back(
          {"  \"" + w.name + "\": \"" + masked + "\",", row == table_lines.end() ? "" : *row});
    }
    return expected;
  }

  // Every line of the run's terminal output that names the writer: its name, neither preceded
  // nor followed by a letter, a digit or '-' (so that "go-quote" is not found in
  // "go-quote-ascii").
  static std::vector<std::string> LinesNaming(const ProcessResult& r, const std::string& name) {
    const auto part_of_a_name = [](char c) {
      return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    std::vector<std::string> lines;
    for (const std::string* stream : {&r.out, &r.err}) {
      std::istringstream in(*stream);
      for (std::string line; std::getline(in, line);) {
        for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
          const size_t end = at + name.size();
          if ((at == 0 || !part_of_a_name(line[at - 1])) &&
              (end == line.size() || !part_of_a_name(line[end]))) {
            lines.push_back(line);
            break;
          }
        }
      }
    }
    return lines;
  }

  static TestServer* service_;
  HostHome home_;
};

TestServer* QuotedByEveryWriter::service_ = nullptr;

// One run of the plug-in with trace on for each password and kind of answer. Each writer's line
// shows the mark where the password stood, in the trace's dump of the answer and in the report,
// and no writer's spelling of the password is shown anywhere.
TEST_P(QuotedByEveryWriter, ShowsNoSpellingOfThePassword) {
  const auto& [password, answer] = GetParam();
  service_->Enqueue(AnswerQuoting(password.text, answer));
  const size_t asked = service_->request_count();
  EnvList env = {{"PELORIN_URL", service_->url()},
                 {"PELORIN_AUTH_TYPE", "basic"},
                 {"PELORIN_USERNAME", "user-1"},
                 {"PELORIN_PASSWORD", password.text},
                 {"HALCYR_TRACE", "true"}};
  ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
  RecordRun(r);
  ASSERT_EQ(service_->request_count(), asked + 1);
  EXPECT_EQ(r.exit_status, 1);

  const std::vector<std::vector<std::string>> expected = ExpectedLines(answer);
  for (size_t i = 0; i < Writers().size(); ++i) {
    const Writer& w = Writers()[i];
    SCOPED_TRACE(w.name);
    const std::string spelling = w.spell(password.text);
    for (const std::string& spelled : {spelling, Quoted(w, spelling, answer)}) {
      EXPECT_EQ(r.out.find(spelled), std::string::npos) << spelled;
      EXPECT_EQ(r.err.find(spelled), std::string::npos) << spelled;
    }
    EXPECT_EQ(LinesNaming(r, w.name), expected[i]);
  }
  if (HasFailure()) ADD_FAILURE() << "the run:\n" << Describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, QuotedByEveryWriter,
    ::testing::Combine(
        ::testing::Values(
            // Letters beyond ASCII, which some writers name by HTML references.
            Password{"Accented", "D\xc3\xa9j\xc3\xa0Vu-Cl\xc3\xa9-17"},
            // Both quotes and a blank.
            Password{"Quotes", "pi'p \"ok\" Vx-8"},
            // What URL, HTML and form writers escape, and a percent escape as written, which the
            // password holds beside what the other kinds escape.
            Password{"Reserved", "a/b+c&d<e%41>f-Kw3"},
            // The characters U+00C3 U+00A9, whose \xHH escapes spell the UTF-8 of another
            // character.
            Password{"LatinPairs", "x\xc3\x83\xc2\xa9y\xc3\x83\xc2\xa9-\xc3\x83\xc2\xa9zz"},
            // A letter beyond the first plane, a Greek capital, a blank and a backslash.
            Password{"Astral", "\xf0\x90\x90\xb7\xce\xa9mega \\ Zeta-66"},
            // No-break spaces, which YAML writes as \_, and the punctuation that writers put a
            // backslash before.
            Password{"NoBreak", "P@ss\xc2\xa0w$rd#{1}\xc2\xa0Kx:=!"},
            // Both quotes and a backslash before '$', which the writers that leave a backslash as
            // it is quote inside JSON.
            Password{"BackslashQuotes", "pw\\$\"x'y-Kq7"},
            // A leading digit, which CSS.escape writes in hexadecimal, and a blank.
            Password{"LeadingDigit", "9Kq7 Vw.Zx-4"}),
        ::testing::Values(Answer::kText, Answer::kJson)),
    [](const ::testing::TestParamInfo<std::tuple<Password, Answer>>& info) {
      return std::get<0>(info.param).name +
             (std::get<1>(info.param) == Answer::kText ? "InAText" : "InJson");
    });

}  // namespace
}  // namespace test_support::e2e
