/*
 * Cuts the token into views of the caller's text, so nothing is copied until the second part is
 * decoded; the other parts are only counted.
 */
#include "host-kit/quenlo/authentication/access_token.h"

#include <vector>

#include "platform/base64/base64.h"

namespace host_kit::quenlo::authentication {

using platform::error::Error;

platform::error::Outcome<std::string> DecodeAccessToken(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = token.find('.', start);
    // After the last dot the count is npos, which takes the rest; "" yields one empty part.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) {
    return platform::error::Fail<std::string>(Error("token is not a JSON Web Token"));
  }
  return platform::base64::Decode(parts[1], platform::base64::kRawUrl);
}

}  // namespace host_kit::quenlo::authentication
