/*
 * Holds the result of an exchange as one of several kinds and writes the whole record as indented
 * JSON. Each factory sets the kind and the one member that belongs to it, and the accessors check
 * the kind before they hand out a pointer. JSON given as text is parsed on first use, in a block
 * that copies share. String() goes through ToJson(), which turns every kind into a JSON value or
 * passes on a model's error.
 */
#include "core/detailed_response.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace core {

using platform::json::Json;
using platform::json::OrderedJson;

ResultValue ResultValue::Json(platform::json::Json value) {
  ResultValue v;
  v.kind_ = Kind::kJson;
  v.json_ = std::move(value);
  return v;
}

// Copies of a ResultValue point to one such block, so a parse made through one copy serves the
// others. The once_flag can be neither copied nor moved, which is why the block is built in place
// on the heap.
struct ResultValue::JsonFromText {
  std::string text;  // dropped once read
  platform::json::Numbers numbers;
  std::once_flag read;
  platform::json::Json value;
};

ResultValue ResultValue::JsonText(std::string text, platform::json::Numbers numbers) {
  ResultValue v;
  v.kind_ = Kind::kJson;
  v.json_text_ = std::make_shared<JsonFromText>();
  v.json_text_->text = std::move(text);
  v.json_text_->numbers = numbers;
  return v;
}

const platform::json::Json* ResultValue::json() const {
  if (kind_ != Kind::kJson) return nullptr;
  if (json_text_ == nullptr) return &json_;
  JsonFromText& held = *json_text_;
  // Threads that ask at the same time wait here until one has parsed, then all get the address of
  // the same value. If the text does not parse, value stays null and the text is dropped all the
  // same, so there is no second try.
  std::call_once(held.read, [&held] {
    auto parsed = platform::json::ParseFirst(held.text, held.numbers);
    if (parsed.ok()) held.value = std::move(parsed.value);
    // Swapping with an empty string releases the buffer, which clear() need not do. The empty text
    // also tells json_text() that the value has been read.
    std::string().swap(held.text);
  });
  return &held.value;
}

const std::string* ResultValue::json_text() const {
  if (kind_ != Kind::kJson || json_text_ == nullptr || json_text_->text.empty()) return nullptr;
  return &json_text_->text;
}

ResultValue ResultValue::Text(std::string text) {
  ResultValue v;
  v.kind_ = Kind::kText;
  v.bytes_ = std::move(text);
  return v;
}

ResultValue ResultValue::Bytes(std::string bytes) {
  ResultValue v;
  v.kind_ = Kind::kBytes;
  v.bytes_ = std::move(bytes);
  return v;
}

ResultValue ResultValue::Stream(std::shared_ptr<platform::io::Reader> stream) {
  ResultValue v;
  v.kind_ = Kind::kStream;
  v.stream_ = std::move(stream);
  return v;
}

platform::error::Outcome<OrderedJson> ResultValue::ToJson() const {
  switch (kind_) {
    case Kind::kJson:
      // A generic value keeps its (sorted) member order when written inside a record.
      return {OrderedJson(*json()), {}};
    case Kind::kText:
      return {OrderedJson(bytes_), {}};
    case Kind::kBytes:
      return {OrderedJson(platform::json::EncodeBase64(bytes_)), {}};
    case Kind::kModel:
      // Model() sets the encoder only for a model that is not null and has a fitting ToJson();
      // otherwise the result is null.
      if (model_encoder_) return model_encoder_();
      return {OrderedJson(), {}};
    case Kind::kStream:
    case Kind::kNone:
      break;
  }
  return {OrderedJson(), {}};
}

// A name with an empty value list is passed over and the search goes on. When names differ only in
// case, the first in map order that has a value wins.
std::optional<std::string> FirstHeader(const HeaderMap& headers, std::string_view name) {
  for (const auto& [key, values] : headers) {
    if (key.size() == name.size() && !values.empty() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return values.front();
    }
  }
  return std::nullopt;
}

const platform::json::Json* DetailedResponse::GetResultAsMap() const {
  const auto* json = Result.json();
  if (json == nullptr || !json->is_object()) return nullptr;
  return json;
}

std::string DetailedResponse::String() const {
  OrderedJson record = OrderedJson::object();
  record["StatusCode"] = StatusCode;
  OrderedJson headers = OrderedJson::object();
  for (const auto& [name, values] : Headers) headers[name] = values;
  // No headers are written as null, not as an empty object.
  record["Headers"] = Headers.empty() ? OrderedJson() : headers;
  auto result = Result.ToJson();
  if (!result.ok()) {
    return "Error marshalling DetailedResponse instance: " + result.error.Message();
  }
  record["Result"] = std::move(result.value);
  record["RawResult"] =
      RawResult ? OrderedJson(platform::json::EncodeBase64(*RawResult)) : OrderedJson();
  auto text = platform::json::Write(record, platform::json::Style::kIndent4);
  if (!text.ok()) return "Error marshalling DetailedResponse instance: " + text.error.Message();
  return text.value + "\n";
}

}  // namespace core
