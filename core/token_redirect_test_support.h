#pragma once

// Helpers for the tests of exchanges whose body is a credential (token requests, the session
// login): a second loopback server on another address that records whatever reaches it, a token
// service that answers by quoting the request, and the checks of a refused redirect.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/redact/redact.h"
#include "testing/test_server.h"

namespace core::token_test {

// Another host on the loopback range: Linux answers the whole of 127.0.0.0/8 on its loopback
// device, so a server bound here is a peer of another origin than 127.0.0.1.
inline constexpr const char* kOtherLoopbackHost = "127.0.0.2";

// The kit's loopback server on kOtherLoopbackHost and a free port, answering every request with
// the one answer set (404 and an empty body at first), as a peer that a redirect names would: if
// a credential reaches it, the test sees it, and a client that took its answer would use what it
// hands out.
class OtherHostServer : public test_support::TestServer {
 public:
  OtherHostServer() : TestServer(kOtherLoopbackHost) {}

  // "127.0.0.2:<port>", as an error that names the address shows it.
  std::string authority() const {
    return std::string(kOtherLoopbackHost) + ":" + std::to_string(port());
  }

  void Answer(test_support::CannedResponse answer) {
    answering_ = SetHandler(
        [answer = std::move(answer)](const test_support::RecordedRequest&) { return answer; });
  }

 private:
  test_support::HandlerScope answering_;
};

// An answer that sends the request elsewhere: status with location.
inline test_support::CannedResponse RedirectTo(int status, const std::string& location) {
  test_support::CannedResponse r = test_support::CannedResponse::Text(status, "");
  r.headers.push_back({"Location", location});
  return r;
}

// A handler of a service that refuses every request with status and a plain-text body quoting
// it whole: the request line, every header (Authorization included) and the body.
inline test_support::Handler EchoingRefusal(int status) {
  return [status](const test_support::RecordedRequest& req) {
    std::string quoted = "cannot serve " + req.method + " " + req.target + "\n";
    for (const auto& [name, value] : req.headers) quoted += name + ": " + value + "\n";
    quoted += "\n" + req.body;
    return test_support::CannedResponse::Text(status, quoted);
  };
}

// The forms in which a secret stands in a request or a text quoting one: as written, and
// percent-escaped as a form writes it (blanks as '+' or "%20").
inline std::vector<std::string> WrittenForms(std::string_view secret) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string form;
  std::string query;
  for (unsigned char c : secret) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      form += static_cast<char>(c);
      query += static_cast<char>(c);
      continue;
    }
    const std::string escaped = {'%', kHex[c >> 4], kHex[c & 15]};
    form += c == ' ' ? std::string("+") : escaped;
    query += escaped;
  }
  return {std::string(secret), form, query};
}

// The text shows none of the secrets, in none of their written forms.
inline void ExpectNoSecretIn(const std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (const std::string& form : WrittenForms(secret)) {
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(form))) << "secret: " << secret;
    }
  }
}

// The error of an exchange that a redirect to another origin ended: the transport's refusal,
// naming the refused address (refused_authority, "host:port") and none of hidden (a password in
// the address).
inline void ExpectRedirectRefused(const platform::error::Error& err,
                                  const std::string& refused_authority,
                                  const std::vector<std::string>& hidden = {}) {
  ASSERT_TRUE(err);
  EXPECT_EQ(platform::http::KindOf(err), platform::http::FailureKind::kRedirectRefused)
      << err.Message();
  EXPECT_THAT(err.Message(), ::testing::HasSubstr(refused_authority));
  ExpectNoSecretIn(err.Message(), hidden);
}

// A redirect of a credential exchange: the answer status and Location, and the authority that
// the refusal names ("host:port"); an empty refused for a redirect that is followed (Location on
// the exchange's own origin). hidden: texts of the Location that no error may show.
struct RedirectRow {
  std::string name;
  int status;
  std::string location;
  std::string refused;
  std::vector<std::string> hidden = {};
};

// For each row, server answers the exchange with the row's redirect and a fresh authenticator
// from make tries it with attempt(auth, &err), which gives the credential it set (nullopt with
// err on a failure). A followed row ends with served (server's second answer is served_answer)
// after exactly one more request on server, to the Location's target, whose body
// check_resent(body) checks; a refused row ends with the transport's refusal after the one
// request, and kept_nothing(auth) checks that nothing of it was kept. Whatever stands at a
// refused address is checked by the caller.
template <class Make, class Attempt, class CheckResent, class KeptNothing>
void ExpectRedirectsOfTheExchange(test_support::TestServer& server,
                                  const std::vector<RedirectRow>& rows,
                                  const test_support::CannedResponse& served_answer,
                                  const std::string& served, Make make, Attempt attempt,
                                  CheckResent check_resent, KeptNothing kept_nothing) {
  for (const RedirectRow& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = server.request_count();
    server.Enqueue(RedirectTo(row.status, row.location));
    const bool followed = row.refused.empty();
    if (followed) server.Enqueue(served_answer);
    auto auth = make();
    platform::error::Error err;
    const std::optional<std::string> credential = attempt(*auth, &err);
    if (followed) {
      EXPECT_EQ(credential, served) << err.Message();
      ASSERT_EQ(server.request_count(), before + 2);
      const test_support::RecordedRequest again = server.last();
      EXPECT_EQ(again.method, "POST");
      ASSERT_EQ(row.location.rfind(server.url(), 0), 0u) << "a Location on the server's origin";
      EXPECT_EQ(again.target, row.location.substr(server.url().size()));
      check_resent(again.body);
      continue;
    }
    ExpectRedirectRefused(err, row.refused, row.hidden);
    EXPECT_EQ(server.request_count(), before + 1);
    kept_nothing(*auth);
  }
}

// A text and whether every byte of it is masked as a held secret at each of a test's stages.
struct HeldRow {
  std::string text;
  std::vector<bool> held;
};

// Each row's text is masked whole (it is held) at stage exactly when the row says so.
inline void ExpectHeldAt(const std::vector<HeldRow>& rows, size_t stage) {
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_LT(stage, row.held.size());
    EXPECT_EQ(platform::redact::Bounded(platform::redact::Masker::kHeld, row.text) ==
                  platform::redact::kMark,
              row.held[stage])
        << "stage " << stage;
  }
}

}  // namespace core::token_test
