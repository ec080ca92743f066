#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host-kit/common/rest/rest.h"
#include "host-kit/quenlo/authentication/errors.h"
#include "host-kit/quenlo/authentication/token_request.h"
#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

// The exchange that the identity and UAA token clients share: a form posted with the client's
// credentials, and an answer read into a record or turned into the service's typed error.
namespace host_kit::quenlo::authentication {

// Turns an error answer of a token service into its typed error; anything else passes.
using ErrorMapper = platform::error::Error (*)(const platform::error::Error&);

// The error answer within err when its body reads into the service's error record with a code:
// read(body, &record) gives an Error, and record.ErrorCode must not be empty. Null otherwise.
template <class Record, class Read>
std::shared_ptr<const common::rest::ErrorResponse> ReadErrorAnswer(
    const platform::error::Error& err, Record* record, Read read) {
  auto answer = err.Payload<common::rest::ErrorResponse>();
  if (!answer || read(std::string_view(answer->Message), record) || record->ErrorCode.empty()) {
    return nullptr;
  }
  return answer;
}

// A POST of each value of form to url, with Basic authorization of the client's id and secret,
// that follows no redirect to another origin and carries a platform credential (sent only over
// https, or over http to a loopback address with no proxy off the loopback). What of it is a
// credential is held in secrets, so that no output shows it whatever text carries it (a service
// that echoes the request in its error answer): the values of the form fields that the masker's
// table names secret (platform::redact::kSecretQuery: refresh and identity tokens, keys,
// passwords, passcodes, client secrets) and the client's Basic value
// (platform::redact::Secrets::HoldBasic).
common::rest::Request FormPost(std::string url, const std::string& client_id,
                               const std::string& client_secret, const FormValues& form,
                               platform::redact::Secrets& secrets);

// Holds in secrets a token as the host stores it, "<type> <token>": whole, and without its type.
void HoldTypedToken(std::string_view token, platform::redact::Secrets& secrets);

// Sends request through client (the default client when there is none) and decodes a success
// into holder; an error goes through map_error.
[[nodiscard]] platform::error::Error Send(const std::shared_ptr<common::rest::Client>& client,
                                          common::rest::Request& request,
                                          const common::rest::ResultHolder* holder,
                                          ErrorMapper map_error);

// Sends request and reads the JSON answer into a T with decode(json, T*), which gives an Error.
template <class T, class Decode>
[[nodiscard]] platform::error::Outcome<T> Fetch(const std::shared_ptr<common::rest::Client>& client,
                                                common::rest::Request& request,
                                                ErrorMapper map_error, Decode decode) {
  T value{};
  common::rest::ResultHolder holder{
      [&](const platform::json::Json& json) { return decode(json, &value); }, nullptr};
  if (platform::error::Error err = Send(client, request, &holder, map_error)) {
    return platform::error::Fail<T>(err);
  }
  return platform::error::Ok(std::move(value));
}

// Sends request and reads the answer into a token record with decode, as the token clients
// receive a token: each of the answer's tokens (members of Token) that is not blank
// (platform::text::IsBlankToken) is held in secrets, and an answer without an access token fails
// (CheckAccessToken), so that nothing of it is stored.
template <class Token, class Decode>
[[nodiscard]] platform::error::Outcome<Token> FetchToken(
    const std::shared_ptr<common::rest::Client>& client, common::rest::Request& request,
    ErrorMapper map_error, Decode decode, platform::redact::Secrets& secrets,
    std::initializer_list<std::string Token::*> tokens) {
  platform::error::Outcome<Token> token = Fetch<Token>(client, request, map_error, decode);
  if (!token.ok()) return token;
  for (std::string Token::*member : tokens) {
    const std::string& received = token.value.*member;
    if (!platform::text::IsBlankToken(received)) secrets.Hold(received);
  }
  if (platform::error::Error err = CheckAccessToken(token.value.AccessToken)) {
    return platform::error::Fail<Token>(err);
  }
  return token;
}

}  // namespace host_kit::quenlo::authentication
