#include "host-kit/quenlo/authentication/token_client.h"

#include "platform/http/authorization.h"

namespace host_kit::quenlo::authentication {

common::rest::Request FormPost(std::string url, const std::string& client_id,
                               const std::string& client_secret, const FormValues& form) {
  common::rest::Request request = common::rest::PostRequest(std::move(url));
  request.Set("Authorization", platform::http::BasicAuthorization(client_id, client_secret));
  for (const auto& [name, values] : form) {
    for (const std::string& value : values) request.Field(name, value);
  }
  return request;
}

platform::error::Error Send(const std::shared_ptr<common::rest::Client>& client,
                            common::rest::Request& request,
                            const common::rest::ResultHolder* holder, ErrorMapper map_error) {
  std::shared_ptr<common::rest::Client> sender = client ? client : common::rest::NewClient();
  return map_error(sender->Do(request, holder, nullptr).error);
}

}  // namespace host_kit::quenlo::authentication
