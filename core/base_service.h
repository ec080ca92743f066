#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/authenticator.h"
#include "core/detailed_response.h"
#include "core/external_config.h"
#include "platform/clock/clock.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"
#include "platform/redact/redact.h"

namespace core {

inline constexpr const char* kSDKName = "halcyr-sdk-core";
inline constexpr const char* kSDKVersion = "5.4.2";

inline constexpr const char* ERRORMSG_NO_AUTHENTICATOR =
    "Authentication information was not properly configured.";
inline constexpr const char* ERRORMSG_SSL_VERIFICATION_FAILED =
    "The connection failed because the SSL certificate is not valid. To use a self-signed "
    "certificate, disable verification of the server's SSL certificate by invoking the "
    "DisableSSLVerification() function on your service instance and/or use the "
    "DisableSSLVerification option of the authenticator.";

using Duration = std::chrono::nanoseconds;
using WallClock = std::chrono::system_clock;

// The settings of one service endpoint.
struct ServiceOptions {
  std::string URL;
  std::shared_ptr<core::Authenticator> Authenticator;  // required
  bool EnableGzipCompression = false;
};

// The retry decision: (retry?, the decision's error).
using CheckRetryFunc = std::function<std::pair<bool, platform::error::Error>(
    const platform::context::Context::Ptr& ctx, const platform::http::Response* resp,
    const platform::error::Error& err)>;
// The wait before attempt attemptNum + 1; now is the wall-clock time for Retry-After dates.
using BackoffFunc =
    std::function<Duration(Duration min, Duration max, int attemptNum,
                           const platform::http::Response* resp, WallClock::time_point now)>;
// Waits d or until ctx ends; returns the context's error when it ended.
using SleepFunc =
    std::function<platform::error::Error(const platform::context::Context::Ptr& ctx, Duration d)>;

// Sends a request up to 1 + RetryMax times, waiting between attempts. The sleeper and the clock
// are replaceable so that tests observe the waits without sleeping them.
class RetryingHTTPClient {
 public:
  std::shared_ptr<platform::http::Client> HTTPClient;
  int RetryMax = 4;
  Duration RetryWaitMin = std::chrono::seconds(1);
  Duration RetryWaitMax = std::chrono::seconds(30);
  CheckRetryFunc CheckRetry;
  BackoffFunc Backoff;
  SleepFunc Sleep;
  // The wall clock Retry-After dates are measured against; nullptr means the system clock.
  std::shared_ptr<const platform::clock::Clock> Clock;
  // Receives the client's lines ("[DEBUG] ...", "[ERR] ..."), already formatted.
  std::function<void(const std::string&)> Logger;

  // Sends req with its body held whole in memory (body may be empty for none). Gives the last
  // answer and error by the rules of the retry loop.
  [[nodiscard]] platform::error::Outcome<std::optional<platform::http::Response>> Do(
      const platform::http::Request& req, const std::optional<std::string>& body);
};

// The client that a BaseService sends through: a plain transport, or a retrying client.
struct HTTPClient {
  std::shared_ptr<platform::http::Client> Transport;
  std::shared_ptr<RetryingHTTPClient> Retrying;
};

// A new client over a pooled transport: connection set-up at most 30 s, no overall limit,
// redirects followed (at most 10), gzip answers asked for and decompressed, proxies from the
// environment, certificates verified.
std::shared_ptr<HTTPClient> DefaultHTTPClient();
platform::http::ClientOptions DefaultTransportOptions();
// A retrying client with 4 retries, waits from 1 s to 30 s, HalcyrSDKRetryPolicy,
// HalcyrSDKBackoffPolicy, a real sleeper and the core logger at LevelDebug.
std::shared_ptr<RetryingHTTPClient> NewRetryingHTTPClient();

std::pair<bool, platform::error::Error> HalcyrSDKRetryPolicy(
    const platform::context::Context::Ptr& ctx, const platform::http::Response* resp,
    const platform::error::Error& err);
Duration HalcyrSDKBackoffPolicy(Duration min, Duration max, int attemptNum,
                                const platform::http::Response* resp,
                                WallClock::time_point now = WallClock::now());

namespace internal {
struct ResultDecoder;
}  // namespace internal

// Where Request puts a 2xx answer.
class ResultTarget {
 public:
  enum class Kind { kNone, kStream, kText, kBytes, kJson, kJsonTree };
  // What a JSON target accepts: any value, an object, an array, or a list of texts.
  enum class JsonShape { kAny, kObject, kArray };

  static ResultTarget None() { return ResultTarget(); }
  static ResultTarget Stream(std::shared_ptr<platform::io::Reader>* out);
  static ResultTarget Text(std::string* out);
  static ResultTarget Bytes(std::string* out);
  static ResultTarget Json(platform::json::Json* out, JsonShape shape = JsonShape::kAny);
  static ResultTarget JsonObject(platform::json::Json* out) {
    return Json(out, JsonShape::kObject);
  }
  static ResultTarget StringList(std::vector<std::string>* out);
  // A JSON answer of the shape read into a compact tree (set only when a JSON value was read),
  // for decoding into models; the detailed response's Result is left to the caller.
  static ResultTarget JsonTree(std::optional<platform::json::Tree>* out,
                               JsonShape shape = JsonShape::kAny);

  Kind kind() const { return kind_; }

 private:
  friend struct internal::ResultDecoder;
  Kind kind_ = Kind::kNone;
  JsonShape shape_ = JsonShape::kAny;
  std::shared_ptr<platform::io::Reader>* stream_ = nullptr;
  std::string* text_ = nullptr;
  platform::json::Json* json_ = nullptr;
  std::vector<std::string>* strings_ = nullptr;
  std::optional<platform::json::Tree>* tree_ = nullptr;
};

// Per-request settings of the pipeline.
struct RequestFlags {
  // Leave the answer body out of the Debug dump (an answer that carries a secret).
  bool omit_response_body_from_dump = false;
};

// One configured endpoint of an HTTP service.
class BaseService {
 public:
  std::shared_ptr<ServiceOptions> Options;
  std::shared_ptr<HeaderMap> DefaultHeaders;
  std::shared_ptr<core::HTTPClient> Client;
  std::string UserAgent;

  BaseService() = default;

  // A copy with its own ServiceOptions record sharing the default headers, client, user agent.
  std::shared_ptr<BaseService> Clone() const;

  // Applies the service's external configuration: URL, DISABLE_SSL, ENABLE_GZIP and the retry
  // settings. The first form reads the sources at the call, the second takes them already read.
  [[nodiscard]] platform::error::Error ConfigureService(std::string_view serviceName);
  [[nodiscard]] platform::error::Error ConfigureService(const ExternalConfig& config,
                                                        std::string_view serviceName);
  [[nodiscard]] platform::error::Error SetServiceURL(std::string url);
  [[nodiscard]] platform::error::Error SetURL(std::string url) {
    return SetServiceURL(std::move(url));
  }
  std::string GetServiceURL() const;
  void SetDefaultHeaders(HeaderMap headers);
  void SetDefaultHeaders(std::shared_ptr<HeaderMap> headers);
  void SetHTTPClient(std::shared_ptr<core::HTTPClient> client);
  void SetHTTPClient(std::shared_ptr<platform::http::Client> transport);
  void DisableSSLVerification();
  bool IsSSLDisabled() const;
  void SetEnableGzipCompression(bool enableGzip);
  bool GetEnableGzipCompression() const;
  void SetUserAgent(std::string userAgentString);
  void EnableRetries(int maxRetries, Duration maxRetryInterval);
  void DisableRetries();
  // The retrying client behind Client, or nullptr.
  std::shared_ptr<RetryingHTTPClient> getRetryingHTTPClient() const;

  // The request pipeline, one stage after the other: default headers and user agent,
  // authentication, request dump, send (with retries when enabled), answer dump, then an answer
  // outside 2xx turned into the error, or a 2xx answer decoded into result.
  [[nodiscard]] platform::error::Outcome<std::shared_ptr<DetailedResponse>> Request(
      platform::http::Request req, ResultTarget result, RequestFlags flags = {});

 private:
  friend platform::error::Outcome<std::shared_ptr<BaseService>> NewBaseService(
      std::shared_ptr<ServiceOptions> options);
  // Holds the password of the service URL in every form it travels in (as written,
  // percent-decoded, and the basic credentials the transport makes of the user information) as
  // secrets, so that no output shows it whatever text carries it; lets go of the ones held before.
  void HoldURLSecrets();

  platform::redact::Secrets url_secrets_;
};

// Checks options (URL, authenticator, its Validate) and makes a service holding that record.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<BaseService>> NewBaseService(
    std::shared_ptr<ServiceOptions> options);

// "<name>-<version> (arch=...; os=...; compiler=...)"
std::string buildUserAgent();
std::string SystemInfo();

// The message of an error answer's JSON object.
std::string getErrorMessage(const platform::json::Json& responseMap, int statusCode);

// Request and answer in their wire form, every header value and URL passed through
// platform/redact (Authorization, Cookie and Set-Cookie among the masked values).
std::string DumpRequest(const platform::http::Request& req, const std::string* body);
std::string DumpResponse(const platform::http::Response& resp, const std::string* body);

}  // namespace core
