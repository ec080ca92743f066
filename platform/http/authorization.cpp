#include "platform/http/authorization.h"

#include "platform/base64/base64.h"

namespace platform::http {

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(user.size() + 1 + password.size());
  credentials.append(user).append(":").append(password);
  return "Basic " + base64::Encode(credentials);
}

}  // namespace platform::http
