#include "platform/http/authorization.h"

#include "platform/base64/base64.h"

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

}  // namespace platform::http
