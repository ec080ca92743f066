#pragma once

#include <string>
#include <string_view>

namespace platform::http {

// The Authorization value of HTTP Basic authentication: "Basic " and the base64 of
// "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

// The base64 of "user:password", as basic authentication writes it after "Basic ".
std::string EncodedBasicCredentials(std::string_view user, std::string_view password);

}  // namespace platform::http
