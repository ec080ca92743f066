#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

// The typed errors of the token services, carried as payloads of platform errors whose text is
// the payload's translated Text(). The fields keep what the service sent; the texts show at most
// platform::text::kErrorBodyPrefix bytes of each.
namespace host_kit::quenlo::authentication {

struct InvalidTokenError : platform::error::ErrorPayload {
  std::string Description;
  std::string Text() const;  // "Invalid token: " (translated) and the description
};

struct RefreshTokenExpiryError : platform::error::ErrorPayload {
  std::string Description;
  std::string Text() const;  // the description alone
};

struct ServerError : platform::error::ErrorPayload {
  int StatusCode = 0;
  std::string ErrorCode;
  std::string Description;
  std::string Text() const;
};

struct InvalidGrantTypeError : platform::error::ErrorPayload {
  std::string Description;
  std::string Text() const;
};

struct ExternalAuthenticationError : platform::error::ErrorPayload {
  std::string ErrorCode;
  std::string ErrorMessage;
  std::string Text() const;
};

platform::error::Error NewInvalidTokenError(std::string description);
platform::error::Error NewRefreshTokenExpiryError(std::string description);
platform::error::Error NewServerError(int status_code, std::string error_code,
                                      std::string description);
platform::error::Error NewInvalidGrantTypeError(std::string description);
platform::error::Error NewExternalAuthenticationError(std::string error_code,
                                                      std::string error_message);

// Empty when access_token can be used (not blank, platform::text::IsBlankToken); otherwise an
// InvalidTokenError, so that an answer without an access token fails its exchange and nothing of it
// is stored.
platform::error::Error CheckAccessToken(std::string_view access_token);

}  // namespace host_kit::quenlo::authentication
