#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/error/error.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace core {

// HTTP headers: a name and the list of its values. Names are kept as written or as received.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// The first value under name, compared without regard to case; nullopt when absent.
std::optional<std::string> FirstHeader(const HeaderMap& headers, std::string_view name);

// Encodes a model for DetailedResponse::String (a model without one is written as null).
using ModelEncoder = std::function<platform::error::Outcome<platform::json::OrderedJson>()>;

// What an answer became: nothing, a generic JSON value, a text, bytes, the open answer stream or
// a typed model placed there by an operation.
class ResultValue {
 public:
  enum class Kind { kNone, kJson, kText, kBytes, kStream, kModel };

  ResultValue() = default;
  static ResultValue Json(platform::json::Json value);
  // A JSON value held as the text it was read from. json() reads the text (ParseFirst with
  // numbers) the first time any copy of this value asks for it and gives that value from then on,
  // so that a Result that nobody reads costs no second value. The text must be one that ParseFirst
  // reads; otherwise the value is null.
  static ResultValue JsonText(std::string text,
                              platform::json::Numbers numbers = platform::json::Numbers::kExact);
  static ResultValue Text(std::string text);
  static ResultValue Bytes(std::string bytes);
  static ResultValue Stream(std::shared_ptr<platform::io::Reader> stream);
  // A model. When T has `platform::error::Outcome<platform::json::OrderedJson> ToJson() const`,
  // String() writes the model through it.
  template <class T>
  static ResultValue Model(std::shared_ptr<T> model) {
    ResultValue v;
    v.kind_ = Kind::kModel;
    v.model_type_ = &typeid(T);
    if constexpr (requires(const T& t) {
                    {
                      t.ToJson()
                      }
                      -> std::convertible_to<platform::error::Outcome<platform::json::OrderedJson>>;
                  }) {
      if (model) {
        v.model_encoder_ = [m = model]() { return m->ToJson(); };
      }
    }
    v.model_ = std::move(model);
    return v;
  }

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::kNone; }

  // The held value of each kind, or nullptr when the value is of another kind.
  const platform::json::Json* json() const;
  // The text of a JsonText value that json() has not read yet (for a reader that needs less than
  // the whole value); nullptr otherwise.
  const std::string* json_text() const;
  const std::string* text() const { return kind_ == Kind::kText ? &bytes_ : nullptr; }
  const std::string* bytes() const { return kind_ == Kind::kBytes ? &bytes_ : nullptr; }
  std::shared_ptr<platform::io::Reader> stream() const {
    return kind_ == Kind::kStream ? stream_ : nullptr;
  }
  template <class T>
  std::shared_ptr<T> model() const {
    if (kind_ != Kind::kModel || model_type_ == nullptr || *model_type_ != typeid(T)) {
      return nullptr;
    }
    return std::static_pointer_cast<T>(model_);
  }

  // The JSON form used by DetailedResponse::String: null for none, a stream and a model without
  // an encoder; bytes as base64 text.
  [[nodiscard]] platform::error::Outcome<platform::json::OrderedJson> ToJson() const;

 private:
  // The text of a JsonText value and the value read from it, shared by the value's copies.
  struct JsonFromText;

  Kind kind_ = Kind::kNone;
  platform::json::Json json_;
  std::shared_ptr<JsonFromText> json_text_;
  std::string bytes_;
  std::shared_ptr<platform::io::Reader> stream_;
  std::shared_ptr<void> model_;
  const std::type_info* model_type_ = nullptr;
  ModelEncoder model_encoder_;
};

// Status code, headers and the decoded and raw body of one exchange.
struct DetailedResponse {
  int StatusCode = 0;
  HeaderMap Headers;
  ResultValue Result;
  // The answer body, kept only where the request pipeline says so.
  std::optional<std::string> RawResult;
  // Keeps the secrets that the request carried held (platform::redact::Secrets) while the record
  // lives: its answer, and the error made of it, may quote them. Not part of the record's text.
  std::shared_ptr<const void> HeldSecrets;

  int GetStatusCode() const { return StatusCode; }
  const HeaderMap& GetHeaders() const { return Headers; }
  const ResultValue& GetResult() const { return Result; }
  const std::optional<std::string>& GetRawResult() const { return RawResult; }
  // The generic JSON object held in Result (as for an error answer), or nullptr.
  const platform::json::Json* GetResultAsMap() const;

  // The record as JSON with four-blank indentation and a final line break; RawResult as base64
  // text (null when absent).
  std::string String() const;
};

}  // namespace core
