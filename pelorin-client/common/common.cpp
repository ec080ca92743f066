/*
 * Builds the two headers that identify the client: an analytics line from the caller's arguments
 * and a user agent that describes the library and its platform. The platform text comes from
 * compiler macros and uname and is kept in function-local statics, so GetSdkHeaders later pays
 * just for a new map and its strings. GetUserAgent draws on GetSystemInfo, and the first call of
 * either builds the shared text.
 */
#include "pelorin-client/common/common.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <cctype>

namespace pelorin_client::common {

namespace {

std::string Architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  struct utsname name {};
  if (uname(&name) == 0) return name.machine;
  return "unknown";
#endif
}

std::string OperatingSystem() {
  struct utsname name {};
  if (uname(&name) != 0) return "linux";
  std::string os = name.sysname;
  // The cast keeps tolower defined: a negative char passed directly would be outside its range.
  for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return os;
}

// Clang defines __GNUC__ as well, so the first branch has to exclude it or Clang builds would
// report a gcc version.
std::string RuntimeVersion() {
#if defined(__GNUC__) && !defined(__clang__)
  return fmt::format("gcc-{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#elif defined(__clang__)
  return fmt::format("clang-{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#else
  return "unknown";
#endif
}

}  // namespace

const std::string& GetSystemInfo() {
  // Initialization of a local static runs once even when several threads arrive together, so no
  // lock is needed.
  static const std::string info = fmt::format("(lang=c++; arch={}; os={}; c++.version={})",
                                              Architecture(), OperatingSystem(), RuntimeVersion());
  return info;
}

const std::string& GetUserAgent() {
  static const std::string agent = fmt::format("{}/{} {}", kSdkName, kSdkVersion, GetSystemInfo());
  return agent;
}

std::map<std::string, std::string> GetSdkHeaders(std::string_view serviceName,
                                                 std::string_view serviceVersion,
                                                 std::string_view operationID) {
  std::map<std::string, std::string> headers;
  headers["X-Halcyr-SDK-Analytics"] =
      fmt::format("service_name={};service_version={};operation_id={}", serviceName, serviceVersion,
                  operationID);
  headers["User-Agent"] = GetUserAgent();
  return headers;
}

}  // namespace pelorin_client::common
