// The pattern rules on texts that hold no secret and on texts that do: URLs whose authority has an
// '@' of its own, schemes with one to three slashes, and Basic and Bearer values.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/redact/redact.h"

namespace platform::redact {
namespace {

struct PatternRow {
  const char* name;
  std::string in;
  std::string want;
};

// Every masker that runs the pattern rules gives the same text.
void ExpectPatternRows(std::initializer_list<PatternRow> rows) {
  for (const PatternRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(Masker::kText, row.in), row.want);
    EXPECT_EQ(Bounded(Masker::kBody, row.in), row.want);
  }
}

TEST(PatternsTest, TheAuthoritysOwnAtSignEndsItsUserInformation) {
  ExpectPatternRows({
      {"free text", "login to http://user:pw@db.example.com/x failed; mail ops@example.com",
       "login to http://user:xxxxx@db.example.com/x failed; mail ops@example.com"},
      {"in a JSON reason",
       R"({"reason":"login to http://user:pw@db.example.com/x failed; mail ops@example.com"})",
       R"({"reason":"login to http://user:xxxxx@db.example.com/x failed; mail ops@example.com"})"},
      {"in quotes",
       R"(Get "http://user:pw@db.example.com/x failed; mail ops@example.com": refused)",
       R"(Get "http://user:xxxxx@db.example.com/x failed; mail ops@example.com": refused)"},
      {"escaped slashes",
       R"({"reason":"login to http:\/\/user:pw@db.example.com\/x failed; mail ops@example.com"})",
       R"({"reason":"login to http:\/\/user:xxxxx@db.example.com\/x failed; mail ops@example.com"})"},
      {"escaped at sign", R"({"u":"http://user:pw\u0040db.example.com/x; mail ops@example.com"})",
       R"({"u":"http://user:xxxxx\u0040db.example.com/x; mail ops@example.com"})"},
      {"query after the host", R"("http://u:pw@h?to=ops@example.com")",
       R"("http://u:xxxxx@h?to=ops@example.com")"},
      {"fragment after the host", R"("http://u:pw@h#ops@example.com")",
       R"("http://u:xxxxx@h#ops@example.com")"},
      {"at sign in the password, in quotes", R"("http://u:a@b@h/x and ops@example.com")",
       R"("http://u:xxxxx@h/x and ops@example.com")"},
      // User information without a password stays as it is, whatever follows.
      {"user name alone, free text",
       "replicate from http://admin@db.example.com:5984/src failed; write to ops@example.com",
       "replicate from http://admin@db.example.com:5984/src failed; write to ops@example.com"},
      {"user name alone, in a JSON reason",
       R"({"reason":"replicate from http://admin@db.example.com:5984/src failed; write to ops@example.com"})",
       R"({"reason":"replicate from http://admin@db.example.com:5984/src failed; write to ops@example.com"})"},
      {"user name alone, in quotes",
       R"(Get "http://admin@db.example.com:5984/src failed; write to ops@example.com")",
       R"(Get "http://admin@db.example.com:5984/src failed; write to ops@example.com")"},
      // Where the authority holds no '@' of its own, the password still runs further.
      {"no at sign of its own, in quotes", R"({"url":"https://u:pw/SECRET@h/db"})",
       R"({"url":"https://u:xxxxx@h/db"})"},
      {"no at sign of its own, free text", "http://user:pa/ssSECRET@host/ failed",
       "http://user:xxxxx@host/ failed"},
  });
}

TEST(PatternsTest, OneToThreeSlashesStartAURL) {
  ExpectPatternRows({
      {"one slash, quoted", R"(Get "http:/u:pw1@127.0.0.1:5984/x": refused)",
       R"(Get "http:/u:xxxxx@127.0.0.1:5984/x": refused)"},
      {"one slash, free text", "from http:/u:pw1@example.test/x now",
       "from http:/u:xxxxx@example.test/x now"},
      {"three slashes, quoted", R"(Get "http:///u:pw1@example.test/x": refused)",
       R"(Get "http:///u:xxxxx@example.test/x": refused)"},
      {"three slashes, free text", "from https:///u:pw1@example.test now",
       "from https:///u:xxxxx@example.test now"},
      {"one escaped slash in JSON", R"({"url":"http:\/u:pw1@example.test\/x"})",
       R"({"url":"http:\/u:xxxxx@example.test\/x"})"},
      {"three escaped slashes in JSON", R"({"url":"http:\u002f\/\/u:pw1@example.test"})",
       R"({"url":"http:\u002f\/\/u:xxxxx@example.test"})"},
      {"one slash, password running past a slash", R"("http:/u:pa/ss@example.test")",
       R"("http:/u:xxxxx@example.test")"},
      // Texts that hold no password.
      {"four slashes", R"(Get "http:////u:pw1@example.test/x")",
       R"(Get "http:////u:pw1@example.test/x")"},
      {"no slash", "see http:u:pw1@example.test", "see http:u:pw1@example.test"},
      {"one slash, host and port", R"("http:/127.0.0.1:5984/db/john@example.com")",
       R"("http:/127.0.0.1:5984/db/john@example.com")"},
      {"a path after a word and a colon", "saved to note:/tmp/a:b@c and done",
       "saved to note:/tmp/a:b@c and done"},
      {"one slash, user name alone", "from http:/admin@example.test:5984/x",
       "from http:/admin@example.test:5984/x"},
  });
}

// The password of each URL text as libcurl reads it, in the text as given, in quotes and in a
// JSON string: the masker shows the text whole but for that password.
TEST(PatternsTest, URLPasswordsAreWhatLibcurlReads) {
  const std::string urls[] = {
      "http://user-1:pw@example.test/db",
      "http:/u:pw1@example.test/x",
      "http:///u:pw1@example.test/x",
      "https:/u:@example.test",
      "ftp:///u:p:q@example.test:21/",
      "http://admin@db.example.test:5984/src",
      "http:/admin@db.example.test:5984/src",
      "http://u:a%40b@example.test/x",
      "http://example.test:5984/db/john@example.com",
      "http:/127.0.0.1:5984/a:b@c",
      "http://[::1]:80/a:b@c?x@y#z@w",
      "http://u:p@[::1]:80/x?q#f",
      "http://u:pw@h?to=ops@example.com",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    CURLU* handle = curl_url();
    ASSERT_EQ(curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME),
              CURLUE_OK);
    char* password = nullptr;
    std::optional<std::string> curl_password;
    if (curl_url_get(handle, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK) {
      curl_password = password;
      curl_free(password);
    }
    curl_url_cleanup(handle);

    const std::optional<url::Range> got = URLPassword(url);
    ASSERT_EQ(got.has_value(), curl_password.has_value());
    std::string want = url;
    if (got) {
      EXPECT_EQ(url.substr(got->begin, got->size()), *curl_password);
      want.replace(got->begin, got->size(), kPasswordMark);
    }
    EXPECT_EQ(Bounded(Masker::kURL, url), want);
    EXPECT_EQ(Bounded(Masker::kText, url), want);
    EXPECT_EQ(Bounded(Masker::kText, "Get \"" + url + "\": refused"),
              "Get \"" + want + "\": refused");
    EXPECT_EQ(Bounded(Masker::kBody, "{\"url\":\"" + url + "\"}"), "{\"url\":\"" + want + "\"}");
    EXPECT_EQ(Bounded(Masker::kText, "see " + url + " now"), "see " + want + " now");
  }
}

// The same URLs written by JSON writers, after the scheme's ':': slashes escaped, or every byte
// as a \u escape. The masked bytes are those that the password URLPassword finds was written in.
TEST(PatternsTest, URLPasswordsAreReadThroughTheirEscapes) {
  const std::string urls[] = {
      "http://user-1:pw@example.test/db",
      "http:///u:p:q@example.test:21/",
      "https:/u:@example.test",
      "http://admin@db.example.test:5984/src",
      "http://example.test:5984/db/john@example.com",
      "http://[::1]:80/a:b@c?x@y#z@w",
      "http://u:p@[::1]:80/x?q#f",
      "http://u:a@b@h/x",
      "https://u:pw/SECRET@h/db",
  };
  static constexpr char kHex[] = "0123456789abcdef";
  using Writer = std::string (*)(char);
  const std::pair<const char*, Writer> writers[] = {
      {"slashes escaped", [](char c) { return c == '/' ? std::string("\\/") : std::string(1, c); }},
      {"every byte escaped",
       [](char c) {
         return std::string("\\u00") + kHex[static_cast<unsigned char>(c) >> 4] + kHex[c & 15];
       }},
  };
  for (const auto& [name, write] : writers) {
    for (const std::string& url : urls) {
      SCOPED_TRACE(std::string(name) + ": " + url);
      const size_t scheme_end = url.find(':') + 1;
      auto written = [&](size_t begin, size_t end) {
        std::string out = begin < scheme_end ? url.substr(begin, scheme_end - begin) : "";
        for (size_t i = std::max(begin, scheme_end); i < end; ++i) out += write(url[i]);
        return out;
      };
      const std::string text = written(0, url.size());
      std::string want = text;
      if (const std::optional<url::Range> password = URLPassword(url)) {
        want = written(0, password->begin) + std::string(kPasswordMark) +
               written(password->end, url.size());
      }
      EXPECT_EQ(Bounded(Masker::kBody, "{\"url\":\"" + text + "\"}"), "{\"url\":\"" + want + "\"}");
      EXPECT_EQ(Bounded(Masker::kText, "see " + text + " now"), "see " + want + " now");
    }
  }
}

TEST(PatternsTest, BasicAndBearerValuesThatReadAsCredentials) {
  ExpectPatternRows({
      // Plain words stay whole.
      {"a sentence's Bearer token", "Missing Bearer token.", "Missing Bearer token."},
      {"a basic process", "This is a basic 2-step process", "This is a basic 2-step process"},
      {"basic v2", "basic v2 of the interface", "basic v2 of the interface"},
      {"Basic auth/login", "use Basic auth/login", "use Basic auth/login"},
      {"Basic authentication", "Basic authentication failed", "Basic authentication failed"},
      {"Bearer with a comma", "Bearer token, then Basic login;", "Bearer token, then Basic login;"},
      {"a sentence's Bearer token, lower case", "no bearer token.", "no bearer token."},
      {"Bearer all upper case", "Bearer JWT expected", "Bearer JWT expected"},
      {"Bearer of words and periods", "Bearer token... retry", "Bearer token... retry"},
      {"a long plain word", "Bearer authorization required", "Bearer authorization required"},
      {"Basic without a colon in it", "Basic YWRtaW4= is no pair", "Basic YWRtaW4= is no pair"},
      {"Basic that decodes to nothing", "Basic realm=db", "Basic realm=db"},
      // Credentials are masked.
      {"Basic", "sent Basic dXNlcjpwYXNz here", "sent Basic [REDACTED] here"},
      {"Basic at a sentence's end", "sent Basic dXNlcjpwYXNz.", "sent Basic [REDACTED]."},
      {"Basic of a longer pair", "Basic dXNlci0xOnB3", "Basic [REDACTED]"},
      {"Basic with padding", "Basic dTpwdw== then", "Basic [REDACTED] then"},
      {"Basic without its padding", "Basic dTpwdw then", "Basic [REDACTED] then"},
      {"Basic, URL-safe", "Basic dXNlcjpwdz4-Pj8_P3NlY3JldA", "Basic [REDACTED]"},
      {"Basic, URL-safe, padded", "Basic dXNlcjpwdz4-Pj8_P3NlY3JldA==)", "Basic [REDACTED])"},
      {"Basic, a user name alone", "BASIC dXNlci0xOg==", "BASIC [REDACTED]"},
      {"Bearer", "bad Bearer eyJhbGciOi.eyJzdWIi.c2ln now", "bad Bearer [REDACTED] now"},
      {"Bearer of eight characters", "Bearer abc12345", "Bearer [REDACTED]"},
      {"a short Bearer value with a digit", "Bearer t0k expired", "Bearer [REDACTED] expired"},
      {"Bearer of six characters", "rejected Authorization: Bearer abc123",
       "rejected Authorization: Bearer [REDACTED]"},
      {"Bearer of seven, then a period", "Bearer abc1234.", "Bearer [REDACTED]."},
      {"Bearer of one digit", "Bearer 7, then", "Bearer [REDACTED], then"},
      {"Bearer of one punctuation mark", "Bearer a-b", "Bearer [REDACTED]"},
      {"Bearer of mixed case", "Bearer aB!", "Bearer [REDACTED]!"},
      {"Bearer of short padding", "Bearer abc= x", "Bearer [REDACTED] x"},
      {"Bearer, then punctuation", "(Bearer t0ken-value-1), Bearer t0ken-value-2; Bearer A1b2C3d4!",
       "(Bearer [REDACTED]), Bearer [REDACTED]; Bearer [REDACTED]!"},
      {"Bearer in JSON", R"({"error":"Bearer t0ken-value-1."})",
       R"({"error":"Bearer [REDACTED]."})"},
      {"Bearer with padding", "Bearer abcd1234== x", "Bearer [REDACTED] x"},
  });
}

std::string RepeatedPattern(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// A secret parameter of a fragment is masked as one of a query is: an implicit grant's redirect
// carries its token there. A fragment that names no secret, or holds no parameter, stays whole.
TEST(PatternsTest, SecretParametersOfAFragment) {
  ExpectPatternRows({
      {"the first of a fragment", "https://example.test/cb#access_token=t-1&token_type=bearer",
       "https://example.test/cb#access_token=[REDACTED]&token_type=bearer"},
      {"after a query", "https://example.test/cb?state=s1#state=s2&access_token=t-1",
       "https://example.test/cb?state=s1#state=s2&access_token=[REDACTED]"},
      {"after a secret query value", "/cb?token=t-1#id_token=t-2",
       "/cb?token=[REDACTED]#id_token=[REDACTED]"},
      {"escaped in a JSON string", R"({"url":"https://example.test/cb\u0023access_token=t-1"})",
       R"({"url":"https://example.test/cb\u0023access_token=[REDACTED]"})"},
      {"in free text", "redirected to #access_token=t-1 at once",
       "redirected to #access_token=[REDACTED] at once"},
      {"a fragment that names no secret", "https://example.test/doc#section=2&x=token",
       "https://example.test/doc#section=2&x=token"},
      {"a bare fragment", "https://example.test/doc#access_token",
       "https://example.test/doc#access_token"},
      {"an empty value", "https://example.test/cb#access_token=&x=1",
       "https://example.test/cb#access_token=&x=1"},
  });
  EXPECT_EQ(HeaderValue("Location", "https://example.test/cb#access_token=t-1"),
            "https://example.test/cb#access_token=[REDACTED]");
}

// Texts of many URL starts and many scheme words are read within their bytes, each piece once.
TEST(PatternsTest, ManyPiecesAreReadOnce) {
  const std::string in_text = RepeatedPattern("x:/a@", 50000);
  const std::string in_string = "\"" + RepeatedPattern("x:/a@", 50000) + "\"";
  const std::string slashes = RepeatedPattern("h:///", 50000);
  ExpectPatternRows({
      {"user names alone after one slash", in_text, in_text},
      {"user names alone after one slash, in a string", in_string, in_string},
      {"schemes and slashes", slashes, slashes},
      {"Basic values", RepeatedPattern("Basic dTpw ", 30000),
       RepeatedPattern("Basic [REDACTED] ", 30000)},
      {"Bearer words", RepeatedPattern("Bearer token. ", 30000),
       RepeatedPattern("Bearer token. ", 30000)},
  });
}

}  // namespace
}  // namespace platform::redact
