#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/text/bounded.h"
#include "testing/gzip_bomb.h"
#include "testing/test_server.h"

// Test support: answers of a hostile or broken token service, for the tests of the REST client
// and of the token clients that read through it.
namespace test_support::hostile {

// The error text of an answer body that goes past the token-answer bound of 1 MiB.
inline const std::string kPastTheBound =
    "the answer body is larger than 1048576 bytes, the most this program accepts; the exchange "
    "was stopped";

// The same for an error answer, whose body the client reads for the error text.
inline const std::string kErrorPastTheBound = "Error reading response: " + kPastTheBound;

// An answer whose gzip body (about half a MiB) unpacks to 512 MiB of blanks.
inline CannedResponse GzipBombAnswer(int status) {
  static const std::string bomb = GzipOfRepeatedByte(512ull << 20);
  CannedResponse answer = CannedResponse::Json(status, bomb);
  answer.headers.push_back({"Content-Encoding", "gzip"});
  return answer;
}

// A JSON answer of about size bytes: an object whose one member holds a long run of "x".
inline CannedResponse LargeJsonAnswer(int status, const std::string& member, size_t size) {
  return CannedResponse::Json(status, "{\"" + member + "\":\"" + std::string(size, 'x') + "\"}");
}

// How an error text shows a long value of n bytes of "x": its first 16 KiB and a note.
inline std::string ShownRun(size_t n) {
  const size_t shown = platform::text::kErrorBodyPrefix;
  return std::string(shown, 'x') + "... [" + std::to_string(n - shown) + " more bytes left out]";
}

// One answer of the server and the error text the client must give for it.
struct HostileAnswer {
  const char* name;
  CannedResponse answer;
  std::string text;
};

// The size of a large value that still fits in the bound: an error text shows only its beginning.
inline constexpr size_t kLargeRun = 600 * 1024;

// An error answer of status whose JSON body is json_start, kLargeRun bytes of "x" and "\"}":
// json_start opens the text member that holds the run.
inline CannedResponse ErrorWithLargeRun(int status, const std::string& json_start) {
  return CannedResponse::Json(status, json_start + std::string(kLargeRun, 'x') + "\"}");
}

// Answers past the bound, with success and error status, compressed and plain, each of which a
// token client must refuse with the bound's error; and a large error page under the bound, whose
// error text shows only its beginning.
inline std::vector<HostileAnswer> OversizedAnswers(const std::string& token_member) {
  return {
      {"gzip bomb, 200", GzipBombAnswer(200), kPastTheBound},
      {"gzip bomb, 400", GzipBombAnswer(400), kErrorPastTheBound},
      {"3 MiB token, 200", LargeJsonAnswer(200, token_member, 3 << 20), kPastTheBound},
      {"3 MiB error page, 500", CannedResponse::Text(500, std::string(3 << 20, 'x')),
       kErrorPastTheBound},
      {"large error page, 502", CannedResponse::Text(502, std::string(kLargeRun, 'x')),
       "Error response from server. Status code: 502; message: " + ShownRun(kLargeRun)},
  };
}

// A redirect of status to location, with an empty body.
inline CannedResponse RedirectAnswer(int status, const std::string& location) {
  CannedResponse answer = CannedResponse::Text(status, "");
  answer.headers.push_back({"Location", location});
  return answer;
}

// The redirect statuses that keep a request's method and body, and so would resend a token
// request's credentials to wherever they point.
inline constexpr int kBodyKeepingRedirects[] = {307, 308};

// For each row, the server answers once, and call() (which gives an outcome or an error) must
// fail with the row's text.
template <class Call>
void ExpectRefusals(TestServer& server, const std::vector<HostileAnswer>& rows, Call call) {
  for (const HostileAnswer& row : rows) {
    SCOPED_TRACE(row.name);
    server.Enqueue(row.answer);
    auto got = call();
    if constexpr (requires { got.error; }) {
      EXPECT_EQ(got.error.Message(), row.text);
    } else {
      EXPECT_EQ(got.Message(), row.text);
    }
  }
}

// For each redirect that keeps the body, the server sends the token request to another loopback
// server, with user information in the address; call() (which gives an outcome or an error) must
// fail with an error that names that address without its password, and nothing reaches it.
template <class Call>
void ExpectRedirectsElsewhereRefused(TestServer& server, Call call) {
  TestServer elsewhere;
  const std::string address = "127.0.0.1:" + std::to_string(elsewhere.port()) + "/elsewhere";
  for (int status : kBodyKeepingRedirects) {
    SCOPED_TRACE(status);
    server.Enqueue(RedirectAnswer(status, "http://user-1:pw-elsewhere@" + address));
    auto got = call();
    std::string text;
    if constexpr (requires { got.error; }) {
      text = got.error.Message();
    } else {
      text = got.Message();
    }
    EXPECT_NE(text.find(address), std::string::npos) << text;
    EXPECT_EQ(text.find("pw-elsewhere"), std::string::npos) << text;
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace test_support::hostile
