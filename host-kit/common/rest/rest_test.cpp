#include "host-kit/common/rest/rest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "testing/hostile_token_answers.h"
#include "testing/loopback_test.h"
#include "testing/net/scripted_server.h"
#include "testing/network_namespace.h"

namespace host_kit::common::rest {
namespace {

using platform::error::Error;
using platform::json::Json;
using test_support::CannedResponse;
using test_support::TestServer;
using namespace test_support::hostile;

class RestClientTest : public test_support::LoopbackTest {
 protected:
  Client client_;
};

// A stream that remembers how often it was closed.
class CountingReader : public platform::io::StringReader {
 public:
  explicit CountingReader(std::string data) : StringReader(std::move(data)) {}
  void Close() override {
    ++closes;
    StringReader::Close();
  }
  int closes = 0;
};

TEST_F(RestClientTest, DefaultHeaderIsAddedOnlyWhenTheRequestLacksTheName) {
  client_.DefaultHeader["X-A"] = {"1"};
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  Request with = GetRequest(server_.url() + "/a");
  with.Add("x-a", "2");
  EXPECT_FALSE(client_.Do(with, nullptr, nullptr).error);
  Request without = GetRequest(server_.url() + "/b");
  EXPECT_FALSE(client_.Do(without, nullptr, nullptr).error);

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("X-A"), 1u);
  EXPECT_EQ(requests[0].Header("X-A"), "2");
  EXPECT_EQ(requests[1].Header("X-A"), "1");
}

TEST_F(RestClientTest, FormRequestIsUrlEncodedWithSortedNames) {
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  Request request = PostRequest(server_.url() + "/token");
  request.Set("Content-Type", "text/plain").Field("b", "x y").Field("a", "1&2").Field("b", "z");
  ASSERT_FALSE(client_.Do(request, nullptr, nullptr).error);
  auto last = server_.last();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.body, "a=1%262&b=x+y&b=z");
  EXPECT_EQ(last.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(last.Header("Accept"), "application/json");
}

TEST_F(RestClientTest, GetWithoutBodyStillCarriesJsonContentType) {
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  Request request = GetRequest(server_.url() + "/x");
  ASSERT_FALSE(client_.Do(request, nullptr, nullptr).error);
  auto last = server_.last();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.Header("Content-Type"), "application/json");
  EXPECT_EQ(last.Header("Accept"), "application/json");
  EXPECT_EQ(last.body, "");
}

TEST_F(RestClientTest, QueryValuesAreMergedWithTheUrlsOwnAndSorted) {
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  Request request = GetRequest(server_.url() + "/p?b=2&a=0");
  request.Query("a", "1").Query("c", "x y");
  ASSERT_FALSE(client_.Do(request, nullptr, nullptr).error);
  EXPECT_EQ(server_.last().target, "/p?a=0&a=1&b=2&c=x+y");
}

// The query and the fragment are looked for after the password: a '?' or '#' in it stays in it.
TEST(RequestBuildTest, QueryValuesGoAfterThePasswordAndBeforeTheFragment) {
  struct Row {
    const char* url;
    const char* want;
  };
  const Row rows[] = {
      {"http://127.0.0.1:1/p?b=2#f", "http://127.0.0.1:1/p?a=1&b=2#f"},
      {"http://127.0.0.1:1/p#f?b=2", "http://127.0.0.1:1/p?a=1#f?b=2"},
      {"http://u-1:pa?ss@127.0.0.1:1/p", "http://u-1:pa?ss@127.0.0.1:1/p?a=1"},
      {"http://u-1:pa#ss@127.0.0.1:1/p?b=2", "http://u-1:pa#ss@127.0.0.1:1/p?a=1&b=2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Request request = GetRequest(row.url);
    request.Query("a", "1");
    auto built = request.Build();
    ASSERT_TRUE(built.ok()) << built.error.Message();
    EXPECT_EQ(built.value.url, row.want);
  }
}

TEST(RequestBuildTest, UrlWithoutQueryValuesIsUsedUnchanged) {
  Request request = GetRequest("http://127.0.0.1:1/p?b=2");
  auto built = request.Build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value.url, "http://127.0.0.1:1/p?b=2");
}

TEST(RequestBuildTest, UrlThatDoesNotParseFailsTheBuild) {
  Request request = GetRequest("http://127.0.0.1:1/p\x01");
  request.Query("a", "1");
  auto built = request.Build();
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error.Message().find("invalid control character in URL"), std::string::npos);
}

TEST(RequestBuildTest, JsonBodyIsCompactWithHtmlCharactersEscaped) {
  Request request = PostRequest("http://127.0.0.1:1/");
  platform::json::OrderedJson body;
  body["b"] = "<&>";
  body["a"] = 1;
  request.Body(body);
  auto built = request.Build();
  ASSERT_TRUE(built.ok());
  std::string sent;
  ASSERT_FALSE(platform::io::ReadAll(*built.value.body, &sent));
  EXPECT_EQ(sent, R"({"b":"\u003c\u0026\u003e","a":1})");
}

TEST(RequestBuildTest, BodyThatCannotBeJsonFailsTheBuild) {
  Request request = PostRequest("http://127.0.0.1:1/");
  platform::json::OrderedJson body;
  body["v"] = std::nan("");
  request.Body(body);
  auto built = request.Build();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error.Message().rfind("Invalid JSON request: ", 0), 0u) << built.error.Message();
}

TEST(RequestBuildTest, MultipartBodyEscapesNamesAndDefaultsTheType) {
  auto content = std::make_shared<CountingReader>("DATA");
  Request request = PostRequest("http://127.0.0.1:1/");
  request.File("up\"load", File{"a\"b\\c.txt", content, ""});
  request.Field("note", "hi");
  auto built = request.Build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(content->closes, 1);
  auto type = platform::http::FindHeader(built.value.headers, "Content-Type");
  ASSERT_TRUE(type.has_value());
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type->rfind(prefix, 0), 0u);
  std::string boundary = type->substr(prefix.size());
  std::string sent;
  ASSERT_FALSE(platform::io::ReadAll(*built.value.body, &sent));
  EXPECT_EQ(sent, "--" + boundary +
                      "\r\n"
                      "Content-Disposition: form-data; name=\"up\\\"load\"; "
                      "filename=\"a\\\"b\\\\c.txt\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n"
                      "DATA\r\n--" +
                      boundary +
                      "\r\n"
                      "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
                      "hi\r\n--" +
                      boundary + "--\r\n");
}

TEST_F(RestClientTest, ErrorAnswerFillsTheErrorHolderWithoutAnError) {
  server_.Enqueue(CannedResponse::Json(404, R"({"error":"not_found"})"));
  std::string seen;
  ErrorHolder holder = [&](const Json& value) {
    seen = value.value("error", "");
    return Error();
  };
  Request request = GetRequest(server_.url() + "/missing");
  DoResult result = client_.Do(request, nullptr, &holder);
  EXPECT_FALSE(result.error);
  ASSERT_TRUE(result.response.has_value());
  EXPECT_EQ(result.response->status_code, 404);
  EXPECT_EQ(seen, "not_found");
}

TEST_F(RestClientTest, ErrorAnswerWithoutHolderIsAnErrorResponse) {
  server_.Enqueue(CannedResponse::Json(404, R"({"error":"not_found"})"));
  Request request = GetRequest(server_.url() + "/missing");
  DoResult result = client_.Do(request, nullptr, nullptr);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.Message(),
            R"(Error response from server. Status code: 404; message: {"error":"not_found"})");
  auto payload = result.error.Payload<ErrorResponse>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->StatusCode, 404);
  EXPECT_EQ(payload->Message, R"({"error":"not_found"})");
}

TEST_F(RestClientTest, ErrorAnswerThatIsNotJsonIsAnErrorResponseEvenWithAHolder) {
  server_.Enqueue(CannedResponse::Text(502, "bad gateway"));
  ErrorHolder holder = [](const Json&) { return Error(); };
  Request request = GetRequest(server_.url() + "/x");
  DoResult result = client_.Do(request, nullptr, &holder);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.Message(),
            "Error response from server. Status code: 502; message: bad gateway");
}

TEST_F(RestClientTest, ErrorAnswerThatTheHolderRejectsIsAnErrorResponse) {
  server_.Enqueue(CannedResponse::Json(401, R"({"code":"x"})"));
  ErrorHolder holder = [](const Json&) { return Error("does not fit"); };
  Request request = GetRequest(server_.url() + "/x");
  DoResult result = client_.Do(request, nullptr, &holder);
  EXPECT_EQ(result.error.Message(),
            R"(Error response from server. Status code: 401; message: {"code":"x"})");
  ASSERT_NE(result.error.Payload<ErrorResponse>(), nullptr);
  EXPECT_EQ(result.error.Payload<ErrorResponse>()->StatusCode, 401);
}

// A successful answer that is not JSON fails with the reader's error before the decoder runs; the
// decoder's own error is the exchange's error.
TEST_F(RestClientTest, SuccessfulAnswerFailsWithTheReadersOrTheDecodersError) {
  struct Row {
    const char* name;
    std::string body;
    Error decoder_error;
    std::string error;
    bool decoded;
  } rows[] = {
      {"not JSON", "{bad", Error(), platform::json::ParseFirst("{bad").error.Message(), false},
      {"decoder refuses", R"({"a":1})", Error("no access_token"), "no access_token", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.Enqueue(CannedResponse::Json(200, row.body));
    bool decoded = false;
    ResultHolder holder{[&](const Json&) {
                          decoded = true;
                          return row.decoder_error;
                        },
                        nullptr};
    Request request = GetRequest(server_.url() + "/x");
    DoResult result = client_.Do(request, &holder, nullptr);
    ASSERT_FALSE(row.error.empty());
    EXPECT_EQ(result.error.Message(), row.error);
    EXPECT_EQ(decoded, row.decoded);
    EXPECT_TRUE(result.response.has_value());
  }
}

TEST_F(RestClientTest, EmptySuccessfulAnswerWithAResultHolderIsEmptyResponseBody) {
  server_.Enqueue(CannedResponse::Text(204, ""));
  ResultHolder holder{[](const Json&) { return Error(); }, nullptr};
  Request request = GetRequest(server_.url() + "/x");
  DoResult result = client_.Do(request, &holder, nullptr);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.Message(), "empty response body");
  EXPECT_TRUE(IsEmptyResponseBody(result.error));
}

TEST_F(RestClientTest, SuccessfulAnswerDecodesTheFirstJsonValueOrGoesToAWriter) {
  server_.Enqueue(CannedResponse::Json(200, R"({"a":1} trailing)"));
  server_.Enqueue(CannedResponse::Text(200, "raw bytes"));
  int64_t a = 0;
  ResultHolder decode{[&](const Json& value) {
                        a = value.value("a", int64_t{0});
                        return Error();
                      },
                      nullptr};
  Request first = GetRequest(server_.url() + "/1");
  EXPECT_FALSE(client_.Do(first, &decode, nullptr).error);
  EXPECT_EQ(a, 1);

  std::string raw;
  ResultHolder writer{nullptr, &raw};
  Request second = GetRequest(server_.url() + "/2");
  EXPECT_FALSE(client_.Do(second, &writer, nullptr).error);
  EXPECT_EQ(raw, "raw bytes");
}

TEST_F(RestClientTest, TransportFailureHasNoResponse) {
  int port = 0;
  {
    TestServer gone;
    port = gone.port();
  }
  Request request = GetRequest("http://127.0.0.1:" + std::to_string(port) + "/");
  DoResult result = client_.Do(request, nullptr, nullptr);
  EXPECT_TRUE(result.error);
  EXPECT_FALSE(result.response.has_value());
}

TEST(RequestBuildTest, OnlyARequestMarkedAsACredentialRefusesRedirectsToOtherOrigins) {
  Request plain = PostRequest("http://127.0.0.1:1/token");
  auto built = plain.Build();
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built.value.same_origin_redirects_only);
  Request marked = PostRequest("http://127.0.0.1:1/token");
  marked.SameOriginRedirectsOnly().Field("refresh_token", "r");
  built = marked.Build();
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE(built.value.same_origin_redirects_only);
}

TEST(RequestBuildTest, OnlyARequestMarkedAsCarryingAPlatformCredentialSaysSo) {
  Request plain = PostRequest("http://127.0.0.1:1/token");
  plain.SameOriginRedirectsOnly();
  auto built = plain.Build();
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built.value.carries_platform_credential);
  Request marked = PostRequest("http://127.0.0.1:1/token");
  marked.CarriesPlatformCredential().Field("refresh_token", "r");
  EXPECT_TRUE(marked.carries_platform_credential());
  built = marked.Build();
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE(built.value.carries_platform_credential);
  EXPECT_FALSE(built.value.same_origin_redirects_only);
}

// The client sends a request that carries a platform credential only where the transport's rule
// lets it: through a proxy off the loopback (on an address of a network of the test's own) it
// is refused with the proxy named, and nothing reaches the proxy; to the loopback it is sent.
TEST(RestPlatformCredentialTest, RefusedThroughAProxyOffTheLoopbackAndSentDirect) {
  test_support::NetworkNamespace network({"10.77.0.3"});
  if (!network.error().empty()) GTEST_SKIP() << "no network namespace here: " << network.error();
  network.Run([&] {
    TestServer service;
    TestServer proxy("10.77.0.3");
    auto service_handling =
        service.SetHandler([](const auto&) { return CannedResponse::Json(200, R"({"ok":1})"); });
    auto proxy_handling =
        proxy.SetHandler([](const auto&) { return CannedResponse::Json(200, R"({"ok":2})"); });
    Client client;
    client.HTTPClient = std::make_shared<platform::http::Client>();
    for (bool through_proxy : {true, false}) {
      SCOPED_TRACE(through_proxy ? "through the proxy" : "direct");
      test_support::ScopedEnv env;
      env.ClearProxies();
      if (through_proxy) env.Set("http_proxy", proxy.url());
      Request request = PostRequest(service.url() + "/identity/token");
      request.CarriesPlatformCredential().Field("refresh_token", "refresh-secret-9");
      DoResult result = client.Do(request, nullptr, nullptr);
      if (through_proxy) {
        ASSERT_TRUE(result.error);
        EXPECT_EQ(platform::http::KindOf(result.error),
                  platform::http::FailureKind::kCredentialRouteRefused);
        EXPECT_NE(result.error.Message().find("would go through the proxy " + proxy.url() +
                                              "/ (http_proxy), which is not on a loopback"),
                  std::string::npos)
            << result.error.Message();
        EXPECT_EQ(service.request_count(), 0u);
      } else {
        ASSERT_FALSE(result.error) << result.error.Message();
        EXPECT_EQ(service.last().body, "refresh_token=refresh-secret-9");
      }
    }
    EXPECT_EQ(proxy.request_count(), 0u);
    EXPECT_EQ(service.request_count(), 1u);
  });
}

// A credential request that is sent elsewhere ends with an error naming the refused address (its
// password masked) and reaches nothing there; on its own origin the redirect is followed, body
// and all.
TEST_F(RestClientTest, CredentialRequestFollowsRedirectsOnlyOnItsOrigin) {
  TestServer elsewhere;
  for (int status : kBodyKeepingRedirects) {
    SCOPED_TRACE(status);
    const std::string location =
        "http://user-1:pw-elsewhere@127.0.0.1:" + std::to_string(elsewhere.port()) + "/stolen";
    server_.Enqueue(RedirectAnswer(status, location));
    Request refused = PostRequest(server_.url() + "/token");
    refused.SameOriginRedirectsOnly().Field("refresh_token", "refresh-secret");
    DoResult result = client_.Do(refused, nullptr, nullptr);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(platform::http::KindOf(result.error), platform::http::FailureKind::kRedirectRefused);
    const std::string text = result.error.Message();
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(elsewhere.port()) + "/stolen"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("pw-elsewhere"), std::string::npos) << text;
    EXPECT_EQ(text.find("refresh-secret"), std::string::npos) << text;
    EXPECT_EQ(elsewhere.request_count(), 0u);

    server_.Enqueue(RedirectAnswer(status, "/token-moved"));
    server_.Enqueue(CannedResponse::Json(200, R"({"ok":true})"));
    Request followed = PostRequest(server_.url() + "/token");
    followed.SameOriginRedirectsOnly().Field("refresh_token", "refresh-secret");
    Json got;
    ResultHolder holder{[&](const Json& value) {
                          got = value;
                          return Error();
                        },
                        nullptr};
    result = client_.Do(followed, &holder, nullptr);
    ASSERT_FALSE(result.error) << result.error.Message();
    EXPECT_EQ(got, Json::parse(R"({"ok":true})"));
    auto last = server_.last();
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.path, "/token-moved");
    EXPECT_EQ(last.body, "refresh_token=refresh-secret");
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// A token request is a write that carries a credential: a 307 or 308 back to the URL it was just
// sent to ends the exchange with that answer instead of sending the credential again.
TEST_F(RestClientTest, CredentialRequestIsNotSentAgainToItsOwnURL) {
  for (int status : kBodyKeepingRedirects) {
    for (const std::string& location :
         {std::string("#frag"), std::string("#"), server_.url() + "/token"}) {
      SCOPED_TRACE(std::to_string(status) + " " + location);
      const size_t before = server_.request_count();
      server_.Enqueue(RedirectAnswer(status, location));
      Request request = PostRequest(server_.url() + "/token");
      request.SameOriginRedirectsOnly().Field("refresh_token", "refresh-secret");
      DoResult result = client_.Do(request, nullptr, nullptr);
      ASSERT_TRUE(result.error);
      ASSERT_TRUE(result.response.has_value());
      EXPECT_EQ(result.response->status_code, status);
      EXPECT_EQ(server_.request_count(), before + 1);
      EXPECT_EQ(result.error.Message().find("refresh-secret"), std::string::npos);
    }
  }
}

TEST_F(RestClientTest, AnswerBodiesPastTheBoundEndTheExchangeWithTheBoundsError) {
  enum class Holder { kNone, kDecoder, kWriter, kErrorHolder };
  struct Row {
    const char* name;
    test_support::CannedResponse answer;
    Holder holder;
    std::string text;
  };
  const Row rows[] = {
      {"gzip bomb, 200, decoder", GzipBombAnswer(200), Holder::kDecoder, kPastTheBound},
      {"gzip bomb, 200, writer", GzipBombAnswer(200), Holder::kWriter, kPastTheBound},
      {"gzip bomb, 500, error holder", GzipBombAnswer(500), Holder::kErrorHolder,
       kErrorPastTheBound},
      {"3 MiB JSON, 200, decoder", LargeJsonAnswer(200, "access_token", 3 << 20), Holder::kDecoder,
       kPastTheBound},
      {"3 MiB text, 200, writer", CannedResponse::Text(200, std::string(3 << 20, 'x')),
       Holder::kWriter, kPastTheBound},
      {"bound and one byte, 404, no holder",
       CannedResponse::Text(404, std::string((1 << 20) + 1, 'x')), Holder::kNone,
       kErrorPastTheBound},
      {"3 MiB JSON, 400, error holder", LargeJsonAnswer(400, "errorMessage", 3 << 20),
       Holder::kErrorHolder, kErrorPastTheBound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.Enqueue(row.answer);
    bool decoded = false;
    std::string written;
    ResultHolder decoder{[&](const Json&) {
                           decoded = true;
                           return Error();
                         },
                         nullptr};
    ResultHolder writer{nullptr, &written};
    ErrorHolder error_holder = [&](const Json&) {
      decoded = true;
      return Error();
    };
    Request request = PostRequest(server_.url() + "/token");
    request.Field("grant_type", "refresh_token");
    DoResult result = client_.Do(request,
                                 row.holder == Holder::kDecoder  ? &decoder
                                 : row.holder == Holder::kWriter ? &writer
                                                                 : nullptr,
                                 row.holder == Holder::kErrorHolder ? &error_holder : nullptr);
    EXPECT_EQ(result.error.Message(), row.text);
    EXPECT_EQ(platform::http::KindOf(result.error), platform::http::FailureKind::kBodyTooLarge);
    EXPECT_TRUE(result.response.has_value());
    EXPECT_FALSE(decoded) << "nothing past the bound reaches a holder";
    EXPECT_EQ(written, "");
  }
}

TEST_F(RestClientTest, AnswerOfExactlyTheBoundIsReadWhole) {
  server_.Enqueue(CannedResponse::Text(200, std::string(1 << 20, 'x')));
  std::string written;
  ResultHolder writer{nullptr, &written};
  Request request = GetRequest(server_.url() + "/x");
  DoResult result = client_.Do(request, &writer, nullptr);
  ASSERT_FALSE(result.error) << result.error.Message();
  EXPECT_EQ(written.size(), size_t{1} << 20);
}

TEST_F(RestClientTest, LargeErrorAnswerShowsABoundedPrefixAndKeepsTheWholeBody) {
  const size_t size = kLargeRun;
  server_.Enqueue(CannedResponse::Text(500, std::string(size, 'x')));
  Request request = GetRequest(server_.url() + "/x");
  DoResult result = client_.Do(request, nullptr, nullptr);
  EXPECT_EQ(result.error.Message(),
            "Error response from server. Status code: 500; message: " + ShownRun(size));
  auto payload = result.error.Payload<ErrorResponse>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Message.size(), size);
  EXPECT_EQ(payload->Text(), result.error.Message());
}

TEST(RestClientTimeoutTest, DefaultHTTPClientHasAThirtySecondLimitAndChecksCertificates) {
  const platform::http::ClientOptions& options = DefaultHTTPClient()->options();
  EXPECT_EQ(options.timeout, std::chrono::seconds(30));
  EXPECT_TRUE(options.verify_tls);
  EXPECT_TRUE(options.proxy_from_environment);
  EXPECT_EQ(NewClient()->HTTPClient, nullptr) << "a new client sends through the default one";
}

TEST(RestClientTimeoutTest, SilentServerEndsInTheClientsTimeLimit) {
  struct Row {
    const char* name;
    std::string sent_before_silence;  // what the server sends before it falls silent
  };
  const Row rows[] = {
      {"no answer", ""},
      {"headers and part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\""},
      {"error answer, part of the body", "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\nno"},
  };
  test_support::ScopedEnv env;
  env.ClearProxies();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::net::ScriptedServer server([&](test_support::net::Connection& c) {
      test_support::RecordedRequest received;
      if (!c.ReadRequest(&received)) return;
      if (!row.sent_before_silence.empty()) c.Send(row.sent_before_silence);
      // Held until the server stops.
      c.Sleep(std::chrono::minutes(5));
    });
    platform::http::ClientOptions options;
    options.timeout = std::chrono::milliseconds(300);
    Client client;
    client.HTTPClient = std::make_shared<platform::http::Client>(options);
    ResultHolder decoder{[](const Json&) { return Error(); }, nullptr};
    Request request = GetRequest(server.url() + "/held");
    DoResult result = client.Do(request, &decoder, nullptr);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(platform::http::KindOf(result.error), platform::http::FailureKind::kTimeout)
        << result.error.Message();
  }
}

TEST_F(RestClientTest, MultipartPartHeadersWithLineBreaksOrNulAreRefusedBeforeSending) {
  struct Row {
    const char* name;
    std::string field, filename, type, form_field;
    std::string text;
  };
  const std::string tail = " holds a CR, LF or NUL character";
  const Row rows[] = {
      {"CR in field name", "up\rX", "a.txt", "text/plain", "note",
       R"(multipart form part: the field name "up\x0dX")" + tail},
      {"LF in field name", "up\nX", "a.txt", "text/plain", "note",
       R"(multipart form part: the field name "up\x0aX")" + tail},
      {"NUL in field name", std::string("up\0X", 4), "a.txt", "text/plain", "note",
       R"(multipart form part: the field name "up\x00X")" + tail},
      {"CR in file name", "up", "a\r.txt", "text/plain", "note",
       R"(multipart form part: the file name "a\x0d.txt")" + tail},
      {"LF in file name", "up", "a\n--b", "text/plain", "note",
       R"(multipart form part: the file name "a\x0a--b")" + tail},
      {"NUL in file name", "up", std::string("a\0.txt", 6), "text/plain", "note",
       R"(multipart form part: the file name "a\x00.txt")" + tail},
      {"CR in content type", "up", "a.txt", "text/plain\rX: 1", "note",
       R"(multipart form part: the content type "text/plain\x0dX: 1")" + tail},
      {"LF in content type", "up", "a.txt", "text/plain\nX: 1", "note",
       R"(multipart form part: the content type "text/plain\x0aX: 1")" + tail},
      {"NUL in content type", "up", "a.txt", std::string("text/plain\0", 11), "note",
       R"(multipart form part: the content type "text/plain\x00")" + tail},
      {"CR in a plain form field's name", "up", "a.txt", "text/plain", "no\rte",
       R"(multipart form part: the field name "no\x0dte")" + tail},
      {"LF in a plain form field's name", "up", "a.txt", "text/plain", "no\nte",
       R"(multipart form part: the field name "no\x0ate")" + tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto content = std::make_shared<CountingReader>("DATA");
    auto other = std::make_shared<CountingReader>("MORE");
    Request request = PostRequest(server_.url() + "/upload");
    request.File("a-first", File{"first.txt", other, ""});
    request.File(row.field, File{row.filename, content, row.type});
    request.Field(row.form_field, "hi");
    DoResult result = client_.Do(request, nullptr, nullptr);
    EXPECT_EQ(result.error.Message(), row.text);
    EXPECT_FALSE(result.response.has_value());
    EXPECT_EQ(content->closes, 1);
    EXPECT_EQ(other->closes, 1);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace host_kit::common::rest
