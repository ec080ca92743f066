// What the plug-in shows of a long error answer at the places where it cuts it: the failure
// report's text, the answer's dump and a cell of the error table show no part of a held secret
// that stands across the cut, whatever marks come before it, and no byte of a URL password whose
// '@' lies past the cut; a member written inside the answer's JSON string is masked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/joined.h"

namespace test_support::e2e {
namespace {

using test_support::Joined;

// How much of an error text and of a table cell is shown, and of a dumped body.
constexpr size_t kTextBound = 16 * 1024;
constexpr size_t kDumpBound = 64 * 1024;

// A token of 1,225 bytes of varied characters, so that any 12 bytes of it stand only in it.
std::string LongToken() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  uint32_t state = 12345;
  for (int i = 0; i < 1225; ++i) {
    state = state * 1103515245u + 12345u;
    token += kChars[(state >> 16) % 64];
  }
  return token;
}

// The first place where 12 consecutive bytes of secret stand in text; npos when none do.
size_t ShownPart(const std::string& text, const std::string& secret) {
  for (size_t i = 0; i + 12 <= secret.size(); ++i) {
    const size_t at = text.find(secret.substr(i, 12));
    if (at != std::string::npos) return at;
  }
  return std::string::npos;
}

// The secret quoted three times (each quote shrinks the text by its size less the mark's), then
// filler up to offset and the secret again, then filler up to offset2 and the secret once more.
std::string QuotedThenAt(const std::string& secret, size_t offset, size_t offset2) {
  std::string text =
      Joined({"token ", secret, " was refused, then ", secret, " and ", secret, " "});
  text.append(offset - text.size(), '.');
  text += secret;
  text.append(offset2 - text.size(), '.');
  text += secret;
  text.append(200, '.');
  return text;
}

class CutAnswers : public ::testing::Test {
 protected:
  // classic capacity with the API key exchanged for token at the loopback token service, with
  // extra environment entries.
  ProcessResult RunWithToken(const std::string& token, const EnvList& extra = {}) {
    auto tokens_handling = tokens_.SetHandler(
        [token](const RecordedRequest&) { return CannedResponse::Json(200, TokenReply(token)); });
    EnvList env = {{"PELORIN_URL", service_.url()},
                   {"PELORIN_AUTH_TYPE", "iam"},
                   {"PELORIN_APIKEY", "apikey-user-1"},
                   {"PELORIN_AUTH_URL", tokens_.url()}};
    env.insert(env.end(), extra.begin(), extra.end());
    ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
    RecordRun(r);
    return r;
  }

  HostHome home_;
  TestServer service_;
  TestServer tokens_;
};

// A plain-text answer quoting the held token three times and then again near the error text's
// bound and near the dump's bound, at 30 offsets around each: neither the failure report nor the
// dump shows 12 bytes of it.
TEST_F(CutAnswers, AHeldTokenAcrossTheCutOfTheReportAndTheDump) {
  const std::string token = LongToken();
  int runs = 0;
  for (int step = -15; step < 15; ++step) {
    const size_t offset = kTextBound - 700 + static_cast<size_t>(step + 15) * 47;
    const size_t offset2 = kDumpBound - 700 + static_cast<size_t>(step + 15) * 47;
    SCOPED_TRACE(offset);
    const std::string answer = QuotedThenAt(token, offset, offset2);
    service_.Enqueue(CannedResponse::Text(400, answer));
    ProcessResult r = RunWithToken(token, {{"HALCYR_TRACE", "true"}});
    ++runs;
    EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 2000);
    const size_t shown = ShownPart(r.err, token);
    EXPECT_EQ(shown, std::string::npos)
        << r.err.substr(shown == std::string::npos ? 0 : shown - std::min<size_t>(shown, 100), 300);
    EXPECT_EQ(ShownPart(r.out, token), std::string::npos);
    // The report and the dump are both there, each cut with its note.
    EXPECT_NE(r.err.find("Response:"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("token [REDACTED] was refused, then [REDACTED] and [REDACTED] ..."),
              std::string::npos);
    EXPECT_NE(r.err.find(" more bytes left out]"), std::string::npos);
  }
  EXPECT_EQ(runs, 30);
}

// A JSON answer whose reasons quote the held token the same way near the cell's bound, three
// offsets to an answer (three cells fill the table's bound), 30 offsets in all: no cell of the
// error table shows 12 bytes of it, and each cell's note counts the bytes of its reason as given.
TEST_F(CutAnswers, AHeldTokenAcrossTheCutOfATableCell) {
  const std::string token = LongToken();
  constexpr int kCellsPerAnswer = 3;
  const std::string cell_start = "token [REDACTED] was refused, then [REDACTED] and [REDACTED] .";
  for (int run = 0; run < 10; ++run) {
    std::vector<std::string> reasons;
    std::string body = R"({"error":"bad_request")";
    for (int cell = 0; cell < kCellsPerAnswer; ++cell) {
      const size_t offset =
          kTextBound - 700 + static_cast<size_t>(run * kCellsPerAnswer + cell) * 47;
      reasons.push_back(QuotedThenAt(token, offset, offset + token.size() + 10));
      body += Joined({R"(,"r)", std::to_string(cell), R"(":")", reasons.back(), R"(")"});
    }
    body += "}";
    SCOPED_TRACE(run);
    service_.Enqueue(CannedResponse::Json(400, body));
    ProcessResult r = RunWithToken(token);
    EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 2000);
    const size_t shown = ShownPart(r.err, token);
    EXPECT_EQ(shown, std::string::npos)
        << r.err.substr(shown == std::string::npos ? 0 : shown - std::min<size_t>(shown, 100), 300);
    size_t from = 0;
    for (const std::string& reason : reasons) {
      const size_t cell = r.err.find(cell_start, from);
      ASSERT_NE(cell, std::string::npos) << r.err.substr(0, 2000);
      const size_t note = r.err.find("... [", cell);
      ASSERT_NE(note, std::string::npos);
      from = note;
      // What the cell shows stands for the reason's first bytes; the note counts the rest of
      // them.
      const std::string shown_cell = r.err.substr(cell, note - cell);
      size_t marks = 0;
      for (size_t at = shown_cell.find("[REDACTED]"); at != std::string::npos;
           at = shown_cell.find("[REDACTED]", at + 1)) {
        ++marks;
      }
      const size_t covered = shown_cell.size() + marks * (token.size() - 10);
      // Only a mark takes the cut past the bound.
      EXPECT_TRUE(covered <= kTextBound || shown_cell.ends_with("[REDACTED]")) << covered;
      EXPECT_EQ(r.err.substr(note, 40).find(std::to_string(reason.size() - covered) + " more"), 5u)
          << r.err.substr(note, 40);
    }
  }
}

// A reason of dots and then a URL whose password holds a blank and whose '@' lies past the cell's
// cut: the cell shows no byte of the password.
TEST_F(CutAnswers, ACellCutInsideAURLPasswordShowsNoByteOfIt) {
  const std::string reason =
      Joined({std::string(16368, '.'), "http://user:Qs", std::string(40, 'a'), " b@host/"});
  service_.Enqueue(
      CannedResponse::Json(400, Joined({R"({"error":"bad_request","reason":")", reason, R"("})"})));
  ProcessResult r = RunWithToken(LongToken());
  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 2000);
  EXPECT_NE(r.err.find("http://user:"), std::string::npos) << r.err.substr(r.err.size() - 300);
  for (const char* part : {"user:Q", "Qs", "aaa", " b@host"}) {
    EXPECT_EQ(r.err.find(part), std::string::npos) << part << " in " << r.err.substr(16000);
  }
  EXPECT_NE(r.err.find("http://user:... [50 more bytes left out]"), std::string::npos)
      << r.err.substr(16000);
}

// A service that quotes the request body inside its JSON string: the password member written
// with escaped quotes is masked in the table, in the dump and in a plain-text report.
TEST_F(CutAnswers, AnEscapedMemberIsMaskedInTheTableTheDumpAndTheReport) {
  const std::string quoted = R"(bad body {\"name\":\"user-1\",\"password\":\"pw1234x\"})";
  service_.Enqueue(
      CannedResponse::Json(400, Joined({R"({"error":"bad_request","reason":")", quoted, R"("})"})));
  ProcessResult r = RunWithToken(LongToken(), {{"HALCYR_TRACE", "true"}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err.find("pw1234x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(R"(\"password\":\"[REDACTED]\")"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(R"(bad body {"name":"user-1","password":"[REDACTED]"})"), std::string::npos)
      << r.err;

  service_.Enqueue(CannedResponse::Text(400, quoted));
  ProcessResult text = RunWithToken(LongToken());
  EXPECT_EQ(text.exit_status, 1) << Describe(text);
  EXPECT_EQ(text.err.find("pw1234x"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find(R"(\"name\":\"user-1\",\"password\":\"[REDACTED]\")"), std::string::npos)
      << text.err;
}

}  // namespace
}  // namespace test_support::e2e
