/*
 * Runs real servers on free local ports and talks to them with an HTTP client, comparing status
 * codes and whole response bodies. Most tests start a server through the fixture, send requests
 * with the helper and read the state back with a GET to see what an update did. Later tests cover
 * credentials, unknown routes, the request log, a port already in use and options that Start()
 * refuses.
 */
#include "emulator/emulator.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

namespace emulator {
namespace {

constexpr char kCapacity[] = "/_api/v2/user/capacity/throughput";
constexpr char kEvents[] = "/_api/v2/user/trevalon/events";
constexpr char kCurrent[] = "/_api/v2/user/current/throughput";

// Status 0 is the untouched default, and -1 marks a request that got no HTTP response.
struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
};

// Opens a new client for each call, so no connection is carried over between requests. Any method
// other than PUT, POST and DELETE is sent as GET, so a new method needs its own branch. The body
// and content type are used for PUT and POST alone.
Answer Send(const Server& server, const std::string& method, const std::string& path,
            const std::string& body = "", httplib::Headers headers = {},
            const std::string& content_type = "application/json", bool gzip = false) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_compress(gzip);
  auto send = [&]() {
    if (method == "PUT") return client.Put(path, headers, body, content_type);
    if (method == "POST") return client.Post(path, headers, body, content_type);
    if (method == "DELETE") return client.Delete(path, headers);
    return client.Get(path, headers);
  };
  httplib::Result res = send();
  // The transport error goes into the body, so that a failed comparison of bodies shows why the
  // request did not get through.
  if (!res) return Answer{-1, httplib::to_string(res.error()), ""};
  return Answer{res->status, res->body, res->get_header_value("Content-Type")};
}

// Builds the exact expected text, with keys in sorted order and the closing newline. Capacity(1,
// 2) has 1 block, 5 queries, 100 reads and 50 writes as current, and 2, 10, 200 and 100 as target.
std::string Capacity(int current, int target) {
  auto t = [](int b) {
    return "{\"throughput\":{\"blocks\":" + std::to_string(b) +
           ",\"query\":" + std::to_string(b * 5) + ",\"read\":" + std::to_string(b * 100) +
           ",\"write\":" + std::to_string(b * 50) + "}}";
  };
  return "{\"current\":" + t(current) + ",\"target\":" + t(target) + "}\n";
}

// Holds the server under test. Calling StartWith again replaces the earlier server, whose
// destructor stops it. Anything the options refer to must live until the server has stopped,
// because the fixture is destroyed after the local variables of the test body.
class EmulatorTest : public ::testing::Test {
 protected:
  void StartWith(Options options) {
    server_ = std::make_unique<Server>(std::move(options));
    // An Error is true when it holds a failure, so false means that the server started. A failed
    // assertion here leaves StartWith but not the calling test.
    ASSERT_FALSE(server_->Start()) << "start failed";
  }
  std::unique_ptr<Server> server_;
};

// Follows one update through its two stages: the PUT answers with current 1 and target 2, and the
// next GET moves current up to 2. The change is made by the GET itself, so no waiting is needed.
TEST_F(EmulatorTest, CurrentCapacityFollowsTheTargetAfterAnUpdate) {
  StartWith(Options{});
  Answer a = Send(*server_, "GET", kCapacity);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "application/json");
  EXPECT_EQ(a.body, Capacity(1, 1));

  a = Send(*server_, "PUT", kCapacity, "{\"blocks\":2}\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, Capacity(1, 2));

  EXPECT_EQ(Send(*server_, "GET", kCapacity).body, Capacity(2, 2));
}

// The client compresses the body and the server must unpack it before the handler parses it. If it
// did not, the JSON parser would see compressed bytes and the answer would be 400.
TEST_F(EmulatorTest, AcceptsGzipCompressedBodies) {
  StartWith(Options{});
  Answer a = Send(*server_, "PUT", kCapacity, "{\"blocks\":7}\n", {}, "application/json", true);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, Capacity(1, 7));
  a = Send(*server_, "POST", kEvents, "{\"types\":[\"management\",\"data\"]}\n", {},
           "application/json", true);
  EXPECT_EQ(a.status, 200) << a.body;
}

TEST_F(EmulatorTest, RejectsBadCapacityBodiesAndKeepsTheTarget) {
  StartWith(Options{});
  struct Row {
    std::string name, body, content_type;
    int status;
    std::string answer;
  };
  // Shared by the rows whose body is a valid JSON object but whose blocks value is missing, of the
  // wrong type or out of range.
  const std::string range =
      "{\"error\":\"bad_request\",\"reason\":\"blocks must be an integer between 1 and "
      "1000000\"}\n";
  // The rows follow the order of the server's checks on the body: syntax, then object, then the
  // value. 1000001 is one above the upper limit, and 18446744073709551615 does not fit into
  // int64_t. The last row has a good body, so the content type alone is refused.
  const std::vector<Row> rows = {
      {"not json", "{blocks:2}", "application/json", 400,
       "{\"error\":\"bad_request\",\"reason\":\"invalid UTF-8 JSON\"}\n"},
      {"empty body", "", "application/json", 400,
       "{\"error\":\"bad_request\",\"reason\":\"invalid UTF-8 JSON\"}\n"},
      {"array", "[2]", "application/json", 400,
       "{\"error\":\"bad_request\",\"reason\":\"Request body must be a JSON object\"}\n"},
      {"missing blocks", "{}", "application/json", 400, range},
      {"text blocks", "{\"blocks\":\"5\"}", "application/json", 400, range},
      {"fraction", "{\"blocks\":1.5}", "application/json", 400, range},
      {"boolean", "{\"blocks\":true}", "application/json", 400, range},
      {"zero", "{\"blocks\":0}", "application/json", 400, range},
      {"negative", "{\"blocks\":-3}", "application/json", 400, range},
      {"too many", "{\"blocks\":1000001}", "application/json", 400, range},
      {"beyond int64", "{\"blocks\":18446744073709551615}", "application/json", 400, range},
      {"wrong content type", "{\"blocks\":2}", "text/plain", 415,
       "{\"error\":\"bad_content_type\",\"reason\":\"Content-Type must be "
       "application/json\"}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer a = Send(*server_, "PUT", kCapacity, row.body, {}, row.content_type);
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.body, row.answer);
  }
  // A parameter after the media type is accepted, because the server compares the part before the
  // semicolon.
  EXPECT_EQ(
      Send(*server_, "PUT", kCapacity, "{\"blocks\":3}", {}, "application/json; charset=utf-8")
          .status,
      200);
  EXPECT_EQ(Send(*server_, "GET", kCapacity).body, Capacity(3, 3));
}

TEST_F(EmulatorTest, AuditEventTypesChangeThroughPost) {
  StartWith(Options{});
  EXPECT_EQ(Send(*server_, "GET", kEvents).body, "{\"types\":[\"management\"]}\n");
  Answer a = Send(*server_, "POST", kEvents, "{\"types\":[\"management\",\"data\"]}\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_EQ(Send(*server_, "GET", kEvents).body, "{\"types\":[\"management\",\"data\"]}\n");

  struct Row {
    std::string body, reason;
  };
  // The reasons hold a backslash before each quote because they are compared with the raw JSON
  // text, where quotes inside a string are escaped.
  const std::vector<Row> rows = {
      {"{\"types\":[]}", "\\\"management\\\" is a required element of types"},
      {"{\"types\":[\"data\"]}", "\\\"management\\\" is a required element of types"},
      {"{\"types\":[\"management\",\"bogus\"]}",
       "Invalid event type. Allowable values: management, data"},
      {"{\"types\":[\"management\",1]}", "Invalid event type. Allowable values: management, data"},
      {"{\"types\":\"management\"}", "types must be an array of event types"},
      {"{}", "types must be an array of event types"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    a = Send(*server_, "POST", kEvents, row.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "{\"error\":\"bad_request\",\"reason\":\"" + row.reason + "\"}\n");
  }
  // Still both types: a row such as management with bogus would have left one if the server stored
  // elements before it had checked them all.
  EXPECT_EQ(Send(*server_, "GET", kEvents).body, "{\"types\":[\"management\",\"data\"]}\n");
}

TEST_F(EmulatorTest, ServesTheConfiguredStartingState) {
  Options options;
  options.blocks = 4;
  options.types = {"management", "data"};
  // The order is query, read, write, so 250 is the read value in the answer below.
  options.consumption = Consumption{3, 250, 40};
  StartWith(options);
  EXPECT_EQ(Send(*server_, "GET", kCapacity).body, Capacity(4, 4));
  EXPECT_EQ(Send(*server_, "GET", kEvents).body, "{\"types\":[\"management\",\"data\"]}\n");
  EXPECT_EQ(Send(*server_, "GET", kCurrent).body,
            "{\"throughput\":{\"query\":3,\"read\":250,\"write\":40}}\n");
}

// Starts a fresh server for each row and asks all three endpoints, since the check applies to
// every path alike.
TEST_F(EmulatorTest, ChecksTheCredentialsItWasStartedWith) {
  struct Row {
    std::string name;
    Credentials credentials;
    std::string authorization;  // empty: no header
    int status;
    std::string reason;
  };
  Credentials basic{AuthKind::kBasic, "admin", "s3cret", ""};
  Credentials bearer{AuthKind::kBearer, "", "", "tok.en.value"};
  // The row that gives a bearer to basic repeats the correct credential text, so the scheme alone
  // causes the refusal. The prefix row matches the token as far as it goes, so the length alone
  // causes it.
  const std::vector<Row> rows = {
      {"none, no header", {}, "", 200, ""},
      {"none ignores a header", {}, "Bearer whatever", 200, ""},
      {"basic right", basic, "Basic YWRtaW46czNjcmV0", 200, ""},
      {"basic scheme in other case", basic, "basic YWRtaW46czNjcmV0", 200, ""},
      {"basic missing", basic, "", 401, "Authentication required."},
      {"basic wrong password", basic, "Basic YWRtaW46d3Jvbmc=", 401,
       "Name or password is incorrect."},
      {"basic given a bearer", basic, "Bearer YWRtaW46czNjcmV0", 401,
       "Name or password is incorrect."},
      {"bearer right", bearer, "Bearer tok.en.value", 200, ""},
      {"bearer wrong", bearer, "Bearer tok.en.valuf", 401, "The bearer token is not valid."},
      {"bearer prefix only", bearer, "Bearer tok.en", 401, "The bearer token is not valid."},
      {"bearer missing", bearer, "", 401, "Authentication required."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Options options;
    options.credentials = row.credentials;
    StartWith(options);
    httplib::Headers headers;
    // An empty text sends no header at all, which gives a different reason than a wrong
    // credential.
    if (!row.authorization.empty()) headers.emplace("Authorization", row.authorization);
    for (const char* path : {kCapacity, kEvents, kCurrent}) {
      Answer a = Send(*server_, "GET", path, "", headers);
      EXPECT_EQ(a.status, row.status) << path;
      if (row.status == 401) {
        EXPECT_EQ(a.body, "{\"error\":\"unauthorized\",\"reason\":\"" + row.reason + "\"}\n");
      }
    }
    // A refused update changes nothing.
    Send(*server_, "PUT", kCapacity, "{\"blocks\":9}", headers);
    server_->Stop();
  }
}

// Tells an unknown path (404) from a known path with the wrong method (405). POST is allowed on
// the events path but not on the capacity path, so the method is judged for each path.
TEST_F(EmulatorTest, AnswersUnknownPathsAndMethodsWithServiceErrors) {
  StartWith(Options{});
  Answer a = Send(*server_, "GET", "/_api/v2/user/nothing");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "{\"error\":\"not_found\",\"reason\":\"missing\"}\n");
  a = Send(*server_, "DELETE", kCapacity);
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body,
            "{\"error\":\"method_not_allowed\",\"reason\":\"Only GET,HEAD,PUT allowed\"}\n");
  a = Send(*server_, "PUT", kCurrent, "{}");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "{\"error\":\"method_not_allowed\",\"reason\":\"Only GET,HEAD allowed\"}\n");
  a = Send(*server_, "POST", kCapacity, "{}");
  EXPECT_EQ(a.status, 405);
}

TEST_F(EmulatorTest, LogsEachRequestWithoutCredentials) {
  std::mutex mu;
  std::vector<std::string> lines;
  Options options;
  options.credentials = Credentials{AuthKind::kBearer, "", "", "secret-token"};
  // Called on the server's threads, hence the lock. It refers to local variables of this test, so
  // the server must be stopped before they go out of scope.
  options.request_log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  };
  StartWith(options);
  Send(*server_, "GET", kCapacity, "", {{"Authorization", "Bearer secret-token"}});
  Send(*server_, "PUT", kCapacity, "{\"blocks\":2}", {{"Authorization", "Bearer secret-token"}});
  // Sent without a header: the refused request must appear in the log as well, with status 401.
  Send(*server_, "GET", kEvents);
  // Joins the serving thread, so that lines can be read below without the lock.
  server_->Stop();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GET /_api/v2/user/capacity/throughput 200",
                       "PUT /_api/v2/user/capacity/throughput 200",
                       "GET /_api/v2/user/trevalon/events 401",
                   }));
}

// The first server takes a free port, and the second must fail on that same port instead of
// sharing it. Once the first has stopped, the third can bind the port, which shows that Stop()
// gives it back.
TEST_F(EmulatorTest, ListensOnAChosenPortAndRefusesOneInUse) {
  StartWith(Options{});
  Options same;
  same.port = server_->port();
  Server second(same);
  platform::error::Error e = second.Start();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "cannot listen on 127.0.0.1:" + std::to_string(same.port));
  // Read before Stop() and compared later with what the third server reports.
  int port = server_->port();
  server_->Stop();
  Server third(same);
  ASSERT_FALSE(third.Start());
  EXPECT_EQ(third.port(), port);
  EXPECT_EQ(third.url(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(Send(third, "GET", kCapacity).status, 200);
}

// Each set of options breaks one rule and keeps valid defaults for the rest, so the message can
// come from one check alone. Start() refuses these before it creates the HTTP server, so the
// destructor has nothing to stop.
TEST_F(EmulatorTest, RefusesBadStartingOptions) {
  struct Row {
    std::string name;
    Options options;
    std::string message;
  };
  Options zero_blocks;
  zero_blocks.blocks = 0;
  Options empty_token;
  empty_token.credentials.kind = AuthKind::kBearer;
  Options no_user;
  no_user.credentials.kind = AuthKind::kBasic;
  Options bad_port;
  bad_port.port = 70000;
  const std::vector<Row> rows = {
      {"blocks", zero_blocks, "blocks must be between 1 and 1000000"},
      {"token", empty_token, "a bearer token is required"},
      {"user", no_user, "a user name is required"},
      {"port", bad_port, "invalid port 70000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Server server(row.options);
    platform::error::Error e = server.Start();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), row.message);
  }
}

}  // namespace
}  // namespace emulator
