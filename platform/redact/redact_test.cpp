#include "platform/redact/redact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::redact {
namespace {

struct Row {
  const char* name;
  std::string in;
  std::string want;
};

TEST(RedactTest, HeaderLines) {
  const Row rows[] = {
      {"authorization", "Authorization: Basic dXNlcjpwdw==\r\n", "Authorization: [REDACTED]\r\n"},
      {"any case", "authorization:Bearer abc\r\n", "authorization:[REDACTED]\r\n"},
      {"cookie", "Cookie: AuthSession=abc; other=1\r\n", "Cookie: [REDACTED]\r\n"},
      {"set-cookie", "Set-Cookie: AuthSession=abc; HttpOnly\r\n", "Set-Cookie: [REDACTED]\r\n"},
      {"proxy", "Proxy-Authorization: Basic eA==\r\n", "Proxy-Authorization: [REDACTED]\r\n"},
      {"unlisted header", "X-Api-Key: k3y\r\n", "X-Api-Key: [REDACTED]\r\n"},
      {"empty secret", "Cookie:\r\n", "Cookie:[REDACTED]\r\n"},
      {"shown", "Content-Type: application/json\r\n", "Content-Type: application/json\r\n"},
      {"shown, any case", "content-length:  12\n", "content-length:  12\n"},
      {"own header", "X-Original-User-Agent: tool/1\r\n", "X-Original-User-Agent: tool/1\r\n"},
      {"location with a password", "Location: https://u:pw@example.test/x\r\n",
       "Location: https://u:xxxxx@example.test/x\r\n"},
      {"request line", "GET /db?q=a:b HTTP/1.1\r\n", "GET /db?q=a:b HTTP/1.1\r\n"},
      {"request line with a URL", "GET http://u:pw@example.test/ HTTP/1.1\r\n",
       "GET http://u:xxxxx@example.test/ HTTP/1.1\r\n"},
      {"status line", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n"},
      {"end of block", "\r\n", "\r\n"},
      {"folded secret", "Cookie: a=1\r\n  b=2\r\nHost: example.test\r\n",
       "Cookie: [REDACTED]\r\n  [REDACTED]\r\nHost: example.test\r\n"},
      {"unterminated", "Authorization: Bearer abc", "Authorization: [REDACTED]"},
      {"whole block",
       "POST /_session HTTP/1.1\r\nHost: example.test\r\nAuthorization: Basic eA==\r\n"
       "Content-Length: 6\r\n\r\n",
       "POST /_session HTTP/1.1\r\nHost: example.test\r\nAuthorization: [REDACTED]\r\n"
       "Content-Length: 6\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HeaderLines(row.in), row.want);
  }
}

TEST(RedactTest, HeaderValue) {
  EXPECT_EQ(HeaderValue("Authorization", "Bearer t0ken"), kMark);
  EXPECT_EQ(HeaderValue("SET-COOKIE", "a=b"), kMark);
  EXPECT_EQ(HeaderValue("X-Unknown", "value"), kMark);
  EXPECT_EQ(HeaderValue("Accept", "application/json"), "application/json");
  EXPECT_EQ(HeaderValue("Referer", "http://u:pw@example.test/"), "http://u:xxxxx@example.test/");
}

TEST(RedactTest, URLs) {
  const Row rows[] = {
      {"password", "https://me:pa55@example.test/x", "https://me:xxxxx@example.test/x"},
      {"in an error text", R"(Get "https://me:pa55@h/x": refused)",
       R"(Get "https://me:xxxxx@h/x": refused)"},
      {"authority only, quoted", R"(Get "http://me:pa55@127.0.0.1:8080": refused)",
       R"(Get "http://me:xxxxx@127.0.0.1:8080": refused)"},
      {"empty password", "http://me:@h/", "http://me:xxxxx@h/"},
      {"password with a colon", "http://me:a:b@h/", "http://me:xxxxx@h/"},
      {"password with an at sign", "http://me:a@b@h/", "http://me:xxxxx@h/"},
      {"user name alone", "http://me@h/", "http://me@h/"},
      {"at sign in the path", "https://h/a:b@c", "https://h/a:b@c"},
      {"at sign in the query", "https://h?u=a:b@c", "https://h?u=a:b@c"},
      {"two URLs", "from http://a:1@h to ftp://b:2@k.",
       "from http://a:xxxxx@h to ftp://b:xxxxx@k."},
      {"already masked", "http://me:xxxxx@h/", "http://me:xxxxx@h/"},
      {"no scheme", "://a:b@h", "://a:b@h"},
      {"no URL", "user:pw@host", "user:pw@host"},
      {"empty", "", ""},
      // Inside JSON texts.
      {"JSON string", R"({"source":{"url":"https://user-1:pw-1@example.test/db"},"n":1})",
       R"({"source":{"url":"https://user-1:xxxxx@example.test/db"},"n":1})"},
      {"JSON with escaped slashes", R"({"url":"https:\/\/user-1:pw-1@example.test\/db"})",
       R"({"url":"https:\/\/user-1:xxxxx@example.test\/db"})"},
      {"JSON with unicode escapes", R"({"url":"https:\u002F\u002fuser-1:pw\u0040example.test"})",
       R"({"url":"https:\u002F\u002fuser-1:xxxxx\u0040example.test"})"},
      {"quoted inside a JSON string", R"({"reason":"Get \"http://u:p@h/\": refused"})",
       R"({"reason":"Get \"http://u:xxxxx@h/\": refused"})"},
      {"escaped quote ends the authority", R"({"u":"http://h:80\"@x"})",
       R"({"u":"http://h:80\"@x"})"},
      {"line break escape ends the authority", R"("http://h:80\nme@x")", R"("http://h:80\nme@x")"},
      {"escaped backslash then a slash", R"("a:\\//u:p@h")", R"("a:\\//u:p@h")"},
      {"bad unicode escape is no slash", R"("http:\u00zz/u:p@h")", R"("http:\u00zz/u:p@h")"},
      {"a backslash at the very end", "http://u:p\\", "http://u:p\\"},
      {"cut after the at sign", "http://u:p@", "http://u:xxxxx@"},
      {"cut inside the escape", R"("http:\u002)", R"("http:\u002)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(URLs(row.in), row.want);
  }
}

// One URL text, as a URL parser reads it: any byte may stand in the password.
TEST(RedactTest, URLPasswordOfOneURL) {
  struct URLRow {
    const char* name;
    std::string url;
    std::optional<std::pair<size_t, size_t>> password;
    std::string masked;
  };
  const URLRow rows[] = {
      {"password",
       "http://user-1:pw@example.test/db",
       {{14, 16}},
       "http://user-1:xxxxx@example.test/db"},
      {"bad escape in it", "http://u:p%zz@h/", {{9, 13}}, "http://u:xxxxx@h/"},
      {"control character in it", "http://u:p\nq@h", {{9, 12}}, "http://u:xxxxx@h"},
      {"blank in it", "http://u:p w@h?q", {{9, 12}}, "http://u:xxxxx@h?q"},
      {"at sign in it", "http://u:a@b@h/x", {{9, 12}}, "http://u:xxxxx@h/x"},
      {"empty", "http://u:@h", {{9, 9}}, "http://u:xxxxx@h"},
      {"without a scheme", "//u:p@h", {{4, 5}}, "//u:xxxxx@h"},
      {"user name alone", "http://u@h:80/", std::nullopt, "http://u@h:80/"},
      {"at sign in the path", "http://h/a:b@c", std::nullopt, "http://h/a:b@c"},
      {"at sign in the fragment", "http://u:p#@h", std::nullopt, "http://u:p#@h"},
      {"no authority", "u:p@h", std::nullopt, "u:p@h"},
      {"scheme starting with a digit", "1x://u:p@h", std::nullopt, "1x://u:p@h"},
      {"empty text", "", std::nullopt, ""},
  };
  for (const URLRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<Span> got = URLPassword(row.url);
    ASSERT_EQ(got.has_value(), row.password.has_value());
    if (got) {
      EXPECT_EQ(got->begin, row.password->first);
      EXPECT_EQ(got->end, row.password->second);
    }
    EXPECT_EQ(URL(row.url), row.masked);
  }
}

TEST(RedactTest, BodySecretMembers) {
  const Row rows[] = {
      {"nested IAM key",
       R"({"source":{"auth":{"iam":{"api_key":"key-1"}},"url":"http://example.test/a"}})",
       R"({"source":{"auth":{"iam":{"api_key":"[REDACTED]"}},"url":"http://example.test/a"}})"},
      {"blanks and escapes", R"({"api_key" : "a\"b\\", "n":1})",
       R"({"api_key" : "[REDACTED]", "n":1})"},
      {"any case and any scalar", R"({"API_KEY":12,"password":null,"token":true})",
       R"({"API_KEY":"[REDACTED]","password":"[REDACTED]","token":"[REDACTED]"})"},
      {"empty values", R"({"apikey":"","access_token":"t1","refresh_token":"r1"})",
       R"({"apikey":"[REDACTED]","access_token":"[REDACTED]","refresh_token":"[REDACTED]"})"},
      {"the name as a value or inside a text",
       R"({"note":"\"api_key\": no member","x":"api_key","api_keys":"k"})",
       R"({"note":"\"api_key\": no member","x":"api_key","api_keys":"k"})"},
      {"cut inside the value", R"({"api_key":"key-1-and-mo)", R"({"api_key":"[REDACTED]")"},
      {"cut before the value", R"({"api_key":)", R"({"api_key":)"},
      {"cut inside the name", R"({"api_k)", R"({"api_k)"},
      {"object value", R"({"password":{"password":"p"}})",
       R"({"password":{"password":"[REDACTED]"}})"},
      {"not JSON around it", R"(body "client_secret":"s" tail)",
       R"(body "client_secret":"[REDACTED]" tail)"},
      {"no member", R"(["api_key","password"])", R"(["api_key","password"])"},
      {"empty", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Body(r.in), r.want);
  }
}

TEST(RedactTest, BodyHeadersMaps) {
  const Row rows[] = {
      {"one map",
       R"({"source":{"headers":{"Authorization":"Basic dXNlcjpwdw=="},"url":"http://example.test/a"}})",
       R"({"source":{"headers":{"Authorization":"[REDACTED]"},"url":"http://example.test/a"}})"},
      {"several, nested and in any case",
       R"({"source":{"Headers":{"A":"1","B":"2"}},"target":{"x":{"HEADERS":{"C":"3"}}},"n":4})",
       R"({"source":{"Headers":{"A":"[REDACTED]","B":"[REDACTED]"}},)"
       R"("target":{"x":{"HEADERS":{"C":"[REDACTED]"}}},"n":4})"},
      {"values of every kind",
       R"({"headers":{"n":12,"b":true,"z":null,"o":{"k":"v","in":[1,{"x":"}"}]},"l":["a","]"],"e":""}})",
       R"({"headers":{"n":"[REDACTED]","b":"[REDACTED]","z":"[REDACTED]","o":"[REDACTED]",)"
       R"("l":"[REDACTED]","e":"[REDACTED]"}})"},
      {"a map inside a map", R"({"headers":{"headers":{"a":"1"},"b":"2"},"c":"3"})",
       R"({"headers":{"headers":"[REDACTED]","b":"[REDACTED]"},"c":"3"})"},
      {"blanks between the pieces", "{ \"headers\" : {\n \"A\" : \"1\" ,\t\"B\" : 2 } , \"x\":1}",
       "{ \"headers\" : {\n \"A\" : \"[REDACTED]\" ,\t\"B\" : \"[REDACTED]\" } , \"x\":1}"},
      {"beside secret members and URLs",
       R"({"headers":{"a":"1"},"api_key":"k","url":"http://u:p@example.test"})",
       R"({"headers":{"a":"[REDACTED]"},"api_key":"[REDACTED]","url":"http://u:xxxxx@example.test"})"},
      {"cut inside a value", R"({"headers":{"Authorization":"Basic dXN)",
       R"({"headers":{"Authorization":"[REDACTED]")"},
      {"cut inside an object value", R"({"headers":{"o":{"k":"secret)",
       R"({"headers":{"o":"[REDACTED]")"},
      {"cut inside a word value", R"({"headers":{"a":"1","n":123)",
       R"({"headers":{"a":"[REDACTED]","n":"[REDACTED]")"},
      {"cut inside a name", R"({"headers":{"a":"1","Author)",
       R"({"headers":{"a":"[REDACTED]","Author)"},
      {"cut after the colon", R"({"headers":{"A":)", R"({"headers":{"A":)"},
      {"cut after the brace", R"({"headers":{)", R"({"headers":{)"},
      // Texts that stay as they are.
      {"empty map", R"({"headers":{}})", R"({"headers":{}})"},
      {"not an object", R"({"headers":"X-A: 1","h":["headers",{"a":"b"}]})",
       R"({"headers":"X-A: 1","h":["headers",{"a":"b"}]})"},
      {"a list of maps", R"({"headers":[{"a":"b"}]})", R"({"headers":[{"a":"b"}]})"},
      {"other names", R"({"header":{"a":"1"},"headers2":{"b":"2"},"x-headers":{"c":"3"}})",
       R"({"header":{"a":"1"},"headers2":{"b":"2"},"x-headers":{"c":"3"}})"},
      {"the name inside a text", R"({"note":"\"headers\":{\"a\":\"b\"}"})",
       R"({"note":"\"headers\":{\"a\":\"b\"}"})"},
      {"plain text", "headers: {a: b} at http://example.test/x:y@z",
       "headers: {a: b} at http://example.test/x:y@z"},
      {"markup", "<p class=\"headers\">a:b@c</p>", "<p class=\"headers\">a:b@c</p>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Body(r.in), r.want);
  }
}

// Every prefix of a replication document, as a body cut off anywhere would give it: read within
// its bytes only (the prefix is copied to a buffer of exactly its size), and no secret shown once
// the prefix holds it whole (a URL password once the '@' that ends it is there too).
TEST(RedactTest, BodyTakesEveryPrefix) {
  const std::string doc = R"({"source":{"auth":{"iam":{"api_key":"key-source"}},)"
                          R"("headers":{"Authorization":"Basic aGVhZGVyLXNlY3JldA==","X-N":7},)"
                          R"("url":"https:\/\/user-1:pw-source@example.test\/a"},)"
                          R"("source_proxy":"http://proxy-user:pw-proxy@127.0.0.1:3128",)"
                          R"("target":{"url":"https://user-2:pw-target@example.test/b"}})";
  struct Secret {
    std::string value;
    std::string guard;  // what must follow it in the prefix
  };
  const Secret secrets[] = {{"key-source", ""},
                            {"aGVhZGVyLXNlY3JldA==", ""},
                            {"pw-source", "@"},
                            {"pw-proxy", "@"},
                            {"pw-target", "@"}};
  EXPECT_EQ(Body(doc), R"({"source":{"auth":{"iam":{"api_key":"[REDACTED]"}},)"
                       R"("headers":{"Authorization":"[REDACTED]","X-N":"[REDACTED]"},)"
                       R"("url":"https:\/\/user-1:xxxxx@example.test\/a"},)"
                       R"("source_proxy":"http://proxy-user:xxxxx@127.0.0.1:3128",)"
                       R"("target":{"url":"https://user-2:xxxxx@example.test/b"}})");
  for (size_t n = 0; n <= doc.size(); ++n) {
    SCOPED_TRACE(n);
    auto bytes = std::make_unique<char[]>(n);
    std::copy_n(doc.data(), n, bytes.get());
    const std::string_view prefix(bytes.get(), n);
    const std::string masked = Body(prefix);
    for (const Secret& secret : secrets) {
      if (prefix.find(secret.value + secret.guard) == std::string_view::npos) continue;
      EXPECT_EQ(masked.find(secret.value), std::string::npos) << secret.value << " in " << masked;
    }
  }
}

}  // namespace
}  // namespace platform::redact
