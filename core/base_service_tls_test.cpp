// Certificate checks of the request pipeline against a loopback TLS server with a self-signed
// certificate made by the test.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <thread>

#include "core/base_service.h"
#include "core/request_builder.h"
#include "testing/loopback_listener.h"
#include "testing/test_server.h"

namespace core {
namespace {

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void WriteSelfSigned(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  // A failed ASSERT leaves only this helper, which is why it returns void; SetUp carries on and
  // then meets its own check that the server is valid.
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // The version field counts from zero, so 2 marks an X.509 v3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The validity starts a minute in the past, so that a small clock difference does not make the
  // certificate "not yet valid", and it ends an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name and the certificate is signed with its own key, so no
  // known authority stands behind it and a verifying client refuses it.
  X509_set_issuer_name(cert, name);
  // Signing comes after every field is set because the signature covers them all; a later change
  // would break it. The call returns the signature size, or 0 on failure.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  std::FILE* c = std::fopen(cert_path.c_str(), "w");
  std::FILE* k = std::fopen(key_path.c_str(), "w");
  ASSERT_TRUE(c && k);
  PEM_write_X509(c, cert);
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  // Closing flushes the buffered PEM text, which has to be on disk before SetUp hands both paths
  // to the server.
  std::fclose(c);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Gives each test its own certificate, server and port. The handler runs on server threads and
// uses the fixture through its captured pointer, so the hit count is atomic and the server must
// stop before the members go away.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    WriteSelfSigned(dir_.File("cert.pem"), dir_.File("key.pem"));
    server_ = std::make_unique<httplib::SSLServer>(dir_.File("cert.pem").c_str(),
                                                   dir_.File("key.pem").c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("{\"ok\":true}", "application/json");
    });
    // Binding before the thread starts makes the port known here, for Service() to put in its URL.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The listen call blocks until the server is stopped, hence the separate thread; the loop
    // below holds the test back until the server is running.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // Stopping makes the blocked listen call return, so the join can finish. The thread may never
    // have started if SetUp left early, hence the joinable check.
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<BaseService> Service() {
    auto options = std::make_shared<ServiceOptions>();
    options->URL = "https://127.0.0.1:" + std::to_string(port_);
    options->Authenticator = NewNoAuthAuthenticator();
    return NewBaseService(options).value;
  }

  platform::http::Request Get(const BaseService& service) {
    RequestBuilder b("GET");
    // An error object tests true when it holds a failure. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    EXPECT_FALSE(b.ResolveRequestURL(service.GetServiceURL(), "/", nullptr));
    return b.Build().value;
  }

  test_support::ScopedEnv env_;
  test_support::ScopedTempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
};

TEST_F(TlsTest, RejectedCertificateIsExplained) {
  auto service = Service();
  platform::json::Json json;
  auto out = service->Request(Get(*service), ResultTarget::Json(&json));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.value, nullptr);
  const std::string prefix =
      "The connection failed because the SSL certificate is not valid. To use a self-signed "
      "certificate, disable verification of the server's SSL certificate by invoking the "
      "DisableSSLVerification() function on your service instance and/or use the "
      "DisableSSLVerification option of the authenticator.\n";
  ASSERT_EQ(out.error.Message().substr(0, prefix.size()), prefix) << out.error.Message();
  // Text must follow the fixed advice, so the message cannot consist of the prefix alone.
  EXPECT_GT(out.error.Message().size(), prefix.size());
}

TEST_F(TlsTest, UnknownAuthorityIsNotRetried) {
  auto service = Service();
  service->EnableRetries(0, Duration(0));
  int waits = 0;
  // Replaces the wait before a retry with a counter. The empty error lets a retry go ahead at
  // once, so a count of zero shows that none was begun.
  service->getRetryingHTTPClient()->Sleep = [&](const platform::context::Context::Ptr&, Duration) {
    ++waits;
    return platform::error::Error();
  };
  platform::json::Json json;
  auto out = service->Request(Get(*service), ResultTarget::Json(&json));
  EXPECT_TRUE(out.error);
  EXPECT_EQ(waits, 0);
}

TEST_F(TlsTest, DisabledVerificationConnects) {
  auto service = Service();
  service->DisableSSLVerification();
  platform::json::Json json;
  auto out = service->Request(Get(*service), ResultTarget::Json(&json));
  ASSERT_TRUE(out.ok()) << out.error.Message();
  EXPECT_EQ(json["ok"], true);
  // Exactly one hit shows that the answer came from this server and that the request was not sent
  // twice.
  EXPECT_EQ(hits_.load(), 1);
}

// A TLS service that takes the connection and never answers the hello: each attempt ends at the
// handshake's limit (shortened here), and the retrying client tries again, as after any transport
// error.
TEST(TlsHandshakeTest, APastLimitIsRetried) {
#ifndef PELORIN_TEST_HOOKS
  GTEST_SKIP() << "a build without test hooks reads no limit from the environment";
#endif
  test_support::ScopedEnv env;
  env.ClearProxies();
  // Set before the service is made and the request is sent, so that the shortened limit is in
  // place for both attempts.
  env.Set("PELORIN_TEST_TLS_HANDSHAKE_TIMEOUT_MS", "200");
  // Reads the hello and waits until the client lets the connection go.
  test_support::LoopbackListener silent([](int fd, int) {
    std::string seen;
    test_support::ReadUntil(fd, "no answer ends this", &seen);
  });
  auto options = std::make_shared<ServiceOptions>();
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port());
  options->URL = url;
  options->Authenticator = NewNoAuthAuthenticator();
  auto service = NewBaseService(options).value;
  service->EnableRetries(1, Duration(0));
  int waits = 0;
  service->getRetryingHTTPClient()->Sleep = [&](const platform::context::Context::Ptr&, Duration) {
    ++waits;
    return platform::error::Error();
  };
  RequestBuilder b("GET");
  ASSERT_FALSE(b.ResolveRequestURL(url, "/", nullptr));
  platform::json::Json json;
  auto out = service->Request(b.Build().value, ResultTarget::Json(&json));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(platform::http::KindOf(out.error), platform::http::FailureKind::kTlsHandshakeTimeout);
  EXPECT_EQ(out.error.Message(), "Get \"" + url + "/\": net/http: TLS handshake timeout");
  // One retry is allowed: the first handshake times out, one wait is counted, the second times out
  // too and its error is returned. That makes one wait and two accepted connections.
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(silent.accepted(), 2);
}

}  // namespace
}  // namespace core
