#include "platform/http/held_secrets.h"

#include "platform/http/authorization.h"

namespace platform::http::internal {

ClientSecrets::ClientSecrets(const ClientOptions& options) {
  if (options.basic_auth) {
    const BasicAuth& b = options.basic_auth.value();
    basic_secrets_.HoldBasic(b.username, b.password);
  }
}

void ClientSecrets::HoldUserInfo(std::string_view url) {
  const UserInfoSecrets read = ReadUserInfoSecrets(url);
  if (read.passwords.empty() && !read.basic) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& password : read.passwords) {
    if (url_texts_.insert(password).second) url_secrets_.Hold(password);
  }
  if (read.basic) HoldCredentialsLocked(read.basic->username, read.basic->password, {});
}

void ClientSecrets::HoldCredentials(std::string_view user, std::string_view password,
                                    std::string_view written_password) {
  std::lock_guard<std::mutex> lock(mu_);
  HoldCredentialsLocked(user, password, written_password);
}

void ClientSecrets::HoldCredentialsLocked(std::string_view user, std::string_view password,
                                          std::string_view written_password) {
  std::string key;
  key.append(user).push_back('\0');
  key.append(password).push_back('\0');
  key.append(written_password);
  if (!credential_keys_.insert(std::move(key)).second) return;
  url_secrets_.HoldBasic(user, password);
  if (written_password != password) url_secrets_.Hold(written_password);
}

}  // namespace platform::http::internal
