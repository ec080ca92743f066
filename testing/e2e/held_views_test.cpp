// What the plug-in shows of a service that quotes a held secret back the way its own writer
// spells it: a JSON string with any of its escapes, a percent-escaped form or query, HTML
// references, \xHH escapes, several kinds and layers of these in one text, a Basic value in
// another base64 spelling, another Unicode normal form, or a word right after a backslash, a
// percent sign or a lone surrogate escape. No spelling of the secret reaches the terminal, in the
// error report or in the trace's dumps, and holding a large token costs memory that follows its
// size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

// A password (or a Basic value) and the text that the service quotes it in.
struct QuotedSpelling {
  std::string name;
  std::string user;
  std::string password;
  std::string spelling;  // as the service writes it, inside a JSON string or in a plain text
  // Bytes that show a piece of the secret; none of them may reach the terminal.
  std::vector<std::string> pieces;
  // What the report shows after "login refused for " (the mark where the secret stood).
  std::string masked = "[REDACTED]";
};

// How the service quotes the spelling: inside the "reason" of a JSON error, or in a plain text.
enum class Quoting { kJsonReason, kPlainText };

class HeldViews : public ::testing::Test {
 protected:
  ProcessResult RunQuoted(const QuotedSpelling& c, Quoting quoting) {
    if (quoting == Quoting::kJsonReason) {
      service_.Enqueue(CannedResponse::Json(
          400, R"({"error":"bad_request","reason":"login refused for )" + c.spelling + R"("})"));
    } else {
      service_.Enqueue(CannedResponse::Text(400, "login refused for " + c.spelling + "\n"));
    }
    EnvList env = {{"PELORIN_URL", service_.url()},
                   {"PELORIN_AUTH_TYPE", "basic"},
                   {"PELORIN_USERNAME", c.user},
                   {"PELORIN_PASSWORD", c.password},
                   {"HALCYR_TRACE", "true"}};
    ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
    RecordRun(r, quoting == Quoting::kJsonReason ? "json" : "text");
    return r;
  }

  HostHome home_;
  TestServer service_;
};

class QuotedBack : public HeldViews, public ::testing::WithParamInterface<QuotedSpelling> {};

TEST_P(QuotedBack, ShowsNoSpellingOfTheSecret) {
  const QuotedSpelling& c = GetParam();
  for (Quoting quoting : {Quoting::kJsonReason, Quoting::kPlainText}) {
    SCOPED_TRACE(quoting == Quoting::kJsonReason ? "JSON reason" : "plain text");
    const size_t asked = service_.request_count();
    ProcessResult r = RunQuoted(c, quoting);
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(service_.request_count(), asked + 1);
    // The answer did reach the report, with the secret masked in it.
    EXPECT_NE(r.err.find("login refused for " + c.masked), std::string::npos) << Describe(r);
    for (const std::string& piece : c.pieces) {
      EXPECT_EQ(r.out.find(piece), std::string::npos) << piece << "\n" << Describe(r);
      EXPECT_EQ(r.err.find(piece), std::string::npos) << piece << "\n" << Describe(r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, QuotedBack,
    ::testing::Values(
        QuotedSpelling{
            "UpperCaseUnicodeEscape", "user-1", "ab+cdefgh12", R"(ab\u002Bcdefgh12)", {"cdefgh12"}},
        QuotedSpelling{"ApostropheAsUnicodeEscape",
                       "user-1",
                       "it's-a-secret",
                       R"(it\u0027s-a-secret)",
                       {"a-secret"}},
        QuotedSpelling{"FormWriterEscapingTilde",
                       "user-1",
                       "pass~word 12",
                       "pass%7Eword+12",
                       {"word+12", "word 12"}},
        QuotedSpelling{"QueryWriterKeepingSlash",
                       "user-1",
                       "pass/word 12",
                       "pass/word%2012",
                       {"word%2012", "word 12"}},
        QuotedSpelling{
            "MixedCaseHexDigits", "user-1", "p/a/s/s-word-1", "p%2Fa%2fs%2Fs-word-1", {"s-word-1"}},
        QuotedSpelling{"EscapedSlashBesideRawNonAscii",
                       "user-1",
                       "p\xc3\xa4ss/wort12",
                       R"(p)"
                       "\xc3\xa4"
                       R"(ss\/wort12)",
                       {"wort12"}},
        QuotedSpelling{"DecomposedSpellingOfAComposedPassword",
                       "user-1",
                       "p\xc3\xa4sswort-12",
                       "pa\xcc\x88sswort-12",
                       {"sswort-12"}},
        QuotedSpelling{"UrlSafeBasicValue",
                       "user",
                       "pw>>>???secret",
                       "dXNlcjpwdz4-Pj8_P3NlY3JldA",
                       {"Pj8", "secret"}},
        QuotedSpelling{"UnpaddedBasicValue",
                       "user",
                       "pw>>>???secret",
                       "dXNlcjpwdz4+Pj8/P3NlY3JldA",
                       {"Pj8", "secret"}},
        QuotedSpelling{"WordAfterABackslash",
                       "user-1",
                       "Secret12345",
                       R"(CORP\\Secret12345)",
                       {"Secret12345"},
                       "CORP\\"},
        QuotedSpelling{"WordAfterAPercentSign",
                       "user-1",
                       "a1b2c3d4e5f6a7b8",
                       "100%a1b2c3d4e5f6a7b8",
                       {"a1b2c3d4e5f6a7b8"},
                       "100%[REDACTED]"},
        QuotedSpelling{"WordAfterEscapedBlanks",
                       "user-1",
                       "Secret12345",
                       "%20Secret12345%20",
                       {"Secret12345"},
                       "%20[REDACTED]%20"},
        // Layers of escapes, and kinds mixed in one text.
        QuotedSpelling{"JsonWriterOverPercentEscapes",
                       "user-1",
                       "pass/word 12",
                       R"(pass\/word%2012)",
                       {"word%2012", "word 12"}},
        QuotedSpelling{"PlusKeptBesideAnEscapedBlank",
                       "user-1",
                       "pass word+12",
                       "pass%20word+12",
                       {"word+12"}},
        QuotedSpelling{"BasicValueWithSlashEscapedAndPlusKept",
                       "user",
                       "pw>>>???secret",
                       "dXNlcjpwdz4+Pj8%2FP3NlY3JldA==",
                       {"Pj8", "P3NlY3JldA", "secret"}},
        QuotedSpelling{"JsonInAJsonString",
                       "user-1",
                       "CORP\\Secret\\2024",
                       R"(CORP\\\\Secret\\\\2024)",
                       {"Secret"}},
        QuotedSpelling{"DoublePercentEscapes",
                       "user-1",
                       "pass word+12",
                       "pass%2520word%252B12",
                       {"2520word", "word%252B12"}},
        QuotedSpelling{"NamedHtmlReferences",
                       "user-1",
                       "pa<ss>w&rd-1",
                       "pa&lt;ss&gt;w&amp;rd-1",
                       {"ss&gt;", "rd-1"}},
        QuotedSpelling{"NumericHtmlReferences",
                       "user-1",
                       "pa<ss>w&rd-1",
                       "pa&#60;ss&#x3e;w&#X26;rd-1",
                       {"ss&#x3e;", "rd-1"}},
        QuotedSpelling{"HexEscapesInAJsonString",
                       "user-1",
                       "pa<ss>w-99",
                       R"(pa\\x3css\\x3Ew-99)",
                       {"x3Ew-99", "w-99"}},
        QuotedSpelling{"LoneSurrogateBeforeAWord",
                       "user-1",
                       "Secret12345",
                       R"(\\ud83dSecret12345)",
                       {"Secret12345"},
                       "\\"}),
    [](const ::testing::TestParamInfo<QuotedSpelling>& info) { return info.param.name; });

// Plain-text answers with a held word right after a backslash: an account written after its
// domain, a "\u" or a "\n" that is no escape of this text. Each is masked as a word of its own.
TEST_F(HeldViews, AWordAfterABackslashInAPlainText) {
  struct PlainRow {
    std::string password;
    std::string text;
    std::string shown;
  };
  const PlainRow rows[] = {
      {"Secret12345", R"(login refused for CORP\Secret12345)", R"(for CORP\[REDACTED])"},
      {"a1b2c3d4e5f6a7b8", R"(see \ua1b2c3d4e5f6a7b8)", R"(see \u[REDACTED])"},
      {"Secret12345", R"(got \nSecret12345 twice)", R"(got \n[REDACTED] twice)"},
  };
  for (const PlainRow& row : rows) {
    SCOPED_TRACE(row.text);
    service_.Enqueue(CannedResponse::Text(400, row.text + "\n"));
    EnvList env = {{"PELORIN_URL", service_.url()},
                   {"PELORIN_AUTH_TYPE", "basic"},
                   {"PELORIN_USERNAME", "user-1"},
                   {"PELORIN_PASSWORD", row.password}};
    ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
    RecordRun(r, row.password.substr(0, 2));
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    EXPECT_EQ(r.err.find(row.password), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find(row.shown), std::string::npos) << Describe(r);
  }
}

// A token service that issues an access token of 1,000,000 '<' (under the bound of token
// answers): the token is held once, as given. The whole command stays under 128 MiB, and grows by
// less than 64 MiB over the same run with a token of 1,000 '<'. An instrumented build's own
// memory (its shadow of the heap, which alone takes about 96 MiB) leaves it the second bound
// only.
TEST_F(HeldViews, ALargeTokenOfEscapedCharactersIsHeldInLittleMemory) {
  constexpr long kMostGrowthKiB = 64 * 1024;
  long peak[2] = {0, 0};
  const size_t sizes[] = {1000, 1000000};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::string token(sizes[i], '<');
    TestServer tokens;
    TestServer service;
    auto tokens_handling = tokens.SetHandler(
        [&token](const RecordedRequest&) { return CannedResponse::Json(200, TokenReply(token)); });
    service.Enqueue(
        CannedResponse::Json(400, R"({"error":"bad_request","reason":"no such account"})"));
    EnvList env = {{"PELORIN_URL", service.url()},
                   {"PELORIN_AUTH_TYPE", "iam"},
                   {"PELORIN_APIKEY", "apikey-long-1"},
                   {"PELORIN_AUTH_URL", tokens.url()}};
#if defined(__SANITIZE_ADDRESS__)
    // An instrumented build keeps freed memory aside to catch late uses of it; here it is handed
    // back at once, as a build without the sanitizer does, so that the peak is the plug-in's own.
    const char* options = std::getenv("ASAN_OPTIONS");
    env.push_back({"ASAN_OPTIONS", std::string(options == nullptr ? "" : options) +
                                       (options == nullptr || *options == '\0' ? "" : ":") +
                                       "quarantine_size_mb=0"});
#endif
    ProcessResult r = RunPlugin(home_, {"classic", "capacity"}, env);
    RecordRun(r, std::to_string(sizes[i]));
    peak[i] = r.max_rss_kib;
    RecordProperty("max_rss_kib_" + std::to_string(sizes[i]), std::to_string(peak[i]));
    EXPECT_EQ(r.exit_status, 1) << Describe(r).substr(0, 4000);
    EXPECT_EQ(r.err, "FAILED\n\n\n" +
                         KeyValueTable({{"error", "bad_request"}, {"reason", "no such account"}}))
        << r.err.substr(0, 4000);
    ASSERT_EQ(tokens.request_count(), 1u);
    ASSERT_EQ(service.request_count(), 1u);
    EXPECT_EQ(service.last().Header("Authorization").value_or(""), "Bearer " + token);
  }
  EXPECT_LT(peak[1] - peak[0], kMostGrowthKiB * kResidentPerTouchedByte)
      << peak[1] << " KiB against " << peak[0] << " KiB";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(peak[1], 128 * 1024) << "peak memory in KiB: " << peak[1];
#endif
}

}  // namespace
}  // namespace test_support::e2e
