#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/error/error.h"

// The one JSON writer of the system and strict readers over nlohmann values.
//
// Writer rules: object members in the order the value holds them (nlohmann::ordered_json keeps
// insertion order, which records use for their field order; nlohmann::json keeps keys sorted in
// byte order, which is the order of maps); <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029
// escaped; \n, \r, \t, \" and \\ in their short forms and every other control character as
// \u00XX (lower-case hex); each byte that is not part of valid UTF-8 written as \ufffd; integers in
// decimal; other numbers in the shortest form that reads back to the same double, plain decimal
// from 1e-6 up to below 1e21, exponent form otherwise (1e-7, 1e+21; -0 is written as -0); binary
// values as base64 text; NaN and infinities are an error.
namespace platform::json {

using Json = nlohmann::json;                 // maps and generic values (keys sorted)
using OrderedJson = nlohmann::ordered_json;  // records (members in field order)

enum class Style {
  kCompact,  // no blanks, no line breaks
  kIndent2,  // two-space indent, members on their own lines, no final line break
  kIndent4,  // four-space indent, no final line break
};

// Errors: "json: unsupported value: NaN" (or +Inf, -Inf) for a number without a JSON form.
[[nodiscard]] error::Outcome<std::string> Write(const OrderedJson& value,
                                                Style style = Style::kCompact);
[[nodiscard]] error::Outcome<std::string> Write(const Json& value, Style style = Style::kCompact);

// The number form alone (shortest round-trip, as above). Error for NaN and infinities.
[[nodiscard]] error::Outcome<std::string> FormatNumber(double value);

// Appends text as a JSON string (with its quotation marks) by the escaping rules above.
void AppendQuoted(std::string* out, std::string_view text);

// Bytes as JSON text: base64, standard alphabet with padding (platform/base64's kStandard).
inline std::string EncodeBase64(std::string_view bytes) { return base64::Encode(bytes); }
[[nodiscard]] inline error::Outcome<std::string> DecodeBase64(std::string_view text) {
  return base64::Decode(text);
}

// How numbers are held after reading.
enum class Numbers {
  kExact,    // integers as int64/uint64 where they fit, other numbers as double
  kFloat64,  // every number as a double (any-valued members)
};

// The deepest nesting of arrays and objects that the parsers accept.
inline constexpr int kMaxParseDepth = 1000;

// Parses the first JSON value of text; what follows it is not looked at. Never throws.
// Bytes that are not valid UTF-8 inside texts read as U+FFFD.
[[nodiscard]] error::Outcome<Json> ParseFirst(std::string_view text,
                                              Numbers numbers = Numbers::kExact);
// Parses text as exactly one JSON value (white space around it allowed). Never throws.
[[nodiscard]] error::Outcome<Json> Parse(std::string_view text, Numbers numbers = Numbers::kExact);
[[nodiscard]] error::Outcome<OrderedJson> ParseOrdered(std::string_view text,
                                                       Numbers numbers = Numbers::kExact);

// Strict readers of one value. what names the value in the error, such as "member 'blocks'":
// "json: cannot unmarshal string into member 'blocks' of type int64". JSON null gives nullopt.
// An integer rejects true, texts, fractions and exponent forms (1.5, 1e3) and values outside the
// int64 range.
[[nodiscard]] error::Outcome<std::optional<int64_t>> AsInt64(const Json& value,
                                                             std::string_view what);
[[nodiscard]] error::Outcome<std::optional<double>> AsNumber(const Json& value,
                                                             std::string_view what);
[[nodiscard]] error::Outcome<std::optional<std::string>> AsString(const Json& value,
                                                                  std::string_view what);
[[nodiscard]] error::Outcome<std::optional<bool>> AsBool(const Json& value, std::string_view what);
// A base64 text (standard alphabet with padding), decoded.
[[nodiscard]] error::Outcome<std::optional<std::string>> AsBytes(const Json& value,
                                                                 std::string_view what);

// Strict readers of one member of an object. Each names the member in its error; a JSON null or
// a missing member (or a value that is not an object) gives nullopt and no error.
[[nodiscard]] error::Outcome<std::optional<int64_t>> ReadInt64(const Json& object,
                                                               std::string_view member);
[[nodiscard]] error::Outcome<std::optional<double>> ReadNumber(const Json& object,
                                                               std::string_view member);
[[nodiscard]] error::Outcome<std::optional<std::string>> ReadString(const Json& object,
                                                                    std::string_view member);
[[nodiscard]] error::Outcome<std::optional<bool>> ReadBool(const Json& object,
                                                           std::string_view member);
[[nodiscard]] error::Outcome<std::optional<std::string>> ReadBytes(const Json& object,
                                                                   std::string_view member);

// The JSON kind word of a value as the errors use it: "null", "bool", "number", "string",
// "array", "object", "binary". JMESPath's type names differ only in bool_word ("boolean").
std::string_view KindName(const Json& value, std::string_view bool_word = "bool");

}  // namespace platform::json
