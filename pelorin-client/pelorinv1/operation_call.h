#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
#include "platform/json/tree.h"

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

  // The answer is read into a compact tree and decoded from its root with decoder (the model's
  // UnmarshalNAME, which takes a tree node). When decoding fails, the detailed response's Result
  // holds the answer as a JSON value.
  template <class M, class D>
  core::Result<M> SendForModel(const D& decoder) {
    return SendForModels<std::shared_ptr<M>, M>(core::ResultTarget::JsonShape::kObject, decoder);
  }

  // A list of models: the elements decoded before a failure are kept beside the error.
  template <class M, class D>
  core::Result<std::vector<M>> SendForList(const D& decoder) {
    return SendForModels<std::optional<std::vector<M>>, std::vector<M>>(
        core::ResultTarget::JsonShape::kArray, decoder);
  }

  // A JSON object whose every member is a model: the entries decoded before a failure are kept
  // beside the error.
  template <class M, class D>
  core::Result<std::map<std::string, M>> SendForMap(const D& decoder) {
    return SendForModels<std::optional<std::map<std::string, M>>, std::map<std::string, M>>(
        core::ResultTarget::JsonShape::kObject, decoder);
  }

  core::Result<std::vector<std::string>> SendForStrings();
  core::Result<platform::io::Reader> SendForStream();
  HeadResult SendForNothing();

 private:
  [[nodiscard]] Error SetBodyContent(const OrderedJson* json,
                                     const std::shared_ptr<platform::io::Reader>& stream);
  // Sends, reading a JSON answer of the given shape into a tree, and decodes its root into the
  // place (a model or a container of models) with decoder; R is what the result holds.
  template <class Place, class R, class D>
  core::Result<R> SendForModels(core::ResultTarget::JsonShape shape, const D& decoder) {
    core::Result<R> out;
    std::optional<platform::json::Tree> answer;
    if (!Send(core::ResultTarget::JsonTree(&answer, shape), &out.response, &out.error)) return out;
    Place decoded;
    const platform::json::Node root = answer ? answer->root() : platform::json::Node();
    out.error = core::UnmarshalModel(root, "", &decoded, decoder);
    if constexpr (std::is_same_v<Place, std::shared_ptr<R>>) {
      if (!out.error) out.result = std::move(decoded);
    } else {
      if (decoded) out.result = std::make_shared<R>(std::move(*decoded));
      if (!out.error && !out.result) out.result = std::make_shared<R>();
    }
    if (out.error) {
      // Rare: the answer as a JSON value, as a caller of the failed operation reads it.
      if (answer) out.response->Result = core::ResultValue::Json(root.ToJson());
      return out;
    }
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
