// Credentials, service configuration and logging set-up of the plug-in.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/authenticator_factory.h"
#include "core/external_config.h"
#include "core/iam_authenticator.h"
#include "core/krellix_authenticator.h"
#include "core/logger.h"
#include "core/utils.h"
#include "host-kit/plugin/plugin_context.h"
#include "host-kit/quenlo/authentication/iam/iam_token_info.h"
#include "host-kit/quenlo/terminal/color.h"
#include "i18n/i18n.h"
#include "platform/http/http.h"
#include "platform/http/proxy.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "utils/answer_bound.h"
#include "utils/utils.h"

namespace utils {

using platform::error::Error;
using platform::error::Outcome;

namespace {

// The host's view of the running command line.
host_kit::plugin::PluginContext* context = nullptr;

constexpr std::string_view kBearerPrefix = "Bearer ";
// A token is refreshed this many seconds before it expires.
constexpr int64_t kRefreshMarginSeconds = 30;

platform::clock::ClockHolder& Clock() {
  static platform::clock::ClockHolder clock;
  return clock;
}

int64_t NowSeconds() { return Clock().UnixSeconds(); }

std::string StripBearerPrefix(std::string token) {
  if (token.size() >= kBearerPrefix.size() &&
      token.compare(0, kBearerPrefix.size(), kBearerPrefix) == 0) {
    token.erase(0, kBearerPrefix.size());
  }
  return token;
}

// Trace lines on the kit's error writer; the line logger has made their control characters
// visible, as for every trace destination.
std::shared_ptr<core::LineLogger> ErrOutputLineLogger() {
  return std::make_shared<core::LineLogger>([](std::string_view line) {
    std::ostream& err = host_kit::quenlo::terminal::ErrOutput();
    err << line;
    err.flush();
  });
}

// Clears O_NONBLOCK, so that writes wait for the reader again, as they would on any file; -1 with
// errno set (and the descriptor closed) when that fails.
int Blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Opens the trace destination; -1 with errno set when it cannot be opened.
// - A FIFO (seen before it is opened) is opened once, for writing only and without waiting: with
//   no reader that fails with ENXIO, and it counts as a file that cannot be opened. Opened for
//   reading too, it would take the writes until its buffer is full and then block the command for
//   ever; opened and closed first to look at it, it would wake a reader waiting in open and leave
//   it at the end of the FIFO.
// - Anything else is opened for reading and writing, created with mode 0600, every write appended
//   (without waiting all the same). A FIFO put in its place between the look and the open counts
//   as a FIFO without a reader.
int OpenTraceFile(const std::string& path) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) == 0 && S_ISFIFO(seen.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    return fd < 0 ? -1 : Blocking(fd);
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISFIFO(opened.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  return Blocking(fd);
}

}  // namespace

std::shared_ptr<const platform::clock::Clock> SetClockForTesting(
    std::shared_ptr<const platform::clock::Clock> clock) {
  return Clock().Exchange(std::move(clock));
}

bool IsSafeURLForToken(const std::string& url) {
  return platform::http::CredentialRouteOf(url, /*from_environment=*/false).fault ==
         platform::http::CredentialRouteFault::kNone;
}

void Utils::SetContext(host_kit::plugin::PluginContext* c) { context = c; }

Outcome<std::shared_ptr<core::Authenticator>> Utils::GetAuthenticator(
    const std::string& serviceName) {
  return GetAuthenticator(serviceName, core::ExternalConfig::Read());
}

Outcome<std::shared_ptr<core::Authenticator>> Utils::GetAuthenticator(
    const std::string& serviceName, const core::ExternalConfig& config) {
  auto configured = core::GetAuthenticatorFromEnvironment(config, serviceName);
  if (configured.value != nullptr && !configured.error) return configured;
  Outcome<std::string> token = getActiveIAMToken();
  if (!token.error && !token.value.empty()) {
    auto bearer = core::NewBearerTokenAuthenticator(token.value);
    hostTokenAuthenticator_ = bearer.value;
    return {bearer.value, bearer.error};
  }
  if (configured.error) return {nullptr, configured.error};
  // The host user is signed in, but the refresh of the token was refused before it was sent:
  // that, not a missing credential, is what the user has to mend.
  if (token.error) return {nullptr, token.error};
  return {nullptr, Error(i18n::T("no-credentials"))};
}

Outcome<std::string> Utils::getActiveIAMToken() {
  if (context == nullptr || !context->IsLoggedIn()) return platform::error::Ok(std::string());
  std::string token = StripBearerPrefix(context->IAMToken());
  if (token.empty()) return platform::error::Ok(std::move(token));
  int64_t expiry =
      host_kit::quenlo::authentication::iam::NewIAMTokenInfo(token).Expiry.UnixSeconds();
  if (NowSeconds() > expiry - kRefreshMarginSeconds) {
    auto refreshed = context->RefreshIAMToken();
    // A failed refresh drops the host token without a word. Only a refresh that the rule for
    // platform credentials refused, with nothing sent, gives its error, for GetAuthenticator to
    // report in place of "No credentials provided.".
    if (refreshed.error) {
      if (platform::http::RefusedByCredentialRule(refreshed.error)) {
        return platform::error::Fail<std::string>(refreshed.error);
      }
      return platform::error::Ok(std::string());
    }
    return platform::error::Ok(StripBearerPrefix(refreshed.value));
  }
  return platform::error::Ok(std::move(token));
}

Error Utils::PostProcessServiceConfiguration(core::BaseService& service,
                                             const std::string& serviceName) {
  return PostProcessServiceConfiguration(service, serviceName, core::ExternalConfig::Read());
}

Error Utils::PostProcessServiceConfiguration(core::BaseService& service,
                                             const std::string& serviceName,
                                             const core::ExternalConfig& config) {
  auto properties = config.GetServiceProperties(serviceName);
  if (properties.error) return properties.error;
  const core::ServiceProperties empty;
  const core::ServiceProperties& props = properties.value ? *properties.value : empty;

  auto url = props.find("URL");
  if (url != props.end() && !url->second.empty()) {
    if (Error err = service.SetServiceURL(url->second)) return err;
  }

  if (props.count("DISABLE_SSL") == 0 && context != nullptr && context->IsSSLDisabled()) {
    service.DisableSSLVerification();
    core::Authenticator* authenticator =
        service.Options ? service.Options->Authenticator.get() : nullptr;
    if (authenticator != nullptr) {
      const std::string type = authenticator->AuthenticationType();
      if (type == core::AuthTypeIam) {
        if (auto* iam = dynamic_cast<core::IamAuthenticator*>(authenticator)) {
          iam->DisableSSLVerification = true;
        }
      } else if (type == core::AuthTypeKrlx) {
        if (auto* krlx = dynamic_cast<core::KrellixAuthenticator*>(authenticator)) {
          krlx->DisableSSLVerification = true;
        }
      }
    }
  }

  // The host user's token is a bearer credential for the whole platform: it travels only over
  // TLS, or to this machine, and a plain-http request to this machine is read by no proxy
  // elsewhere on the way (an https one goes through a tunnel that the proxy cannot read).
  if (hostTokenAuthenticator_ != nullptr && service.Options &&
      service.Options->Authenticator == hostTokenAuthenticator_) {
    const std::string target = service.GetServiceURL();
    // The transport's own decision of the proxy for the service URL, and its refusal.
    const platform::http::CredentialRoute route = platform::http::CredentialRouteOf(target);
    if (route.fault != platform::http::CredentialRouteFault::kNone) {
      return Error(platform::http::CredentialRouteText("service URL", target, route));
    }
  }
  BoundAnswerBodies(service);
  return {};
}

void Utils::InitializeLogger(bool quiet) {
  if (quiet) ui->SetQuiet(true);
  const std::string trace = context != nullptr ? context->Trace() : std::string();
  const std::string lower = platform::text::AsciiLower(trace);
  if (lower.empty() || lower == "false") return;

  std::shared_ptr<core::LineLogger> destination;
  if (lower == "true") {
    destination = ErrOutputLineLogger();
  } else {
    int fd = OpenTraceFile(trace);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
      std::string reason = fmt::format("open {}: {}", trace, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      ui->Warn(i18n::T("log-file-creation-error", {{"PATH", trace}, {"ERROR", reason}}));
      destination = ErrOutputLineLogger();
    } else {
      // The file stays open until the process ends.
      destination = core::LineLogger::ToFile(file);
    }
  }
  core::SetLogger(core::NewLogger(core::LevelDebug, destination, destination));
}

std::string Utils::GetRegionFromContext() {
  return context != nullptr ? context->CurrentRegion().Name : std::string();
}

}  // namespace utils
