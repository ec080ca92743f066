// How the transport reads an answer's head: which line is a status line, and what a malformed one
// gives. The answers are written byte for byte by a scripted loopback server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/http.h"
#include "testing/net/scripted_server.h"
#include "testing/test_server.h"

// Requests are written with designated initializers that name only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::http {
namespace {

using test_support::RecordedRequest;
using test_support::net::Connection;
using test_support::net::ScriptedServer;

// Answers every request of a connection with answer, then closes it.
test_support::net::Script Answering(std::string answer) {
  return [answer](Connection& c) {
    RecordedRequest r;
    while (c.ReadRequest(&r)) {
      if (!c.Send(answer)) return;
    }
  };
}

// Only the first line of each answer, after the previous answer's empty line, is a status line;
// a header line that begins with HTTP/ is a header like any other.
TEST(StatusLineTest, OnlyTheFirstLineOfEachAnswer) {
  struct Row {
    const char* name;
    std::string answer;
    int status;
    std::vector<Header> headers;  // each must be among the answer's headers
    std::vector<std::string> absent;
    std::string body;
  };
  const Row rows[] = {
      {"a header line that begins with HTTP/",
       "HTTP/1.1 200 OK\r\nHTTP/1.1 500 Boom:x\r\nContent-Length: 2\r\n\r\nok",
       200,
       {{"HTTP/1.1 500 Boom", "x"}, {"Content-Length", "2"}},
       {},
       "ok"},
      {"a redirect written in a header line is not followed",
       "HTTP/1.1 200 OK\r\nHTTP/1.1 307 Temporary Redirect:x\r\nLocation: /elsewhere\r\n"
       "Content-Length: 4\r\n\r\nkept",
       200,
       {{"Location", "/elsewhere"}},
       {},
       "kept"},
      {"the headers before a header line that begins with HTTP/ stay",
       "HTTP/1.1 404 Not Found\r\nX-First: 1\r\nHTTP/1.0 200 OK:y\r\nContent-Length: 0\r\n\r\n",
       404,
       {{"X-First", "1"}, {"HTTP/1.0 200 OK", "y"}},
       {},
       ""},
      {"an interim answer, then the final one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
       201,
       {{"Content-Length", "0"}},
       {},
       ""},
      {"an interim answer's headers are not the final one's",
       "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\nHTTP/1.1 200 OK\r\nX-A: 1\r\n"
       "Content-Length: 1\r\n\r\nz",
       200,
       {{"X-A", "1"}},
       {"Link"},
       "z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server(Answering(row.answer));
    ClientOptions o;
    o.proxy_from_environment = false;
    o.transparent_gzip = false;
    Client client(o);
    auto out = client.Send(Request{.url = server.url() + "/_api/v2/user/capacity/throughput"});
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(out.value.status_code, row.status);
    for (const Header& h : row.headers) {
      EXPECT_EQ(FindHeader(out.value.headers, h.name), h.value) << h.name;
    }
    for (const std::string& name : row.absent) {
      EXPECT_EQ(FindHeader(out.value.headers, name), std::nullopt) << name;
    }
    std::string body;
    EXPECT_FALSE(io::ReadAll(*out.value.body, &body));
    EXPECT_EQ(body, row.body);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A status line that is no HTTP status line (a code of other than three digits, one below 100, an
// answer without any) ends the exchange with a text that says so.
TEST(StatusLineTest, AMalformedStatusLineSaysSo) {
  const std::string answers[] = {
      "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n",
      "hello there\r\n\r\n",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    ScriptedServer server(Answering(answer));
    ClientOptions o;
    o.proxy_from_environment = false;
    Client client(o);
    const std::string url = server.url() + "/x";
    auto out = client.Send(Request{.url = url});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(KindOf(out.error), FailureKind::kMalformedAnswer);
    const std::string text = out.error.Message();
    EXPECT_TRUE(text.starts_with("Get \"" + url + "\": the answer's status line is malformed"))
        << text;
    EXPECT_EQ(text.find("unsupported protocol scheme"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace platform::http
