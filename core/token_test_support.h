#pragma once

// Helpers for the tests of the token and session authenticators: tokens with chosen claims,
// token-service replies, answers of a hostile service, and readers of what a service received.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/authenticator.h"
#include "core/iam_authenticator.h"
#include "core/krellix_authenticator.h"
#include "core/token_cache.h"
#include "platform/base64/base64.h"
#include "platform/clock/clock.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/text/bounded.h"
#include "testing/gzip_bomb.h"
#include "testing/test_server.h"

namespace core::token_test {

// The fake clock's start in the token tests, in Unix seconds.
inline constexpr int64_t kStart = 1'700'000'000;

// base64url without padding.
inline std::string Base64Url(std::string_view bytes) {
  return platform::base64::Encode(bytes, platform::base64::kRawUrl);
}

// header.payload.signature with the given claims JSON as payload.
inline std::string JwtWithPayload(std::string_view payload_json) {
  return Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64Url(payload_json) + "." +
         Base64Url("signature");
}

inline std::string Jwt(int64_t iat, int64_t exp) {
  return JwtWithPayload(R"({"sub":"someone","iat":)" + std::to_string(iat) + R"(,"exp":)" +
                        std::to_string(exp) + "}");
}

inline std::string IamReplyBody(const std::string& access_token, int64_t expires_in,
                                int64_t expiration) {
  return R"({"access_token":")" + access_token +
         R"(","refresh_token":"r","token_type":"Bearer","expires_in":)" +
         std::to_string(expires_in) + R"(,"expiration":)" + std::to_string(expiration) + "}";
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string FormUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The fields of a url-encoded form (a field given twice keeps its last value).
inline std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  size_t from = 0;
  while (from <= body.size()) {
    size_t amp = body.find('&', from);
    std::string_view pair = body.substr(from, amp == std::string_view::npos ? amp : amp - from);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      fields[FormUnescape(pair.substr(0, eq))] =
          eq == std::string_view::npos ? "" : FormUnescape(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return fields;
}

// "user:password" of a "Basic ..." Authorization value; nullopt for anything else.
inline std::optional<std::string> BasicCredentials(const std::optional<std::string>& header) {
  if (!header || header->rfind("Basic ", 0) != 0) return std::nullopt;
  auto decoded = platform::base64::Decode(header->substr(6));
  if (!decoded.ok()) return std::nullopt;
  return decoded.value;
}

// Authenticates a fresh request that carries a stale Authorization; the one Authorization value
// it then has, or nullopt after an error (err receives it), which must leave the request as it
// was.
inline std::optional<std::string> AuthorizationOf(Authenticator& auth,
                                                  platform::error::Error* err = nullptr) {
  platform::http::Request request;
  request.url = "http://127.0.0.1:9/db";
  request.headers.push_back({"authorization", "Bearer stale"});
  platform::error::Error e = auth.Authenticate(request);
  if (err != nullptr) *err = e;
  if (e) {
    EXPECT_EQ(platform::http::FindHeaders(request.headers, "Authorization"),
              std::vector<std::string>{"Bearer stale"});
    return std::nullopt;
  }
  EXPECT_EQ(platform::http::FindHeaders(request.headers, "Authorization").size(), 1u);
  return platform::http::FindHeader(request.headers, "Authorization");
}

// One of the two token authenticators, for tests that go through both kinds.
struct TokenKind {
  bool krellix = false;

  // A token issued at iat and expiring at exp: a JWT with these claims for Krellix; name for the
  // identity service, whose tokens need no shape.
  std::string Token(const std::string& name, int64_t iat, int64_t exp) const {
    return krellix ? Jwt(iat, exp) : name;
  }
  // The token service's reply that hands out token, issued at iat and expiring at exp.
  test_support::CannedResponse Reply(const std::string& token, int64_t iat, int64_t exp) const {
    return krellix ? test_support::CannedResponse::Json(200, R"({"token":")" + token + R"("})")
                   : test_support::CannedResponse::Json(200, IamReplyBody(token, exp - iat, exp));
  }
  // An authenticator of the kind for the token service at url, judged by clock.
  std::shared_ptr<TokenAuthenticator> Make(
      const std::string& url, std::shared_ptr<const platform::clock::Clock> clock) const {
    std::shared_ptr<TokenAuthenticator> made;
    if (krellix) {
      made = newAuthenticator(url, "user-1", "password-token-kind-1", "", false, {}).value;
    } else {
      made = NewIamAuthenticator("apikey-token-kind-1", url, "", "", false, {}).value;
    }
    EXPECT_NE(made, nullptr);
    if (made != nullptr) made->SetClock(std::move(clock));
    return made;
  }
};

// How an exchange with a hostile answer must end.
enum class HostileEnding {
  kServed,    // the answer is read and used
  kTooLarge,  // the answer bound's transport failure
  kRefused,   // an AuthenticationError whose text is a bounded prefix of the body
  kTimeout,   // the client's time-out
};

struct HostileAnswer {
  std::string name;
  test_support::CannedResponse answer;
  HostileEnding ending;
  // kRefused: the body as read, after gzip decoding.
  std::string raw_result = {};
  // Needs a client with a short time-out (a held connection).
  bool held = false;
};

// A gzip member of about 500 KiB that unpacks to 512 MiB, made once.
inline const std::string& GzipBomb() {
  static const std::string bomb = test_support::GzipOfRepeatedByte(512ull << 20);
  return bomb;
}

// The answers of a token or login service that tries to fill memory or hold the caller, each with
// how the exchange must end. good_body and good_headers make a 2xx answer the client would use;
// every 2xx row carries good_headers, so that only the size of its body can stop it.
inline std::vector<HostileAnswer> HostileAnswers(
    const std::string& good_body,
    const std::vector<std::pair<std::string, std::string>>& good_headers = {}) {
  using test_support::CannedResponse;
  constexpr size_t kBound = static_cast<size_t>(platform::http::kMaxTokenAnswerBytes);
  const auto answer = [&](int status, std::string body) {
    CannedResponse r = CannedResponse::Text(status, std::move(body), "application/json");
    if (status >= 200 && status <= 299) {
      r.headers.insert(r.headers.end(), good_headers.begin(), good_headers.end());
    }
    return r;
  };
  const auto gzipped = [&](int status, std::string zipped) {
    CannedResponse r = answer(status, std::move(zipped));
    r.headers.push_back({"Content-Encoding", "gzip"});
    return r;
  };
  // Trailing blanks keep a JSON body readable.
  const auto padded = [&](size_t size) {
    return good_body + std::string(size - good_body.size(), ' ');
  };
  CannedResponse held = answer(200, good_body);
  held.delay = std::chrono::seconds(20);

  const std::string long_error(200 * 1024, 'e');
  using E = HostileEnding;
  return {
      {.name = "2xx exactly at the bound",
       .answer = answer(200, padded(kBound)),
       .ending = E::kServed},
      {.name = "2xx one byte past the bound",
       .answer = answer(200, padded(kBound + 1)),
       .ending = E::kTooLarge},
      {.name = "gzip bomb 2xx", .answer = gzipped(200, GzipBomb()), .ending = E::kTooLarge},
      {.name = "gzip bomb error", .answer = gzipped(500, GzipBomb()), .ending = E::kTooLarge},
      {.name = "large plain 2xx",
       .answer = answer(200, padded(3 * kBound)),
       .ending = E::kTooLarge},
      {.name = "large plain error",
       .answer = answer(503, std::string(3 * kBound, 'e')),
       .ending = E::kTooLarge},
      {.name = "error under the bound, past the error prefix",
       .answer = answer(400, long_error),
       .ending = E::kRefused,
       .raw_result = long_error},
      {.name = "gzip error at the bound",
       .answer = gzipped(502, test_support::GzipOfRepeatedByte(kBound, 'z')),
       .ending = E::kRefused,
       .raw_result = std::string(kBound, 'z')},
      {.name = "held connection", .answer = held, .ending = E::kTimeout, .held = true},
  };
}

// A client of the caller's own, as an authenticator may be given: no answer bound of its own,
// proxies off, and the overall time-out given (short for a held connection).
inline std::shared_ptr<platform::http::Client> GivenClient(std::chrono::milliseconds timeout) {
  platform::http::ClientOptions options;
  options.proxy_from_environment = false;
  options.timeout = timeout;
  return std::make_shared<platform::http::Client>(std::move(options));
}
inline std::shared_ptr<platform::http::Client> GivenClient(const HostileAnswer& row) {
  return GivenClient(row.held ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
}

// The error an exchange with row's answer ended with (err, empty when it succeeded), as row
// says: the bound's and the time-out's failures as the transport gives them, never an
// AuthenticationError; a refusal's text a bounded prefix of the body as received (decoded), the
// body whole in the response.
inline void ExpectHostileEnding(const platform::error::Error& err, const HostileAnswer& row) {
  using ::testing::HasSubstr;
  switch (row.ending) {
    case HostileEnding::kServed:
      EXPECT_FALSE(err) << err.Message();
      return;
    case HostileEnding::kTooLarge:
      ASSERT_TRUE(err);
      EXPECT_EQ(platform::http::KindOf(err), platform::http::FailureKind::kBodyTooLarge);
      EXPECT_THAT(err.Message(), HasSubstr(fmt::format("larger than {} bytes",
                                                       platform::http::kMaxTokenAnswerBytes)));
      EXPECT_LT(err.Message().size(), 200u);
      EXPECT_EQ(err.Payload<AuthenticationError>(), nullptr);
      return;
    case HostileEnding::kTimeout:
      ASSERT_TRUE(err);
      EXPECT_EQ(platform::http::KindOf(err), platform::http::FailureKind::kTimeout);
      EXPECT_THAT(err.Message(), HasSubstr("Client.Timeout exceeded while awaiting headers"));
      EXPECT_EQ(err.Payload<AuthenticationError>(), nullptr);
      return;
    case HostileEnding::kRefused: {
      ASSERT_TRUE(err);
      auto refused = err.Payload<AuthenticationError>();
      ASSERT_NE(refused, nullptr);
      ASSERT_NE(refused->Response, nullptr);
      EXPECT_EQ(refused->Response->StatusCode, row.answer.status);
      // Sizes first: a body of a megabyte is not printed on a failure.
      ASSERT_TRUE(refused->Response->RawResult.has_value());
      EXPECT_EQ(refused->Response->RawResult->size(), row.raw_result.size());
      EXPECT_TRUE(*refused->Response->RawResult == row.raw_result);
      EXPECT_EQ(err.Message(),
                platform::text::BoundedPrefix(row.raw_result, platform::text::kErrorBodyPrefix));
      EXPECT_LE(err.Message().size(),
                platform::text::kErrorBodyPrefix +
                    platform::text::LeftOutNote(row.raw_result.size()).size());
      return;
    }
  }
}

// Serves each row from server to a fresh authenticator from make, once with the client the
// authenticator makes and once with one given that has no bound of its own (a held connection
// only with the given one, as the made client waits 30 seconds), and checks how the exchange
// ended. attempt(auth, &err) authenticates one request and gives the credential it set (nullopt
// with err on a failure); a served row must set served; after a failure, kept_nothing(auth) checks
// that the authenticator kept nothing of the exchange.
template <class Make, class Attempt, class KeptNothing>
void ExpectHostileAnswersEnd(test_support::TestServer& server,
                             const std::vector<HostileAnswer>& rows, const std::string& served,
                             Make make, Attempt attempt, KeptNothing kept_nothing) {
  for (const HostileAnswer& row : rows) {
    for (bool given : {false, true}) {
      if (row.held && !given) continue;
      SCOPED_TRACE(row.name + (given ? ", given client" : ", made client"));
      server.Enqueue(row.answer);
      auto auth = make();
      if (given) auth->SetClient(GivenClient(row));
      platform::error::Error err;
      const std::optional<std::string> credential = attempt(*auth, &err);
      ExpectHostileEnding(err, row);
      if (row.ending == HostileEnding::kServed) {
        EXPECT_EQ(credential, served);
      } else {
        kept_nothing(*auth);
      }
      if (!given) {
        ASSERT_NE(auth->Client(), nullptr);
        EXPECT_EQ(auth->Client()->options().timeout, std::chrono::seconds(30));
      }
    }
  }
}

// ExpectHostileAnswersEnd for a token authenticator whose service hands out token in good_body:
// nothing is cached after a failure.
template <class Make>
void ExpectHostileAnswersEndTheFetch(test_support::TestServer& server, const std::string& token,
                                     const std::string& good_body, Make make) {
  ExpectHostileAnswersEnd(
      server, HostileAnswers(good_body), "Bearer " + token, make,
      [](TokenAuthenticator& auth, platform::error::Error* err) {
        return AuthorizationOf(auth, err);
      },
      [](TokenAuthenticator& auth) { EXPECT_EQ(auth.cache().getTokenData(), nullptr); });
}

// Counts the calls that run at the same time, and the most that ever did.
class ConcurrencyGauge {
 public:
  // Counts the caller as running for hold, then as done.
  void Hold(std::chrono::milliseconds hold) {
    const int now_in = ++in_flight_;
    int seen = most_.load();
    while (now_in > seen && !most_.compare_exchange_weak(seen, now_in)) {
    }
    std::this_thread::sleep_for(hold);
    --in_flight_;
  }
  int most() const { return most_.load(); }

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_{0};
};

// A constructor's outcome: an authenticator of the given type when message is empty, else no
// authenticator and exactly that message.
template <class T>
void ExpectMadeOrRefused(const platform::error::Outcome<std::shared_ptr<T>>& made,
                         const std::string& message, const std::string& type) {
  if (message.empty()) {
    ASSERT_TRUE(made.ok()) << made.error.Message();
    EXPECT_EQ(made.value->AuthenticationType(), type);
  } else {
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.value, nullptr);
    EXPECT_EQ(made.error.Message(), message);
  }
}

}  // namespace core::token_test
