#include "platform/redact/redact.h"

#include <gtest/gtest.h>

#include <string>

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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(URLs(row.in), row.want);
  }
}

TEST(RedactTest, JsonSecrets) {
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
    EXPECT_EQ(JsonSecrets(r.in), r.want);
  }
}

}  // namespace
}  // namespace platform::redact
