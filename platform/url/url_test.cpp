#include "platform/url/url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url {
namespace {

using Part = std::optional<std::string>;

struct SplitRow {
  std::string text;
  Part scheme;
  Part user;
  Part password;
  Part host;
  Part port;
  std::string path;
  Part query;
  Part fragment;
  // Whether libcurl takes the text (as a URL of any scheme, guessing one where it has none).
  bool curl_reads;
};

Part Of(const std::optional<Range>& range, std::string_view text) {
  if (!range) return std::nullopt;
  EXPECT_LE(range->begin, range->end);
  EXPECT_LE(range->end, text.size());
  return std::string(range->Of(text));
}

const SplitRow kRows[] = {
    // text, scheme, user, password, host, port, path, query, fragment, libcurl reads it
    {"http://user-1:pw@example.test/db",
     "http",
     "user-1",
     "pw",
     "example.test",
     {},
     "/db",
     {},
     {},
     true},
    {"https://example.test", "https", {}, {}, "example.test", {}, "", {}, {}, true},
    {"http://example.test:5984/db?limit=1&skip=2#top",
     "http",
     {},
     {},
     "example.test",
     "5984",
     "/db",
     "limit=1&skip=2",
     "top",
     true},
    {"http://u:p@[::1]:80/x?q#f", "http", "u", "p", "[::1]", "80", "/x", "q", "f", true},
    {"http://[::1]/x", "http", {}, {}, "[::1]", {}, "/x", {}, {}, true},
    {"http://u@h:80/", "http", "u", {}, "h", "80", "/", {}, {}, true},
    {"https://u:@h", "https", "u", "", "h", {}, "", {}, {}, true},
    {"http://u:p:q@h/", "http", "u", "p:q", "h", {}, "/", {}, {}, true},
    {"http://u:a%40b@h/x", "http", "u", "a%40b", "h", {}, "/x", {}, {}, true},
    {"http://u:p\"q@h/", "http", "u", "p\"q", "h", {}, "/", {}, {}, true},
    {"http://h:/x", "http", {}, {}, "h", "", "/x", {}, {}, true},
    // One to three slashes start the authority; none or four do not.
    {"http:/u:pw1@example.test/x", "http", "u", "pw1", "example.test", {}, "/x", {}, {}, true},
    {"http:///u:pw@example.test/x", "http", "u", "pw", "example.test", {}, "/x", {}, {}, true},
    {"HTTP:/u:p@h", "HTTP", "u", "p", "h", {}, "", {}, {}, true},
    {"ftp:/u:p@h", "ftp", "u", "p", "h", {}, "", {}, {}, true},
    {"x-db+v1.2:///u:p@h/d", "x-db+v1.2", "u", "p", "h", {}, "/d", {}, {}, true},
    {"http:/h:80/a@b", "http", {}, {}, "h", "80", "/a@b", {}, {}, true},
    {"http:/[::1]:80/a@b", "http", {}, {}, "[::1]", "80", "/a@b", {}, {}, true},
    {"http:////u:pw@h/x", "http", {}, {}, {}, {}, "////u:pw@h/x", {}, {}, false},
    {"mailto:user-1@example.test", "mailto", {}, {}, {}, {}, "user-1@example.test", {}, {}, true},
    // The authority's own '@' ends its user information, whatever follows.
    {"http://user:pw@db.example.com/x failed; mail ops@example.com",
     "http",
     "user",
     "pw",
     "db.example.com",
     {},
     "/x failed; mail ops@example.com",
     {},
     {},
     false},
    {"http://admin@db.example.com:5984/src",
     "http",
     "admin",
     {},
     "db.example.com",
     "5984",
     "/src",
     {},
     {},
     true},
    {"http://h:80/a:b@c", "http", {}, {}, "h", "80", "/a:b@c", {}, {}, true},
    {"http://h?x@y", "http", {}, {}, "h", {}, "", "x@y", {}, true},
    {"http://h#x@y", "http", {}, {}, "h", {}, "", {}, "x@y", true},
    {"http://h/a:b@c", "http", {}, {}, "h", {}, "/a:b@c", {}, {}, true},
    {"http://u:a@b/c@h/db", "http", "u", "a", "b", {}, "/c@h/db", {}, {}, true},
    // No host and port before the first '/', '?' or '#', and an '@' later: the password runs to
    // the last '@' (libcurl refuses the text).
    {"http://user:pa/ssSECRET@host/",
     "http",
     "user",
     "pa/ssSECRET",
     "host",
     {},
     "/",
     {},
     {},
     false},
    {"http://u:p?q@h", "http", "u", "p?q", "h", {}, "", {}, {}, false},
    {"http://u:p#@h", "http", "u", "p#", "h", {}, "", {}, {}, false},
    {"http://u:p/q@r@h/x?y", "http", "u", "p/q@r", "h", {}, "/x", "y", {}, false},
    {"http://u:a@b@h/x", "http", "u", "a@b", "h", {}, "/x", {}, {}, false},
    {"http://h:abc/x", "http", {}, {}, "h", "abc", "/x", {}, {}, false},
    // A leading "//" starts an authority; other texts have none.
    {"//u:p@h", {}, "u", "p", "h", {}, "", {}, {}, false},
    {"/db/doc?rev=1", {}, {}, {}, {}, {}, "/db/doc", "rev=1", {}, false},
    {"u:p@h", "u", {}, {}, {}, {}, "p@h", {}, {}, true},
    {"1x://u:p@h", "1x", "u", "p", "h", {}, "", {}, {}, true},
    {"+x:/u:p@h", "+x", "u", "p", "h", {}, "", {}, {}, true},
    {"a_b://u:p@h", {}, {}, {}, {}, {}, "a_b://u:p@h", {}, {}, false},
    {std::string(40, 's') + "://u:p@h", std::string(40, 's'), "u", "p", "h", {}, "", {}, {}, true},
    {std::string(41, 's') + "://u:p@h",
     {},
     {},
     {},
     {},
     {},
     std::string(41, 's') + "://u:p@h",
     {},
     {},
     false},
    {"://a:b@h", {}, {}, {}, {}, {}, "://a:b@h", {}, {}, false},
    {"", {}, {}, {}, {}, {}, "", {}, {}, false},
};

TEST(URLSplitTest, SplitsEachPart) {
  for (const SplitRow& row : kRows) {
    SCOPED_TRACE(row.text);
    const Parts parts = Split(row.text);
    EXPECT_EQ(Of(parts.scheme, row.text), row.scheme);
    EXPECT_EQ(Of(parts.user, row.text), row.user);
    EXPECT_EQ(Of(parts.password, row.text), row.password);
    EXPECT_EQ(parts.authority ? Of(parts.host, row.text) : std::nullopt, row.host);
    EXPECT_EQ(Of(parts.port, row.text), row.port);
    EXPECT_EQ(parts.path.Of(row.text), row.path);
    EXPECT_EQ(Of(parts.query, row.text), row.query);
    EXPECT_EQ(Of(parts.fragment, row.text), row.fragment);
  }
}

// The slashes, the authority and the path follow each other without a gap.
TEST(URLSplitTest, PartsFollowEachOther) {
  for (const SplitRow& row : kRows) {
    SCOPED_TRACE(row.text);
    const Parts parts = Split(row.text);
    if (!parts.authority) {
      EXPECT_TRUE(parts.slashes.empty());
      EXPECT_FALSE(parts.user || parts.password || parts.port);
      continue;
    }
    EXPECT_EQ(parts.slashes.end, parts.authority->begin);
    EXPECT_EQ(parts.authority->end, parts.path.begin);
    EXPECT_EQ(parts.host.end, parts.port ? parts.port->begin - 1 : parts.authority->end);
    if (parts.user) {
      EXPECT_EQ(parts.user->begin, parts.authority->begin);
      EXPECT_EQ(row.text[parts.host.begin - 1], '@');
    } else {
      EXPECT_EQ(parts.host.begin, parts.authority->begin);
    }
  }
}

// libcurl's reading of the same texts.
struct CurlReading {
  bool ok = false;
  Part user, password, host, port, path, query, fragment;
};

CurlReading ReadWithCurl(const std::string& text, unsigned int flags) {
  CurlReading out;
  CURLU* handle = curl_url();
  out.ok = curl_url_set(handle, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK;
  auto get = [handle](CURLUPart part) -> Part {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string got(value);
    curl_free(value);
    return got;
  };
  if (out.ok) {
    out.user = get(CURLUPART_USER);
    out.password = get(CURLUPART_PASSWORD);
    out.host = get(CURLUPART_HOST);
    out.port = get(CURLUPART_PORT);
    out.path = get(CURLUPART_PATH);
    out.query = get(CURLUPART_QUERY);
    out.fragment = get(CURLUPART_FRAGMENT);
  }
  curl_url_cleanup(handle);
  return out;
}

TEST(URLSplitTest, ReadsWhatLibcurlReads) {
  const unsigned int kFlagSets[] = {0, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME};
  for (const SplitRow& row : kRows) {
    SCOPED_TRACE(row.text);
    const Parts parts = Split(row.text);
    for (unsigned int flags : kFlagSets) {
      SCOPED_TRACE(flags);
      const CurlReading curl = ReadWithCurl(row.text, flags);
      if (flags != 0) {
        EXPECT_EQ(curl.ok, row.curl_reads);
      }
      if (!curl.ok) continue;
      if (!parts.authority) {
        // A text without slashes after its scheme, which libcurl reads only by guessing "http://"
        // in front of it: the scheme is then no scheme, and the text holds no authority of its
        // own.
        EXPECT_NE(flags, 0u);
        continue;
      }
      EXPECT_EQ(Of(parts.user, row.text), curl.user);
      EXPECT_EQ(Of(parts.password, row.text), curl.password);
      EXPECT_EQ(Of(parts.host, row.text), curl.host);
      EXPECT_EQ(parts.port && !parts.port->empty() ? Of(parts.port, row.text) : std::nullopt,
                curl.port);
      EXPECT_EQ(parts.path.empty() ? "/" : parts.path.Of(row.text), curl.path);
      EXPECT_EQ(Of(parts.query, row.text), curl.query);
      EXPECT_EQ(Of(parts.fragment, row.text), curl.fragment);
    }
  }
}

TEST(URLSplitTest, ReadsAsHostAndPort) {
  const std::pair<std::string_view, bool> rows[] = {
      {"h", true},       {"h:80", true},        {"h:", true},     {"[::1]:80", true},
      {"[::1]", true},   {"my%2Dhost:1", true}, {"h:abc", false}, {"u:p", false},
      {"u@h", false},    {"h x", false},        {"", false},      {"[::1", false},
      {"[::1]x", false}, {":80", false},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadsAsHostAndPort(text), want);
  }
}

// A setting with no authority of its own is split as an http URL; the ranges stay those of the
// setting as written.
TEST(URLSplitTest, SplitSetting) {
  struct Row {
    std::string_view text;
    std::optional<std::string_view> scheme, user, password;
    std::string_view host, path;
    std::optional<std::string_view> port, query;
  };
  const Row rows[] = {
      {"pu:pw-1@proxy.example.test:3128", std::nullopt, "pu", "pw-1", "proxy.example.test", "",
       "3128", std::nullopt},
      {"pu:pa/ss@h/x?q", std::nullopt, "pu", "pa/ss", "h", "/x", std::nullopt, "q"},
      {"proxy.example.test:3128", std::nullopt, std::nullopt, std::nullopt, "proxy.example.test",
       "", "3128", std::nullopt},
      {"h", std::nullopt, std::nullopt, std::nullopt, "h", "", std::nullopt, std::nullopt},
      // Text with an authority of its own is split as Split splits it.
      {"http://pu:pw-2@h:1/p", "http", "pu", "pw-2", "h", "/p", "1", std::nullopt},
      {"socks5h:///pu:pw-3@h", "socks5h", "pu", "pw-3", "h", "", std::nullopt, std::nullopt},
      {"//pu:pw-4@h", std::nullopt, "pu", "pw-4", "h", "", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Parts parts = SplitSetting(row.text);
    auto of = [&](const std::optional<Range>& r) -> std::optional<std::string_view> {
      if (!r) return std::nullopt;
      return r->Of(row.text);
    };
    EXPECT_EQ(of(parts.scheme), row.scheme);
    EXPECT_EQ(of(parts.user), row.user);
    EXPECT_EQ(of(parts.password), row.password);
    EXPECT_EQ(parts.host.Of(row.text), row.host);
    EXPECT_EQ(of(parts.port), row.port);
    EXPECT_EQ(parts.path.Of(row.text), row.path);
    EXPECT_EQ(of(parts.query), row.query);
    ASSERT_TRUE(parts.authority.has_value());
    EXPECT_LE(parts.authority->end, row.text.size());
  }
}

// An authority read one character at a time, each written in three bytes of some text (as an
// escape would write it): the places it gives back are those of the text, and what it reads is
// what Split reads of the same authority.
TEST(URLSplitTest, ReadsAnAuthorityOneCharacterAtATime) {
  constexpr size_t kNone = AuthorityReading::kNone;
  struct Row {
    std::string_view authority;
    size_t last_at;  // the index of the last '@', or kNone
    size_t colon;    // the index of the first ':', or kNone
    bool host_and_port;
    bool runs_on;
  };
  const Row rows[] = {
      {"u:pw@h", 4, 1, false, false},       {"u:a@b@h:80", 5, 1, false, false},
      {"admin@h:5984", 5, 7, false, false}, {"h:5984", kNone, 1, true, false},
      {"[::1]:80", kNone, 1, true, false},  {"u:pa", kNone, 1, false, true},
      {"h", kNone, kNone, true, false},     {"a b", kNone, kNone, false, false},
      {"h:", kNone, 1, true, false},        {":pw", kNone, 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.authority);
    AuthorityReading reading;
    for (size_t i = 0; i < row.authority.size(); ++i) {
      reading.Read(row.authority[i], 3 * i, 3 * i + 3);
    }
    EXPECT_EQ(reading.LastAt(), row.last_at == kNone ? kNone : 3 * row.last_at);
    EXPECT_EQ(reading.Colon(), row.colon == kNone ? kNone : 3 * row.colon);
    EXPECT_EQ(reading.AfterColon(), row.colon == kNone ? kNone : 3 * row.colon + 3);
    EXPECT_EQ(reading.ReadsAsHostAndPort(), row.host_and_port);
    EXPECT_EQ(reading.ReadsAsHostAndPort(), ReadsAsHostAndPort(row.authority));
    EXPECT_EQ(reading.RunsOn(), row.runs_on);

    // Split reads the same: user information to the authority's last '@', or run on to an '@'
    // that follows the path.
    const std::string text = "http://" + std::string(row.authority) + "/p@q";
    const Parts parts = Split(text);
    const size_t start = 7;
    const bool own = row.last_at != kNone;
    ASSERT_EQ(parts.user.has_value(), own || row.runs_on);
    if (own) {
      EXPECT_EQ(parts.user->end, start + std::min(row.colon, row.last_at));
    }
    const bool password = row.runs_on || (own && row.colon < row.last_at);
    ASSERT_EQ(parts.password.has_value(), password);
    if (password) {
      EXPECT_EQ(parts.password->begin, start + row.colon + 1);
      EXPECT_EQ(parts.password->end, own ? start + row.last_at : text.rfind('@'));
    }
  }
}

TEST(URLSplitTest, SchemeSize) {
  const std::pair<std::string_view, size_t> rows[] = {
      {"http://h", 4}, {"x-db+v1.2:", 9}, {"h", 0},    {"1x://h", 2}, {"://h", 0},
      {"", 0},         {"a b:", 0},       {"a_b:", 0}, {"h:80", 1},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SchemeSize(text), want);
  }
}

}  // namespace
}  // namespace platform::url
