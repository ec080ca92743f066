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

UserInfoSecrets ReadUserInfoSecrets(std::string_view url) {
  UserInfoSecrets out;
  // A password is followed by an '@' wherever it stands.
  if (url.find('@') == std::string_view::npos) return out;
  // The password as written, where the masker reads one; a setting without a scheme is read as an
  // http URL, as libcurl reads a proxy setting.
  const std::optional<url::Range> span = url::SplitSetting(url).password;
  if (span && !span->empty()) {
    const std::string_view written = span->Of(url);
    out.passwords.emplace_back(written);
    out.passwords.push_back(text::PercentDecoded(written));
  }
  // What libcurl reads of the text as given, with the flags it reads a proxy setting with (a
  // setting that starts with "//" is read as http): the user name and password it sends.
  std::optional<internal::UserInfo> info = internal::UserInfoOf(std::string(url));
  if (!info && url.starts_with("//")) info = internal::UserInfoOf("http:" + std::string(url));
  if (info && !info->password.empty()) {
    out.basic = BasicAuth{std::move(info->user), std::move(info->password)};
  }
  return out;
}

void HoldUserInfo(std::string_view url, redact::Secrets& secrets) {
  const UserInfoSecrets read = ReadUserInfoSecrets(url);
  for (const std::string& password : read.passwords) secrets.Hold(password);
  if (read.basic) secrets.HoldBasic(read.basic->username, read.basic->password);
}

}  // namespace platform::http
