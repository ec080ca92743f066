#include "core/base_service.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/external_config.h"
#include "core/logger.h"
#include "core/request_builder.h"
#include "core/token_properties.h"
#include "core/utils.h"
#include "platform/http/authorization.h"
#include "platform/http/date.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace core {

using platform::error::Error;
using platform::json::Json;
namespace http = platform::http;
namespace redact = platform::redact;

namespace {

constexpr size_t kDrainLimit = 4096;

const RE2& RedirectsErrorRe() {
  static const RE2 re(R"(stopped after \d+ redirects\z)");
  return re;
}
const RE2& SchemeErrorRe() {
  static const RE2 re("unsupported protocol scheme");
  return re;
}

// A stream that gives bytes already read off a stream first, then the rest of that stream: what a
// dump read ahead of a body or an answer is put back in front of what it did not read.
class PrefixedReader : public platform::io::Reader {
 public:
  PrefixedReader(std::string prefix, std::shared_ptr<platform::io::Reader> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    if (pos_ < prefix_.size()) {
      size_t n = std::min(size, prefix_.size() - pos_);
      std::memcpy(buffer, prefix_.data() + pos_, n);
      pos_ += n;
      if (pos_ == prefix_.size()) Release();
      return {n, {}};
    }
    return rest_->Read(buffer, size);
  }
  void Close() override {
    Release();
    rest_->Close();
  }

 private:
  // The prefix's memory goes once it has been given (or the stream closed).
  void Release() {
    std::string().swap(prefix_);
    pos_ = 0;
  }

  std::string prefix_;
  size_t pos_ = 0;
  std::shared_ptr<platform::io::Reader> rest_;
};

// A stream that fails every read with one error.
class FailedReader : public platform::io::Reader {
 public:
  explicit FailedReader(Error error) : error_(std::move(error)) {}
  platform::io::ReadResult Read(char*, size_t) override { return {0, error_}; }

 private:
  Error error_;
};

// The bytes read before a failure, then that failure on every read.
std::shared_ptr<platform::io::Reader> FailingAfter(std::string data, Error error) {
  return std::make_shared<PrefixedReader>(std::move(data),
                                          std::make_shared<FailedReader>(std::move(error)));
}

struct UrlParts {
  std::string host;    // host[:port], without user information
  std::string target;  // path and query, "/" when empty
};

// The host and target of a URL as a dump shows them: the URL's password is first hidden as the
// masker reads it, so that no part of it can land in either, whatever bytes it holds.
UrlParts SplitURL(std::string_view given) {
  const std::string masked = redact::URL(given);
  const std::string_view url = masked;
  UrlParts parts;
  size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  // The user information (its password already hidden) is not part of the Host line.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  parts.host = std::string(authority);
  std::string_view target = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  parts.target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return parts;
}

void AppendHeaders(std::string* out, const http::HeaderList& headers) {
  for (const auto& h : headers) {
    *out += h.name;
    *out += ": ";
    *out += redact::HeaderValue(h.name, h.value);
    *out += "\r\n";
  }
}

// A bounded prefix of a dumped body, masked as a whole before the cut, so that a cut can never
// show part of a secret.
void AppendBody(std::string* out, const std::string* body) {
  if (body == nullptr) return;
  *out += redact::Bounded(redact::Masker::kBody, *body, platform::text::kDumpBodyPrefix);
}

// A decimal integer as Go's Atoi reads it: optional sign, digits only.
bool ParseDecimal(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (value > (INT64_MAX - (text[i] - '0')) / 10) return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = negative ? -value : value;
  return true;
}

Error RealSleep(const platform::context::Context::Ptr& ctx, Duration d) {
  if (ctx) {
    if (ctx->WaitFor(d)) return ctx->Err();
    return {};
  }
  std::this_thread::sleep_for(d);
  return {};
}

void LogRetryLine(const std::string& line) { GetLogger()->Log(LevelDebug, "%s", line); }

std::optional<bool> ParseBool(std::string_view s) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (s == t) return true;
  }
  for (const char* f : kFalse) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// A decimal integer within the signed 32-bit range; 0 when unreadable.
int ParseInt32OrZero(std::string_view s) {
  int64_t value = 0;
  if (!ParseDecimal(s, &value) || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int>(value);
}

// The request line and headers of a request dump, with the empty line that ends them.
std::string RequestHead(const http::Request& req) {
  UrlParts parts = SplitURL(req.url);
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", req.method.empty() ? "GET" : req.method,
                                redact::Text(parts.target));
  out += "Host: " + parts.host + "\r\n";
  AppendHeaders(&out, req.headers);
  if (req.body != nullptr) {
    if (req.content_length) {
      out += fmt::format("Content-Length: {}\r\n", *req.content_length);
    } else {
      out += "Transfer-Encoding: chunked\r\n";
    }
  }
  if (req.method != "HEAD" && !http::FindHeader(req.headers, "Accept-Encoding") &&
      !http::FindHeader(req.headers, "Range")) {
    out += "Accept-Encoding: gzip\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace

std::string DumpRequest(const http::Request& req, const std::string* body) {
  std::string out = RequestHead(req);
  AppendBody(&out, body);
  return out;
}

std::string DumpResponse(const http::Response& resp, const std::string* body) {
  std::string out =
      fmt::format("{} {} {}\r\n", resp.http_version.empty() ? "HTTP/1.1" : resp.http_version,
                  resp.status_code, resp.reason);
  AppendHeaders(&out, resp.headers);
  out += "\r\n";
  AppendBody(&out, body);
  return out;
}

http::ClientOptions DefaultTransportOptions() {
  http::ClientOptions options;
  options.verify_tls = true;
  options.connect_timeout = std::chrono::seconds(30);
  options.timeout = std::chrono::milliseconds(0);
  options.follow_redirects = true;
  options.max_redirects = 10;
  options.transparent_gzip = true;
  options.proxy_from_environment = true;
  return options;
}

std::shared_ptr<HTTPClient> DefaultHTTPClient() {
  auto client = std::make_shared<HTTPClient>();
  client->Transport = std::make_shared<http::Client>(DefaultTransportOptions());
  return client;
}

std::shared_ptr<RetryingHTTPClient> NewRetryingHTTPClient() {
  auto client = std::make_shared<RetryingHTTPClient>();
  client->HTTPClient = std::make_shared<http::Client>(DefaultTransportOptions());
  client->CheckRetry = HalcyrSDKRetryPolicy;
  client->Backoff = HalcyrSDKBackoffPolicy;
  client->Sleep = RealSleep;
  client->Logger = LogRetryLine;
  return client;
}

std::pair<bool, Error> HalcyrSDKRetryPolicy(const platform::context::Context::Ptr& ctx,
                                            const http::Response* resp, const Error& err) {
  if (ctx && ctx->Done()) return {false, ctx->Err()};
  if (err) {
    const auto kind = http::KindOf(err);
    if (kind == http::FailureKind::kTooManyRedirects ||
        RE2::PartialMatch(err.Message(), RedirectsErrorRe())) {
      return {false, err};
    }
    if (kind == http::FailureKind::kUnsupportedScheme ||
        RE2::PartialMatch(err.Message(), SchemeErrorRe())) {
      return {false, err};
    }
    if (kind == http::FailureKind::kUnknownAuthority) return {false, err};
    return {true, {}};
  }
  if (resp == nullptr) return {true, {}};
  if (resp->status_code == 429) return {true, {}};
  if (resp->status_code == 0 || (resp->status_code >= 500 && resp->status_code != 501)) {
    std::string status = fmt::format("{} {}", resp->status_code, resp->reason);
    return {true,
            Error(fmt::format("Unexpected HTTP status code {} ({})", resp->status_code, status))};
  }
  return {false, {}};
}

Duration HalcyrSDKBackoffPolicy(Duration min, Duration max, int attemptNum,
                                const http::Response* resp, WallClock::time_point now) {
  if (resp != nullptr) {
    if (auto retryAfter = http::FindHeader(resp->headers, "Retry-After")) {
      int64_t seconds = 0;
      if (ParseDecimal(*retryAfter, &seconds)) {
        if (seconds <= 0) return Duration(0);
        if (seconds > INT64_MAX / 1000000000) return Duration::max();
        return std::chrono::seconds(seconds);
      }
      if (auto when = http::ParseHTTPDate(*retryAfter)) {
        if (*when <= now) return Duration(0);
        auto wait = std::chrono::duration_cast<Duration>(*when - now);
        return wait > max ? max : wait;
      }
    }
  }
  double mult = std::pow(2.0, attemptNum) * static_cast<double>(min.count());
  if (!(mult < 9.2e18)) return max;
  Duration sleep(static_cast<int64_t>(mult));
  if (static_cast<double>(sleep.count()) != mult || sleep > max) return max;
  return sleep;
}

platform::error::Outcome<std::optional<http::Response>> RetryingHTTPClient::Do(
    const http::Request& req, const std::optional<std::string>& body) {
  using Out = platform::error::Outcome<std::optional<http::Response>>;
  const std::string method = req.method.empty() ? "GET" : req.method;
  const std::string url = redact::URL(req.url);
  auto log = [this](const std::string& line) {
    if (Logger) Logger(line);
  };
  log(fmt::format("[DEBUG] {} {}", method, url));
  for (int attempt = 0;; ++attempt) {
    // The request as the pipeline makes it, the body sent again from the bytes kept.
    http::Request copy{
        .method = req.method, .url = req.url, .headers = req.headers, .ctx = req.ctx};
    if (body) {
      copy.body = platform::io::FromString(*body);
      copy.content_length = static_cast<int64_t>(body->size());
    }
    auto sent = HTTPClient->Send(std::move(copy));
    std::optional<http::Response> resp;
    Error err = sent.error;
    if (!err) resp = std::move(sent.value);
    if (err) {
      err = err.WithMessage(redact::Text(err.Message()));
      log(fmt::format("[ERR] {} {} request failed: {}", method, url, err.Message()));
    }
    auto [retry, checkErr] =
        CheckRetry ? CheckRetry(req.ctx, resp ? &*resp : nullptr, err) : std::pair{false, Error()};
    if (!retry) {
      if (checkErr) return Out{std::move(resp), checkErr};
      return Out{std::move(resp), err};
    }
    const int remain = RetryMax - attempt;
    if (remain <= 0) return Out{std::move(resp), err};
    if (resp && resp->body) {
      if (auto drainErr = platform::io::Discard(*resp->body, kDrainLimit)) {
        log(fmt::format("[ERR] error reading response body: {}", drainErr.Message()));
      }
      resp->body->Close();
    }
    Duration wait = Backoff ? Backoff(RetryWaitMin, RetryWaitMax, attempt, resp ? &*resp : nullptr,
                                      (Clock ? Clock : platform::clock::System())->Now())
                            : RetryWaitMin;
    std::string desc = fmt::format("{} {}", method, url);
    if (resp) desc = fmt::format("{} (status: {})", desc, resp->status_code);
    log(fmt::format("[DEBUG] {}: retrying in {} ({} left)", desc, FormatDuration(wait), remain));
    Error slept = Sleep ? Sleep(req.ctx, wait) : RealSleep(req.ctx, wait);
    if (slept) return Out{std::nullopt, slept};
  }
}

ResultTarget ResultTarget::Stream(std::shared_ptr<platform::io::Reader>* out) {
  ResultTarget t;
  t.kind_ = Kind::kStream;
  t.stream_ = out;
  return t;
}
ResultTarget ResultTarget::Text(std::string* out) {
  ResultTarget t;
  t.kind_ = Kind::kText;
  t.text_ = out;
  return t;
}
ResultTarget ResultTarget::Bytes(std::string* out) {
  ResultTarget t;
  t.kind_ = Kind::kBytes;
  t.text_ = out;
  return t;
}
ResultTarget ResultTarget::Json(platform::json::Json* out, JsonShape shape) {
  ResultTarget t;
  t.kind_ = Kind::kJson;
  t.json_ = out;
  t.shape_ = shape;
  return t;
}
ResultTarget ResultTarget::StringList(std::vector<std::string>* out) {
  ResultTarget t;
  t.kind_ = Kind::kJson;
  t.strings_ = out;
  return t;
}
ResultTarget ResultTarget::JsonTree(std::optional<platform::json::Tree>* out, JsonShape shape) {
  ResultTarget t;
  t.kind_ = Kind::kJsonTree;
  t.tree_ = out;
  t.shape_ = shape;
  return t;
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
  for (const std::string& secret : http::UserInfoSecrets(Options ? Options->URL : "")) {
    next.Hold(secret);
  }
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

std::string getErrorMessage(const Json& responseMap, int statusCode) {
  if (responseMap.is_object()) {
    if (auto errors = responseMap.find("errors"); errors != responseMap.end()) {
      // Read as a list of records with a text member "message"; any other form passes on.
      bool readable = errors->is_null() || errors->is_array();
      if (errors->is_array()) {
        for (const auto& entry : *errors) {
          if (entry.is_null()) continue;
          if (!entry.is_object()) {
            readable = false;
            break;
          }
          auto message = entry.find("message");
          if (message != entry.end() && !message->is_null() && !message->is_string()) {
            readable = false;
            break;
          }
        }
      }
      if (readable && errors->is_array() && !errors->empty()) {
        const Json& first = (*errors)[0];
        if (first.is_object()) {
          auto message = first.find("message");
          if (message != first.end() && message->is_string()) return message->get<std::string>();
        }
        return "";
      }
    }
    for (const char* member : {"error", "message", "errorMessage"}) {
      auto it = responseMap.find(member);
      if (it != responseMap.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::string(http::StatusText(statusCode));
}

namespace {

// The stages of BaseService::Request, in their order.

// Build: the default headers, each as one more value under its canonical name, then the user agent
// unless the request already names a non-empty one.
void AddServiceHeaders(http::Request* req, const HeaderMap* defaults,
                       const std::string& userAgent) {
  if (defaults != nullptr) {
    for (const auto& [name, values] : *defaults) {
      std::string joined;
      for (const auto& v : values) joined += v;
      req->headers.push_back({CanonicalHeaderKey(name), std::move(joined)});
    }
  }
  if (auto ua = http::FindHeader(req->headers, "User-Agent"); !ua || ua->empty()) {
    req->headers.push_back({"User-Agent", userAgent});
  }
}

// Authenticate: the authenticator signs the request. A failure keeps the detailed response that
// an authentication error carries.
Error Authenticate(Authenticator& authenticator, http::Request* req,
                   std::shared_ptr<DetailedResponse>* failed) {
  Error err = authenticator.Authenticate(*req);
  if (!err) return {};
  if (auto auth = err.Payload<AuthenticationError>()) *failed = auth->Response;
  return err.WithMessage(
      fmt::format("An error occurred while performing the 'authenticate' step: {}", err.Message()));
}

// Reads from reader until out holds limit bytes, the stream ends or a read fails.
Error ReadAhead(platform::io::Reader& reader, size_t limit, std::string* out) {
  std::vector<char> buffer(32 * 1024);
  while (out->size() < limit) {
    auto r = reader.Read(buffer.data(), std::min(buffer.size(), limit - out->size()));
    if (r.error) return r.error;
    if (r.n == 0) break;
    out->append(buffer.data(), r.n);
  }
  return {};
}

// What the dump of a streamed body shows in place of what follows its bound.
constexpr std::string_view kStreamLeftOut = "... [the rest of the stream left out of the dump]";

// Dump: at Debug, the request in its wire form, without changing what is sent. A body held in
// memory is shown from its text; a compressed body from its plain source, as its text before
// compression (the reader compresses only once it is read); a streamed body by at most the dump's
// bound of it: one byte more than the bound is read ahead, to know whether more follows, and the
// bytes read are put back in front of the rest of the stream. When the stream fails while it is
// read ahead, the body becomes those bytes followed by that failure, and no dump is written.
void DumpOutbound(Logger& logger, http::Request* req) {
  if (!req->body) {
    logger.Debug("Request:\n%s\n", DumpRequest(*req, nullptr));
    return;
  }
  auto* compressed = dynamic_cast<GzipCompressionReader*>(req->body.get());
  std::shared_ptr<platform::io::Reader> plain = compressed ? compressed->Source() : req->body;
  if (plain == nullptr) {
    // Compression already began: nothing of the text can be shown without changing the body.
    logger.Debug("Request:\n%s\n", RequestHead(*req));
    return;
  }
  if (auto* text = dynamic_cast<platform::io::StringReader*>(plain.get())) {
    logger.Debug("Request:\n%s\n", DumpRequest(*req, &text->data()));
    return;
  }
  // The read-ahead holds the longest held secret more than the bound, so that one that starts
  // before the bound is masked whole.
  const size_t bound = platform::text::kDumpBodyPrefix;
  const size_t limit = bound + redact::LongestHeld() + 1;
  std::string ahead;
  Error err = ReadAhead(*plain, limit, &ahead);
  const bool more = !err && ahead.size() > bound;
  std::string shown;
  if (!err && more) {
    shown = redact::MaskPrefix(redact::Masker::kBody, ahead, bound, ahead.size() >= limit).text;
  } else if (!err) {
    shown = redact::Bounded(redact::Masker::kBody, ahead, bound);
  }
  auto put_back = err ? FailingAfter(std::move(ahead), err)
                      : std::make_shared<PrefixedReader>(std::move(ahead), plain);
  if (compressed) {
    compressed->ReplaceSource(std::move(put_back));
  } else {
    req->body = std::move(put_back);
  }
  if (err) {
    logger.Debug("error while attempting to log outbound request: %s", err.Message());
    return;
  }
  std::string dump = RequestHead(*req);
  dump += shown;
  if (more) dump += kStreamLeftOut;
  logger.Debug("Request:\n%s\n", dump);
}

// Send, with retries when the client retries (its loop needs the body whole in memory). The
// answer with a body stream, or the failed exchange's error, a certificate failure with the
// explanation of what to do before it.
platform::error::Outcome<http::Response> Send(const core::HTTPClient* client, http::Request req) {
  platform::error::Outcome<std::optional<http::Response>> sent;
  if (auto retrying = client ? client->Retrying : nullptr) {
    std::optional<std::string> body_bytes;
    if (req.body) {
      std::string data;
      Error err = platform::io::ReadAll(*req.body, &data);
      req.body->Close();
      if (err) {
        return {
            {},
            Error("An error occurred while creating a retryable http Request: " + err.Message())};
      }
      body_bytes = std::move(data);
    }
    sent = retrying->Do(req, body_bytes);
  } else if (client && client->Transport) {
    auto once = client->Transport->Send(std::move(req));
    if (once.ok()) {
      sent.value = std::move(once.value);
    } else {
      sent.error = once.error.WithMessage(redact::Text(once.error.Message()));
    }
  } else {
    return {{}, Error("no HTTP client is configured")};
  }
  if (sent.error) {
    if (sent.value && sent.value->body) sent.value->body->Close();
    if (http::IsCertificateFailure(sent.error)) {
      return {{},
              sent.error.WithMessage(std::string(ERRORMSG_SSL_VERIFICATION_FAILED) + "\n" +
                                     sent.error.Message())};
    }
    return {{}, sent.error};
  }
  if (!sent.value) return {{}, Error("no answer was received")};
  if (!sent.value->body) sent.value->body = platform::io::FromString("");
  return {std::move(*sent.value), {}};
}

// The line that stands in place of the body in the dump of an answer handed on as a stream.
constexpr std::string_view kStreamAnswerNote =
    "[body not read: the answer is a stream left to the caller]";

// What the answer dump shows of the body.
enum class AnswerBody {
  kRead,          // read whole for the dump; it stays readable for the stages after
  kOmitted,       // kept out of the dump: the answer carries a secret
  kLeftToCaller,  // a stream the caller reads: not read here, so that the dump never holds it up
};

// Dump: at Debug, the answer as received.
void DumpInbound(Logger& logger, http::Response* resp, AnswerBody body) {
  if (body == AnswerBody::kOmitted) {
    logger.Debug("Response:\n%s\n", DumpResponse(*resp, nullptr));
    return;
  }
  if (body == AnswerBody::kLeftToCaller) {
    logger.Debug("Response:\n%s\n", DumpResponse(*resp, nullptr) + std::string(kStreamAnswerNote));
    return;
  }
  std::string data;
  Error err = platform::io::ReadAll(*resp->body, &data);
  resp->body->Close();
  if (err) {
    resp->body = FailingAfter(std::move(data), err);
    logger.Debug("error while attempting to log inbound response: %s", err.Message());
    return;
  }
  logger.Debug("Response:\n%s\n", DumpResponse(*resp, &data));
  resp->body = platform::io::FromString(std::move(data));
}

// The most room made ahead for an answer body of a declared length: a peer's Content-Length is
// only a claim, and a larger body still grows as it is read.
constexpr size_t kReservedBodyBytes = size_t{8} << 20;

// The answer body read whole; the stream is closed either way. A declared length is made room
// for at once, so that a large body is not copied as it grows.
Error ReadBody(http::Response& resp, std::string* out) {
  if (const std::string* length = http::FindHeaderValue(resp.headers, "Content-Length")) {
    size_t declared = 0;
    const char* end = length->data() + length->size();
    if (std::from_chars(length->data(), end, declared).ptr == end) {
      out->reserve(std::min(declared, kReservedBodyBytes));
    }
  }
  Error err = platform::io::ReadAll(*resp.body, out);
  resp.body->Close();
  if (err) {
    return Error("An error occurred while reading the response body: " +
                 redact::Text(err.Message()));
  }
  return {};
}

bool IsSuccess(int status_code) { return status_code >= 200 && status_code <= 299; }

// The first Content-Type value, read in place; empty when absent.
std::string_view ContentType(const http::Response& resp) {
  const std::string* value = http::FindHeaderValue(resp.headers, "Content-Type");
  return value ? std::string_view(*value) : std::string_view();
}

// Status to error: an answer outside 2xx becomes an error. A JSON object body gives the message
// (getErrorMessage) and is kept as the detailed response's Result; any other body is kept as its
// RawResult and the status text is the message.
Error StatusToError(http::Response& resp, DetailedResponse* response) {
  std::string body;
  if (Error err = ReadBody(resp, &body)) return err;
  if (!body.empty() && IsJSONMimeType(ContentType(resp))) {
    auto parsed = platform::json::ParseFirst(body, platform::json::Numbers::kFloat64);
    if (parsed.ok() && parsed.value.is_object()) {
      std::string message = getErrorMessage(parsed.value, resp.status_code);
      response->Result = ResultValue::Json(std::move(parsed.value));
      return Error(std::move(message));
    }
  }
  if (!body.empty()) response->RawResult = std::move(body);
  return Error(std::string(http::StatusText(resp.status_code)));
}

template <class Value>
std::string UnmarshalError(const Value& value, std::string_view into) {
  return fmt::format("json: cannot unmarshal {} into {}", platform::json::KindName(value), into);
}

}  // namespace

namespace internal {

// Decode: a 2xx answer into the caller's result target and the detailed response's Result. Only
// the pipeline fills a ResultTarget, so only this reaches into it.
struct ResultDecoder {
  static Error Decode(http::Response& resp, const ResultTarget& result,
                      DetailedResponse* response) {
    using Kind = ResultTarget::Kind;
    if (result.kind_ == Kind::kNone) {
      resp.body->Close();
      return {};
    }
    if (result.kind_ == Kind::kStream) {
      *result.stream_ = resp.body;
      response->Result = ResultValue::Stream(resp.body);
      return {};
    }
    std::string body;
    if (Error err = ReadBody(resp, &body)) return err;
    if (body.empty()) return {};
    if (IsJSONMimeType(ContentType(resp))) {
      Error err =
          result.kind_ == Kind::kJsonTree ? StoreTree(body, result) : Parse(body, result, response);
      if (!err) return {};
      response->RawResult = std::move(body);
      return Error("An error occurred while unmarshalling the response body: " + err.Message());
    }
    if (result.kind_ == Kind::kText) {
      *result.text_ = body;
      response->Result = ResultValue::Text(std::move(body));
      return {};
    }
    if (result.kind_ == Kind::kBytes) {
      *result.text_ = body;
      response->Result = ResultValue::Bytes(std::move(body));
      return {};
    }
    response->Result = ResultValue::Bytes(std::move(body));
    return Error("The response contained unexpected content");
  }

 private:
  static Error Parse(const std::string& body, const ResultTarget& result,
                     DetailedResponse* response) {
    auto parsed = platform::json::ParseFirst(body);
    return parsed.ok() ? Store(std::move(parsed.value), body, result, response) : parsed.error;
  }

  // The answer read into the target's tree when its root has the shape the target takes.
  static Error StoreTree(const std::string& body, const ResultTarget& result) {
    auto parsed = platform::json::ParseTreeFirst(body);
    if (!parsed.ok()) return parsed.error;
    if (Error err = CheckShape(parsed.value.root(), result.shape_)) return err;
    *result.tree_ = std::move(parsed.value);
    return {};
  }

  // The shape check of a JSON target: null or a value of the shape.
  template <class Value>
  static Error CheckShape(const Value& value, ResultTarget::JsonShape shape) {
    using Shape = ResultTarget::JsonShape;
    if (!value.is_null() && ((shape == Shape::kObject && !value.is_object()) ||
                             (shape == Shape::kArray && !value.is_array()))) {
      return Error(
          UnmarshalError(value, shape == Shape::kObject ? "a JSON object" : "a JSON array"));
    }
    return {};
  }

  // A decoded JSON value (read from text) into the target when it has the kind the target takes.
  // A JSON target takes the value itself; the detailed response's Result then holds the text and
  // reads it again only when asked, so that the value is not copied for a Result nobody reads.
  // Without a JSON target the value becomes the Result.
  static Error Store(Json&& value, const std::string& text, const ResultTarget& result,
                     DetailedResponse* response) {
    using Kind = ResultTarget::Kind;
    switch (result.kind_) {
      case Kind::kJson:
        if (result.strings_ != nullptr) {
          return StoreStrings(std::move(value), result.strings_, response);
        }
        if (Error err = CheckShape(value, result.shape_)) return err;
        *result.json_ = std::move(value);
        response->Result = ResultValue::JsonText(text);
        return {};
      case Kind::kText:
        if (value.is_string()) {
          *result.text_ = value.get<std::string>();
        } else if (!value.is_null()) {
          return Error(UnmarshalError(value, "a text"));
        }
        response->Result = ResultValue::Text(*result.text_);
        return {};
      case Kind::kBytes:
        if (value.is_string()) {
          auto decoded = platform::json::DecodeBase64(value.get<std::string>());
          if (!decoded.ok()) return decoded.error;
          *result.text_ = std::move(decoded.value);
        } else if (!value.is_null()) {
          return Error(UnmarshalError(value, "bytes"));
        }
        response->Result = ResultValue::Bytes(*result.text_);
        return {};
      default:
        response->Result = ResultValue::Json(std::move(value));
        return {};
    }
  }

  static Error StoreStrings(Json&& value, std::vector<std::string>* out,
                            DetailedResponse* response) {
    bool ok = value.is_null() || value.is_array();
    if (ok && value.is_array()) {
      for (const auto& e : value) ok = ok && (e.is_string() || e.is_null());
    }
    if (!ok) return Error(UnmarshalError(value, "a list of texts"));
    out->clear();
    if (value.is_array()) {
      for (const auto& e : value) out->push_back(e.is_string() ? e.get<std::string>() : "");
    }
    response->Result = ResultValue::Json(std::move(value));
    return {};
  }
};

}  // namespace internal

platform::error::Outcome<std::shared_ptr<DetailedResponse>> BaseService::Request(
    http::Request req, ResultTarget result, RequestFlags flags) {
  AddServiceHeaders(&req, DefaultHeaders.get(), UserAgent);
  if (!Options || !Options->Authenticator) return {nullptr, Error(ERRORMSG_NO_AUTHENTICATOR)};
  std::shared_ptr<DetailedResponse> failed;
  if (Error err = Authenticate(*Options->Authenticator, &req, &failed)) return {failed, err};
  if (!req.ctx) req.ctx = platform::context::Context::Background();

  auto logger = GetLogger();
  const bool debug = logger->IsLogLevelEnabled(LevelDebug);
  if (debug) DumpOutbound(*logger, &req);

  auto sent = Send(Client.get(), std::move(req));
  if (!sent.ok()) return {nullptr, sent.error};
  http::Response& resp = sent.value;
  if (debug) {
    AnswerBody body = AnswerBody::kRead;
    if (flags.omit_response_body_from_dump) {
      body = AnswerBody::kOmitted;
    } else if (result.kind() == ResultTarget::Kind::kStream && IsSuccess(resp.status_code)) {
      body = AnswerBody::kLeftToCaller;
    }
    DumpInbound(*logger, &resp, body);
  }

  auto response = std::make_shared<DetailedResponse>();
  response->StatusCode = resp.status_code;
  Error err = IsSuccess(resp.status_code)
                  ? internal::ResultDecoder::Decode(resp, result, response.get())
                  : StatusToError(resp, response.get());
  // The stages above read the answer's headers; after them the headers move into the record.
  response->Headers = ToHeaderMap(std::move(resp.headers));
  return {response, err};
}

}  // namespace core
