/*
 * Builds the typed errors of the token services and the texts they show. A New function fills a
 * payload struct, and Make wraps it in a platform Error that carries both the finished text and
 * the payload. A caller can therefore print the message or ask the Error for the struct and act on
 * its type. Strings sent by a service pass through Shown on their way into a text, while the
 * payload's own fields stay uncut.
 */
#include "host-kit/quenlo/authentication/errors.h"

#include <memory>
#include <string_view>

#include "host-kit/i18n/i18n.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"

namespace host_kit::quenlo::authentication {

using host_kit::i18n::T;
using platform::error::Error;

namespace {

template <class P>
Error Make(std::shared_ptr<P> payload) {
  // The text is made here, before the payload pointer is moved away, and in the language T gives
  // at this moment. Changing a payload's fields afterwards would not change the message, so they
  // must be filled first.
  std::string text = payload->Text();
  return Error(std::move(text), std::move(payload));
}

// The error of a payload that holds only a description.
template <class P>
Error WithDescription(std::string description) {
  auto p = std::make_shared<P>();
  p->Description = std::move(description);
  return Make(p);
}

// A value of the service's error answer as the error text shows it: its beginning only, so that
// a service cannot make the error text as large as its answer.
std::string Shown(std::string_view value) {
  return platform::redact::Bounded(platform::redact::Masker::kHeld, value,
                                   platform::text::kErrorBodyPrefix);
}

}  // namespace

std::string InvalidTokenError::Text() const { return T("Invalid token: ") + Shown(Description); }

std::string RefreshTokenExpiryError::Text() const { return Shown(Description); }

std::string ServerError::Text() const {
  // The code and the message are bounded separately, so a long error code cannot push the message
  // out of the text. The status code is a number and needs no bound.
  return T(
      "Remote server error. Status code: {{.StatusCode}}, error code: {{.ErrorCode}}, message: "
      "{{.Message}}",
      {{"StatusCode", std::to_string(StatusCode)},
       {"ErrorCode", Shown(ErrorCode)},
       {"Message", Shown(Description)}});
}

std::string InvalidGrantTypeError::Text() const {
  return T("Invalid grant type: ") + Shown(Description);
}

std::string ExternalAuthenticationError::Text() const {
  return T("External authentication failed. Error code: {{.ErrorCode}}, message: {{.Message}}",
           {{"ErrorCode", Shown(ErrorCode)}, {"Message", Shown(ErrorMessage)}});
}

Error NewInvalidTokenError(std::string description) {
  return WithDescription<InvalidTokenError>(std::move(description));
}

Error NewRefreshTokenExpiryError(std::string description) {
  return WithDescription<RefreshTokenExpiryError>(std::move(description));
}

Error NewServerError(int status_code, std::string error_code, std::string description) {
  auto p = std::make_shared<ServerError>();
  p->StatusCode = status_code;
  p->ErrorCode = std::move(error_code);
  p->Description = std::move(description);
  return Make(p);
}

Error NewInvalidGrantTypeError(std::string description) {
  return WithDescription<InvalidGrantTypeError>(std::move(description));
}

Error NewExternalAuthenticationError(std::string error_code, std::string error_message) {
  auto p = std::make_shared<ExternalAuthenticationError>();
  p->ErrorCode = std::move(error_code);
  p->ErrorMessage = std::move(error_message);
  return Make(p);
}

Error CheckAccessToken(std::string_view access_token) {
  // A default Error tests as false, which callers read as success.
  if (!platform::text::IsBlankToken(access_token)) return Error();
  return NewInvalidTokenError("the token service's answer holds no access token");
}

}  // namespace host_kit::quenlo::authentication
