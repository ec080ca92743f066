// What the plug-in shows of an error answer that quotes a secret back, or that holds words a
// secret is made of: every form the secret is written in is masked, the pattern rules still mask
// what they find beside a held secret, ordinary words and e-mail addresses stay whole, and masking
// a large answer costs time and memory that do not grow with what is held.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"
#include "testing/writers.h"
#include "testing/net/scripted_server.h"

namespace test_support::e2e {
namespace {

namespace net = test_support::net;

// A service that answers every request 400 with size bytes of fill, sent in pieces, so that this
// process never holds the answer and the plug-in's peak memory is its own (a child's peak counts
// what it shared with this process before it started).
net::ScriptedServer RepeatedAnswer(char fill, uint64_t size) {
  return net::ScriptedServer([fill, size](net::Connection& c) {
    RecordedRequest request;
    if (c.ReadRequest(&request)) {
      net::SendRepeatedBody(c, 400, "Bad Request", {{"Content-Type", "text/plain"}}, "", fill,
                            size);
    }
  });
}

class MaskedAnswers : public ::testing::Test {
 protected:
  // classic capacity with basic credentials of user and password, against url.
  ProcessResult RunBasic(const std::string& user, const std::string& password,
                         const std::string& url) {
    EnvList env = {{"PELORIN_URL", url},
                   {"PELORIN_AUTH_TYPE", "basic"},
                   {"PELORIN_USERNAME", user},
                   {"PELORIN_PASSWORD", password}};
    ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
    RecordRun(r, password.substr(0, 2));
    return r;
  }
  ProcessResult RunBasic(const std::string& user, const std::string& password) {
    return RunBasic(user, password, service_.url());
  }

  HostHome home_;
  TestServer service_;
};

struct QuotedPassword {
  std::string name;
  std::string password;
  CannedResponse answer;
};

class PasswordsQuotedBack : public MaskedAnswers,
                            public ::testing::WithParamInterface<QuotedPassword> {};

// A 400 answer that quotes the password as JSON writers write it, or as it was sent, never shows
// it: no piece of "SECRET" reaches the terminal.
TEST_P(PasswordsQuotedBack, AreNeverShown) {
  const QuotedPassword& c = GetParam();
  service_.Enqueue(c.answer);
  ProcessResult r = RunBasic("user-1", c.password);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find("[REDACTED]"), std::string::npos) << Describe(r);
  EXPECT_EQ(service_.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PasswordsQuotedBack,
    ::testing::Values(
        QuotedPassword{"TabAsAShortEscape", "pw\tSECRET",
                       CannedResponse::Json(400, R"({"error":"bad","reason":"got pw\tSECRET"})")},
        QuotedPassword{
            "TabAsAUnicodeEscape", "pw\tSECRET",
            CannedResponse::Json(400, R"({"error":"bad","reason":"got pw\u0009SECRET"})")},
        QuotedPassword{"TabInAText", "pw\tSECRET",
                       CannedResponse::Text(400, "you sent pw\tSECRET as password")},
        QuotedPassword{"LineBreakAsAShortEscape", "pw\nSECRET",
                       CannedResponse::Json(400, R"({"error":"bad","reason":"got pw\nSECRET"})")},
        QuotedPassword{"LineBreakInAText", "pw\nSECRET",
                       CannedResponse::Text(400, "you sent pw\nSECRET as password")}),
    [](const ::testing::TestParamInfo<QuotedPassword>& info) { return info.param.name; });

// The password "password" held never keeps the secret member rule from masking the answer's
// password member.
TEST_F(MaskedAnswers, APasswordThatIsARuleNameKeepsTheRule) {
  service_.Enqueue(CannedResponse::Json(400, R"({"name":"bob","password":"bob-Secret-7"})"));
  ProcessResult r = RunBasic("user-1", "password");
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err.find("bob-Secret-7"), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find("bob"), std::string::npos) << Describe(r);
}

// A reason that names a URL and then an e-mail address is shown whole.
TEST_F(MaskedAnswers, AnEMailAfterAURLIsShownWhole) {
  const std::string reason = "see http://127.0.0.1:5984/db/doc and write to ops@example.test";
  service_.Enqueue(
      CannedResponse::Json(400, R"({"error":"bad_request","reason":")" + reason + R"("})"));
  ProcessResult r = RunBasic("user-1", "pw-user-1-long");
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err, "FAILED\n\n\n" + KeyValueTable({{"error", "bad_request"}, {"reason", reason}}));
}

// A short user name and password are not held: a reason that holds the word is shown whole.
TEST_F(MaskedAnswers, ShortCredentialsLeaveOrdinaryWords) {
  service_.Enqueue(
      CannedResponse::Json(404, R"({"error":"not_found","reason":"no database named admin"})"));
  ProcessResult r = RunBasic("admin", "admin");
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err, "FAILED\n\n\n" + KeyValueTable({{"error", "not_found"},
                                                   {"reason", "no database named admin"}}));
  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(service_.last().Header("Authorization").value_or(""), "Basic YWRtaW46YWRtaW4=");
}

// Ordinary answers full of what the readings of escapes read (doubled quotes, the shells'
// quoting, a backslash before punctuation and before a letter, %u, braced \x and YAML's named
// escapes) are shown byte for byte beside a held password that those readings bring them near:
// each reads as the password with one byte changed.
TEST_F(MaskedAnswers, OrdinaryTextsStayWholeBesideAHeldPassword) {
  const std::string text =
      R"(don''t stop: it''s fine, "say ""hi""" and ''quoted''; run 'it'"'"'s-a-Secret-2' or )"
      R"('it'\''s-a-Secret-3'; grep -E '\d+\.\d+' \$HOME \@list \#{x} C:\Temp\new; )"
      R"("P\@ssw0rd\$2025", price %u20AC 5, caf%E9, Tr\x{e8}s, "a\_b" \N \e[0m)";
  for (const std::string password : {"it's-a-Secret-1", "P@ssw0rd$2024"}) {
    SCOPED_TRACE(password);
    service_.Enqueue(CannedResponse::Text(400, text + "\n"));
    ProcessResult r = RunBasic("user-1", password);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_NE(r.err.find(text), std::string::npos) << Describe(r);
    service_.Enqueue(CannedResponse::Json(
        400, R"({"error":"bad_request","reason":")" + writers::JavaScriptJson(text) + R"("})"));
    r = RunBasic("user-1", password);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.err, "FAILED\n\n\n" + KeyValueTable({{"error", "bad_request"}, {"reason", text}}));
  }
}

// A large held access token (from a loopback token service) and an 8 MiB error answer that
// holds its beginning at every place: the command fails, with the answer cut and the token sent
// once, well inside the hang guard. How long it takes is bench/plugin/held_token's to measure; the
// run's time is recorded beside the test's result.
TEST_F(MaskedAnswers, ALargeHeldTokenAndALargeAnswerFail) {
  const std::string token = std::string(500 * 1024 - 1, 'A') + "-";
  TestServer tokens;
  auto tokens_handling = tokens.SetHandler(
      [&token](const RecordedRequest&) { return CannedResponse::Json(200, TokenReply(token)); });
  net::ScriptedServer service = RepeatedAnswer('A', 8u << 20);
  EnvList env = {{"PELORIN_URL", service.url()},
                 {"PELORIN_AUTH_TYPE", "iam"},
                 {"PELORIN_APIKEY", "apikey-long-1"},
                 {"PELORIN_AUTH_URL", tokens.url()}};
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
  const auto took = std::chrono::steady_clock::now() - start;
  RecordRun(r);
  RecordProperty(
      "milliseconds",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
  EXPECT_FALSE(r.killed_for_time) << "the command hung";
  EXPECT_NE(r.err.find("AAAAAAAA... ["), std::string::npos) << r.err.substr(0, 2000);
  ASSERT_EQ(tokens.request_count(), 1u);
  const std::vector<RecordedRequest> asked = service.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Header("Authorization").value_or(""), "Bearer " + token);
}

// A held password that repeats through an 8 MiB answer is masked in flat memory: the peak stays
// within 1.3 times that of a password that is not in the answer.
TEST_F(MaskedAnswers, ARepeatedHeldPasswordTakesNoMoreMemory) {
  net::ScriptedServer service = RepeatedAnswer('#', 8u << 20);
  long peak[2] = {0, 0};
  const char* passwords[] = {"pw-not-in-the-text", "########"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(passwords[i]);
    ProcessResult r = RunBasic("user-1", passwords[i], service.url());
    EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 2000);
    EXPECT_LT(r.err.size(), 64u * 1024);
    EXPECT_NE(r.err.find(i == 0 ? "########" : "[REDACTED]"), std::string::npos);
    peak[i] = r.max_rss_kib;
    RecordProperty(std::string("max_rss_kib_") + std::to_string(i), std::to_string(peak[i]));
  }
  EXPECT_LE(peak[1] * 10, peak[0] * 13) << peak[1] << " KiB against " << peak[0] << " KiB";
}

}  // namespace
}  // namespace test_support::e2e
