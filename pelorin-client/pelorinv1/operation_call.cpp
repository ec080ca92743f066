/*
 * Carries one service operation from request assembly to a decoded answer. The constructor seeds
 * the builder with a context and the service's gzip setting; the path, header, query and body
 * methods then add to that same builder. Send builds the request, passes it to the service with
 * the call's flags, and splits the outcome into a response and an error. The SendFor methods
 * differ in the result target they pass and in how they fill the returned result, so everything
 * the request needs must be added before one of them is called.
 */
#include "pelorin-client/pelorinv1/operation_call.h"

#include <cstdlib>

#include "pelorin-client/common/common.h"

namespace pelorin_client::pelorinv1::support {

namespace {
constexpr const char* kServiceName = "pelorin";
constexpr const char* kServiceVersion = "V1";
}  // namespace

OperationCall::OperationCall(core::BaseService* service, std::string method,
                             const platform::context::Context::Ptr& ctx, std::string operationId)
    : service_(service), operation_id_(std::move(operationId)), builder_(std::move(method)) {
  // A client without its base service is a programming fault.
  if (service_ == nullptr) std::abort();
  // A null context is replaced by the background context, so the builder is handed a non-null one
  // provided Background() returns one.
  builder_.WithContext(ctx != nullptr ? ctx : platform::context::Context::Background());
  builder_.EnableGzipCompression = service_->GetEnableGzipCompression();
}

Error OperationCall::ResolvePath(std::string_view path,
                                 const std::map<std::string, std::string>& params) {
  // An empty map is passed as a null pointer, so a path without parameters takes the builder's
  // no-parameters case.
  return builder_.ResolveRequestURL(service_->GetServiceURL(), path,
                                    params.empty() ? nullptr : &params);
}

void OperationCall::AddHeaders(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) builder_.AddHeader(name, value);
}

void OperationCall::AddSdkHeaders() {
  for (auto& [name, value] : common::GetSdkHeaders(kServiceName, kServiceVersion, operation_id_)) {
    builder_.AddHeader(name, std::move(value));
  }
}

void OperationCall::AddHeader(std::string name, std::string value) {
  builder_.AddHeader(std::move(name), std::move(value));
}

void OperationCall::AddQuery(std::string name, std::string value) {
  builder_.AddQuery(std::move(name), std::move(value));
}

Error OperationCall::SetJsonBody(const OrderedJson& body) {
  return builder_.SetBodyContentJSON(body);
}

Error OperationCall::SetBodyContent(const OrderedJson* json,
                                    const std::shared_ptr<platform::io::Reader>& stream) {
  core::BodyValue nonJson;
  // With a null stream nonJson stays default-constructed, so the builder sees no stream rather
  // than a null one.
  if (stream != nullptr) nonJson = stream;
  return builder_.SetBodyContent("", json, nullptr, nonJson);
}

bool OperationCall::Send(core::ResultTarget target,
                         std::shared_ptr<core::DetailedResponse>* response, Error* error) {
  auto request = builder_.Build();
  if (request.error) {
    *error = request.error;
    // The response is left untouched here, so a failed build gives the caller an error and no
    // response.
    return false;
  }
  auto answer = service_->Request(std::move(request.value), target, flags_);
  *response = std::move(answer.value);
  *error = std::move(answer.error);
  // The response was stored before this check, so a failed request can still hand back the answer
  // that came with its error.
  return error->ok();
}

core::Result<std::vector<std::string>> OperationCall::SendForStrings() {
  core::Result<std::vector<std::string>> out;
  std::vector<std::string> list;
  // The target points at the local list, which therefore has to outlive the Send call.
  if (!Send(core::ResultTarget::StringList(&list), &out.response, &out.error)) return out;
  // Present only when a JSON list was decoded: an empty answer body or JSON null leaves it
  // absent, so that "no list" and "an empty list" stay apart.
  const platform::json::Json* decoded = out.response ? out.response->Result.json() : nullptr;
  if (decoded != nullptr && decoded->is_array()) {
    out.result = std::make_shared<std::vector<std::string>>(std::move(list));
  }
  return out;
}

core::Result<platform::io::Reader> OperationCall::SendForStream() {
  core::Result<platform::io::Reader> out;
  std::shared_ptr<platform::io::Reader> stream;
  if (!Send(core::ResultTarget::Stream(&stream), &out.response, &out.error)) return out;
  out.result = std::move(stream);
  return out;
}

HeadResult OperationCall::SendForNothing() {
  HeadResult out;
  // The returned flag can be dropped because out.error already holds the same outcome.
  Send(core::ResultTarget::None(), &out.response, &out.error);
  return out;
}

}  // namespace pelorin_client::pelorinv1::support
