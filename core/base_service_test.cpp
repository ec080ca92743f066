#include "core/base_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "core/logger.h"
#include "core/request_builder.h"
#include "core/token_test_support.h"
#include "core/utils.h"
#include "platform/clock/clock.h"
#include "platform/http/proxy.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "testing/gunzip.h"
#include "testing/network_namespace.h"
#include "testing/test_server.h"

namespace core {
namespace {

using platform::error::Error;
using platform::json::Json;
using test_support::CannedResponse;
using test_support::Gunzip;
using test_support::TestServer;
using namespace std::chrono_literals;

// Collects the core logger's lines for the test's lifetime.
class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LevelDebug) : previous_(GetLogger()) {
    auto sink = std::make_shared<LineLogger>(
        [this](std::string_view line) {
          std::lock_guard lock(mu_);
          // Without the date and time in front.
          lines_.emplace_back(line.substr(20));
        },
        [] { return std::time_t(0); });
    SetLogger(NewLogger(level, sink, sink));
  }
  ~LogCapture() { SetLogger(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string all() {
    std::string out;
    for (const auto& l : lines()) out += l;
    return out;
  }

 private:
  std::shared_ptr<Logger> previous_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// One line that a request logged, and how many bytes of its streamed body had been read by then.
struct LoggedLine {
  size_t given = 0;
  std::string text;
};

class BaseServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  std::shared_ptr<BaseService> Service(std::shared_ptr<Authenticator> auth = nullptr,
                                       std::string url = "") {
    auto options = std::make_shared<ServiceOptions>();
    options->URL = url.empty() ? server_.url() : url;
    options->Authenticator = auth ? auth : NewNoAuthAuthenticator();
    auto made = NewBaseService(options);
    EXPECT_TRUE(made.ok()) << made.error.Message();
    return made.value;
  }

  platform::http::Request Build(const BaseService& service, const std::string& method,
                                const std::string& path,
                                const std::function<void(RequestBuilder&)>& fill = {}) {
    RequestBuilder b(method);
    b.EnableGzipCompression = service.GetEnableGzipCompression();
    EXPECT_FALSE(b.ResolveRequestURL(service.GetServiceURL(), path, nullptr));
    if (fill) fill(b);
    auto req = b.Build();
    EXPECT_TRUE(req.ok()) << req.error.Message();
    return std::move(req.value);
  }

  // Sends body, a stream of which given() tells how much has been read, in a PUT answered 201, with
  // the dump on (level Debug), and gives back each line logged; *error is the request's outcome.
  std::vector<LoggedLine> PutDumped(std::shared_ptr<platform::io::Reader> body,
                                    const std::function<size_t()>& given, Error* error) {
    auto service = Service();
    server_.Enqueue(CannedResponse::Json(201, "{}"));
    std::vector<LoggedLine> lines;
    auto previous = GetLogger();
    auto sink = std::make_shared<LineLogger>(
        [&](std::string_view line) {
          lines.push_back({given(), std::string(line)});
        },
        [] { return std::time_t(0); });
    SetLogger(NewLogger(LevelDebug, sink, sink));
    Json json;
    auto out =
        service->Request(Build(*service, "PUT", "/db/doc/att",
                               [&](RequestBuilder& b) { b.SetBodyContentStream(std::move(body)); }),
                         ResultTarget::Json(&json));
    SetLogger(previous);
    *error = out.error;
    return lines;
  }

  // Installs retries whose waits are recorded instead of slept.
  std::shared_ptr<RetryingHTTPClient> RecordWaits(BaseService& service, int maxRetries = 0,
                                                  Duration maxInterval = Duration(0)) {
    service.EnableRetries(maxRetries, maxInterval);
    auto retrying = service.getRetryingHTTPClient();
    retrying->Sleep = [this](const platform::context::Context::Ptr&, Duration d) {
      waits_.push_back(d);
      return Error();
    };
    retrying->Clock = clock_;
    return retrying;
  }

  test_support::ScopedEnv env_;
  TestServer server_;
  std::vector<Duration> waits_;
  std::shared_ptr<platform::clock::FakeClock> clock_ =
      platform::clock::FakeClock::AtUnixSeconds(1700000000);
};

TEST_F(BaseServiceTest, BytesTheServerReceives) {
  auto basic = NewBasicAuthenticator("user", "pass").value;
  auto service = Service(basic);
  service->SetDefaultHeaders(
      HeaderMap{{"x-original-user-agent", {"pelorin/", "0.0.3"}}, {"accept", {"text/x"}}});
  server_.Enqueue(CannedResponse::Json(200, R"({"ok":true})"));
  Json result;
  auto out = service->Request(
      Build(*service, "GET", "/_up",
            [](RequestBuilder& b) {
              b.AddHeader("Accept", "application/json").AddHeader("lower-case", "v");
            }),
      ResultTarget::JsonObject(&result));
  ASSERT_TRUE(out.ok()) << out.error.Message();
  auto got = server_.last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/_up");
  EXPECT_EQ(got.Header("X-Original-User-Agent"), "pelorin/0.0.3");
  EXPECT_EQ(got.Header("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(got.Header("User-Agent"), buildUserAgent());
  // The operation's Accept first, the default header's value second.
  std::vector<std::string> accepts;
  std::vector<std::string> names;
  for (const auto& [name, value] : got.headers) {
    names.push_back(name);
    if (name == "Accept") accepts.push_back(value);
  }
  EXPECT_EQ(accepts, (std::vector<std::string>{"application/json", "text/x"}));
  EXPECT_NE(std::find(names.begin(), names.end(), "lower-case"), names.end());
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(out.value->StatusCode, 200);
  EXPECT_TRUE(out.value->Result.json()->at("ok").get<bool>());
}

TEST_F(BaseServiceTest, UserAgentKeptWhenPresent) {
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  Json result;
  auto out = service->Request(
      Build(*service, "GET", "/", [](RequestBuilder& b) { b.AddHeader("User-Agent", "mine/1"); }),
      ResultTarget::Json(&result));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(server_.last().HeaderCount("User-Agent"), 1u);
  EXPECT_EQ(server_.last().Header("User-Agent"), "mine/1");
}

TEST_F(BaseServiceTest, SuccessAnswers) {
  struct Row {
    const char* name;
    CannedResponse answer;
    ResultTarget::Kind target;
    std::string error;
    ResultValue::Kind result;
    bool raw;
  } rows[] = {
      {"json", CannedResponse::Json(200, R"({"a":1} trailing)"), ResultTarget::Kind::kJson, "",
       ResultValue::Kind::kJson, false},
      {"empty 204", CannedResponse::Json(204, ""), ResultTarget::Kind::kJson, "",
       ResultValue::Kind::kNone, false},
      {"lying json", CannedResponse::Json(200, "<html>oops</html>"), ResultTarget::Kind::kJson,
       "An error occurred while unmarshalling the response body: ", ResultValue::Kind::kNone, true},
      {"text for json target", CannedResponse::Text(200, "plain"), ResultTarget::Kind::kJson,
       "The response contained unexpected content", ResultValue::Kind::kBytes, false},
      {"text target", CannedResponse::Text(200, "plain"), ResultTarget::Kind::kText, "",
       ResultValue::Kind::kText, false},
      {"bytes target", CannedResponse::Text(200, "\x01\x02", "application/octet-stream"),
       ResultTarget::Kind::kBytes, "", ResultValue::Kind::kBytes, false},
      {"array into object", CannedResponse::Json(200, "[1]"), ResultTarget::Kind::kJson,
       "An error occurred while unmarshalling the response body: json: cannot unmarshal array "
       "into a JSON object",
       ResultValue::Kind::kNone, true},
  };
  auto service = Service();
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.Enqueue(row.answer);
    Json json;
    std::string text;
    ResultTarget target = row.target == ResultTarget::Kind::kJson ? ResultTarget::JsonObject(&json)
                          : row.target == ResultTarget::Kind::kText ? ResultTarget::Text(&text)
                                                                    : ResultTarget::Bytes(&text);
    auto out = service->Request(Build(*service, "GET", "/"), target);
    ASSERT_NE(out.value, nullptr);
    if (row.error.empty()) {
      EXPECT_TRUE(out.ok()) << out.error.Message();
    } else {
      EXPECT_EQ(out.error.Message().substr(0, row.error.size()), row.error);
    }
    EXPECT_EQ(out.value->Result.kind(), row.result);
    EXPECT_EQ(out.value->RawResult.has_value(), row.raw);
    if (row.raw) {
      EXPECT_EQ(*out.value->RawResult, row.answer.body);
    }
  }
}

// A JSON target and the detailed response's Result each hold the answer's value on their own: a
// change to the target does not reach the Result, and the Result outlives the target.
TEST_F(BaseServiceTest, JsonTargetAndResultAreIndependentValues) {
  auto service = Service();
  const std::string answer = R"({"list":[1,2.5,"x"],"nested":{"n":-7}})";
  server_.Enqueue(CannedResponse::Json(200, answer));
  std::shared_ptr<DetailedResponse> response;
  {
    Json target;
    auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::JsonObject(&target));
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(target, Json::parse(answer));
    target["nested"]["n"] = 0;
    target.erase("list");
    response = out.value;
  }
  ASSERT_NE(response->GetResultAsMap(), nullptr);
  EXPECT_EQ(*response->GetResultAsMap(), Json::parse(answer));
  EXPECT_TRUE(response->GetResultAsMap()->at("list")[1].is_number_float());
  EXPECT_FALSE(response->RawResult.has_value());
}

TEST_F(BaseServiceTest, ErrorAnswers) {
  struct Row {
    const char* name;
    CannedResponse answer;
    std::string error;
    bool result_map;
    bool raw;
  } rows[] = {
      {"error member", CannedResponse::Json(404, R"({"error":"not_found","reason":"missing"})"),
       "not_found", true, false},
      {"empty errors list", CannedResponse::Json(500, R"({"errors":[],"message":"m"})"), "m", true,
       false},
      {"nothing usable", CannedResponse::Json(500, R"({"errors":[],"error":5})"),
       "Internal Server Error", true, false},
      {"first entry without message", CannedResponse::Json(400, R"({"errors":[{}],"error":"e"})"),
       "", true, false},
      {"errors message", CannedResponse::Json(400, R"({"errors":[{"message":"first"},{}]})"),
       "first", true, false},
      {"errorMessage", CannedResponse::Json(403, R"({"errorMessage":"no %s %d"})"), "no %s %d",
       true, false},
      {"html page", CannedResponse::Text(502, "<html>bad gateway</html>", "text/html"),
       "Bad Gateway", false, true},
      {"json array", CannedResponse::Json(409, "[1,2]"), "Conflict", false, true},
      {"non json with json type", CannedResponse::Json(500, "not json"), "Internal Server Error",
       false, true},
      {"empty body", CannedResponse::Json(404, ""), "Not Found", false, false},
      {"unknown code", CannedResponse::Json(599, ""), "", false, false},
  };
  auto service = Service();
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_.Enqueue(row.answer);
    Json json = "untouched";
    auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::JsonObject(&json));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error.Message(), row.error);
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(out.value->StatusCode, row.answer.status);
    EXPECT_EQ(out.value->GetResultAsMap() != nullptr, row.result_map);
    EXPECT_EQ(out.value->RawResult.has_value(), row.raw);
    EXPECT_EQ(json, "untouched");
  }
}

TEST_F(BaseServiceTest, ErrorObjectNumbersAreDoubles) {
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(400, R"({"error":"bad","code":7})"));
  Json json;
  auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::JsonObject(&json));
  EXPECT_TRUE(out.value->GetResultAsMap()->at("code").is_number_float());
}

TEST_F(BaseServiceTest, StreamsStayStreams) {
  auto service = Service();
  CannedResponse answer = CannedResponse::Text(200, std::string(1 << 20, 'x'));
  answer.close_after_body_bytes = 1000;
  server_.Enqueue(answer);
  std::shared_ptr<platform::io::Reader> stream;
  auto out = service->Request(Build(*service, "GET", "/att"), ResultTarget::Stream(&stream));
  // The pipeline hands the body over unread: the broken body shows only when the caller reads.
  ASSERT_TRUE(out.ok()) << out.error.Message();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(out.value->Result.stream(), stream);
  std::string body;
  Error err = platform::io::ReadAll(*stream, &body);
  EXPECT_TRUE(err);
  EXPECT_EQ(body.size(), 1000u);
  stream->Close();
}

TEST_F(BaseServiceTest, CloseMidAnswer) {
  auto service = Service();
  CannedResponse answer = CannedResponse::Json(200, R"({"a":"0123456789"})");
  answer.close_after_body_bytes = 5;
  server_.Enqueue(answer);
  Json json;
  auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::JsonObject(&json));
  EXPECT_EQ(out.error.Message().rfind("An error occurred while reading the response body: ", 0), 0u)
      << out.error.Message();
  ASSERT_NE(out.value, nullptr);
  EXPECT_EQ(out.value->StatusCode, 200);
}

TEST_F(BaseServiceTest, StallPastTheDeadline) {
  auto service = Service();
  CannedResponse answer = CannedResponse::Json(200, "{}");
  answer.delay = 3s;
  server_.Enqueue(answer);
  auto req = Build(*service, "GET", "/slow", [](RequestBuilder& b) {
    b.WithContext(
        platform::context::Context::WithTimeout(platform::context::Context::Background(), 200ms));
  });
  Json json;
  auto out = service->Request(std::move(req), ResultTarget::Json(&json));
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.value, nullptr);
}

TEST_F(BaseServiceTest, HeadWantsNoResult) {
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(200, ""));
  auto out = service->Request(Build(*service, "HEAD", "/db"), ResultTarget::None());
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value->Result.empty());
}

TEST_F(BaseServiceTest, RetriesWithExponentialWaits) {
  LogCapture log;
  auto service = Service();
  RecordWaits(*service);
  for (int i = 0; i < 5; ++i) server_.Enqueue(CannedResponse::Json(503, ""));
  Json json;
  auto out = service->Request(Build(*service, "GET", "/r"), ResultTarget::Json(&json));
  EXPECT_EQ(out.error.Message(), "Service Unavailable");
  ASSERT_NE(out.value, nullptr);
  EXPECT_EQ(out.value->StatusCode, 503);
  EXPECT_EQ(server_.request_count(), 5u);
  EXPECT_EQ(waits_, (std::vector<Duration>{1s, 2s, 4s, 8s}));
  const std::string url = server_.url() + "/r";
  std::vector<std::string> retry_lines;
  for (const auto& line : log.lines()) {
    if (line.rfind("[DEBUG] ", 0) == 0) retry_lines.push_back(line);
  }
  EXPECT_EQ(retry_lines, (std::vector<std::string>{
                             "[DEBUG] GET " + url + "\n",
                             "[DEBUG] GET " + url + " (status: 503): retrying in 1s (4 left)\n",
                             "[DEBUG] GET " + url + " (status: 503): retrying in 2s (3 left)\n",
                             "[DEBUG] GET " + url + " (status: 503): retrying in 4s (2 left)\n",
                             "[DEBUG] GET " + url + " (status: 503): retrying in 8s (1 left)\n",
                         }));
}

TEST_F(BaseServiceTest, RetriedBodyIsSentAgain) {
  auto service = Service();
  service->SetEnableGzipCompression(true);
  RecordWaits(*service);
  server_.Enqueue(CannedResponse::Json(429, ""));
  server_.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  Json json;
  auto req = Build(*service, "POST", "/db", [](RequestBuilder& b) {
    b.AddHeader("Content-Type", "application/json");
    ASSERT_FALSE(b.SetBodyContentJSON(Json::parse(R"({"types":["a"]})")));
  });
  auto out = service->Request(std::move(req), ResultTarget::Json(&json));
  ASSERT_TRUE(out.ok()) << out.error.Message();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(Gunzip(r.body), "{\"types\":[\"a\"]}\n");
  }
  EXPECT_EQ(waits_, (std::vector<Duration>{1s}));
}

TEST_F(BaseServiceTest, RetryAfterRules) {
  struct Row {
    std::string retry_after;
    Duration want;
  } rows[] = {
      {"120", 120s},
      {"0", 0s},
      {"Tue, 14 Nov 2023 22:13:30 GMT", 10s},  // now + 10 s
      {"Tuesday, 14-Nov-23 22:13:25 GMT", 5s},
      {"Tue Nov 14 22:13:22 2023", 2s},
      {"Tue, 14 Nov 2023 23:13:20 GMT", 30s},  // an hour ahead: the longest wait
      {"Tue, 14 Nov 2023 21:13:20 GMT", 0s},   // in the past
      {"soon", 1s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.retry_after);
    waits_.clear();
    auto service = Service();
    RecordWaits(*service, 1);
    CannedResponse busy = CannedResponse::Json(429, "");
    busy.headers.push_back({"Retry-After", row.retry_after});
    server_.Enqueue(busy);
    server_.Enqueue(CannedResponse::Json(200, "{}"));
    Json json;
    auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::Json(&json));
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(waits_, (std::vector<Duration>{row.want}));
  }
}

TEST_F(BaseServiceTest, NotRetried) {
  struct Row {
    int status;
  } rows[] = {{501}, {400}, {404}, {200}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    TestServer server;
    auto service = Service(nullptr, server.url());
    RecordWaits(*service);
    server.Enqueue(CannedResponse::Json(row.status, "{}"));
    Json json;
    (void)service->Request(Build(*service, "GET", "/"), ResultTarget::Json(&json));
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(waits_.empty());
  }
}

TEST_F(BaseServiceTest, TransportFailuresAreRetriedAndMasked) {
  LogCapture log;
  int port = 0;
  {
    TestServer gone;  // a port on which nothing listens any more
    port = gone.port();
  }
  const std::string url = "http://user:s3cr3t@127.0.0.1:" + std::to_string(port);
  auto service = Service(nullptr, url);
  RecordWaits(*service, 2);
  Json json;
  auto out = service->Request(Build(*service, "GET", "/x"), ResultTarget::Json(&json));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(waits_, (std::vector<Duration>{1s, 2s}));
  EXPECT_EQ(out.error.Message().find("s3cr3t"), std::string::npos) << out.error.Message();
  const std::string all = log.all();
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
  EXPECT_NE(all.find("[ERR] GET http://user:xxxxx@127.0.0.1:" + std::to_string(port) +
                     "/x request failed: "),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("[DEBUG] GET http://user:xxxxx@127.0.0.1:" + std::to_string(port) +
                     "/x: retrying in 1s (2 left)"),
            std::string::npos)
      << all;
}

// The transport masks the texts of its failures (the URL's password, every held secret), those
// of a send and those of a body read alike; the pipeline hands them on as they are, masked once.
TEST_F(BaseServiceTest, TransportErrorTextsReachTheCallerMasked) {
  int gone_port = 0;
  {
    TestServer gone;
    gone_port = gone.port();
  }
  struct Row {
    std::string name;
    int port;
    bool retrying;
    bool cut_body;      // the answer ends before its declared length
    std::string start;  // the error text's start, before the transport's cause
  };
  const auto url = [](int port) {
    return "\"http://user-1:xxxxx@127.0.0.1:" + std::to_string(port) + "/x\": ";
  };
  const Row rows[] = {
      {"send fails", gone_port, false, false, "Get " + url(gone_port)},
      {"send fails, retrying client", gone_port, true, false, "Get " + url(gone_port)},
      {"body read fails", server_.port(), false, true,
       "An error occurred while reading the response body: Get " + url(server_.port())},
      {"body read fails, retrying client", server_.port(), true, true,
       "An error occurred while reading the response body: Get " + url(server_.port())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto service =
        Service(nullptr, "http://user-1:pw-sent-7@127.0.0.1:" + std::to_string(row.port));
    if (row.retrying) RecordWaits(*service)->RetryMax = 0;
    if (row.cut_body) {
      CannedResponse cut = CannedResponse::Json(200, R"({"padding":"0123456789"})");
      cut.close_after_body_bytes = 4;
      server_.Enqueue(cut);
    }
    Json json;
    auto out = service->Request(Build(*service, "GET", "/x"), ResultTarget::Json(&json));
    ASSERT_TRUE(out.error);
    const std::string& text = out.error.Message();
    EXPECT_EQ(text.substr(0, row.start.size()), row.start) << text;
    EXPECT_EQ(text.find("pw-sent-7"), std::string::npos) << text;
  }
}

TEST_F(BaseServiceTest, ContextEndingDuringTheWait) {
  auto service = Service();
  service->EnableRetries(0, Duration(0));
  auto ctx = platform::context::Context::WithCancel(platform::context::Context::Background());
  service->getRetryingHTTPClient()->Sleep = [ctx](const platform::context::Context::Ptr& c,
                                                  Duration) {
    ctx->Cancel();
    return c->Err();
  };
  server_.Enqueue(CannedResponse::Json(503, ""));
  Json json;
  auto out =
      service->Request(Build(*service, "GET", "/", [&](RequestBuilder& b) { b.WithContext(ctx); }),
                       ResultTarget::Json(&json));
  EXPECT_EQ(out.error.Message(), "context canceled");
  EXPECT_EQ(out.value, nullptr);
}

TEST_F(BaseServiceTest, TooManyRedirectsStopsRetries) {
  auto service = Service();
  RecordWaits(*service);
  auto server_handling = server_.SetHandler([](const test_support::RecordedRequest&) {
    CannedResponse r = CannedResponse::Text(302, "");
    r.headers.push_back({"Location", "/loop"});
    return r;
  });
  Json json;
  auto out = service->Request(Build(*service, "GET", "/loop"), ResultTarget::Json(&json));
  EXPECT_TRUE(out.error);
  EXPECT_NE(out.error.Message().find("stopped after 10 redirects"), std::string::npos)
      << out.error.Message();
  EXPECT_TRUE(waits_.empty());
}

TEST(RetryPolicyTest, Decisions) {
  auto running = platform::context::Context::Background();
  auto ended = platform::context::Context::WithCancel(running);
  ended->Cancel();
  platform::http::Response resp;
  auto decide = [&](int status) {
    resp.status_code = status;
    resp.reason = std::string(platform::http::StatusText(status));
    return HalcyrSDKRetryPolicy(running, &resp, Error());
  };
  EXPECT_EQ(HalcyrSDKRetryPolicy(ended, &resp, Error()).second.Message(), "context canceled");
  EXPECT_TRUE(decide(429).first);
  EXPECT_FALSE(decide(429).second);
  EXPECT_TRUE(decide(500).first);
  EXPECT_EQ(decide(503).second.Message(),
            "Unexpected HTTP status code 503 (503 Service Unavailable)");
  EXPECT_FALSE(decide(501).first);
  EXPECT_FALSE(decide(404).first);
  EXPECT_TRUE(decide(0).first);
  EXPECT_TRUE(HalcyrSDKRetryPolicy(running, nullptr, Error("connection reset")).first);
  auto scheme = HalcyrSDKRetryPolicy(running, nullptr,
                                     Error("Get \"ftp://x\": unsupported protocol scheme \"ftp\""));
  EXPECT_FALSE(scheme.first);
  EXPECT_TRUE(scheme.second);
}

// The kind of a transport failure decides: those that every attempt would meet again stop.
TEST(RetryPolicyTest, TransportFailureKinds) {
  using platform::http::FailureKind;
  struct Row {
    const char* name;
    FailureKind kind;
    bool retry;
  } rows[] = {
      {"connect", FailureKind::kConnect, true},
      {"timeout", FailureKind::kTimeout, true},
      {"a TLS handshake past its limit", FailureKind::kTlsHandshakeTimeout, true},
      {"other", FailureKind::kOther, true},
      {"too many redirects", FailureKind::kTooManyRedirects, false},
      {"unsupported scheme", FailureKind::kUnsupportedScheme, false},
      {"unknown authority", FailureKind::kUnknownAuthority, false},
      {"another certificate failure", FailureKind::kCertificateInvalid, true},
      {"a header that must not be sent", FailureKind::kInvalidRequest, true},
      {"the request body failed", FailureKind::kBodyRead, true},
      {"the answer past its bound", FailureKind::kBodyTooLarge, true},
      {"a malformed answer", FailureKind::kMalformedAnswer, true},
      {"a redirect the request may not follow", FailureKind::kRedirectRefused, false},
      {"refused by the rule for platform credentials", FailureKind::kCredentialRouteRefused, false},
  };
  auto running = platform::context::Context::Background();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Error err("Post \"https://example.test/token\": failed",
                    std::make_shared<platform::http::TransportFailure>(row.kind));
    auto decision = HalcyrSDKRetryPolicy(running, nullptr, err);
    EXPECT_EQ(decision.first, row.retry);
    // A stop hands the transport error on unchanged.
    EXPECT_EQ(decision.second.Message(), row.retry ? "" : err.Message());
  }
}

TEST(BackoffPolicyTest, Exponential) {
  EXPECT_EQ(HalcyrSDKBackoffPolicy(1s, 30s, 0, nullptr), 1s);
  EXPECT_EQ(HalcyrSDKBackoffPolicy(1s, 30s, 3, nullptr), 8s);
  EXPECT_EQ(HalcyrSDKBackoffPolicy(1s, 30s, 5, nullptr), 30s);
  EXPECT_EQ(HalcyrSDKBackoffPolicy(1s, 5s, 3, nullptr), 5s);
  EXPECT_EQ(HalcyrSDKBackoffPolicy(1s, 30s, 200, nullptr), 30s);
}

TEST_F(BaseServiceTest, DumpsMaskSecrets) {
  struct Row {
    const char* name;
    std::shared_ptr<Authenticator> auth;
    std::string secret;
  } rows[] = {
      {"basic", NewBasicAuthenticator("user", "hunter2").value, "aHVudGVyMg"},
      {"bearer", NewBearerTokenAuthenticator("tok3n-value").value, "tok3n-value"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    auto service = Service(row.auth);
    CannedResponse answer = CannedResponse::Json(200, R"({"ok":true})");
    answer.headers.push_back({"Set-Cookie", "AuthSession=c00kie-secret; HttpOnly"});
    server_.Enqueue(answer);
    Json json;
    auto out = service->Request(Build(*service, "POST", "/_session",
                                      [](RequestBuilder& b) {
                                        b.AddHeader("Cookie", "AuthSession=request-cookie");
                                        b.SetBodyContentString("name=x");
                                      }),
                                ResultTarget::Json(&json));
    ASSERT_TRUE(out.ok());
    const std::string all = log.all();
    EXPECT_EQ(all.find(row.secret), std::string::npos) << all;
    EXPECT_EQ(all.find("c00kie-secret"), std::string::npos) << all;
    EXPECT_EQ(all.find("request-cookie"), std::string::npos) << all;
    EXPECT_NE(all.find("Authorization: [REDACTED]\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Set-Cookie: [REDACTED]\r\n"), std::string::npos) << all;
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string host = server_.url().substr(7);
    EXPECT_EQ(lines[0], "[Debug] Request:\nPOST /_session HTTP/1.1\r\nHost: " + host +
                            "\r\nCookie: [REDACTED]\r\nUser-Agent: " + buildUserAgent() +
                            "\r\nAuthorization: [REDACTED]\r\nContent-Length: 6\r\n"
                            "Accept-Encoding: gzip\r\n\r\nname=x\n");
    EXPECT_EQ(lines[1].rfind("[Debug] Response:\nHTTP/1.1 200 OK\r\n", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("\r\n\r\n{\"ok\":true}\n"), std::string::npos) << lines[1];
  }
}

TEST_F(BaseServiceTest, AnswerBodyLeftOutOfTheDumpWhenAsked) {
  LogCapture log;
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(200, R"({"password":"n3w-pass"})"));
  Json json;
  RequestFlags flags;
  flags.omit_response_body_from_dump = true;
  auto out = service->Request(Build(*service, "POST", "/_api/v2/api_keys"),
                              ResultTarget::Json(&json), flags);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(json["password"], "n3w-pass");
  EXPECT_EQ(log.all().find("n3w-pass"), std::string::npos);
}

TEST_F(BaseServiceTest, UserInfoMaskedInDumps) {
  const std::string host = server_.url().substr(7);
  struct Row {
    const char* name;
    std::string password;
  } rows[] = {
      {"plain", "pw-secret"},
      {"with a slash", "pa/ssZq7SECRET"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    auto service = Service(nullptr, "http://u:" + row.password + "@" + host);
    server_.Enqueue(CannedResponse::Json(200, "{}"));
    Json json;
    (void)service->Request(Build(*service, "GET", "/db"), ResultTarget::Json(&json));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // The request line and the Host line, with no part of the password in either.
    EXPECT_EQ(lines[0].rfind("[Debug] Request:\nGET /db HTTP/1.1\r\nHost: " + host + "\r\n", 0), 0u)
        << lines[0];
    const std::string all = log.all();
    EXPECT_EQ(all.find(row.password), std::string::npos) << all;
    EXPECT_EQ(all.find(row.password.substr(3)), std::string::npos) << all;
  }
}

// The service URL's password is a secret the service holds, as written, percent-decoded and in
// the basic credentials the transport sends of the URL's user information: no text shows it while
// some service (or a clone of one) has it as its URL's.
TEST(BaseServiceSecretsTest, ServiceURLPasswordIsHeldWhileTheServiceHasIt) {
  auto options = std::make_shared<ServiceOptions>();
  options->URL = "https://user-1:Zq6%21held+pw@example.test";
  options->Authenticator = NewNoAuthAuthenticator();
  auto service = NewBaseService(options).value;
  ASSERT_NE(service, nullptr);
  // The last is the base64 of user-1:Zq6!held+pw, quoted without the scheme word before it (the
  // masker's free-text rule for Basic values would mask it whether held or not).
  const std::string echo = "peer said Zq6%21held+pw and Zq6!held+pw, then dXNlci0xOlpxNiFoZWxkK3B3";
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, echo),
            "peer said [REDACTED] and [REDACTED], then [REDACTED]");

  // A clone holds it too, after the service it was made from has gone.
  auto clone = service->Clone();
  service.reset();
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, echo),
            "peer said [REDACTED] and [REDACTED], then [REDACTED]");

  // A new URL replaces the secret held for the old one.
  ASSERT_FALSE(clone->SetServiceURL("https://user-1:Zq6-second@example.test"));
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, echo), echo);
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "peer said Zq6-second"),
            "peer said [REDACTED]");
  ASSERT_FALSE(clone->SetServiceURL("https://example.test"));
  EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kText, "peer said Zq6-second"),
            "peer said Zq6-second");
}

TEST_F(BaseServiceTest, NoDumpBelowDebug) {
  LogCapture log(LevelInfo);
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  Json json;
  (void)service->Request(Build(*service, "GET", "/"), ResultTarget::Json(&json));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BaseServiceTest, DumpWithStreamResultKeepsTheBody) {
  LogCapture log;
  auto service = Service();
  server_.Enqueue(CannedResponse::Text(200, "stream body"));
  std::shared_ptr<platform::io::Reader> stream;
  auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::Stream(&stream));
  ASSERT_TRUE(out.ok());
  // The dump shows the status and the headers, and leaves the body to the caller.
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[Debug] Response:\nHTTP/1.1 200 OK\r\n", 0), 0u) << lines[1];
  const std::string note = "\r\n\r\n[body not read: the answer is a stream left to the caller]\n";
  ASSERT_GE(lines[1].size(), note.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - note.size()), note) << lines[1];
  EXPECT_EQ(lines[1].find("stream body"), std::string::npos) << lines[1];
  std::string body;
  ASSERT_FALSE(platform::io::ReadAll(*stream, &body));
  EXPECT_EQ(body, "stream body");
}

// An error answer to a stream request is read whole, for its message and for the dump.
TEST_F(BaseServiceTest, ErrorAnswerOfAStreamRequestIsDumpedWithItsBody) {
  LogCapture log;
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(404, R"({"error":"not_found","reason":"missing"})"));
  std::shared_ptr<platform::io::Reader> stream;
  auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::Stream(&stream));
  EXPECT_EQ(out.error.Message(), "not_found");
  EXPECT_EQ(stream, nullptr);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\r\n\r\n{\"error\":\"not_found\",\"reason\":\"missing\"}"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find("body not read"), std::string::npos) << lines[1];
}

// A stream that is not held in memory: the bytes are made as they are read, in small pieces.
class MadeStream : public platform::io::Reader {
 public:
  explicit MadeStream(std::string data) : data_(std::move(data)) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    size_t n = std::min({size, data_.size() - pos_, size_t{1000}});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    given_ += n;
    return {n, {}};
  }
  std::atomic<size_t> given_{0};

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The body part of the request dump among the logged lines (after the empty line that ends the
// headers, without the line break the dump line ends with); fails when there is none.
std::string DumpedRequestBody(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("[Debug] Request:\n", 0) != 0) continue;
    const size_t end = line.find("\r\n\r\n");
    if (end == std::string::npos) break;
    return line.substr(end + 4, line.size() - end - 5);
  }
  ADD_FAILURE() << "no request dump";
  return "";
}

// A compressed body is dumped as its text before compression, masked; the wire still carries
// the gzip of the body as given.
TEST_F(BaseServiceTest, CompressedBodyIsDumpedAsItsMaskedText) {
  const std::string body =
      R"({"password":"Zq8-member","url":"https://user-1:Zq8-url@example.test/db","n":1})";
  const std::string shown =
      R"({"password":"[REDACTED]","url":"https://user-1:xxxxx@example.test/db","n":1})";
  struct Row {
    const char* name;
    std::function<std::shared_ptr<platform::io::Reader>()> body;
  } rows[] = {
      {"in memory", [&] { return platform::io::FromString(body); }},
      {"stream", [&] { return std::make_shared<MadeStream>(body); }},
  };
  auto service = Service();
  service->SetEnableGzipCompression(true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    server_.Enqueue(CannedResponse::Json(201, "{}"));
    Json json;
    auto out =
        service->Request(Build(*service, "PUT", "/db/doc",
                               [&](RequestBuilder& b) { b.SetBodyContentStream(row.body()); }),
                         ResultTarget::Json(&json));
    ASSERT_TRUE(out.ok()) << out.error.Message();
    EXPECT_EQ(DumpedRequestBody(log.lines()), shown);
    EXPECT_EQ(log.all().find("Zq8"), std::string::npos) << log.all();
    const auto got = server_.last();
    EXPECT_EQ(got.Header("Content-Encoding"), "gzip");
    EXPECT_NE(got.body, body);
    EXPECT_EQ(Gunzip(got.body), body);
  }
}

// A streamed body is sent whole and unchanged, and its dump shows at most the dump's bound of
// it, with or without compression and retries.
TEST_F(BaseServiceTest, StreamedBodyDumpIsBounded) {
  const size_t bound = platform::text::kDumpBodyPrefix;
  const std::string note = "... [the rest of the stream left out of the dump]";
  struct Row {
    const char* name;
    size_t size;
    bool gzip;
    bool retries;
  } rows[] = {
      {"short", 10, false, false},
      {"exactly the bound", bound, false, false},
      {"one byte past the bound", bound + 1, false, false},
      {"three times the bound", 3 * bound, false, false},
      {"three times the bound, compressed", 3 * bound, true, false},
      {"three times the bound, retried", 3 * bound, false, true},
      {"three times the bound, compressed and retried", 3 * bound, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string data(row.size, ' ');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i * 7 % 26);
    auto service = Service();
    service->SetEnableGzipCompression(row.gzip);
    if (row.retries) RecordWaits(*service);
    LogCapture log;
    server_.Enqueue(CannedResponse::Json(201, "{}"));
    Json json;
    auto out = service->Request(Build(*service, "PUT", "/db/doc/att",
                                      [&](RequestBuilder& b) {
                                        b.SetBodyContentStream(std::make_shared<MadeStream>(data));
                                      }),
                                ResultTarget::Json(&json));
    ASSERT_TRUE(out.ok()) << out.error.Message();
    const std::string dumped = DumpedRequestBody(log.lines());
    if (row.size <= bound) {
      EXPECT_EQ(dumped, data);
    } else {
      EXPECT_EQ(dumped, data.substr(0, bound) + note);
    }
    const auto got = server_.last();
    EXPECT_EQ(got.Header("Content-Encoding"),
              row.gzip ? std::optional<std::string>("gzip") : std::nullopt);
    EXPECT_EQ(row.gzip ? Gunzip(got.body) : got.body, data);
  }
}

// A body that is not held in memory is read ahead for the dump by at most one byte past the
// dump's bound: the request dump is written before the request goes out, and by then no more of
// the stream has been read.
TEST_F(BaseServiceTest, StreamedBodyIsNotReadWholeForTheDump) {
  const size_t total = 16 * platform::text::kDumpBodyPrefix;
  auto stream = std::make_shared<MadeStream>(std::string(total, 's'));
  Error err;
  const std::vector<LoggedLine> lines = PutDumped(
      stream, [&stream] { return stream->given_.load(); }, &err);
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].given, platform::text::kDumpBodyPrefix + 1);
  EXPECT_EQ(lines[1].given, total);
  EXPECT_EQ(server_.last().body, std::string(total, 's'));
}

// A long held secret does not make the dump hold its longest spelling of a stream in memory: the
// read-ahead stops at the masker's limit past the bound, and the dump then shows nothing of a
// secret that starts before the bound, rather than a part of it.
TEST_F(BaseServiceTest, StreamedBodyReadAheadIsLimitedWhateverIsHeld) {
  const size_t bound = platform::text::kDumpBodyPrefix;
  const size_t most = platform::redact::kMostStreamReadAhead;
  platform::redact::Secrets held;
  const std::string secret(100000, 'k');
  held.Hold(secret);
  ASSERT_GT(platform::redact::LongestHeld(), most);
  const std::string data =
      std::string(bound - 10, 'a') + " " + secret + " " + std::string(most, 'b');
  auto stream = std::make_shared<MadeStream>(data);
  Error err;
  const std::vector<LoggedLine> lines = PutDumped(
      stream, [&stream] { return stream->given_.load(); }, &err);
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].given, bound + most + 1);
  EXPECT_EQ(lines[0].text.find("kkkk"), std::string::npos) << lines[0].text.substr(0, 400);
  EXPECT_NE(lines[0].text.find("[the rest of the stream left out of the dump]"), std::string::npos);
  EXPECT_EQ(server_.last().body, data);
}

TEST_F(BaseServiceTest, MultipartReachesTheServer) {
  auto service = Service();
  server_.Enqueue(CannedResponse::Json(201, "{}"));
  Json json;
  auto out =
      service->Request(Build(*service, "PUT", "/db/doc",
                             [](RequestBuilder& b) {
                               b.AddFormData("att", "a.txt", "text/plain", std::string("hello"));
                             }),
                       ResultTarget::Json(&json));
  ASSERT_TRUE(out.ok());
  auto got = server_.last();
  std::string type = *got.Header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(got.body, "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"att\"; filename=\"a.txt\"\r\n"
                          "Content-Type: text/plain\r\n\r\nhello\r\n--" +
                          boundary + "--\r\n");
}

TEST_F(BaseServiceTest, GzipStreamBodyReachesTheServer) {
  auto service = Service();
  service->SetEnableGzipCompression(true);
  server_.Enqueue(CannedResponse::Json(201, "{}"));
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "row " + std::to_string(i) + "\n";
  Json json;
  auto out = service->Request(
      Build(*service, "PUT", "/db/doc/att",
            [&](RequestBuilder& b) { b.SetBodyContentStream(platform::io::FromString(big)); }),
      ResultTarget::Json(&json));
  ASSERT_TRUE(out.ok()) << out.error.Message();
  auto got = server_.last();
  EXPECT_EQ(got.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(got.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(Gunzip(got.body), big);
}

class BrokenBody : public platform::io::Reader {
 public:
  platform::io::ReadResult Read(char*, size_t) override { return {0, Error("disk gone")}; }
};

TEST_F(BaseServiceTest, BodyThatCannotBeReadForTheDump) {
  LogCapture log;
  auto service = Service();
  Json json;
  auto out = service->Request(
      Build(*service, "PUT", "/a",
            [](RequestBuilder& b) { b.SetBodyContentStream(std::make_shared<BrokenBody>()); }),
      ResultTarget::Json(&json));
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.value, nullptr);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "[Debug] error while attempting to log outbound request: disk gone\n");
}

TEST_F(BaseServiceTest, BodyThatCannotBeReadForRetries) {
  auto service = Service();
  RecordWaits(*service);
  Json json;
  auto out = service->Request(
      Build(*service, "PUT", "/a",
            [](RequestBuilder& b) { b.SetBodyContentStream(std::make_shared<BrokenBody>()); }),
      ResultTarget::Json(&json));
  EXPECT_EQ(out.error.Message(),
            "An error occurred while creating a retryable http Request: disk gone");
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(BaseServiceTest, AnswerThatCannotBeReadForTheDump) {
  LogCapture log;
  auto service = Service();
  CannedResponse answer = CannedResponse::Json(200, R"({"a":"0123456789"})");
  answer.close_after_body_bytes = 5;
  server_.Enqueue(answer);
  Json json;
  auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::Json(&json));
  EXPECT_EQ(out.error.Message().rfind("An error occurred while reading the response body: ", 0),
            0u);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[1].rfind("[Debug] error while attempting to log inbound response: ", 0), 0u)
      << log.lines()[1];
}

class RefusingAuthenticator : public Authenticator {
 public:
  Error Authenticate(platform::http::Request&) override {
    auto response = std::make_shared<DetailedResponse>();
    response->StatusCode = 400;
    response->RawResult = "{\"errorMessage\":\"bad key\"}";
    return NewAuthenticationError(response, Error("bad key"));
  }
  std::string AuthenticationType() const override { return "iam"; }
  Error Validate() override { return {}; }
};

TEST_F(BaseServiceTest, AuthenticationFailure) {
  auto service = Service(std::make_shared<RefusingAuthenticator>());
  Json json;
  auto out = service->Request(Build(*service, "GET", "/"), ResultTarget::Json(&json));
  EXPECT_EQ(out.error.Message(),
            "An error occurred while performing the 'authenticate' step: bad key");
  ASSERT_NE(out.value, nullptr);
  EXPECT_EQ(out.value->StatusCode, 400);
  EXPECT_EQ(server_.request_count(), 0u);

  service->Options->Authenticator = nullptr;
  out = service->Request(Build(*service, "GET", "/"), ResultTarget::Json(&json));
  EXPECT_EQ(out.error.Message(), "Authentication information was not properly configured.");
  EXPECT_EQ(out.value, nullptr);
}

TEST(NewBaseServiceTest, Checks) {
  const std::string invalid =
      "The URL property is invalid. Please remove any surrounding {, }, or \" characters.";
  struct Row {
    std::string url;
    std::shared_ptr<Authenticator> auth;
    std::string error;
  } rows[] = {
      {"{https://h}", NewNoAuthAuthenticator(), invalid},
      {"\"https://h\"", NewNoAuthAuthenticator(), invalid},
      {"https://h}", nullptr, invalid},
      {"https://h", nullptr, "Authentication information was not properly configured."},
      {"https://h", std::make_shared<BearerTokenAuthenticator>(""),
       "The BearerToken property is required but was not specified."},
      {"", NewNoAuthAuthenticator(), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto options = std::make_shared<ServiceOptions>();
    options->URL = row.url;
    options->Authenticator = row.auth;
    auto made = NewBaseService(options);
    EXPECT_EQ(made.error.Message(), row.error);
    if (row.error.empty()) {
      EXPECT_EQ(made.value->Options, options);  // the caller's record itself
      EXPECT_EQ(made.value->UserAgent, buildUserAgent());
    }
  }
}

TEST(BaseServiceSettersTest, UrlUserAgentCloneAndClients) {
  auto options = std::make_shared<ServiceOptions>();
  options->URL = "https://h";
  options->Authenticator = NewNoAuthAuthenticator();
  auto service = NewBaseService(options).value;

  EXPECT_EQ(service->SetServiceURL("\"https://x\"").Message(),
            "The URL property is invalid. Please remove any surrounding {, }, or \" characters.");
  EXPECT_EQ(service->GetServiceURL(), "https://h");
  EXPECT_FALSE(service->SetServiceURL(""));
  EXPECT_EQ(service->GetServiceURL(), "");

  service->SetUserAgent("custom");
  EXPECT_EQ(service->UserAgent, "custom");
  service->SetUserAgent("");
  EXPECT_EQ(service->UserAgent, buildUserAgent());
  EXPECT_EQ(service->UserAgent.rfind("halcyr-sdk-core-5.4.2 (arch=", 0), 0u);

  service->SetDefaultHeaders(HeaderMap{{"a", {"b"}}});
  auto clone = service->Clone();
  EXPECT_NE(clone->Options, service->Options);
  EXPECT_EQ(clone->Options->Authenticator, service->Options->Authenticator);
  EXPECT_EQ(clone->DefaultHeaders, service->DefaultHeaders);
  EXPECT_EQ(clone->Client, service->Client);

  EXPECT_FALSE(service->IsSSLDisabled());
  service->DisableSSLVerification();
  EXPECT_TRUE(service->IsSSLDisabled());
  service->EnableRetries(7, std::chrono::seconds(3));
  EXPECT_FALSE(service->IsSSLDisabled());
  ASSERT_NE(service->getRetryingHTTPClient(), nullptr);
  EXPECT_EQ(service->getRetryingHTTPClient()->RetryMax, 7);
  EXPECT_EQ(service->getRetryingHTTPClient()->RetryWaitMax, std::chrono::seconds(3));
  service->DisableRetries();
  EXPECT_EQ(service->getRetryingHTTPClient(), nullptr);
}

TEST(ConfigureServiceTest, Properties) {
  test_support::ScopedTempDir dir;
  test_support::ScopedEnv env;
  env.Set("ZOLTRI_CREDENTIALS_FILE", dir.File("creds.env"));
  struct Row {
    std::string file;
    std::string error;
    std::string url;
    bool gzip;
    bool ssl_disabled;
    int retries;  // -1: no retrying client
    Duration max_wait;
  } rows[] = {
      {"SVC_URL=https://new\nSVC_ENABLE_GZIP=true\n", "", "https://new", true, false, -1, 0s},
      {"SVC_ENABLE_GZIP=false\n", "", "https://h", false, false, -1, 0s},
      {"SVC_DISABLE_SSL=yes\n", "", "https://h", true, false, -1, 0s},
      {"SVC_DISABLE_SSL=True\n", "", "https://h", true, true, -1, 0s},
      {"SVC_ENABLE_RETRIES=1\nSVC_MAX_RETRIES=abc\n", "", "https://h", true, false, 4, 30s},
      {"SVC_ENABLE_RETRIES=t\nSVC_MAX_RETRIES=2\nSVC_RETRY_INTERVAL=5\n", "", "https://h", true,
       false, 2, 5s},
      {"SVC_DISABLE_SSL=true\nSVC_ENABLE_RETRIES=true\n", "", "https://h", true, false, 4, 30s},
      {"SVC_URL={bad}\nSVC_ENABLE_GZIP=false\n",
       "The URL property is invalid. Please remove any surrounding {, }, or \" characters.",
       "https://h", true, false, -1, 0s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    test_support::WriteFile(dir.File("creds.env"), row.file);
    auto options = std::make_shared<ServiceOptions>();
    options->URL = "https://h";
    options->Authenticator = NewNoAuthAuthenticator();
    options->EnableGzipCompression = true;
    auto service = NewBaseService(options).value;
    EXPECT_EQ(service->ConfigureService("svc").Message(), row.error);
    EXPECT_EQ(service->GetServiceURL(), row.url);
    EXPECT_EQ(service->GetEnableGzipCompression(), row.gzip);
    EXPECT_EQ(service->IsSSLDisabled(), row.ssl_disabled);
    auto retrying = service->getRetryingHTTPClient();
    if (row.retries < 0) {
      EXPECT_EQ(retrying, nullptr);
    } else {
      ASSERT_NE(retrying, nullptr);
      EXPECT_EQ(retrying->RetryMax, row.retries);
      EXPECT_EQ(retrying->RetryWaitMax, row.max_wait);
    }
  }
  auto options = std::make_shared<ServiceOptions>();
  options->Authenticator = NewNoAuthAuthenticator();
  EXPECT_EQ(NewBaseService(options).value->ConfigureService("").Message(),
            "serviceName was not specified");
}

TEST(GetErrorMessageTest, FallsBackToTheReasonPhrase) {
  EXPECT_EQ(getErrorMessage(Json::parse(R"({"errors":"x","message":"m"})"), 400), "m");
  EXPECT_EQ(getErrorMessage(Json::parse(R"({"errors":[5],"error":"e"})"), 400), "e");
  EXPECT_EQ(getErrorMessage(Json::object(), 404), "Not Found");
}

// A token renewed while a request that carries the old one is in flight: the service, holding
// that request, has the renewal run to its end (the new token stored, or the cache emptied), then
// answers with an error that quotes the old token. The dump and the error text still mask it,
// for as long as the answer's record lives.
TEST_F(BaseServiceTest, ATokenReplacedWhileItsRequestIsInFlightStaysMasked) {
  using token_test::kStart;
  struct Row {
    std::string name;
    token_test::TokenKind kind;
    bool renewal_succeeds;
    bool let_go_after;  // nothing else holds the old token once the record is gone
  };
  const Row rows[] = {
      {"identity service, renewal stored", {false}, true, true},
      {"Krellix, renewal stored", {true}, true, true},
      {"Krellix, renewal refused: cache emptied", {true}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer tokens;
    auto clock = platform::clock::FakeClock::AtUnixSeconds(kStart);
    const std::string old_token = row.kind.Token("in-flight-old-token-0001", kStart, kStart + 1000);
    const std::string new_token =
        row.kind.Token("in-flight-new-token-0002", kStart + 801, kStart + 1801);
    std::shared_ptr<TokenAuthenticator> auth = row.kind.Make(tokens.url(), clock);
    ASSERT_NE(auth, nullptr);
    auth->cache().RunRenewalsInCallerThread(true);
    tokens.Enqueue(row.kind.Reply(old_token, kStart, kStart + 1000));

    std::atomic<bool> swapped{false};
    auto server_handling = server_.SetHandler([&](const test_support::RecordedRequest& got) {
      // The request carries the old token; the renewal runs and ends while it waits here.
      tokens.Enqueue(row.renewal_succeeds ? row.kind.Reply(new_token, kStart + 801, kStart + 1801)
                                          : CannedResponse::Text(503, "try later"));
      clock->SetUnixSeconds(kStart + 801);
      platform::http::Request other;
      other.url = server_.url();
      (void)auth->Authenticate(other);
      std::shared_ptr<TokenData> now = auth->cache().getTokenData();
      swapped =
          got.Header("Authorization") == "Bearer " + old_token &&
          (row.renewal_succeeds ? now != nullptr && now->AccessToken == new_token : now == nullptr);
      return CannedResponse::Json(401, R"({"errors":[{"code":"unauthorized","message":"token )" +
                                           old_token + R"( refused"}]})");
    });

    LogCapture log;
    auto service = Service(auth);
    auto sent = service->Request(Build(*service, "GET", "/db"), ResultTarget::None());
    ASSERT_TRUE(swapped) << "the token was not replaced while the request was in flight";
    ASSERT_FALSE(sent.error.ok());
    ASSERT_NE(sent.value, nullptr);
    EXPECT_EQ(sent.value->StatusCode, 401);
    EXPECT_NE(sent.error.Message().find(old_token), std::string::npos) << "the error quotes it";
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, sent.error.Message()),
              "token " + std::string(platform::redact::kMark) + " refused");
    const std::string dumped = log.all();
    EXPECT_NE(dumped.find("401"), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find(old_token), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(platform::redact::kMark), std::string::npos) << dumped;

    // Once the record is gone (and the authenticator holds only its new token), the old one is
    // let go.
    sent.value.reset();
    if (row.let_go_after) {
      EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, old_token), old_token);
    }
  }
}

// The requests that an identity-service token authenticates go only where a credential of the
// platform may, with retries or without: to a service off the loopback over plain http nothing
// is sent, also when a service on the loopback redirects a write there, and the refusal is final:
// it is reported at once, with no retry and the write sent once. The Krellix authenticator's
// tokens are of a data platform of its own, which may run on a private network: they go there as
// before. The service "off the loopback" sits on 10.200.0.2 of a network namespace of the test's
// own.
TEST_F(BaseServiceTest, RequestsCarryingAnIdentityServiceTokenGoOnlyWhereTheRuleLets) {
  using token_test::kStart;
  const std::string kOff = "10.200.0.2";
  test_support::NetworkNamespace network({kOff});
  if (!network.error().empty()) {
    GTEST_SKIP() << "cannot make a network namespace here (" << network.error() << ")";
  }
  struct Row {
    std::string name;
    token_test::TokenKind kind;
    bool retries;
    bool refused;
    bool redirected = false;  // a PUT to a service on the loopback, which answers 307 to the other
  };
  const Row rows[] = {
      {"identity service", {false}, false, true},
      {"identity service, with retries", {false}, true, true},
      {"identity service, redirected", {false}, false, true, true},
      {"identity service, redirected, with retries", {false}, true, true, true},
      {"Krellix", {true}, false, false},
      {"Krellix, with retries", {true}, true, false},
      {"Krellix, redirected, with retries", {true}, true, false, true},
  };
  network.Run([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      LogCapture log;
      TestServer tokens;
      TestServer off(kOff);
      TestServer on;
      auto off_handling = off.SetHandler([](const test_support::RecordedRequest&) {
        return CannedResponse::Json(200, R"({"ok":true})");
      });
      auto on_handling = on.SetHandler([&off](const test_support::RecordedRequest&) {
        CannedResponse moved;
        moved.status = 307;
        moved.headers = {{"Location", off.url() + "/db"}};
        return moved;
      });
      auto clock = platform::clock::FakeClock::AtUnixSeconds(kStart);
      const std::string token = row.kind.Token("route-token-0001", kStart, kStart + 1000);
      tokens.Enqueue(row.kind.Reply(token, kStart, kStart + 1000));
      std::shared_ptr<TokenAuthenticator> auth = row.kind.Make(tokens.url(), clock);
      ASSERT_NE(auth, nullptr);
      auto service = Service(auth, row.redirected ? on.url() : off.url());
      if (row.retries) service->EnableRetries(2, std::chrono::milliseconds(1));
      const std::string method = row.redirected ? "PUT" : "GET";
      auto sent = service->Request(Build(*service, method, "/db",
                                         [&row](RequestBuilder& b) {
                                           if (row.redirected) {
                                             b.SetBodyContentString(R"({"blocks":5})");
                                           }
                                         }),
                                   ResultTarget::None());
      EXPECT_EQ(tokens.request_count(), 1u);
      EXPECT_EQ(on.request_count(), row.redirected ? 1u : 0u) << "the write was sent again";
      if (!row.refused) {
        EXPECT_TRUE(sent.error.ok()) << sent.error.Message();
        ASSERT_EQ(off.request_count(), 1u);
        EXPECT_EQ(off.last().method, method);
        // A redirect to another origin takes no credential along.
        EXPECT_EQ(off.last().Header("Authorization"),
                  row.redirected ? std::nullopt : std::optional<std::string>("Bearer " + token));
        continue;
      }
      EXPECT_EQ(off.request_count(), 0u) << "the service off the loopback was reached";
      ASSERT_FALSE(sent.error.ok());
      EXPECT_EQ(platform::http::KindOf(sent.error),
                platform::http::FailureKind::kCredentialRouteRefused);
      EXPECT_EQ(platform::http::RefusedByCredentialRule(sent.error), !row.redirected);
      EXPECT_NE(sent.error.Message().find(std::string(platform::http::kPlatformCredentialRule) +
                                          "; the URL " + off.url() + "/db is neither."),
                std::string::npos)
          << sent.error.Message();
      EXPECT_EQ(sent.error.Message().find(token), std::string::npos) << sent.error.Message();
      EXPECT_EQ(log.all().find("retrying in"), std::string::npos) << log.all();
    }
  });
}

}  // namespace
}  // namespace core
