#include <fmt/format.h>
#include <sys/utsname.h>

#include "core/base_service.h"
#include "core/base_service_internal.h"
#include "core/external_config.h"
#include "core/token_properties.h"
#include "core/utils.h"
#include "platform/http/authorization.h"
#include "platform/redact/redact.h"

namespace core {

using platform::error::Error;
namespace http = platform::http;

using internal::ParseBool;
using internal::ParseInt32OrZero;

// The plain client: its settings are the transport's own table (platform/http/plain_client.h).
http::ClientOptions DefaultTransportOptions() { return http::ClientOptions{}; }

std::shared_ptr<HTTPClient> DefaultHTTPClient() {
  auto client = std::make_shared<HTTPClient>();
  client->Transport = std::make_shared<http::Client>(DefaultTransportOptions());
  return client;
}

std::string SystemInfo() {
  struct utsname name {};
  std::string arch = "unknown";
  std::string os = "linux";
  if (uname(&name) == 0) {
    arch = name.machine;
    os = name.sysname;
    for (auto& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return fmt::format("(arch={}; os={}; cpp.version={})", arch, os, "g++-" __VERSION__);
}

std::string buildUserAgent() {
  return fmt::format("{}-{} {}", kSDKName, kSDKVersion, SystemInfo());
}

platform::error::Outcome<std::shared_ptr<BaseService>> NewBaseService(
    std::shared_ptr<ServiceOptions> options) {
  if (options == nullptr) return {nullptr, Error(ERRORMSG_NO_AUTHENTICATOR)};
  if (HasBadFirstOrLastChar(options->URL)) return {nullptr, InvalidPropertyError("URL")};
  if (options->Authenticator == nullptr) return {nullptr, Error(ERRORMSG_NO_AUTHENTICATOR)};
  if (auto err = options->Authenticator->Validate()) return {nullptr, err};
  auto service = std::make_shared<BaseService>();
  service->Options = std::move(options);
  service->Client = DefaultHTTPClient();
  service->UserAgent = buildUserAgent();
  service->HoldURLSecrets();
  return {service, {}};
}

std::shared_ptr<BaseService> BaseService::Clone() const {
  auto copy = std::make_shared<BaseService>();
  copy->Options = Options ? std::make_shared<ServiceOptions>(*Options) : nullptr;
  copy->DefaultHeaders = DefaultHeaders;
  copy->Client = Client;
  copy->UserAgent = UserAgent;
  copy->url_secrets_ = url_secrets_;
  return copy;
}

Error BaseService::ConfigureService(std::string_view serviceName) {
  return ConfigureService(ExternalConfig::Read(), serviceName);
}

Error BaseService::ConfigureService(const ExternalConfig& config, std::string_view serviceName) {
  auto props = config.GetServiceProperties(serviceName);
  if (!props.ok()) return props.error;
  if (!props.value) return {};
  const ServiceProperties& p = *props.value;
  if (std::string url = PropertyOrEmpty(p, "URL"); !url.empty()) {
    if (auto err = SetServiceURL(url)) return err;
  }
  if (auto v = ParseBool(PropertyOrEmpty(p, "DISABLE_SSL")); v && *v) DisableSSLVerification();
  if (auto v = ParseBool(PropertyOrEmpty(p, "ENABLE_GZIP"))) SetEnableGzipCompression(*v);
  if (auto v = ParseBool(PropertyOrEmpty(p, "ENABLE_RETRIES")); v && *v) {
    int maxRetries = ParseInt32OrZero(PropertyOrEmpty(p, "MAX_RETRIES"));
    int interval = ParseInt32OrZero(PropertyOrEmpty(p, "RETRY_INTERVAL"));
    EnableRetries(maxRetries, std::chrono::seconds(interval));
  }
  return {};
}

Error BaseService::SetServiceURL(std::string url) {
  if (HasBadFirstOrLastChar(url)) return InvalidPropertyError("URL");
  if (!Options) Options = std::make_shared<ServiceOptions>();
  Options->URL = std::move(url);
  HoldURLSecrets();
  return {};
}

void BaseService::HoldURLSecrets() {
  // The new secrets are held before the old ones are let go: a password kept stays held.
  platform::redact::Secrets next;
  http::HoldUserInfo(Options ? Options->URL : "", next);
  url_secrets_ = std::move(next);
}

std::string BaseService::GetServiceURL() const { return Options ? Options->URL : ""; }

void BaseService::SetDefaultHeaders(HeaderMap headers) {
  DefaultHeaders = std::make_shared<HeaderMap>(std::move(headers));
}
void BaseService::SetDefaultHeaders(std::shared_ptr<HeaderMap> headers) {
  DefaultHeaders = std::move(headers);
}

void BaseService::SetHTTPClient(std::shared_ptr<core::HTTPClient> client) {
  Client = std::move(client);
}
void BaseService::SetHTTPClient(std::shared_ptr<http::Client> transport) {
  auto client = std::make_shared<core::HTTPClient>();
  client->Transport = std::move(transport);
  Client = std::move(client);
}

void BaseService::DisableSSLVerification() {
  auto options = DefaultTransportOptions();
  options.verify_tls = false;
  auto client = std::make_shared<core::HTTPClient>();
  client->Transport = std::make_shared<http::Client>(options);
  Client = std::move(client);
}

bool BaseService::IsSSLDisabled() const {
  if (!Client || Client->Retrying || !Client->Transport) return false;
  return !Client->Transport->options().verify_tls;
}

void BaseService::SetEnableGzipCompression(bool enableGzip) {
  if (!Options) Options = std::make_shared<ServiceOptions>();
  Options->EnableGzipCompression = enableGzip;
}
bool BaseService::GetEnableGzipCompression() const {
  return Options && Options->EnableGzipCompression;
}

void BaseService::SetUserAgent(std::string userAgentString) {
  UserAgent = userAgentString.empty() ? buildUserAgent() : std::move(userAgentString);
}

void BaseService::EnableRetries(int maxRetries, Duration maxRetryInterval) {
  auto retrying = NewRetryingHTTPClient();
  if (maxRetries > 0) retrying->RetryMax = maxRetries;
  if (maxRetryInterval > Duration(0)) retrying->RetryWaitMax = maxRetryInterval;
  auto client = std::make_shared<core::HTTPClient>();
  client->Retrying = std::move(retrying);
  Client = std::move(client);
}

void BaseService::DisableRetries() { Client = DefaultHTTPClient(); }

std::shared_ptr<RetryingHTTPClient> BaseService::getRetryingHTTPClient() const {
  return Client ? Client->Retrying : nullptr;
}

}  // namespace core
