#pragma once

// Shared pieces of the client's loopback tests: a client pointed at a TestServer, gunzip of
// recorded bodies and the JSON text of results.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "core/authenticator.h"
#include "pelorin-client/pelorinv1/pelorin_v1.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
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

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    PelorinV1Options options;
    options.URL = server_.url();
    options.Authenticator = core::NewNoAuthAuthenticator();
    auto client = NewPelorinV1(options);
    ASSERT_TRUE(client.ok()) << client.error.Message();
    client_ = client.value;
  }

  test_support::ScopedEnv env_;
  test_support::TestServer server_;
  std::shared_ptr<PelorinV1> client_;
};

}  // namespace pelorin_client::pelorinv1::testing_support
