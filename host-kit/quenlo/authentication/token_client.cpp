#include "host-kit/quenlo/authentication/token_client.h"

#include "platform/http/authorization.h"

namespace host_kit::quenlo::authentication {

common::rest::Request FormPost(std::string url, const std::string& client_id,
                               const std::string& client_secret, const FormValues& form,
                               platform::redact::Secrets& secrets) {
  common::rest::Request request = common::rest::PostRequest(std::move(url));
  // The form and the header carry credentials: they go to no other origin than the one named.
  request.SameOriginRedirectsOnly();
  // Every token exchange (a login, a refresh, a UAA token) carries a credential of the platform,
  // which goes only over https or to this machine.
  request.CarriesPlatformCredential();
  secrets.HoldBasic(client_id, client_secret);
  request.Set("Authorization", platform::http::BasicAuthorization(client_id, client_secret));
  for (const auto& [name, values] : form) {
    // The masker's table names the form fields whose values are credentials, as it names the
    // query parameters it masks.
    const bool secret = platform::redact::HasUse(name, platform::redact::kSecretQuery);
    for (const std::string& value : values) {
      if (secret) secrets.Hold(value);
      request.Field(name, value);
    }
  }
  return request;
}

void HoldTypedToken(std::string_view token, platform::redact::Secrets& secrets) {
  secrets.Hold(token);
  size_t blank = token.find(' ');
  if (blank != std::string_view::npos) secrets.Hold(token.substr(blank + 1));
}

platform::error::Error Send(const std::shared_ptr<common::rest::Client>& client,
                            common::rest::Request& request,
                            const common::rest::ResultHolder* holder, ErrorMapper map_error) {
  std::shared_ptr<common::rest::Client> sender = client ? client : common::rest::NewClient();
  return map_error(sender->Do(request, holder, nullptr).error);
}

}  // namespace host_kit::quenlo::authentication
