#pragma once

// Helpers for the tests of the token and session authenticators: tokens with chosen claims,
// token-service replies, and readers of what a service received.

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
#include <vector>

#include "core/authenticator.h"
#include "platform/base64/base64.h"
#include "platform/error/error.h"
#include "platform/http/http.h"

namespace core::token_test {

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
