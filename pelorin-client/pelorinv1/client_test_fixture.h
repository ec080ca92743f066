#pragma once

// Shared pieces of the client's loopback tests: a client pointed at a TestServer, gunzip of
// recorded bodies and the JSON text of results.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/authenticator.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "testing/test_server.h"

namespace pelorin_client::pelorinv1::testing_support {

// The bytes of a gzip stream, inflated; the input itself when it is not gzip.
inline std::string Gunzip(const std::string& data) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f ||
      static_cast<unsigned char>(data[1]) != 0x8b) {
    return data;
  }
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return "<inflateInit failed>";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return "<corrupt gzip>";
  return out;
}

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
    std::string text = "[";
    for (const auto& m : *r.result) text += (text.size() > 1 ? "," : "") + JsonText(m);
    o.result = text + "]";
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

// A client without authentication for the service at url (a loopback server of the test).
inline void MakeLoopbackClient(const std::string& url, std::shared_ptr<PelorinV1>* out) {
  PelorinV1Options options;
  options.URL = url;
  options.Authenticator = core::NewNoAuthAuthenticator();
  auto client = NewPelorinV1(options);
  ASSERT_TRUE(client.ok()) << client.error.Message();
  *out = client.value;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    MakeLoopbackClient(server_.url(), &client_);
  }

  test_support::ScopedEnv env_;
  test_support::TestServer server_;
  std::shared_ptr<PelorinV1> client_;
};

}  // namespace pelorin_client::pelorinv1::testing_support
