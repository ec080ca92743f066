#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"

// The one JSON writer of the system and strict readers over nlohmann values.
//
// Writer rules: object members in the order the value holds them (nlohmann::ordered_json keeps
// insertion order, which records use for their field order; nlohmann::json keeps keys sorted in
// byte order, which is the order of maps); <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029
// escaped; other control characters as \u00XX (lower-case hex) except \n, \r, \t, \", \\, \b, \f;
// invalid UTF-8 written as U+FFFD; integers in decimal; other numbers in the shortest form that
// reads back to the same double, plain decimal from 1e-6 up to below 1e21, exponent form
// otherwise (1e-7, 1e+21); NaN and infinities are an error.
namespace platform::json {

using Json = nlohmann::json;              // maps and generic values (keys sorted)
using OrderedJson = nlohmann::ordered_json;  // records (members in field order)

enum class Style {
  kCompact,     // no blanks, no line breaks
  kIndent2,     // two-space indent, members on their own lines, no final line break
  kIndent4,     // four-space indent, no final line break
};

[[nodiscard]] error::Outcome<std::string> Write(const OrderedJson& value, Style style = Style::kCompact);
[[nodiscard]] error::Outcome<std::string> Write(const Json& value, Style style = Style::kCompact);

// The number form alone (shortest round-trip, as above). Error for NaN and infinities.
[[nodiscard]] error::Outcome<std::string> FormatNumber(double value);

// Base64, standard alphabet with padding.
std::string EncodeBase64(std::string_view bytes);
[[nodiscard]] error::Outcome<std::string> DecodeBase64(std::string_view text);

// Parses the first JSON value of text; what follows it is not looked at. Never throws.
[[nodiscard]] error::Outcome<Json> ParseFirst(std::string_view text);
// Parses text as exactly one JSON value (white space around it allowed). Never throws.
[[nodiscard]] error::Outcome<Json> Parse(std::string_view text);

// Strict readers. Each names the member in its error; a JSON null or a missing member gives
// nullopt and no error.
[[nodiscard]] error::Outcome<std::optional<int64_t>> ReadInt64(const Json& object, std::string_view member);
[[nodiscard]] error::Outcome<std::optional<double>> ReadNumber(const Json& object, std::string_view member);
[[nodiscard]] error::Outcome<std::optional<std::string>> ReadString(const Json& object, std::string_view member);
[[nodiscard]] error::Outcome<std::optional<bool>> ReadBool(const Json& object, std::string_view member);
[[nodiscard]] error::Outcome<std::optional<std::string>> ReadBytes(const Json& object, std::string_view member);

}  // namespace platform::json
