#include "platform/redact/redact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/redact/ranges.h"
#include "testing/joined.h"

namespace platform::redact {
namespace {

struct Row {
  const char* name;
  std::string in;
  std::string want;
};

// Header values as a dump shows them, and the request targets it shows with them.
TEST(RedactTest, HeaderValues) {
  struct HeaderRow {
    const char* name;
    std::string header;
    std::string value;
    std::string want;
  };
  const HeaderRow rows[] = {
      {"authorization", "Authorization", "Basic dXNlcjpwdw==", "[REDACTED]"},
      {"any case", "authorization", "Bearer abc", "[REDACTED]"},
      {"cookie", "Cookie", "AuthSession=abc; other=1", "[REDACTED]"},
      {"set-cookie", "Set-Cookie", "AuthSession=abc; HttpOnly", "[REDACTED]"},
      {"proxy", "Proxy-Authorization", "Basic eA==", "[REDACTED]"},
      {"unlisted header", "X-Api-Key", "k3y", "[REDACTED]"},
      {"empty secret", "Cookie", "", "[REDACTED]"},
      {"a name that is no header's", "Content Type", "text/plain", "[REDACTED]"},
      {"shown", "Content-Type", "application/json", "application/json"},
      {"shown, any case", "content-length", "12", "12"},
      {"own header", "X-Original-User-Agent", "tool/1", "tool/1"},
      {"location with a password", "Location", "https://u:pw@example.test/x",
       "https://u:xxxxx@example.test/x"},
      {"location with a secret query parameter", "Location",
       "https://example.test/cb?state=s1&access_token=abc#f",
       "https://example.test/cb?state=s1&access_token=[REDACTED]#f"},
  };
  for (const HeaderRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HeaderValue(row.header, row.value), row.want);
  }
  const Row targets[] = {
      {"a plain target", "/db?q=a:b", "/db?q=a:b"},
      {"a target with a URL", "http://u:pw@example.test/", "http://u:xxxxx@example.test/"},
      {"a secret query parameter", "/db?token=abc", "/db?token=[REDACTED]"},
  };
  for (const Row& row : targets) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(Masker::kText, row.in), row.want);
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
      // Inside a string the user information runs to the last '@' before the string ends.
      {"escaped quote in a password", R"({"u":"http://h:80\"@x"})", R"({"u":"http://h:xxxxx@x"})"},
      {"line break escape in a password", R"("http://h:80\nme@x")", R"("http://h:xxxxx@x")"},
      {"blank in a password", R"({"url":"https://u:pw SECRET@h/db"})",
       R"({"url":"https://u:xxxxx@h/db"})"},
      {"escaped quote then more", R"({"url":"https://u:pw\"SECRET@h/db"})",
       R"({"url":"https://u:xxxxx@h/db"})"},
      {"slash in a password", R"({"url":"https://u:pw/SECRET@h/db"})",
       R"({"url":"https://u:xxxxx@h/db"})"},
      {"escaped slash in a password", R"({"url":"https:\/\/u:pw\/SECRET@h\/db"})",
       R"({"url":"https:\/\/u:xxxxx@h\/db"})"},
      {"hash in a password", R"({"url":"https://u:pw#SECRET@h/db"})",
       R"({"url":"https://u:xxxxx@h/db"})"},
      {"question mark in a password", R"({"url":"https://u:pw?SECRET@h/db"})",
       R"({"url":"https://u:xxxxx@h/db"})"},
      {"the authority's own at sign, more in the path", R"({"url":"https://u:a@b/c@h/db"})",
       R"({"url":"https://u:xxxxx@b/c@h/db"})"},
      {"the string ends the search", R"({"url":"https://u:pw/x","mail":"a@b"})",
       R"({"url":"https://u:pw/x","mail":"a@b"})"},
      {"quoted URL of an error text", R"(Get "http://u:pa ss@h/x": refused, mail a@b)",
       R"(Get "http://u:xxxxx@h/x": refused, mail a@b)"},
      {"string cut off", R"({"url":"https://u:pw/SECRET@h/d)", R"({"url":"https://u:xxxxx@h/d)"},
      {"no user name before the colon", R"({"note":"see https://example.test/x: mail me@h"})",
       R"({"note":"see https://example.test/x: mail me@h"})"},
      {"user name alone in a string", R"({"u":"https://me@h/a:b@c"})",
       R"({"u":"https://me@h/a:b@c"})"},
      // In free text, an authority that does not parse runs to the '@' that follows.
      {"slash in a password in free text", "http://user:pa/ssSECRET@host/ failed",
       "http://user:xxxxx@host/ failed"},
      {"question mark in a password in free text", "at http://u:pa?ss@h/x.",
       "at http://u:xxxxx@h/x."},
      {"two colons do not parse", "http://u:a:b/c@h/", "http://u:xxxxx@h/"},
      {"a port of digits parses", "http://h:8080/a@b", "http://h:8080/a@b"},
      {"an empty port parses", "http://h:/a@b", "http://h:/a@b"},
      {"an IPv6 host parses", "http://[::1]:80/a@b", "http://[::1]:80/a@b"},
      {"a blank ends the word", "http://h:abc/x then a@b", "http://h:abc/x then a@b"},
      {"no at sign follows", "http://h:abc/x", "http://h:abc/x"},
      {"escaped backslash then a slash", R"("a:\\//u:p@h")", R"("a:\\//u:p@h")"},
      {"bad unicode escape is no slash", R"("http:\u00zz/u:p@h")", R"("http:\u00zz/u:p@h")"},
      {"a backslash at the very end", "http://u:p\\", "http://u:p\\"},
      {"cut after the at sign", "http://u:p@", "http://u:xxxxx@"},
      {"cut inside the escape", R"("http:\u002)", R"("http:\u002)"},
      // An '@' after a host and a numeric port, in a path or later in a sentence, is no user
      // information, in quotes or not.
      {"e-mail in a quoted path", R"(Get "http://127.0.0.1:1/mydb/john@example.com": refused)",
       R"(Get "http://127.0.0.1:1/mydb/john@example.com": refused)"},
      {"e-mail later in a JSON reason",
       R"({"reason":"see http://127.0.0.1:5984/db/doc and write to ops@example.test"})",
       R"({"reason":"see http://127.0.0.1:5984/db/doc and write to ops@example.test"})"},
      {"e-mail later in a sentence",
       "see http://127.0.0.1:5984/db/doc and write to ops@example.test",
       "see http://127.0.0.1:5984/db/doc and write to ops@example.test"},
      {"host alone, at sign in the query", R"("http://example.test?to=a@b")",
       R"("http://example.test?to=a@b")"},
      {"host alone, at sign after a hash", R"("http://example.test#a@b")",
       R"("http://example.test#a@b")"},
      {"escaped slashes before an e-mail", R"({"u":"http:\/\/h:5984\/db\/john@example.com"})",
       R"({"u":"http:\/\/h:5984\/db\/john@example.com"})"},
      {"IPv6 host in quotes", R"("http://[::1]:5984/db/john@example.com")",
       R"("http://[::1]:5984/db/john@example.com")"},
      {"escaped host in quotes", R"("http://my%2Dhost:1/a@b")", R"("http://my%2Dhost:1/a@b")"},
      {"a port that is no number, in quotes", R"("http://h:abc/x@y")", R"("http://h:xxxxx@y")"},
      {"slash in a password, in quotes", R"(Get "http://user:pa/ssSECRET@host/": refused)",
       R"(Get "http://user:xxxxx@host/": refused)"},
      {"blank in the host part, in quotes", R"("http://h x/a@b")", R"("http://h x/a@b")"},
      // Basic and Bearer credentials in free text.
      {"Basic quoted by a peer", "you sent Basic YWRtaW46YWRtaW4= and more",
       "you sent Basic [REDACTED] and more"},
      {"Bearer quoted in JSON", R"({"error":"bad Bearer eyJhbGci.eyJzdWIi.c2ln"})",
       R"({"error":"bad Bearer [REDACTED]"})"},
      {"any case, several blanks", "BEARER  t0ken-a1", "BEARER  [REDACTED]"},
      {"a short value", "basic dTpw", "basic [REDACTED]"},
      {"words after the scheme", "Basic authentication failed; Bearer token expired; Bearer JWT",
       "Basic authentication failed; Bearer token expired; Bearer JWT"},
      {"a challenge", R"(Basic realm="db", Bearer error="invalid_token")",
       R"(Basic realm="db", Bearer error="invalid_token")"},
      {"inside a word", "SuperBasic abc123 notBearer x1", "SuperBasic abc123 notBearer x1"},
      // Secret query parameters.
      {"request target", "/db?x=1&access_token=abc", "/db?x=1&access_token=[REDACTED]"},
      {"first parameter", "GET /db?token=abc HTTP/1.1", "GET /db?token=[REDACTED] HTTP/1.1"},
      {"in a URL with a password", "https://u:p@h/db?apikey=k1&n=2#f",
       "https://u:xxxxx@h/db?apikey=[REDACTED]&n=2#f"},
      {"any case", "/x?API_KEY=k1", "/x?API_KEY=[REDACTED]"},
      {"in a JSON string", R"({"url":"https://h/cb?password=pw-1\u0026n=1"})",
       R"({"url":"https://h/cb?password=[REDACTED]\u0026n=1"})"},
      {"escaped separator", R"({"url":"https://h/cb?n=1\u0026token=t-1"})",
       R"({"url":"https://h/cb?n=1\u0026token=[REDACTED]"})"},
      {"a quote ends the value", R"(Get "http://h/?id_token=t-1": refused)",
       R"(Get "http://h/?id_token=[REDACTED]": refused)"},
      {"empty value", "/db?token=&x=1", "/db?token=&x=1"},
      {"other names", "/db?tokens=1&my_token=2&token_type=3&x=token",
       "/db?tokens=1&my_token=2&token_type=3&x=token"},
      {"no separator before the name", "token=abc password=pw", "token=abc password=pw"},
      {"not followed by a value", "use ?token or &password", "use ?token or &password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(Masker::kText, row.in), row.want);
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
      {"at sign after a hash", "http://u:p#@h", {{9, 11}}, "http://u:xxxxx@h"},
      {"slash in it", "http://user:pa/ssSECRET@host/", {{12, 23}}, "http://user:xxxxx@host/"},
      {"question mark in it", "http://u:p?q@h", {{9, 12}}, "http://u:xxxxx@h"},
      {"last at sign of the text", "http://u:p/q@r@h/x", {{9, 14}}, "http://u:xxxxx@h/x"},
      {"port of digits, at sign in the path", "http://h:80/a:b@c", std::nullopt,
       "http://h:80/a:b@c"},
      {"empty port, at sign in the path", "http://h:/a@c", std::nullopt, "http://h:/a@c"},
      {"IPv6 host, at sign in the path", "http://[::1]:80/a@c", std::nullopt,
       "http://[::1]:80/a@c"},
      {"port that is no number, no at sign", "http://h:x/a", std::nullopt, "http://h:x/a"},
      {"secret query parameter",
       "http://u:p@h/db?token=t-1&n=2",
       {{9, 10}},
       "http://u:xxxxx@h/db?token=[REDACTED]&n=2"},
      {"secret query parameter alone", "https://h/db?apikey=k-1", std::nullopt,
       "https://h/db?apikey=[REDACTED]"},
      {"no authority", "u:p@h", std::nullopt, "u:p@h"},
      {"scheme starting with a digit", "1x://u:p@h", {{7, 8}}, "1x://u:xxxxx@h"},
      {"empty text", "", std::nullopt, ""},
  };
  for (const URLRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<url::Range> got = URLPassword(row.url);
    ASSERT_EQ(got.has_value(), row.password.has_value());
    if (got) {
      EXPECT_EQ(got->begin, row.password->first);
      EXPECT_EQ(got->end, row.password->second);
    }
    EXPECT_EQ(Bounded(Masker::kURL, row.url), row.masked);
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
      // Names are compared after their escapes are read.
      {"escaped name", R"({"pass\u0077ord":"pw-1","\u0074oken":"t-1"})",
       R"({"pass\u0077ord":"[REDACTED]","\u0074oken":"[REDACTED]"})"},
      {"escaped name in upper case", R"({"API\u005FKEY":"k-1"})",
       R"({"API\u005FKEY":"[REDACTED]"})"},
      {"short escapes in a name", R"({"api\/key":"k","pass\"word":"p"})",
       R"({"api\/key":"k","pass\"word":"p"})"},
      {"bad escape in a name", R"({"pass\u00zzord":"p","pass\qword":"q"})",
       R"({"pass\u00zzord":"p","pass\qword":"q"})"},
      {"escape beyond ASCII", R"({"pass\u00f7ord":"p","\ud83d\ude00token":"q"})",
       R"({"pass\u00f7ord":"p","\ud83d\ude00token":"q"})"},
      {"identity tokens", R"({"id_token":"i-1","delegated_refresh_token":"d-1"})",
       R"({"id_token":"[REDACTED]","delegated_refresh_token":"[REDACTED]"})"},
      // Values: only a JSON value after the ':' is masked.
      {"numbers", R"({"token":-1.5e+3,"password":0})",
       R"({"token":"[REDACTED]","password":"[REDACTED]"})"},
      {"cut inside a number", R"({"token":12)", R"({"token":"[REDACTED]")"},
      {"cut inside a literal", R"({"token":tr)", R"({"token":"[REDACTED]")"},
      {"a literal then more", R"({"token":trueish,"password":nullx})",
       R"({"token":trueish,"password":nullx})"},
      {"a number then letters", R"({"token":12ab})", R"({"token":12ab})"},
      {"a word after the colon", R"(field "password": must be set)",
       R"(field "password": must be set)"},
      {"a word after a quoted name", R"(the "token": was refused; "apikey":missing)",
       R"(the "token": was refused; "apikey":missing)"},
      {"a number or a literal then words", R"(the "token": 5 seconds; "password": null here)",
       R"(the "token": 5 seconds; "password": null here)"},
      {"a number then blanks and a separator", "{\"token\": 5 ,\"password\":true\n}",
       "{\"token\": \"[REDACTED]\" ,\"password\":\"[REDACTED]\"\n}"},
      {"a string after a quoted name in free text", R"(set "password": "pw-1" first)",
       R"(set "password": "[REDACTED]" first)"},
      {"nothing after the colon", R"(field "password":)", R"(field "password":)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Bounded(Masker::kBody, r.in), r.want);
  }
}

TEST(RedactTest, BodyHeadersMaps) {
  const Row rows[] = {
      {"one map",
       R"({"source":{"headers":{"Authorization":"Basic dXNlcjpwdw=="},"url":"http://example.test/a"}})",
       R"({"source":{"headers":{"Authorization":"[REDACTED]"},"url":"http://example.test/a"}})"},
      {"source and target, in any case",
       R"({"Source":{"Headers":{"A":"1","B":"2"}},"TARGET":{"HEADERS":{"C":"3"}},"n":4})",
       R"({"Source":{"Headers":{"A":"[REDACTED]","B":"[REDACTED]"}},)"
       R"("TARGET":{"HEADERS":{"C":"[REDACTED]"}},"n":4})"},
      {"escaped names", R"({"sourc\u0065":{"h\u0065aders":{"A":"1"}}})",
       R"({"sourc\u0065":{"h\u0065aders":{"A":"[REDACTED]"}}})"},
      {"after other members",
       R"({"source":{"url":"http://example.test/a","x":[1,{"y":2}],)"
       R"("headers":{"A":"1"}}})",
       R"({"source":{"url":"http://example.test/a","x":[1,{"y":2}],"headers":{"A":"[REDACTED]"}}})"},
      {"a document at any depth", R"({"docs":[{"doc":{"target":{"headers":{"A":"1"}}}}]})",
       R"({"docs":[{"doc":{"target":{"headers":{"A":"[REDACTED]"}}}}]})"},
      {"values of every kind",
       R"({"source":{"headers":{"n":12,"b":true,"z":null,"o":{"k":"v","in":[1,{"x":"}"}]},)"
       R"("l":["a","]"],"e":""}}})",
       R"({"source":{"headers":{"n":"[REDACTED]","b":"[REDACTED]","z":"[REDACTED]",)"
       R"("o":"[REDACTED]","l":"[REDACTED]","e":"[REDACTED]"}}})"},
      {"a map inside a map", R"({"source":{"headers":{"headers":{"a":"1"},"b":"2"},"c":"3"}})",
       R"({"source":{"headers":{"headers":"[REDACTED]","b":"[REDACTED]"},"c":"3"}})"},
      {"blanks between the pieces",
       "{\"target\" : { \"headers\" : {\n \"A\" : \"1\" ,\t\"B\" : 2 } , \"x\":1}}",
       "{\"target\" : { \"headers\" : {\n \"A\" : \"[REDACTED]\" ,\t\"B\" : \"[REDACTED]\" } , "
       "\"x\":1}}"},
      {"beside secret members and URLs",
       R"({"source":{"headers":{"a":"1"},"api_key":"k","url":"http://u:p@example.test"}})",
       R"({"source":{"headers":{"a":"[REDACTED]"},"api_key":"[REDACTED]",)"
       R"("url":"http://u:xxxxx@example.test"}})"},
      {"the holder goes on after a map",
       R"({"source":{"headers":{"a":"1"},"x":{"headers":{"b":"2"}},)"
       R"("headers":{"c":"3"}}})",
       R"({"source":{"headers":{"a":"[REDACTED]"},"x":{"headers":{"b":"2"}},)"
       R"("headers":{"c":"[REDACTED]"}}})"},
      {"cut inside a value", R"({"source":{"headers":{"Authorization":"Basic dXN)",
       R"({"source":{"headers":{"Authorization":"[REDACTED]")"},
      {"cut inside an object value", R"({"source":{"headers":{"o":{"k":"secret)",
       R"({"source":{"headers":{"o":"[REDACTED]")"},
      {"cut inside a word value", R"({"source":{"headers":{"a":"1","n":123)",
       R"({"source":{"headers":{"a":"[REDACTED]","n":"[REDACTED]")"},
      {"cut inside a name", R"({"source":{"headers":{"a":"1","Author)",
       R"({"source":{"headers":{"a":"[REDACTED]","Author)"},
      {"cut after the colon", R"({"source":{"headers":{"A":)", R"({"source":{"headers":{"A":)"},
      {"cut after the brace", R"({"source":{"headers":{)", R"({"source":{"headers":{)"},
      // Texts that stay as they are.
      {"a user's own document", R"({"doc":{"headers":{"a":1}},"headers":{"b":"2"}})",
       R"({"doc":{"headers":{"a":1}},"headers":{"b":"2"}})"},
      {"deeper inside a holder",
       R"({"source":{"x":{"headers":{"a":"1"}}},"target":[{"headers":{"b":"2"}}]})",
       R"({"source":{"x":{"headers":{"a":"1"}}},"target":[{"headers":{"b":"2"}}]})"},
      {"a holder that is a text", R"({"source":"http://example.test/a","headers":{"A":"b"}})",
       R"({"source":"http://example.test/a","headers":{"A":"b"}})"},
      {"after the holder closed", R"({"source":{"url":"u"},"headers":{"a":"1"}})",
       R"({"source":{"url":"u"},"headers":{"a":"1"}})"},
      {"empty map", R"({"source":{"headers":{}}})", R"({"source":{"headers":{}}})"},
      {"not an object", R"({"source":{"headers":"X-A: 1","h":["headers",{"a":"b"}]}})",
       R"({"source":{"headers":"X-A: 1","h":["headers",{"a":"b"}]}})"},
      {"a list of maps", R"({"source":{"headers":[{"a":"b"}]}})",
       R"({"source":{"headers":[{"a":"b"}]}})"},
      {"other names",
       R"({"source":{"header":{"a":"1"},"headers2":{"b":"2"},"x-headers":{"c":"3"}},)"
       R"("sources":{"headers":{"d":"4"}}})",
       R"({"source":{"header":{"a":"1"},"headers2":{"b":"2"},"x-headers":{"c":"3"}},)"
       R"("sources":{"headers":{"d":"4"}}})"},
      {"the name inside a text", R"({"source":{"note":"\"headers\":{\"a\":\"b\"}"}})",
       R"({"source":{"note":"\"headers\":{\"a\":\"b\"}"}})"},
      {"plain text", "headers: {a: b} at http://example.test/x:y@z",
       "headers: {a: b} at http://example.test/x:y@z"},
      {"markup", "<p class=\"headers\">a:b@c</p>", "<p class=\"headers\">a:b@c</p>"},
      {"unbalanced braces", "}}]] {\"source\": x} {\"headers\":{\"a\":\"1\"}}",
       "}}]] {\"source\": x} {\"headers\":{\"a\":\"1\"}}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Bounded(Masker::kBody, r.in), r.want);
  }
}

// Every prefix of a replication document, as a body cut off anywhere would give it: read within
// its bytes only (the prefix is copied to a buffer of exactly its size), and no secret shown once
// the prefix holds it whole (a URL password once the '@' that ends it is there too).
TEST(RedactTest, BodyTakesEveryPrefix) {
  struct Secret {
    std::string value;
    std::string guard;  // what must follow it in the prefix
  };
  struct Doc {
    const char* name;
    std::string text;
    std::string masked;
    std::vector<Secret> secrets;
  };
  const Doc docs[] = {
      {"replication document",
       R"({"source":{"auth":{"iam":{"api_key":"key-source"}},)"
       R"("headers":{"Authorization":"Basic aGVhZGVyLXNlY3JldA==","X-N":7},)"
       R"("url":"https:\/\/user-1:pw-source@example.test\/a"},)"
       R"("source_proxy":"http://proxy-user:pw-proxy@127.0.0.1:3128",)"
       R"("target":{"url":"https://user-2:pw-target@example.test/b"}})",
       R"({"source":{"auth":{"iam":{"api_key":"[REDACTED]"}},)"
       R"("headers":{"Authorization":"[REDACTED]","X-N":"[REDACTED]"},)"
       R"("url":"https:\/\/user-1:xxxxx@example.test\/a"},)"
       R"("source_proxy":"http://proxy-user:xxxxx@127.0.0.1:3128",)"
       R"("target":{"url":"https://user-2:xxxxx@example.test/b"}})",
       {{"key-source", ""},
        {"aGVhZGVyLXNlY3JldA==", ""},
        {"pw-source", "@"},
        {"pw-proxy", "@"},
        {"pw-target", "@"}}},
      {"passwords as users mean them",
       R"({"target":{"url":"https://user-1:pw a\"b/c#d@example.test/a?x=1\u0026token=tok-1",)"
       R"("headers":{"X-Key":"hdr-1"}},"pass\u0077ord":"pw-member","id_token":42,)"
       R"("note":"field \"password\": must be set"})",
       R"({"target":{"url":"https://user-1:xxxxx@example.test/a?x=1\u0026token=[REDACTED]",)"
       R"("headers":{"X-Key":"[REDACTED]"}},"pass\u0077ord":"[REDACTED]","id_token":"[REDACTED]",)"
       R"("note":"field \"password\": must be set"})",
       {{R"(pw a\"b/c#d)", "@"}, {"tok-1", ""}, {"hdr-1", ""}, {"pw-member", ""}, {"42", ""}}},
  };
  for (const Doc& doc : docs) {
    SCOPED_TRACE(doc.name);
    EXPECT_EQ(Bounded(Masker::kBody, doc.text), doc.masked);
    for (size_t n = 0; n <= doc.text.size(); ++n) {
      SCOPED_TRACE(n);
      auto bytes = std::make_unique<char[]>(n);
      std::copy_n(doc.text.data(), n, bytes.get());
      const std::string_view prefix(bytes.get(), n);
      const std::string masked = Bounded(Masker::kBody, prefix);
      for (const Secret& secret : doc.secrets) {
        if (prefix.find(secret.value + secret.guard) == std::string_view::npos) continue;
        EXPECT_EQ(masked.find(secret.value), std::string::npos) << secret.value << " in " << masked;
      }
    }
  }
}

// The masker's table, walked: each name does what its uses say, wherever they say, in any case
// and with its name written with escapes, and nothing where they do not.
TEST(RedactTest, EveryNameOfTheTable) {
  size_t secrets = 0;
  size_t shown = 0;
  for (const internal::NameRule& rule : internal::NameRules()) {
    const std::string name(rule.name);
    SCOPED_TRACE(name);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The first letter as a \u escape.
    static constexpr char kHex[] = "0123456789abcdef";
    const auto first = static_cast<unsigned char>(name[0]);
    const std::string escaped =
        std::string("\\u00") + kHex[first >> 4] + kHex[first & 15] + name.substr(1);
    for (const std::string& written : {name, upper}) {
      EXPECT_TRUE(HasUse(written, static_cast<NameUse>(rule.uses)));
    }
    const bool member = rule.uses & kSecretMember;
    const bool query = rule.uses & kSecretQuery;
    const bool header = rule.uses & kShownHeader;
    secrets += member ? 1 : 0;
    shown += header ? 1 : 0;
    for (const std::string& written : {name, upper, escaped}) {
      SCOPED_TRACE(written);
      const std::string doc = R"({"n":1,")" + written + R"(":"s-1","m":2})";
      EXPECT_EQ(Bounded(Masker::kBody, doc),
                member ? R"({"n":1,")" + written + R"(":"[REDACTED]","m":2})" : doc);
    }
    for (const std::string& written : {name, upper}) {
      SCOPED_TRACE(written);
      const std::string target = "/db?n=1&" + written + "=s-1&m=2";
      EXPECT_EQ(Bounded(Masker::kText, target),
                query ? "/db?n=1&" + written + "=[REDACTED]&m=2" : target);
      const std::string url = "https://example.test/db?" + written + "=s-1";
      EXPECT_EQ(Bounded(Masker::kURL, url),
                query ? "https://example.test/db?" + written + "=[REDACTED]" : url);
      EXPECT_EQ(HeaderValue(written, "v-1"), header ? "v-1" : kMark);
    }
    // Plain words that hold the name stay whole, in every masker.
    for (const std::string& plain :
         {"field \"" + name + "\": must be set", "the " + name + ": is needed",
          "no " + name + " given (" + name + "=)", "\"" + name + "\":"}) {
      SCOPED_TRACE(plain);
      EXPECT_EQ(Bounded(Masker::kBody, plain), plain);
      EXPECT_EQ(Bounded(Masker::kText, plain), plain);
    }
  }
  EXPECT_GT(secrets, 0u);
  EXPECT_GT(shown, 0u);
  // The secret names of keys, passwords and tokens, in members and query parameters alike.
  for (std::string_view name :
       {"access_token", "api_key", "apikey", "client_secret", "delegated_refresh_token", "id_token",
        "password", "refresh_token", "token"}) {
    EXPECT_TRUE(HasUse(name, kSecretMember)) << name;
    EXPECT_TRUE(HasUse(name, kSecretQuery)) << name;
    EXPECT_FALSE(HasUse(name, kShownHeader)) << name;
  }
  EXPECT_TRUE(HasUse("headers", kHeadersMap));
  EXPECT_TRUE(HasUse("SOURCE", kHeadersHolder));
  EXPECT_TRUE(HasUse("Target", kHeadersHolder));
  for (std::string_view name : {"Authorization", "Cookie", "Set-Cookie", "X-Api-Key", ""}) {
    EXPECT_FALSE(HasUse(name, kShownHeader)) << name;
  }
}

// Texts of the program and of services that hold the words the masker looks for, and stay whole.
TEST(RedactTest, PlainTextsStayWhole) {
  const std::string texts[] = {
      R"(field "password": must be set)",
      R"(field "password": must not be empty; "token": expired)",
      "password: required",
      "token: abc",
      "the token is invalid; apikey and password are unset",
      "headers: {Accept: a}",
      R"({"headers":{"X-A":"1"},"doc":{"headers":{"b":2}}})",
      R"({"source":"local","target":"remote","headers":{"a":"b"}})",
      R"(Invalid value for "api_key": 5 seconds left)",
      "see https://example.test/docs: mail help@example.test",
      "GET /db?q=a:b&limit=10 HTTP/1.1",
      "mail user-1@example.test or call example.test:8080",
      "http://h:5984/_users/org.couchdb.user:me@example.test",
      "a&b=c?d=e",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Bounded(Masker::kBody, text), text);
    EXPECT_EQ(Bounded(Masker::kText, text), text);
    EXPECT_EQ(Bounded(Masker::kText, text), text);
  }
}

using test_support::Joined;

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Texts of many pieces that each start a rule (braces, quotes, URL starts, query separators) are
// read within their bytes, each piece once.
TEST(RedactTest, HostileTexts) {
  const Row rows[] = {
      {"braces", std::string(200000, '{'), std::string(200000, '{')},
      {"quotes", std::string(200001, '"'), std::string(200001, '"')},
      {"colons", std::string(200000, ':'), std::string(200000, ':')},
      {"headers maps never closed", Repeat(R"({"source":{"headers":)", 20000),
       R"({"source":{"headers":{"source":"[REDACTED]")"},
      {"URLs that do not parse in one word", Repeat("http://u:p/", 20000),
       Repeat("http://u:p/", 20000)},
      {"URLs that do not parse in one string", Joined({"\"", Repeat("http://u:p/", 20000), "@h\""}),
       "\"http://u:xxxxx@h\""},
      {"query separators", Repeat(R"("\u0026token=\\)", 20000),
       Repeat(R"("\u0026token=[REDACTED])", 20000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(Masker::kBody, row.in), row.want);
  }
}

// Secrets the program holds.

// A text that no pattern rule knows, with the secret as written and in each held form.
TEST(SecretsTest, EveryOutputMasksEveryFormOfAHeldSecret) {
  Secrets secrets;
  secrets.Hold("pw a\"b&c/d");
  const std::string forms[] = {"pw a\"b&c/d", "pw+a%22b%26c%2Fd", "pw%20a%22b%26c%2Fd",
                               R"(pw a\"b\u0026c/d)"};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    const std::string text = "GET /echo " + form + " HTTP/1.1";
    const std::string want = "GET /echo [REDACTED] HTTP/1.1";
    EXPECT_EQ(Bounded(Masker::kHeld, text), want);
    EXPECT_EQ(Bounded(Masker::kText, text), want);
    EXPECT_EQ(Bounded(Masker::kURL, text), want);
    EXPECT_EQ(Bounded(Masker::kBody, text), want);
    EXPECT_EQ(Bounded(Masker::kStringValue, text), want);
    EXPECT_EQ(Bounded(Masker::kScalarValue, text), want);
    EXPECT_EQ(HeaderValue("Location", text), want);
  }
  // Beside the pattern rules, each applied once.
  EXPECT_EQ(
      Bounded(Masker::kBody, R"({"url":"http://u:pw a\"b\u0026c/d@h","n":"pw+a%22b%26c%2Fd"})"),
      R"({"url":"http://u:xxxxx@h","n":"[REDACTED]"})");
  EXPECT_EQ(
      HeaderValue("Authorization", "Basic pw a\"b&c/d") + HeaderValue("Server", "pw a\"b&c/d"),
      "[REDACTED][REDACTED]");
}

// Each form a writer puts a held secret in: the percent escapes in either case, this system's JSON
// writer, and the JSON forms of other writers (\/, \u escapes of control characters and of
// characters beyond ASCII as UTF-16 code units, in either case).
TEST(SecretsTest, EveryWriterFormIsMasked) {
  struct FormRow {
    const char* name;
    std::string secret;
    std::vector<std::string> forms;
  };
  const FormRow rows[] = {
      {"tab", "pw\tSECRET", {"pw\tSECRET", R"(pw\tSECRET)", R"(pw\u0009SECRET)", "pw%09SECRET"}},
      {"line break",
       "pw\nSECRET",
       {R"(pw\nSECRET)", R"(pw\u000aSECRET)", R"(pw\u000ASECRET)", "pw%0aSECRET", "pw%0ASECRET"}},
      {"other control", "pw\x01SECRET", {R"(pw\u0001SECRET)"}},
      {"slash", "pw/SECRET-1", {R"(pw\/SECRET-1)", "pw%2fSECRET-1", "pw%2FSECRET-1"}},
      {"beyond ASCII",
       "p\xc3\xa4sswort-1",
       {R"(p\u00e4sswort-1)", R"(p\u00E4sswort-1)", "p%c3%a4sswort-1", "p%C3%A4sswort-1"}},
      {"beyond the first plane",
       "pw\xf0\x9f\x98\x80secret",
       {R"(pw\ud83d\ude00secret)", R"(pw\uD83D\uDE00secret)"}},
      {"markup",
       "pw<&>secret",
       {R"(pw\u003c\u0026\u003esecret)", R"(pw\u003C\u0026\u003Esecret)", "pw%3c%26%3esecret"}},
      {"blank and quote",
       "pw \"secret\"",
       {R"(pw \"secret\")", "pw+%22secret%22", "pw%20%22secret%22", "pw+%22secret%22"}},
      {"both slash and beyond ASCII", "p\xc3\xa4ss/wort", {R"(p\u00e4ss\/wort)"}},
  };
  for (const FormRow& row : rows) {
    SCOPED_TRACE(row.name);
    Secrets secrets;
    secrets.Hold(row.secret);
    for (const std::string& form : row.forms) {
      SCOPED_TRACE(form);
      EXPECT_EQ(Bounded(Masker::kHeld, "<" + form + ">"), "<[REDACTED]>");
      EXPECT_EQ(Bounded(Masker::kBody, R"({"echo":")" + form + R"("})"),
                R"({"echo":"[REDACTED]"})");
    }
  }
}

// A held secret that is a rule's name, or a part of one, never keeps that rule from what it
// masks: both are found in the text as given. Names shorter than kMinHeldSecret are not held.
TEST(SecretsTest, AHeldSecretNeverSwitchesARuleOff) {
  struct HeldRow {
    const char* name;
    std::string held;
    std::string in;
    std::string want;
  };
  const HeldRow rows[] = {
      {"password", "password", R"({"name":"bob","password":"bob-Secret-7"})",
       R"({"name":"bob","[REDACTED]":"[REDACTED]"})"},
      {"password in a query", "password", "/db?password=pw-1&n=2", "/db?[REDACTED]=[REDACTED]&n=2"},
      {"client_secret", "client_secret", R"({"client_secret":"cs-1"})",
       R"({"[REDACTED]":"[REDACTED]"})"},
      {"secret", "secret", R"({"client_secret":"cs-1","n":"secret"})",
       R"({"client_secret":"[REDACTED]","n":"secret"})"},
      {"source", "source", R"({"source":{"headers":{"A":"v-1"}}})",
       R"({"source":{"headers":{"A":"[REDACTED]"}}})"},
      {"toke", "toke", R"({"token":"t-1"})", R"({"token":"[REDACTED]"})"},
      {"a held value inside a secret member", "held-value-1", R"({"token":"a held-value-1 b"})",
       R"({"token":"[REDACTED]"})"},
      {"a held user name before a password", "user-name-1", "http://user-name-1:pw@h/",
       "http://[REDACTED]:xxxxx@h/"},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    Secrets secrets;
    secrets.Hold(row.held);
    EXPECT_EQ(Bounded(Masker::kBody, row.in), row.want);
  }
}

// Short secrets are left to the pattern rules; a held word is masked only as a whole word.
TEST(SecretsTest, ShortAndWordLikeSecrets) {
  Secrets secrets;
  secrets.Reset({"admin", "request", "Secret_42x"});
  const Row rows[] = {
      {"a short secret in a sentence", R"({"reason":"no database named admin"})",
       R"({"reason":"no database named admin"})"},
      {"a short secret as a URL password", "http://admin:admin@h:5984/db",
       "http://admin:xxxxx@h:5984/db"},
      {"a short secret as a member", R"({"password":"admin"})", R"({"password":"[REDACTED]"})"},
      {"a short secret in a Basic value",
       "you sent Basic YWRtaW46YWRtaW4=", "you sent Basic [REDACTED]"},
      {"a short word", "bad_request", "bad_request"},
      {"a word inside a longer word", "bad_Secret_42x Secret_42xy xSecret_42x",
       "bad_Secret_42x Secret_42xy xSecret_42x"},
      {"a whole word", "is Secret_42x.", "is [REDACTED]."},
      {"after escapes", R"("\nSecret_42x\tSecret_42x\u0009Secret_42x%20Secret_42x")",
       R"("\n[REDACTED]\t[REDACTED]\u0009[REDACTED]%20[REDACTED]")"},
      {"the whole text", "Secret_42x", "[REDACTED]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(Masker::kBody, row.in), row.want);
  }
}

// A held text that repeats through a long text is one range: the result is one mark.
TEST(SecretsTest, ARepeatedSecretIsOneRun) {
  Secrets secrets;
  secrets.Reset({"########", "k-1000-0"});
  const std::string hashes(1 << 20, '#');
  EXPECT_EQ(Bounded(Masker::kHeld, hashes), "[REDACTED]");
  EXPECT_EQ(Bounded(Masker::kBody, "a" + hashes + "b k-1000-0 " + hashes),
            "a[REDACTED]b [REDACTED] [REDACTED]");
  // Many held texts, one pass.
  std::vector<Secrets> many(1000);
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    many[i].Hold("k-many-" + std::to_string(1000 + i));
    text += "k-many-" + std::to_string(1000 + i) + " ";
  }
  EXPECT_EQ(Bounded(Masker::kHeld, text), Repeat("[REDACTED] ", 1000));
}

// A text cut to a bound: a held secret across the bound is masked whole, at every offset, and no
// byte of it is shown; a URL password that the cut leaves without its '@' is masked to the end.
TEST(SecretsTest, BoundedMasksAcrossTheBound) {
  const std::string secret = "HELDPW-straddle-42q";
  Secrets secrets;
  secrets.Hold(secret);
  constexpr size_t kBound = 64;
  for (size_t offset = kBound - secret.size(); offset <= kBound + 1; ++offset) {
    SCOPED_TRACE(offset);
    const std::string text = std::string(offset, 'x') + secret + std::string(200, 'y');
    for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody}) {
      const std::string shown = Bounded(masker, text, kBound);
      EXPECT_EQ(shown.find("HELD"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("42q"), std::string::npos) << shown;
      EXPECT_TRUE(shown.ends_with(" more bytes left out]")) << shown;
    }
    const MaskedPrefix prefix = MaskPrefix(Masker::kBody, text, kBound, false);
    EXPECT_LE(prefix.text.size(), kBound);
    EXPECT_EQ(prefix.text.find('H'), std::string::npos);
  }
  EXPECT_EQ(Bounded(Masker::kBody, "short " + secret, kBound), "short [REDACTED]");
  EXPECT_EQ(Bounded(Masker::kText, std::string(10, 'a') + secret + "bb", 12),
            "aaaaaaaaaa... [21 more bytes left out]");
  // The note counts what is left out of the text as given, and the rules see the whole prefix.
  EXPECT_EQ(Bounded(Masker::kBody, R"({"token":"t-1","n":"abcdefgh"})", 24),
            R"({"token":"[REDACTED]","n)"
            "... [13 more bytes left out]");
  // With nothing held, a prefix read is shown to its end where a password runs to it.
  secrets.Clear();
  ASSERT_EQ(LongestHeld(), 0u);
  EXPECT_EQ(MaskPrefix(Masker::kText, R"("http://u:pw/SECRET)", 64, true).text,
            R"("http://u:xxxxx)");
  EXPECT_EQ(MaskPrefix(Masker::kText, "see http://u:pa/ssSEC", 64, true).text,
            "see http://u:xxxxx");
  EXPECT_EQ(MaskPrefix(Masker::kText, "see http://u:12", 64, true).text, "see http://u:xxxxx");
  EXPECT_EQ(MaskPrefix(Masker::kText, "see http://u:12", 64, false).text, "see http://u:12");
}

// Each text is masked for held secrets once: the mark is never masked again.
TEST(SecretsTest, HeldSecretsAreMaskedOnce) {
  Secrets secrets;
  secrets.Hold("REDACTED");
  for (const auto& [name, masked] : std::vector<std::pair<const char*, std::string>>{
           {"StringValue", Bounded(Masker::kStringValue, "Server: REDACTED\r\nGET /REDACTED")},
           {"HeaderValue", HeaderValue("Server", "REDACTED") + "\r\n"},
           {"Body", Bounded(Masker::kBody, "REDACTED\r\n")},
           {"URL", Bounded(Masker::kURL, "REDACTED\r\n")},
           {"Text", Bounded(Masker::kText, "REDACTED\r\n")}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(masked.find("[[REDACTED]]"), std::string::npos) << masked;
    EXPECT_NE(masked.find("[REDACTED]"), std::string::npos) << masked;
  }
}

TEST(SecretsTest, ShortTextsAreNotHeld) {
  Secrets secrets;
  secrets.Hold("");
  secrets.Hold("abc-def");
  secrets.Reset({"xyz-uvw", "ab"});
  EXPECT_EQ(Bounded(Masker::kText, "abc-def xyz-uvw ab"), "abc-def xyz-uvw ab");
  EXPECT_EQ(LongestHeld(), 0u);
  secrets.Hold("abc-defg");
  EXPECT_EQ(Bounded(Masker::kText, "abc-def abc-defg"), "abc-def [REDACTED]");
}

TEST(SecretsTest, OverlappingSecretsAreMaskedAsOneRange) {
  Secrets secrets;
  secrets.Reset({"secret-one", "one-two-3"});
  EXPECT_EQ(Bounded(Masker::kText, "a secret-one-two-3 b secret-one"), "a [REDACTED] b [REDACTED]");
}

// A secret is masked while some holder holds it, and forgotten when the last one goes.
TEST(SecretsTest, ASecretIsForgottenWithItsLastHolder) {
  const std::string text = "key k-held-1 and k-held-2";
  {
    auto first = std::make_unique<Secrets>();
    first->Reset({"k-held-1", "k-held-2"});
    Secrets second;
    second.Hold("k-held-1");
    EXPECT_EQ(Bounded(Masker::kText, text), "key [REDACTED] and [REDACTED]");
    first.reset();
    EXPECT_EQ(Bounded(Masker::kText, text), "key [REDACTED] and k-held-2");
    second.Clear();
    EXPECT_EQ(Bounded(Masker::kText, text), text);
    second.Hold("k-held-2");
    EXPECT_EQ(Bounded(Masker::kText, text), "key k-held-1 and [REDACTED]");
  }
  EXPECT_EQ(Bounded(Masker::kText, text), text);
}

TEST(SecretsTest, ACopyOutlivesItsOriginal) {
  const std::string text = "token t-copy-1";
  auto original = std::make_unique<Secrets>();
  original->Hold("t-copy-1");
  Secrets copy(*original);
  Secrets assigned;
  assigned.Hold("t-other-1");
  assigned = *original;
  EXPECT_EQ(Bounded(Masker::kText, "t-other-1"),
            "t-other-1");  // what the assigned object held before is let go
  original.reset();
  EXPECT_EQ(Bounded(Masker::kText, text), "token [REDACTED]");
  copy.Clear();
  EXPECT_EQ(Bounded(Masker::kText, text), "token [REDACTED]");
  assigned = assigned;  // NOLINT: assignment to itself keeps what it holds
  EXPECT_EQ(Bounded(Masker::kText, text), "token [REDACTED]");
  assigned.Clear();
  EXPECT_EQ(Bounded(Masker::kText, text), text);
}

TEST(SecretsTest, AMoveHandsTheSecretsOver) {
  const std::string text = "key k-moved-1";
  Secrets from;
  from.Hold("k-moved-1");
  Secrets to(std::move(from));
  from.Clear();  // NOLINT: a moved-from object holds nothing and stays usable
  EXPECT_EQ(Bounded(Masker::kText, text), "key [REDACTED]");
  Secrets last;
  last.Hold("k-moved-2");
  last = std::move(to);
  EXPECT_EQ(Bounded(Masker::kText, "k-moved-2"), "k-moved-2");
  EXPECT_EQ(Bounded(Masker::kText, text), "key [REDACTED]");
  to.Clear();  // NOLINT
  EXPECT_EQ(Bounded(Masker::kText, text), "key [REDACTED]");
  last.Clear();
  EXPECT_EQ(Bounded(Masker::kText, text), text);
}

// Resetting to a set that keeps a secret never lets it be shown in between.
TEST(SecretsTest, ResetKeepsWhatStaysHeld) {
  Secrets secrets;
  secrets.Reset({"k-reset-1", "k-reset-2"});
  secrets.Reset({"k-reset-2", "k-reset-3"});
  EXPECT_EQ(Bounded(Masker::kText, "k-reset-1 k-reset-2 k-reset-3"),
            "k-reset-1 [REDACTED] [REDACTED]");
  secrets.Reset({});
  EXPECT_EQ(Bounded(Masker::kText, "k-reset-2"), "k-reset-2");
}

// Holders on several threads at once, each holding, copying and letting go of its own secrets
// while the others mask texts: each sees its own secret masked for as long as it holds it, and
// none is left held after all have gone.
TEST(SecretsTest, SafeFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  Secrets shared;
  shared.Hold("k-shared-0");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &shared] {
      const std::string mine = "k-thread-" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        Secrets held;
        held.Hold(mine);
        Secrets copy = round % 2 == 0 ? held : shared;
        if (Bounded(Masker::kBody, "{\"x\":\"" + mine + "\"}") != R"({"x":"[REDACTED]"})")
          ++failures;
        if (Bounded(Masker::kText, "k-shared-0 " + mine) != "[REDACTED] [REDACTED]") ++failures;
        held.Reset({mine, "k-shared-0"});
        copy = held;
        held.Clear();
        if (HeaderValue("Server", mine) != "[REDACTED]") ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  shared.Clear();
  for (int t = 0; t < kThreads; ++t) {
    const std::string mine = "k-thread-" + std::to_string(t);
    EXPECT_EQ(Bounded(Masker::kText, mine), mine);
  }
  EXPECT_EQ(Bounded(Masker::kText, "k-shared-0"), "k-shared-0");
}

}  // namespace
}  // namespace platform::redact
