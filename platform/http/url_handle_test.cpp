/*
 * Runs tables of inputs through four functions: whether credentials meant for one URL may go along
 * to another, which header names count as sensitive, a URL stripped of its user information, and
 * the length of a leading scheme. Each test loops over its own local table and puts the row's
 * input in a SCOPED_TRACE, so a failure names the row. The checks are EXPECTs, so a failing row
 * does not stop the later ones. The tests share no state, and a new rule is covered by adding a
 * row.
 */
#include "platform/http/url_handle.h"

#include <gtest/gtest.h>

namespace platform::http::internal {
namespace {

// The answer depends on direction. Credentials follow when scheme, host and port agree once
// default ports are filled in, or when http on port 80 moves to https on port 443. An equal port
// number is not enough for an upgrade: http on 8080 to https on 8080 is refused.
TEST(CredentialsMayFollowTest, OnlyTheSameOriginOrTheDefaultPortUpgrade) {
  struct Case {
    const char* from;
    const char* to;
    bool follow;
  };
  const Case cases[] = {
      // Scheme kept, upgraded, downgraded.
      {"http://h.example.test/a", "http://h.example.test/b", true},
      {"https://h.example.test/a", "https://h.example.test/b?q=1", true},
      {"http://h.example.test/a", "https://h.example.test/b", true},
      {"http://h.example.test:80/a", "https://h.example.test:443/b", true},
      {"http://h.example.test:8080/a", "https://h.example.test/b", false},
      {"http://h.example.test/a", "https://h.example.test:8443/b", false},
      {"http://h.example.test:8080/a", "https://h.example.test:8080/b", false},
      {"https://h.example.test/a", "http://h.example.test/b", false},
      {"https://127.0.0.1:8443/a", "http://127.0.0.1:8080/b", false},
      {"https://localhost/a", "http://localhost/b", false},
      // Host the same (without regard to case), a subdomain, another.
      {"http://h.example.test/a", "http://H.Example.TEST/b", true},
      {"http://example.test/a", "http://sub.example.test/b", false},
      {"http://sub.example.test/a", "http://example.test/b", false},
      {"http://localhost:4000/a", "http://a.localhost:4000/b", false},
      {"http://127.0.0.1:4000/a", "http://localhost:4000/b", false},
      {"http://127.0.0.1:4000/a", "http://127.0.0.2:4000/b", false},
      {"http://example.test/a", "http://example.test.other.test/b", false},
      {"http://[::1]:4000/a", "http://[::1]:4000/b", true},
      // An IPv6 link-local address names a host only together with its zone id (the interface).
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1%25eth0]/b", true},
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1%25eth1]/b", false},
      {"http://[fe80::1%25eth0]/a", "http://[fe80::1]/b", false},
      {"http://[fe80::1]/a", "http://[fe80::1%25eth0]/b", false},
      {"http://[fe80::1%25eth0]:80/a", "https://[fe80::1%25eth0]/b", true},
      {"http://[fe80::1%25eth0]:80/a", "https://[fe80::1%25eth1]/b", false},
      // Port the same, another, the default written out.
      {"http://127.0.0.1:4000/a", "http://127.0.0.1:4000/b", true},
      {"http://127.0.0.1:4000/a", "http://127.0.0.1:4001/b", false},
      {"http://h.example.test:80/a", "http://h.example.test/b", true},
      {"http://h.example.test/a", "http://h.example.test:80/b", true},
      {"https://h.example.test:443/a", "https://h.example.test/b", true},
      {"https://h.example.test/a", "https://h.example.test:80/b", false},
      {"http://h.example.test/a", "http://h.example.test:443/b", false},
      // User information plays no part in the origin.
      {"http://u:p@h.example.test/a", "http://h.example.test/b", true},
      // What does not parse is another origin.
      {"http://h.example.test/a", "not a url", false},
      {"", "http://h.example.test/b", false},
  };
  for (const auto& c : cases) {
    // The first operand must be a std::string, because two plain character pointers cannot be
    // joined with +.
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(CredentialsMayFollow(c.from, c.to), c.follow);
  }
}

// Names match as a whole and in any letter case: "COOKIE2" counts, while "X-Cookie" and
// "Authorization-Extra" merely contain a listed name and do not.
TEST(IsSensitiveHeaderTest, CredentialHeadersByName) {
  struct Case {
    const char* name;
    bool sensitive;
  };
  const Case cases[] = {
      {"Authorization", true}, {"authorization", true}, {"Proxy-Authorization", true},
      {"Cookie", true},        {"COOKIE2", true},       {"Www-Authenticate", true},
      {"Content-Type", false}, {"X-Cookie", false},     {"Authorization-Extra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSensitiveHeader(c.name), c.sensitive);
  }
}

// Apart from the user information the text must come back unchanged: "/a/../b" is not shortened,
// and text that is no URL is returned as it is.
TEST(WithoutUserInfoTest, DropsUserAndPassword) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"http://u:p@127.0.0.1:4000/x?y=1", "http://127.0.0.1:4000/x?y=1"},
      {"https://u@h.example.test/", "https://h.example.test/"},
      {"http://:p@h.example.test/", "http://h.example.test/"},
      {"http://h.example.test/a/../b", "http://h.example.test/a/../b"},
      {"http://u:p@h.example.test/a/../b", "http://h.example.test/a/../b"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WithoutUserInfo(c.url), c.want);
  }
}

// The length excludes the colon, and no "//" has to follow it, so "pu:secret@h:1" gives 2. Zero
// means there is no scheme: a leading digit, nothing before the colon, or no colon.
TEST(SchemeLengthTest, LeadingSchemeOnly) {
  struct Case {
    const char* url;
    size_t length;
  };
  const Case cases[] = {
      {"http://h/", 4}, {"HTTPS://h/", 5}, {"svn+ssh://h", 7},    {"pu:secret@h:1", 2},
      {"1http://h", 0}, {":x", 0},         {"/relative/path", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SchemeLength(c.url), c.length);
  }
}

}  // namespace
}  // namespace platform::http::internal
