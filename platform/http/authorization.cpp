#include "platform/http/authorization.h"

#include <optional>

#include "platform/base64/base64.h"
#include "platform/http/url_handle.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace platform::http {

std::string EncodedBasicCredentials(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials.append(user).append(":").append(password);
  return base64::Encode(credentials);
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + EncodedBasicCredentials(user, password);
}

std::vector<std::string> UserInfoSecrets(std::string_view url) {
  std::vector<std::string> out;
  // The password as written, where the masker reads one; a setting without a scheme is read as an
  // http URL, as libcurl reads a proxy setting.
  const std::optional<url::Range> span = url::SplitSetting(url).password;
  if (span && !span->empty()) {
    const std::string_view written = span->Of(url);
    out.emplace_back(written);
    out.push_back(text::PercentDecoded(written));
  }
  // What libcurl reads of the text as given, with the flags it reads a proxy setting with (a
  // setting that starts with "//" is read as http): the password it sends and the encoded
  // credentials it makes of them.
  std::optional<internal::UserInfo> info = internal::UserInfoOf(std::string(url));
  if (!info && url.starts_with("//")) info = internal::UserInfoOf("http:" + std::string(url));
  if (info) {
    if (!info->password.empty()) {
      out.push_back(EncodedBasicCredentials(info->user, info->password));
      out.push_back(std::move(info->password));
    }
  }
  return out;
}

}  // namespace platform::http
