#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/base_service.h"
#include "core/base_service_internal.h"
#include "core/error_body.h"
#include "core/utils.h"

namespace core {

using platform::error::Error;
using platform::json::Json;
namespace http = platform::http;

ResultTarget ResultTarget::Stream(std::shared_ptr<platform::io::Reader>* out) {
  ResultTarget t;
  t.kind_ = Kind::kStream;
  t.stream_ = out;
  return t;
}
ResultTarget ResultTarget::Text(std::string* out) {
  ResultTarget t;
  t.kind_ = Kind::kText;
  t.text_ = out;
  return t;
}
ResultTarget ResultTarget::Bytes(std::string* out) {
  ResultTarget t;
  t.kind_ = Kind::kBytes;
  t.text_ = out;
  return t;
}
ResultTarget ResultTarget::Json(platform::json::Json* out, JsonShape shape) {
  ResultTarget t;
  t.kind_ = Kind::kJson;
  t.json_ = out;
  t.shape_ = shape;
  return t;
}
ResultTarget ResultTarget::StringList(std::vector<std::string>* out) {
  ResultTarget t;
  t.kind_ = Kind::kJson;
  t.strings_ = out;
  return t;
}
ResultTarget ResultTarget::JsonTree(std::optional<platform::json::Tree>* out, JsonShape shape) {
  ResultTarget t;
  t.kind_ = Kind::kJsonTree;
  t.tree_ = out;
  t.shape_ = shape;
  return t;
}

std::string getErrorMessage(const Json& responseMap, int statusCode) {
  if (responseMap.is_object()) {
    if (auto errors = responseMap.find("errors"); errors != responseMap.end()) {
      // Read as a list of records with a text member "message"; any other form passes on.
      bool readable = errors->is_null() || errors->is_array();
      if (errors->is_array()) {
        for (const auto& entry : *errors) {
          if (entry.is_null()) continue;
          if (!entry.is_object()) {
            readable = false;
            break;
          }
          auto message = entry.find("message");
          if (message != entry.end() && !message->is_null() && !message->is_string()) {
            readable = false;
            break;
          }
        }
      }
      if (readable && errors->is_array() && !errors->empty()) {
        const Json& first = (*errors)[0];
        if (first.is_object()) {
          auto message = first.find("message");
          if (message != first.end() && message->is_string()) return message->get<std::string>();
        }
        return "";
      }
    }
    for (const char* member : {"error", "message", "errorMessage"}) {
      auto it = responseMap.find(member);
      if (it != responseMap.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return std::string(http::StatusText(statusCode));
}

namespace {

// The most room made ahead for an answer body of a declared length: a peer's Content-Length is
// only a claim, and a larger body still grows as it is read.
constexpr size_t kReservedBodyBytes = size_t{8} << 20;

// The answer body read whole; the stream is closed either way. A declared length is made room
// for at once, so that a large body is not copied as it grows.
Error ReadBody(http::Response& resp, std::string* out) {
  if (const std::string* length = http::FindHeaderValue(resp.headers, "Content-Length")) {
    size_t declared = 0;
    const char* end = length->data() + length->size();
    if (std::from_chars(length->data(), end, declared).ptr == end) {
      out->reserve(std::min(declared, kReservedBodyBytes));
    }
  }
  Error err = platform::io::ReadAll(*resp.body, out);
  resp.body->Close();
  // A failed read of the transport's answer body comes with the transport's masked text.
  if (err) return Error("An error occurred while reading the response body: " + err.Message());
  return {};
}

// The first Content-Type value, read in place; empty when absent.
std::string_view ContentType(const http::Response& resp) {
  const std::string* value = http::FindHeaderValue(resp.headers, "Content-Type");
  return value ? std::string_view(*value) : std::string_view();
}

template <class Value>
std::string UnmarshalError(const Value& value, std::string_view into) {
  return fmt::format("json: cannot unmarshal {} into {}", platform::json::KindName(value), into);
}

}  // namespace

namespace internal {

bool IsSuccess(int status_code) { return status_code >= 200 && status_code <= 299; }

// Status to error: an answer outside 2xx becomes an error. A JSON object body gives the message
// (getErrorMessage) and is kept as the detailed response's Result; any other body is kept as its
// RawResult and the status text is the message.
Error StatusToError(http::Response& resp, DetailedResponse* response) {
  std::string body;
  if (Error err = ReadBody(resp, &body)) return err;
  if (!body.empty() && IsJSONMimeType(ContentType(resp))) {
    // The body is kept as its text, read as a value only when asked.
    if (auto message = ErrorBodyMessage(body, resp.status_code)) {
      response->Result = ResultValue::JsonText(std::move(body), platform::json::Numbers::kFloat64);
      return Error(std::move(*message));
    }
  }
  if (!body.empty()) response->RawResult = std::move(body);
  return Error(std::string(http::StatusText(resp.status_code)));
}

// Decode: a 2xx answer into the caller's result target and the detailed response's Result. Only
// the pipeline fills a ResultTarget, so only this reaches into it.
struct ResultDecoder {
  static Error Decode(http::Response& resp, const ResultTarget& result,
                      DetailedResponse* response) {
    using Kind = ResultTarget::Kind;
    if (result.kind_ == Kind::kNone) {
      resp.body->Close();
      return {};
    }
    if (result.kind_ == Kind::kStream) {
      *result.stream_ = resp.body;
      response->Result = ResultValue::Stream(resp.body);
      return {};
    }
    std::string body;
    if (Error err = ReadBody(resp, &body)) return err;
    if (body.empty()) return {};
    if (IsJSONMimeType(ContentType(resp))) {
      Error err =
          result.kind_ == Kind::kJsonTree ? StoreTree(body, result) : Parse(body, result, response);
      if (!err) return {};
      response->RawResult = std::move(body);
      return Error("An error occurred while unmarshalling the response body: " + err.Message());
    }
    if (result.kind_ == Kind::kText) {
      *result.text_ = body;
      response->Result = ResultValue::Text(std::move(body));
      return {};
    }
    if (result.kind_ == Kind::kBytes) {
      *result.text_ = body;
      response->Result = ResultValue::Bytes(std::move(body));
      return {};
    }
    response->Result = ResultValue::Bytes(std::move(body));
    return Error("The response contained unexpected content");
  }

 private:
  static Error Parse(const std::string& body, const ResultTarget& result,
                     DetailedResponse* response) {
    auto parsed = platform::json::ParseFirst(body);
    return parsed.ok() ? Store(std::move(parsed.value), body, result, response) : parsed.error;
  }

  // The answer read into the target's tree when its root has the shape the target takes.
  static Error StoreTree(const std::string& body, const ResultTarget& result) {
    auto parsed = platform::json::ParseTreeFirst(body);
    if (!parsed.ok()) return parsed.error;
    if (Error err = CheckShape(parsed.value.root(), result.shape_)) return err;
    *result.tree_ = std::move(parsed.value);
    return {};
  }

  // The shape check of a JSON target: null or a value of the shape.
  template <class Value>
  static Error CheckShape(const Value& value, ResultTarget::JsonShape shape) {
    using Shape = ResultTarget::JsonShape;
    if (!value.is_null() && ((shape == Shape::kObject && !value.is_object()) ||
                             (shape == Shape::kArray && !value.is_array()))) {
      return Error(
          UnmarshalError(value, shape == Shape::kObject ? "a JSON object" : "a JSON array"));
    }
    return {};
  }

  // A decoded JSON value (read from text) into the target when it has the kind the target takes.
  // A JSON target takes the value itself; the detailed response's Result then holds the text and
  // reads it again only when asked, so that the value is not copied for a Result nobody reads.
  // Without a JSON target the value becomes the Result.
  static Error Store(Json&& value, const std::string& text, const ResultTarget& result,
                     DetailedResponse* response) {
    using Kind = ResultTarget::Kind;
    switch (result.kind_) {
      case Kind::kJson:
        if (result.strings_ != nullptr) {
          return StoreStrings(std::move(value), result.strings_, response);
        }
        if (Error err = CheckShape(value, result.shape_)) return err;
        *result.json_ = std::move(value);
        response->Result = ResultValue::JsonText(text);
        return {};
      case Kind::kText:
        if (value.is_string()) {
          *result.text_ = value.get<std::string>();
        } else if (!value.is_null()) {
          return Error(UnmarshalError(value, "a text"));
        }
        response->Result = ResultValue::Text(*result.text_);
        return {};
      case Kind::kBytes:
        if (value.is_string()) {
          auto decoded = platform::json::DecodeBase64(value.get<std::string>());
          if (!decoded.ok()) return decoded.error;
          *result.text_ = std::move(decoded.value);
        } else if (!value.is_null()) {
          return Error(UnmarshalError(value, "bytes"));
        }
        response->Result = ResultValue::Bytes(*result.text_);
        return {};
      default:
        response->Result = ResultValue::Json(std::move(value));
        return {};
    }
  }

  static Error StoreStrings(Json&& value, std::vector<std::string>* out,
                            DetailedResponse* response) {
    bool ok = value.is_null() || value.is_array();
    if (ok && value.is_array()) {
      for (const auto& e : value) ok = ok && (e.is_string() || e.is_null());
    }
    if (!ok) return Error(UnmarshalError(value, "a list of texts"));
    out->clear();
    if (value.is_array()) {
      for (const auto& e : value) out->push_back(e.is_string() ? e.get<std::string>() : "");
    }
    response->Result = ResultValue::Json(std::move(value));
    return {};
  }
};

Error DecodeResult(http::Response& resp, const ResultTarget& result, DetailedResponse* response) {
  return ResultDecoder::Decode(resp, result, response);
}

}  // namespace internal

}  // namespace core
