#include "platform/http/proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/test_server.h"

namespace platform::http {
namespace {

// The names the rows use, each with an address for libcurl, so that it looks none of them up:
// the targets on 127.0.0.9, the proxies on 127.0.0.8 (localhost on 127.0.0.1).
const char* const kNames[] = {
    "db.example.test:80:127.0.0.9",      "db.example.test:443:127.0.0.9",
    "db.example.test.:80:127.0.0.9",     "db.example.test..:80:127.0.0.9",
    "proxy.example.test:3128:127.0.0.8", "proxy.example.test:1080:127.0.0.8",
    "ftp.example.test:21:127.0.0.8",     "localhost:3128:127.0.0.1",
};

// A host name of 134 characters, longer than any no_proxy address libcurl reads; a target on
// 127.0.0.9 too.
std::string LongName() {
  return std::string(60, 'a') + "." + std::string(60, 'b') + ".example.test";
}

// Where libcurl itself, reading the environment, would first connect for url: "<address>:<port>"
// of the socket it asks for, or "" when it tries none. It is refused the socket, so not one byte
// goes anywhere.
std::string WhereLibcurlConnects(const std::string& url) {
  std::string where;
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &where);
  curl_easy_setopt(
      e, CURLOPT_OPENSOCKETFUNCTION,
      +[](void* data, curlsocktype, curl_sockaddr* a) -> curl_socket_t {
        char text[INET6_ADDRSTRLEN] = {};
        std::string& seen = *static_cast<std::string*>(data);
        if (a->family == AF_INET) {
          const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
          inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
          // Joined by appending: g++ 12 at -O3 warns falsely of an overlap in operator+ here.
          seen.assign(text);
          seen.append(":").append(std::to_string(ntohs(in->sin_port)));
        } else if (a->family == AF_INET6) {
          const auto* in = reinterpret_cast<const sockaddr_in6*>(&a->addr);
          inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
          seen.assign("[").append(text).append("]:");
          seen.append(std::to_string(ntohs(in->sin6_port)));
        }
        return CURL_SOCKET_BAD;
      });
  curl_slist* names = nullptr;
  for (const char* entry : kNames) names = curl_slist_append(names, entry);
  names = curl_slist_append(names, (LongName() + ":80:127.0.0.9").c_str());
  curl_easy_setopt(e, CURLOPT_RESOLVE, names);
  (void)curl_easy_perform(e);
  curl_easy_cleanup(e);
  curl_slist_free_all(names);
  return where;
}

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct ProxyRow {
  const char* name;
  std::string url;
  std::vector<std::pair<std::string, std::string>> env;
  // The proxy found: the variable, the setting as read, its host; an empty variable for none.
  std::string variable;
  std::string proxy_url;
  std::string proxy_host;
  // Where libcurl connects first (see WhereLibcurlConnects).
  std::string connects;
};

std::vector<ProxyRow> Rows() {
  const std::string proxy = "http://proxy.example.test:3128";
  const std::string read = "http://proxy.example.test:3128/";
  const std::string at_proxy = "127.0.0.8:3128";
  const std::string target = "http://db.example.test/x";
  auto via = [&](const char* name, std::vector<std::pair<std::string, std::string>> env,
                 const char* variable, std::string url = "") {
    return ProxyRow{name, url.empty() ? target : url, std::move(env), variable,
                    read, "proxy.example.test",       at_proxy};
  };
  auto direct = [&](const char* name, std::vector<std::pair<std::string, std::string>> env,
                    std::string url = "", std::string connects = "127.0.0.9:80") {
    return ProxyRow{name, url.empty() ? target : url, std::move(env), "", "", "", connects};
  };
  return {
      // Which variables an http request reads.
      direct("no proxy variable", {}),
      via("http_proxy", {{"http_proxy", proxy}}, "http_proxy"),
      direct("HTTP_PROXY is not read", {{"HTTP_PROXY", proxy}}),
      direct("https_proxy is for https", {{"https_proxy", proxy}, {"HTTPS_PROXY", proxy}}),
      via("all_proxy", {{"all_proxy", proxy}}, "all_proxy"),
      via("ALL_PROXY", {{"ALL_PROXY", proxy}}, "ALL_PROXY"),
      via("http_proxy before all_proxy",
          {{"http_proxy", proxy}, {"all_proxy", "http://10.9.9.9:3128"}}, "http_proxy"),
      via("all_proxy before ALL_PROXY",
          {{"all_proxy", proxy}, {"ALL_PROXY", "http://10.9.9.9:3128"}}, "all_proxy"),
      via("an empty http_proxy is unset", {{"http_proxy", ""}, {"ALL_PROXY", proxy}}, "ALL_PROXY"),
      // Which variables an https request reads.
      via("https_proxy", {{"https_proxy", proxy}, {"http_proxy", "http://10.9.9.9:3128"}},
          "https_proxy", "https://db.example.test/x"),
      via("HTTPS_PROXY", {{"HTTPS_PROXY", proxy}}, "HTTPS_PROXY", "https://db.example.test/x"),
      via("https_proxy before HTTPS_PROXY",
          {{"https_proxy", proxy}, {"HTTPS_PROXY", "http://10.9.9.9:3128"}}, "https_proxy",
          "https://db.example.test/x"),
      via("all_proxy for https", {{"all_proxy", proxy}}, "all_proxy", "https://db.example.test/x"),
      direct("http_proxy is not for https", {{"http_proxy", proxy}}, "https://db.example.test/x",
             "127.0.0.9:443"),
      // How a setting is read: the scheme guessed, any proxy scheme, the password kept.
      ProxyRow{"no scheme",
               target,
               {{"http_proxy", "10.1.2.3:3128"}},
               "http_proxy",
               "http://10.1.2.3:3128/",
               "10.1.2.3",
               "10.1.2.3:3128"},
      ProxyRow{"user and password",
               target,
               {{"http_proxy", "http://pu:pw-1@10.1.2.3:3128"}},
               "http_proxy",
               "http://pu:pw-1@10.1.2.3:3128/",
               "10.1.2.3",
               "10.1.2.3:3128"},
      ProxyRow{"socks5h",
               target,
               {{"all_proxy", "socks5h://proxy.example.test:1080"}},
               "all_proxy",
               "socks5h://proxy.example.test:1080/",
               "proxy.example.test",
               "127.0.0.8:1080"},
      ProxyRow{"https proxy",
               target,
               {{"http_proxy", "https://10.1.2.3:3128"}},
               "http_proxy",
               "https://10.1.2.3:3128/",
               "10.1.2.3",
               "10.1.2.3:3128"},
      ProxyRow{"IPv6 proxy",
               target,
               {{"http_proxy", "http://[::1]:3128"}},
               "http_proxy",
               "http://[::1]:3128/",
               "::1",
               "[::1]:3128"},
      ProxyRow{"localhost",
               target,
               {{"http_proxy", "localhost:3128"}},
               "http_proxy",
               "http://localhost:3128/",
               "localhost",
               "127.0.0.1:3128"},
      // A setting libcurl cannot use: the request fails before anything is sent.
      direct("a scheme that is no proxy's", {{"http_proxy", "ftp://proxy.example.test:3128"}},
             target, ""),
      direct("a name whose guessed scheme is no proxy's", {{"http_proxy", "ftp.example.test:21"}},
             target, ""),
      direct("a port out of range", {{"http_proxy", "http://10.1.2.3:99999"}}, target, ""),
      // no_proxy: "*", names and their subdomains, dots, case, lists.
      direct("no_proxy *", {{"http_proxy", proxy}, {"no_proxy", "*"}}),
      via("* inside a list is a name", {{"http_proxy", proxy}, {"no_proxy", "a.test,*"}},
          "http_proxy"),
      via("* after a blank is a name", {{"http_proxy", proxy}, {"no_proxy", " *"}}, "http_proxy"),
      via("*. is no wildcard", {{"http_proxy", proxy}, {"no_proxy", "*.example.test"}},
          "http_proxy"),
      direct("the host itself", {{"http_proxy", proxy}, {"no_proxy", "db.example.test"}}),
      direct("a domain above it", {{"http_proxy", proxy}, {"no_proxy", "example.test"}}),
      direct("a leading dot", {{"http_proxy", proxy}, {"no_proxy", ".example.test"}}),
      direct("a trailing dot", {{"http_proxy", proxy}, {"no_proxy", "example.test."}}),
      via("two leading dots", {{"http_proxy", proxy}, {"no_proxy", "..example.test"}},
          "http_proxy"),
      via("two trailing dots", {{"http_proxy", proxy}, {"no_proxy", "db.example.test.."}},
          "http_proxy"),
      via("a dot alone", {{"http_proxy", proxy}, {"no_proxy", "."}}, "http_proxy"),
      direct("the last label", {{"http_proxy", proxy}, {"no_proxy", "test"}}),
      direct("the host's trailing dot", {{"http_proxy", proxy}, {"no_proxy", "db.example.test"}},
             "http://db.example.test./x"),
      via("the host's two trailing dots", {{"http_proxy", proxy}, {"no_proxy", "db.example.test"}},
          "http_proxy", "http://db.example.test../x"),
      direct("another case", {{"http_proxy", proxy}, {"no_proxy", "DB.Example.TEST"}}),
      via("a name's tail that is no label", {{"http_proxy", proxy}, {"no_proxy", "b.example.test"}},
          "http_proxy"),
      via("a name below the host", {{"http_proxy", proxy}, {"no_proxy", "a.db.example.test"}},
          "http_proxy"),
      via("a port is part of the name", {{"http_proxy", proxy}, {"no_proxy", "db.example.test:80"}},
          "http_proxy"),
      direct("a comma list", {{"http_proxy", proxy}, {"no_proxy", "a.test,example.test"}}),
      direct("blanks after commas",
             {{"http_proxy", proxy}, {"no_proxy", " a.test , example.test"}}),
      direct("empty entries", {{"http_proxy", proxy}, {"no_proxy", ",,a.test,,example.test,"}}),
      direct("blanks between names", {{"http_proxy", proxy}, {"no_proxy", "a.test example.test"}}),
      direct("a tab between names", {{"http_proxy", proxy}, {"no_proxy", "a.test\texample.test"}}),
      direct("a blank before a comma", {{"http_proxy", proxy}, {"no_proxy", "example.test ,a"}}),
      via("a semicolon is part of a name",
          {{"http_proxy", proxy}, {"no_proxy", "a.test;example.test"}}, "http_proxy"),
      direct("NO_PROXY", {{"http_proxy", proxy}, {"NO_PROXY", "example.test"}}),
      direct("an empty no_proxy is unset",
             {{"http_proxy", proxy}, {"no_proxy", ""}, {"NO_PROXY", "example.test"}}),
      via("no_proxy before NO_PROXY",
          {{"http_proxy", proxy}, {"no_proxy", "a.test"}, {"NO_PROXY", "example.test"}},
          "http_proxy"),
      direct("no_proxy for https", {{"https_proxy", proxy}, {"no_proxy", "example.test"}},
             "https://db.example.test/x", "127.0.0.9:443"),
      // no_proxy and addresses: IPv4 exactly or by network; IPv6 as text.
      direct("an IPv4 address", {{"http_proxy", proxy}, {"no_proxy", "10.1.2.3"}},
             "http://10.1.2.3/x", "10.1.2.3:80"),
      direct("an IPv4 network", {{"http_proxy", proxy}, {"no_proxy", "10.1.0.0/16"}},
             "http://10.1.2.3/x", "10.1.2.3:80"),
      via("another IPv4 network", {{"http_proxy", proxy}, {"no_proxy", "10.2.0.0/16"}},
          "http_proxy", "http://10.1.2.3/x"),
      via("an address's tail is no network", {{"http_proxy", proxy}, {"no_proxy", "2.3"}},
          "http_proxy", "http://10.1.2.3/x"),
      via("an address's head is no network", {{"http_proxy", proxy}, {"no_proxy", "10.1"}},
          "http_proxy", "http://10.1.2.3/x"),
      via("a network of /0 is the address alone",
          {{"http_proxy", proxy}, {"no_proxy", "0.0.0.0/0"}}, "http_proxy", "http://10.1.2.3/x"),
      direct("a network of /32", {{"http_proxy", proxy}, {"no_proxy", "10.1.2.3/32"}},
             "http://10.1.2.3/x", "10.1.2.3:80"),
      via("a network past /32", {{"http_proxy", proxy}, {"no_proxy", "10.1.2.0/33"}}, "http_proxy",
          "http://10.1.2.3/x"),
      direct("a network size that is no number",
             {{"http_proxy", proxy}, {"no_proxy", "10.1.2.3/x"}}, "http://10.1.2.3/x",
             "10.1.2.3:80"),
      via("no dots around an address", {{"http_proxy", proxy}, {"no_proxy", ".10.1.2.3,10.1.2.3."}},
          "http_proxy", "http://10.1.2.3/x"),
      via("the short IPv4 form in no_proxy", {{"http_proxy", proxy}, {"no_proxy", "127.1"}},
          "http_proxy", "http://127.1:4000/x"),
      direct("a short IPv4 form in the URL", {{"http_proxy", proxy}, {"no_proxy", "127.0.0.1"}},
             "http://127.1:4000/x", "127.0.0.1:4000"),
      direct("IPv6 as text", {{"http_proxy", proxy}, {"no_proxy", "::1"}}, "http://[::1]:4000/x",
             "[::1]:4000"),
      via("IPv6 in brackets", {{"http_proxy", proxy}, {"no_proxy", "[::1]"}}, "http_proxy",
          "http://[::1]:4000/x"),
      via("no IPv6 networks", {{"http_proxy", proxy}, {"no_proxy", "::/64,::1/128"}}, "http_proxy",
          "http://[::1]:4000/x"),
      via("IPv6 in another form", {{"http_proxy", proxy}, {"no_proxy", "0:0:0:0:0:0:0:1"}},
          "http_proxy", "http://[::1]:4000/x"),
      // An address or network of kNoProxyAddressLimit characters or more matches no IPv4 host;
      // a name that long still matches its host.
      direct("a network one short of the limit",
             {{"http_proxy", proxy}, {"no_proxy", "127.0.0.1/" + std::string(116, '0') + "8"}},
             "http://127.0.0.9/x"),
      via("a network at the limit",
          {{"http_proxy", proxy}, {"no_proxy", "127.0.0.1/" + std::string(117, '0') + "8"}},
          "http_proxy", "http://127.0.0.9/x"),
      via("a network past the limit",
          {{"http_proxy", proxy}, {"no_proxy", "127.0.0.1/" + std::string(130, '0') + "8"}},
          "http_proxy", "http://127.0.0.9/x"),
      via("an exact address past the limit",
          {{"http_proxy", proxy}, {"no_proxy", "127.0.0.9/" + std::string(120, '0') + "32"}},
          "http_proxy", "http://127.0.0.9/x"),
      direct("a match after an entry past the limit",
             {{"http_proxy", proxy},
              {"no_proxy", "127.0.0.1/" + std::string(130, '0') + "8,127.0.0.9"}},
             "http://127.0.0.9/x"),
      direct("a host name past the limit", {{"http_proxy", proxy}, {"no_proxy", LongName()}},
             "http://" + LongName() + "/x"),
      direct("IPv6 without its zone id", {{"http_proxy", proxy}, {"no_proxy", "fe80::1"}},
             "http://[fe80::1%25lo]:4000/x", "[fe80::1]:4000"),
  };
}

TEST(ProxyFromEnvironmentTest, DecidesAsLibcurlDoes) {
  for (const ProxyRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    test_support::ScopedEnv env;
    for (const char* name : kProxyVariables) env.Unset(name);
    for (const auto& [name, value] : row.env) env.Set(name, value);
    std::optional<EnvironmentProxy> got = ProxyFromEnvironment(row.url);
    if (row.variable.empty()) {
      EXPECT_FALSE(got.has_value()) << got->variable << " " << got->url;
    } else {
      EXPECT_TRUE(got.has_value());
      if (got) {
        EXPECT_EQ(got->variable, row.variable);
        EXPECT_EQ(got->url, row.proxy_url);
        EXPECT_EQ(got->host, row.proxy_host);
      }
    }
    // libcurl itself agrees.
    EXPECT_EQ(WhereLibcurlConnects(row.url), row.connects);
  }
}

TEST(ProxyFromEnvironmentTest, OnlyForHttpAndHttps) {
  test_support::ScopedEnv env;
  for (const char* name : kProxyVariables) env.Unset(name);
  env.Set("all_proxy", "http://proxy.example.test:3128");
  EXPECT_TRUE(ProxyFromEnvironment("http://db.example.test/").has_value());
  EXPECT_FALSE(ProxyFromEnvironment("ftp://db.example.test/").has_value());
  EXPECT_FALSE(ProxyFromEnvironment("db.example.test/").has_value());
  EXPECT_FALSE(ProxyFromEnvironment("").has_value());
}

TEST(IsLoopbackHostTest, Addresses) {
  struct Row {
    const char* host;
    bool loopback;
  };
  const Row rows[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"10.55.0.1", false},
      {"::2", false},
      {"[::ffff:127.0.0.1]", false},
      {"localhost.", false},
      {"a.localhost", false},
      {"127.0.0.1.example.test", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(IsLoopbackHost(row.host), row.loopback);
  }
}

TEST(ReadURLHostTest, SchemeAndHostAsTheTransportReadsThem) {
  struct Row {
    const char* url;
    std::optional<URLHost> got;
  };
  const Row rows[] = {
      {"http://127.0.0.1:5984/x", URLHost{"http", "127.0.0.1"}},
      {"HTTPS://Db.Example.Test", URLHost{"https", "Db.Example.Test"}},
      {"http://[::1]:4000", URLHost{"http", "::1"}},
      {"http://127.1/", URLHost{"http", "127.0.0.1"}},
      {"http://user:pw@db.example.test/", URLHost{"http", "db.example.test"}},
      {"http://example.test@127.0.0.1/", URLHost{"http", "127.0.0.1"}},
      {"127.0.0.1:5984", std::nullopt},
      {"localhost:5984", std::nullopt},
      {"1x://127.0.0.1/", URLHost{"1x", "127.0.0.1"}},
      {"h+1.x-y://127.0.0.1/", URLHost{"h+1.x-y", "127.0.0.1"}},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::optional<URLHost> got = ReadURLHost(row.url);
    ASSERT_EQ(got.has_value(), row.got.has_value());
    if (got) {
      EXPECT_EQ(got->scheme, row.got->scheme);
      EXPECT_EQ(got->host, row.got->host);
    }
  }
}

}  // namespace
}  // namespace platform::http
