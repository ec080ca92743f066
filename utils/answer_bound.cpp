#include "utils/answer_bound.h"

#include <memory>

namespace utils {
namespace {

std::shared_ptr<platform::http::Client> Bounded(const std::shared_ptr<platform::http::Client>& old,
                                                int64_t limit) {
  platform::http::ClientOptions options = old ? old->options() : core::DefaultTransportOptions();
  options.max_body_bytes = limit;
  return std::make_shared<platform::http::Client>(std::move(options));
}

}  // namespace

void BoundAnswerBodies(core::BaseService& service, int64_t limit) {
  auto client = std::make_shared<core::HTTPClient>();
  if (service.Client) *client = *service.Client;
  if (client->Retrying) {
    auto retrying = std::make_shared<core::RetryingHTTPClient>(*client->Retrying);
    retrying->HTTPClient = Bounded(retrying->HTTPClient, limit);
    client->Retrying = std::move(retrying);
  } else {
    client->Transport = Bounded(client->Transport, limit);
  }
  service.SetHTTPClient(std::move(client));
}

}  // namespace utils
