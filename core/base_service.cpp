#include "core/base_service.h"

#include <fmt/format.h>

#include "core/base_service_internal.h"
#include "core/logger.h"
#include "core/request_builder.h"

namespace core {

using platform::error::Error;
namespace http = platform::http;

using internal::AnswerBody;
using internal::DumpInbound;
using internal::DumpOutbound;
using internal::IsSuccess;
using internal::StatusToError;

namespace {

// The stages of BaseService::Request, in their order.

// Build: the default headers, each as one more value under its canonical name, then the user agent
// unless the request already names a non-empty one.
void AddServiceHeaders(http::Request* req, const HeaderMap* defaults,
                       const std::string& userAgent) {
  if (defaults != nullptr) {
    for (const auto& [name, values] : *defaults) {
      std::string joined;
      for (const auto& v : values) joined += v;
      req->headers.push_back({CanonicalHeaderKey(name), std::move(joined)});
    }
  }
  if (auto ua = http::FindHeader(req->headers, "User-Agent"); !ua || ua->empty()) {
    req->headers.push_back({"User-Agent", userAgent});
  }
}

// Authenticate: the authenticator signs the request, and *held keeps what it put on it held as a
// secret. A request that carries a credential of the platform is marked so, for the transport to
// send it only where such a credential may go. A failure keeps the detailed response that an
// authentication error carries.
Error Authenticate(Authenticator& authenticator, http::Request* req, Authenticator::Held* held,
                   std::shared_ptr<DetailedResponse>* failed) {
  Error err = authenticator.AuthenticateHolding(*req, held);
  if (!err) {
    if (authenticator.CarriesPlatformCredential()) req->carries_platform_credential = true;
    return {};
  }
  if (auto auth = err.Payload<AuthenticationError>()) *failed = auth->Response;
  return err.WithMessage(
      fmt::format("An error occurred while performing the 'authenticate' step: {}", err.Message()));
}

// Send, with retries when the client retries (its loop needs the body whole in memory). The
// answer with a body stream, or the failed exchange's error, a certificate failure with the
// explanation of what to do before it.
platform::error::Outcome<http::Response> Send(const core::HTTPClient* client, http::Request req) {
  platform::error::Outcome<std::optional<http::Response>> sent;
  if (auto retrying = client ? client->Retrying : nullptr) {
    std::optional<std::string> body_bytes;
    if (req.body) {
      std::string data;
      Error err = platform::io::ReadAll(*req.body, &data);
      req.body->Close();
      if (err) {
        return {
            {},
            Error("An error occurred while creating a retryable http Request: " + err.Message())};
      }
      body_bytes = std::move(data);
    }
    sent = retrying->Do(req, body_bytes);
  } else if (client && client->Transport) {
    // The transport's error texts come masked (Client::Send): they are handed on as they are.
    auto once = client->Transport->Send(std::move(req));
    if (once.ok()) {
      sent.value = std::move(once.value);
    } else {
      sent.error = std::move(once.error);
    }
  } else {
    return {{}, Error("no HTTP client is configured")};
  }
  if (sent.error) {
    if (sent.value && sent.value->body) sent.value->body->Close();
    if (http::IsCertificateFailure(sent.error)) {
      return {{},
              sent.error.WithMessage(std::string(ERRORMSG_SSL_VERIFICATION_FAILED) + "\n" +
                                     sent.error.Message())};
    }
    return {{}, sent.error};
  }
  if (!sent.value) return {{}, Error("no answer was received")};
  if (!sent.value->body) sent.value->body = platform::io::FromString("");
  return {std::move(*sent.value), {}};
}

}  // namespace

platform::error::Outcome<std::shared_ptr<DetailedResponse>> BaseService::Request(
    http::Request req, ResultTarget result, RequestFlags flags) {
  AddServiceHeaders(&req, DefaultHeaders.get(), UserAgent);
  if (!Options || !Options->Authenticator) return {nullptr, Error(ERRORMSG_NO_AUTHENTICATOR)};
  std::shared_ptr<DetailedResponse> failed;
  // Kept until the answer's record goes: the service may quote what the request carried.
  Authenticator::Held held;
  if (Error err = Authenticate(*Options->Authenticator, &req, &held, &failed)) {
    return {failed, err};
  }
  if (!req.ctx) req.ctx = platform::context::Context::Background();

  auto logger = GetLogger();
  const bool debug = logger->IsLogLevelEnabled(LevelDebug);
  if (debug) DumpOutbound(*logger, &req);

  auto sent = Send(Client.get(), std::move(req));
  if (!sent.ok()) return {nullptr, sent.error};
  http::Response& resp = sent.value;
  if (debug) {
    AnswerBody body = AnswerBody::kRead;
    if (flags.omit_response_body_from_dump) {
      body = AnswerBody::kOmitted;
    } else if (result.kind() == ResultTarget::Kind::kStream && IsSuccess(resp.status_code)) {
      body = AnswerBody::kLeftToCaller;
    }
    DumpInbound(*logger, &resp, body);
  }

  auto response = std::make_shared<DetailedResponse>();
  response->HeldSecrets = std::move(held);
  response->StatusCode = resp.status_code;
  Error err = IsSuccess(resp.status_code) ? internal::DecodeResult(resp, result, response.get())
                                          : StatusToError(resp, response.get());
  // The stages above read the answer's headers; after them the headers move into the record.
  response->Headers = ToHeaderMap(std::move(resp.headers));
  return {response, err};
}

}  // namespace core
