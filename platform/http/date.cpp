#include "platform/http/date.h"

#include <curl/curl.h>

#include <string>

namespace platform::http {

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text) {
  const std::string terminated(text);
  time_t seconds = curl_getdate(terminated.c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace platform::http
