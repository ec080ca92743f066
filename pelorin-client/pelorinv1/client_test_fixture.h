#pragma once

// Shared pieces of the client's loopback tests: a client pointed at a TestServer, gunzip of
// recorded bodies and the JSON text of results.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authenticator.h"
#include "core/logger.h"
#include "pelorin-client/common/common.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "testing/gunzip.h"
#include "testing/test_server.h"

namespace pelorin_client::pelorinv1::testing_support {

// The server's pieces and JSON values, named alike in every test that uses this fixture.
using platform::json::Json;
using test_support::CannedResponse;
using test_support::RecordedRequest;

// The media type of JSON requests and answers.
inline constexpr char kJson[] = "application/json";

// The bytes of a request body as sent: inflated when it is gzip, else unchanged.
inline std::string Gunzip(const std::string& data) { return test_support::Unpacked(data); }

template <class M>
std::string JsonText(const M& model) {
  auto json = model.ToJson();
  if (json.error) return "<" + json.error.Message() + ">";
  auto text = platform::json::Write(json.value);
  return text.ok() ? text.value : "<" + text.error.Message() + ">";
}

// What one call gave, for comparing with a table row: the error text, the result as text (absent
// when the call gave none) and the status of the detailed response.
struct Outcome {
  std::string error;
  std::optional<std::string> result;
  std::optional<int> status;
  bool operator==(const Outcome&) const = default;
};

template <class R>
Outcome OutcomeBase(const R& r) {
  Outcome o;
  o.error = r.error.Message();
  if (r.response) o.status = r.response->StatusCode;
  return o;
}

// A model result as its JSON text.
template <class M>
Outcome OfModel(const core::Result<M>& r) {
  Outcome o = OutcomeBase(r);
  if (r.result) o.result = JsonText(*r.result);
  return o;
}

// A list of models as "[a,b]" with each element's JSON text.
template <class M>
Outcome OfList(const core::Result<std::vector<M>>& r) {
  Outcome o = OutcomeBase(r);
  if (r.result) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on chains of string operator+.
    std::string text = "[";
    for (const auto& m : *r.result) {
      if (text.size() > 1) text += ',';
      text += JsonText(m);
    }
    text += ']';
    o.result = std::move(text);
  }
  return o;
}

// A list of text as a JSON array.
inline Outcome OfStrings(const core::Result<std::vector<std::string>>& r) {
  Outcome o = OutcomeBase(r);
  if (r.result) o.result = platform::json::Write(platform::json::Json(*r.result)).value;
  return o;
}

// A stream result read to its end and closed, as a caller of a stream variant does; a read
// error is appended in angle brackets.
inline Outcome OfStream(const core::Result<platform::io::Reader>& r) {
  Outcome o = OutcomeBase(r);
  if (r.result) {
    std::string data;
    if (auto err = platform::io::ReadAll(*r.result, &data)) data += "<" + err.Message() + ">";
    r.result->Close();
    o.result = data;
  }
  return o;
}

// A HEAD result: the error and the status only.
inline Outcome OfHead(const HeadResult& r) { return OutcomeBase(r); }

// The line a failed validation gives for one field of a record.
inline std::string FieldLine(const std::string& record, const std::string& field,
                             const std::string& tag) {
  return "Key: '" + record + "." + field + "' Error:Field validation for '" + field +
         "' failed on the '" + tag + "' tag";
}

// The SDK analytics header value of an operation.
inline std::string AnalyticsFor(const std::string& operation) {
  return "service_name=pelorin;service_version=V1;operation_id=" + operation;
}

// The operation id of a table row's name: the name up to its first blank.
inline std::string OperationOf(const std::string& name) { return name.substr(0, name.find(' ')); }

// Header lines a request must carry: each exactly once with this value, or not at all (nullopt).
using Headers = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Checks one request the client sent for the operation named by the row name: the request line,
// the SDK headers, the given header lines and the body (compressed when there is one).
inline void ExpectRequest(const test_support::RecordedRequest& req, const std::string& name,
                          const std::string& method, const std::string& path,
                          const std::string& query, const Headers& headers,
                          const std::string& body) {
  EXPECT_EQ(req.method, method);
  EXPECT_EQ(req.path, path);
  EXPECT_EQ(req.query, query);
  EXPECT_EQ(req.Header("X-Halcyr-SDK-Analytics"), AnalyticsFor(OperationOf(name)));
  EXPECT_EQ(req.HeaderCount("X-Halcyr-SDK-Analytics"), 1u);
  EXPECT_EQ(req.Header("User-Agent"), common::GetUserAgent());
  for (const auto& [header, value] : headers) {
    SCOPED_TRACE(header);
    EXPECT_EQ(req.Header(header), value);
    EXPECT_EQ(req.HeaderCount(header), value ? 1u : 0u);
  }
  EXPECT_EQ(Gunzip(req.body), body);
  if (!body.empty()) {
    // Bodies go compressed by default.
    EXPECT_EQ(req.Header("Content-Encoding"), "gzip");
    EXPECT_NE(req.body, body);
  } else {
    EXPECT_EQ(req.Header("Content-Encoding"), std::nullopt);
    EXPECT_EQ(req.body, "");
  }
}

// One operation call of an exchange table and the request it must send.
struct Exchange {
  std::string name;  // the operation id, then optionally a blank and what the row shows
  std::function<Outcome(PelorinV1&)> call;
  std::string method;
  std::string path;   // as sent, escapes kept
  std::string query;  // as sent
  Headers headers;
  std::string body;  // after gunzip; empty for none
  test_support::CannedResponse answer;
  std::optional<std::string> result;  // absent for HEAD
};

// A row's name as a test name: letters and digits kept, each run of other characters between
// them one '_'.
inline std::string TestNameOf(std::string_view name) {
  std::string out;
  bool gap = false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += c;
  }
  return out;
}

// The name generator of a parameterised test whose rows have a name.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return TestNameOf(info.param.name);
  }
};

// A row shows as its name where a test prints its parameter (the test list, a failure).
inline void PrintTo(const Exchange& x, std::ostream* os) { *os << x.name; }

// Queues the row's answer, makes its call and checks the outcome and the one request it sent.
inline void RunExchange(test_support::TestServer& server, PelorinV1& client, const Exchange& x) {
  SCOPED_TRACE(x.name);
  const size_t before = server.request_count();
  server.Enqueue(x.answer);
  Outcome got = x.call(client);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.result, x.result);
  EXPECT_EQ(got.status, x.answer.status);
  ASSERT_EQ(server.request_count(), before + 1);
  ExpectRequest(server.last(), x.name, x.method, x.path, x.query, x.headers, x.body);
}

// A call that must be refused before anything is sent, and the error it must give.
struct Refused {
  std::string name;
  std::function<std::string(PelorinV1&)> call;
  std::string error;
};

// Makes each call and checks its error, then that none reached the server.
inline void ExpectRefused(const test_support::TestServer& server, PelorinV1& client,
                          const std::vector<Refused>& calls) {
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(client), c.error);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// A call that must be refused before anything is sent: no result, no response, this error.
struct RefusedCall {
  std::string name;
  std::function<Outcome(PelorinV1&)> call;
  std::string error;
};

inline void ExpectRefusedCalls(const test_support::TestServer& server, PelorinV1& client,
                               const std::vector<RefusedCall>& calls) {
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    Outcome got = c.call(client);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.result, std::nullopt);
    EXPECT_EQ(got.status, std::nullopt);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// A client without authentication for the service at url (a loopback server of the test).
inline void MakeLoopbackClient(const std::string& url, std::shared_ptr<PelorinV1>* out) {
  PelorinV1Options options;
  options.URL = url;
  options.Authenticator = core::NewNoAuthAuthenticator();
  auto client = NewPelorinV1(options);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  *out = client.value;
}

// The core logger at level for the object's lifetime, its lines recorded as written. The dumps
// are written on the thread that sends; the lock lets a test read them from another.
class RecordedLog {
 public:
  explicit RecordedLog(core::LogLevel level = core::LevelDebug) : previous_(core::GetLogger()) {
    auto sink = std::make_shared<core::LineLogger>(
        [this](std::string_view line) {
          std::lock_guard lock(mu_);
          text_.append(line);
        },
        [] { return std::time_t(0); });
    core::SetLogger(core::NewLogger(level, sink, sink));
  }
  ~RecordedLog() { core::SetLogger(previous_); }
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::shared_ptr<core::Logger> previous_;
  mutable std::mutex mu_;
  std::string text_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    MakeLoopbackClient(server_.url(), &client_);
  }

  // Runs each exchange row against the loopback server.
  void RunExchanges(const std::vector<Exchange>& rows) {
    for (const auto& row : rows) RunExchange(server_, *client_, row);
  }

  test_support::ScopedEnv env_;
  test_support::TestServer server_;
  std::shared_ptr<PelorinV1> client_;
};

}  // namespace pelorin_client::pelorinv1::testing_support
