// Credentials, service configuration and logging set-up of the plug-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
#include "platform/redact/redact.h"
#include "platform/text/visible.h"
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

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Trace lines on the kit's error writer.
std::shared_ptr<core::LineLogger> ErrOutputLineLogger() {
  return std::make_shared<core::LineLogger>([](std::string_view line) {
    std::ostream& err = host_kit::quenlo::terminal::ErrOutput();
    // Dumps carry the service's headers and bodies: no control character of theirs reaches the
    // terminal (the dump's own CRLF line ends stay).
    err << platform::text::Visible(line, {.keep_crlf = true});
    err.flush();
  });
}

// The host part of a URL's authority, without brackets around an IPv6 address; empty when the
// URL has no "scheme://".
std::string URLHost(std::string_view url, std::string* scheme) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  *scheme = Lower(std::string(url.substr(0, sep)));
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    return std::string(authority.substr(1, close - 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// Opens the trace destination for reading and writing, creating it with mode 0600, every write
// appended; -1 with errno set when it cannot be opened. A FIFO is opened for writing only and
// without waiting: with no reader (ENXIO) it counts as a file that cannot be opened, since
// opened for reading too it would take the writes until its buffer is full and then block the
// command for ever.
int OpenTraceFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // This descriptor reads the FIFO itself: it would count as the reader.
    ::close(fd);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
  }
  // Writes wait for the reader again, as they would on any file.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::shared_ptr<const platform::clock::Clock> SetClockForTesting(
    std::shared_ptr<const platform::clock::Clock> clock) {
  return Clock().Exchange(std::move(clock));
}

bool IsSafeURLForToken(const std::string& url) {
  std::string scheme;
  std::string host = URLHost(url, &scheme);
  if (scheme == "https") return !host.empty();
  if (scheme != "http" || host.empty()) return false;
  if (Lower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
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
  std::string token = getActiveIAMToken();
  if (!token.empty()) {
    auto bearer = core::NewBearerTokenAuthenticator(token);
    hostTokenAuthenticator_ = bearer.value;
    return {bearer.value, bearer.error};
  }
  if (configured.error) return {nullptr, configured.error};
  return {nullptr, Error(i18n::T("no-credentials"))};
}

std::string Utils::getActiveIAMToken() {
  if (context == nullptr || !context->IsLoggedIn()) return {};
  std::string token = StripBearerPrefix(context->IAMToken());
  if (token.empty()) return token;
  int64_t expiry =
      host_kit::quenlo::authentication::iam::NewIAMTokenInfo(token).Expiry.UnixSeconds();
  if (NowSeconds() > expiry - kRefreshMarginSeconds) {
    auto refreshed = context->RefreshIAMToken();
    if (refreshed.error) return {};
    return StripBearerPrefix(refreshed.value);
  }
  return token;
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
  // TLS, or to this machine.
  if (hostTokenAuthenticator_ != nullptr && service.Options &&
      service.Options->Authenticator == hostTokenAuthenticator_) {
    const std::string target = service.GetServiceURL();
    if (!IsSafeURLForToken(target)) {
      return Error(fmt::format(
          "The identity token of the signed-in user is sent only over https, or over http to a "
          "loopback address (127.0.0.0/8, ::1, localhost); the service URL {} is neither.",
          platform::redact::URL(target)));
    }
  }
  BoundAnswerBodies(service);
  return {};
}

void Utils::InitializeLogger(bool quiet) {
  if (quiet) ui->SetQuiet(true);
  const std::string trace = context != nullptr ? context->Trace() : std::string();
  const std::string lower = Lower(trace);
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
