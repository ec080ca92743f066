#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base_service.h"
#include "core/detailed_response.h"
#include "core/request_builder.h"
#include "core/result.h"
#include "core/unmarshal.h"
#include "pelorin-client/pelorinv1/model_support.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {

// What a HEAD operation returns: the detailed response (present whenever an answer arrived) and
// the error.
struct [[nodiscard]] HeadResult {
  std::shared_ptr<core::DetailedResponse> response;
  platform::error::Error error;

  bool ok() const { return error.ok(); }
};

namespace support {

template <class R>
R Failed(platform::error::Error err) {
  R result;
  result.error = std::move(err);
  return result;
}

// One run of the operation recipe after the options check: builder with context and
// compression switch, path, headers in their order, query, body, send and decode.
class OperationCall {
 public:
  OperationCall(core::BaseService* service, std::string method,
                const platform::context::Context::Ptr& ctx, std::string operationId);

  // The service URL (read now) joined with the path template filled from params.
  [[nodiscard]] Error ResolvePath(std::string_view path,
                                  const std::map<std::string, std::string>& params);

  void AddHeaders(const std::map<std::string, std::string>& headers);
  // X-Halcyr-SDK-Analytics and User-Agent for this operation.
  void AddSdkHeaders();
  void AddHeader(std::string name, std::string value);
  void AddQuery(std::string name, std::string value);
  // The answer carries a secret: its body stays out of the Debug dump.
  void OmitAnswerFromDump() { flags_.omit_response_body_from_dump = true; }

  [[nodiscard]] Error SetJsonBody(const OrderedJson& body);
  // A whole value (a model or a map) as the JSON body.
  template <class T>
  [[nodiscard]] Error SetJsonValueBody(const T& value) {
    OrderedJson json;
    if (auto err = ToJsonValue(value, &json)) return err;
    return SetJsonBody(json);
  }
  // The model as JSON when present, else the stream; neither gives "No body content provided".
  template <class M>
  [[nodiscard]] Error SetModelOrStreamBody(const std::shared_ptr<M>& model,
                                           const std::shared_ptr<platform::io::Reader>& stream) {
    std::optional<OrderedJson> json;
    if (model != nullptr) {
      json.emplace();
      if (auto err = ToJsonValue(*model, &*json)) return err;
    }
    return SetBodyContent(json ? &*json : nullptr, stream);
  }
  [[nodiscard]] Error SetStreamBody(const std::shared_ptr<platform::io::Reader>& stream) {
    return SetBodyContent(nullptr, stream);
  }

  template <class M>
  core::Result<M> SendForModel(const core::ModelUnmarshaller<M>& decoder) {
    core::Result<M> out;
    platform::json::Json answer;
    if (!Send(core::ResultTarget::JsonObject(&answer), &out.response, &out.error)) return out;
    std::shared_ptr<M> model;
    out.error = core::UnmarshalModel(answer, "", &model, decoder);
    if (out.error) return out;
    out.result = std::move(model);
    out.response->Result = core::ResultValue::Model(out.result);
    return out;
  }

  // A list of models: the elements decoded before a failure are kept beside the error.
  template <class M>
  core::Result<std::vector<M>> SendForList(const core::ModelUnmarshaller<M>& decoder) {
    platform::json::Json answer;
    return SendForModels<std::vector<M>>(core::ResultTarget::JsonArray(&answer), answer, decoder);
  }

  // A JSON object whose every member is a model: the entries decoded before a failure are kept
  // beside the error.
  template <class M>
  core::Result<std::map<std::string, M>> SendForMap(const core::ModelUnmarshaller<M>& decoder) {
    platform::json::Json answer;
    return SendForModels<std::map<std::string, M>>(core::ResultTarget::JsonObject(&answer), answer,
                                                   decoder);
  }

  core::Result<std::vector<std::string>> SendForStrings();
  core::Result<platform::io::Reader> SendForStream();
  HeadResult SendForNothing();

 private:
  [[nodiscard]] Error SetBodyContent(const OrderedJson* json,
                                     const std::shared_ptr<platform::io::Reader>& stream);
  // Sends with target (which fills answer) and decodes answer into a container of models.
  template <class C, class D>
  core::Result<C> SendForModels(core::ResultTarget target, const platform::json::Json& answer,
                                const D& decoder) {
    core::Result<C> out;
    if (!Send(std::move(target), &out.response, &out.error)) return out;
    std::optional<C> decoded;
    out.error = core::UnmarshalModel(answer, "", &decoded, decoder);
    if (decoded) out.result = std::make_shared<C>(std::move(*decoded));
    if (out.error) return out;
    if (!out.result) out.result = std::make_shared<C>();
    out.response->Result = core::ResultValue::Model(out.result);
    return out;
  }
  // Builds and sends the request; false with *error set when it failed.
  bool Send(core::ResultTarget target, std::shared_ptr<core::DetailedResponse>* response,
            Error* error);

  core::BaseService* service_;
  std::string operation_id_;
  core::RequestBuilder builder_;
  core::RequestFlags flags_;
};

}  // namespace support
}  // namespace pelorin_client::pelorinv1
