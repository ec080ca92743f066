#include <fmt/format.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdint>
#include <thread>

#include "core/base_service.h"
#include "core/base_service_internal.h"
#include "core/logger.h"
#include "core/utils.h"
#include "platform/http/date.h"
#include "platform/redact/redact.h"

namespace core {

using platform::error::Error;
namespace http = platform::http;
namespace redact = platform::redact;

using internal::ParseDecimal;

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

Error RealSleep(const platform::context::Context::Ptr& ctx, Duration d) {
  if (ctx) {
    if (ctx->WaitFor(d)) return ctx->Err();
    return {};
  }
  std::this_thread::sleep_for(d);
  return {};
}

void LogRetryLine(const std::string& line) { GetLogger()->Log(LevelDebug, "%s", line); }

}  // namespace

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
    // The transport's kinds say which failures every attempt would meet again; an error of
    // another client is known by its text.
    if (http::IsFinal(http::KindOf(err)) || RE2::PartialMatch(err.Message(), RedirectsErrorRe()) ||
        RE2::PartialMatch(err.Message(), SchemeErrorRe())) {
      return {false, err};
    }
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
  const std::string url = redact::Bounded(redact::Masker::kURL, req.url);
  auto log = [this](const std::string& line) {
    if (Logger) Logger(line);
  };
  log(fmt::format("[DEBUG] {} {}", method, url));
  for (int attempt = 0;; ++attempt) {
    // The request as the pipeline makes it, the body sent again from the bytes kept.
    http::Request copy{.method = req.method,
                       .url = req.url,
                       .headers = req.headers,
                       .ctx = req.ctx,
                       .same_origin_redirects_only = req.same_origin_redirects_only,
                       .carries_platform_credential = req.carries_platform_credential};
    if (body) {
      copy.body = platform::io::FromString(*body);
      copy.content_length = static_cast<int64_t>(body->size());
    }
    auto sent = HTTPClient->Send(std::move(copy));
    std::optional<http::Response> resp;
    Error err = sent.error;
    if (!err) resp = std::move(sent.value);
    // The transport's error texts come masked (Client::Send).
    if (err) log(fmt::format("[ERR] {} {} request failed: {}", method, url, err.Message()));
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

}  // namespace core
