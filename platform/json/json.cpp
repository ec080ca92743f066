/*
 * Turns JSON values into text, hands texts to the internal reader, and converts single values or
 * object members to C++ types. Writing recurses once per nesting level and appends to one string;
 * the first unsupported value ends it with an error and no text. The typed conversions have three
 * results: a value, nullopt for null, or an error that names what was being read. The member
 * readers look a member up and pass it to the matching conversion, with an absent member giving
 * nullopt as well.
 */
#include "platform/json/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/json/reader_internal.h"
#include "platform/utf8/utf8.h"

namespace platform::json {
namespace {

using error::Error;
using error::Fail;
using error::Ok;
using error::Outcome;

// The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
// room in buf.
void AppendInteger(std::string* out, auto value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, r.ptr);
}

// Builds one text for either JSON type, following the member order that type iterates in. Call
// Value once and then Take, which moves the text out and leaves the writer spent.
template <class J>
class Writer {
 public:
  // An indent of 0 means compact output: Break does nothing and no space follows a colon.
  explicit Writer(Style style)
      : indent_(style == Style::kIndent2   ? 2
                : style == Style::kIndent4 ? 4
                                           : 0) {}

  // Appends v to out_; an empty Error means success. After a failure out_ holds a partial text,
  // which WriteAny discards. depth serves the indentation and nothing else.
  Error Value(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
        out_ += "null";
        return {};
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return {};
      case nlohmann::json::value_t::number_integer:
        AppendInteger(&out_, v.template get<int64_t>());
        return {};
      case nlohmann::json::value_t::number_unsigned:
        AppendInteger(&out_, v.template get<uint64_t>());
        return {};
      case nlohmann::json::value_t::number_float: {
        auto n = FormatNumber(v.template get<double>());
        if (!n.ok()) return n.error;
        out_ += n.value;
        return {};
      }
      case nlohmann::json::value_t::string:
        AppendQuoted(&out_, v.template get_ref<const std::string&>());
        return {};
      case nlohmann::json::value_t::binary: {
        const auto& bin = v.get_binary();
        // JSON has no binary kind, so the bytes become a base64 string, the form AsBytes decodes.
        AppendQuoted(&out_, EncodeBase64(std::string_view(reinterpret_cast<const char*>(bin.data()),
                                                          bin.size())));
        return {};
      }
      case nlohmann::json::value_t::array: {
        // Returning early keeps an empty container as [] even in the indented styles, where the
        // breaks below would split it over two lines.
        if (v.empty()) {
          out_ += "[]";
          return {};
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : v) {
          if (!first) out_ += ',';
          first = false;
          Break(depth + 1);
          if (Error e = Value(element, depth + 1)) return e;
        }
        // Back at the container's own depth, the bracket lines up with the line that opened it.
        // With kIndent2, {"a":[1]} puts "a" after 2 spaces, 1 after 4, this bracket after 2 and
        // the final brace after none.
        Break(depth);
        out_ += ']';
        return {};
      }
      case nlohmann::json::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return {};
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          Break(depth + 1);
          AppendQuoted(&out_, it.key());
          out_ += indent_ ? ": " : ":";
          if (Error e = Value(it.value(), depth + 1)) return e;
        }
        Break(depth);
        out_ += '}';
        return {};
      }
      case nlohmann::json::value_t::discarded:
        break;
    }
    // Reached for a discarded value, the marker nlohmann uses for a failed parse; it has no JSON
    // form.
    return Error("json: unsupported value: discarded");
  }

  std::string Take() { return std::move(out_); }

 private:
  void Break(int depth) {
    if (indent_ == 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth * indent_), ' ');
  }

  int indent_;
  std::string out_;
};

template <class J>
Outcome<std::string> WriteAny(const J& value, Style style) {
  Writer<J> w(style);
  if (Error e = w.Value(value, 0)) return Fail<std::string>(e);
  return Ok(w.Take());
}

// Serves error messages, so it cannot fail itself: NaN and the infinities, which FormatNumber
// refuses, show as "?".
std::string NumberText(const Json& v) {
  if (v.is_number_integer() && v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  auto n = FormatNumber(v.get<double>());
  return n.ok() ? n.value : "?";
}

// Numbers are shown with their value, other kinds by name alone. Reading 1.5 as an integer member
// n gives "json: cannot unmarshal number 1.5 into member 'n' of type int64".
Error Mismatch(const Json& v, std::string_view what, std::string_view type) {
  std::string kind(KindName(v));
  if (v.is_number()) {
    kind += ' ';
    kind += NumberText(v);
  }
  return Error(fmt::format("json: cannot unmarshal {} into {} of type {}", kind, what, type));
}

std::string MemberWhat(std::string_view member) { return fmt::format("member '{}'", member); }

// The pointer leads into object and lives no longer than it does. A member that holds null is
// still found; nullptr means that the member is absent or that object is not an object at all.
const Json* FindMember(const Json& object, std::string_view member) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(member);
  if (it == object.end()) return nullptr;
  return &*it;
}

// as must return an Outcome of optional T, since its result is passed on unchanged. Absent and
// null members both end as nullopt, so callers cannot tell them apart.
template <class T, class F>
Outcome<std::optional<T>> ReadMember(const Json& object, std::string_view member, F as) {
  const Json* v = FindMember(object, member);
  if (v == nullptr) return Ok<std::optional<T>>(std::nullopt);
  return as(*v, MemberWhat(member));
}

}  // namespace

Outcome<std::string> Write(const OrderedJson& value, Style style) { return WriteAny(value, style); }
Outcome<std::string> Write(const Json& value, Style style) { return WriteAny(value, style); }

// Takes the shortest digits that read back as the same double and lays them out in plain or
// exponent form. The limits are sharp: 1e-6 is written 0.000001 and 1e21 is written 1e+21. Zero
// takes the plain form, and negative zero keeps its sign as -0.
Outcome<std::string> FormatNumber(double value) {
  if (std::isnan(value)) return Fail<std::string>(Error("json: unsupported value: NaN"));
  if (std::isinf(value)) {
    return Fail<std::string>(
        Error(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  }
  char buf[64];
  double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string text(buf, r.ptr);
    // The exponent keeps its sign and loses leading zeros: 1e-07 -> 1e-7.
    size_t e = text.find('e');
    // Skips the 'e' and the sign, which to_chars writes for positive exponents too. The loop below
    // stops before the last digit, so the exponent never becomes empty.
    size_t digits = e + 2;
    size_t first = digits;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    text.erase(digits, first - digits);
    return Ok(std::move(text));
  }
  // Plain form from the shortest digits, padded with zeros (a large whole number keeps its
  // shortest digits: 123456789012345680000, not the exact 123456789012345683968).
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string text;
  if (sci.front() == '-') {
    text += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a '+' is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // digits holds the digits without their point, and exponent places it. 1.23e-03 gives "0.", two
  // zeros and 123: 0.00123. 1.2e+03 has fewer digits than whole places and gets two zeros: 1200.
  // 1.2345e+02 is split after three digits: 123.45.
  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    text += digits;
    text.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    text += digits.substr(0, static_cast<size_t>(exponent) + 1);
    text += '.';
    text += digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return Ok(std::move(text));
}

// Appends text as a JSON string, quotes included, and accepts arbitrary bytes: those that are not
// valid UTF-8 are replaced by an escape instead of causing an error. ASCII is handled byte by
// byte, the rest one code point at a time.
void AppendQuoted(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        default:
          // The remaining control characters and the three HTML characters become four-digit
          // escapes, the last two digits taken from the halves of the byte: '<' is 0x3c and ends
          // in 3c.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xF]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // U+2028 and U+2029 are legal in JSON strings but were line ends in older JavaScript, where
    // they broke string literals; hence their escapes below.
    utf8::CodePoint cp = utf8::At(text, i);
    if (cp.value == utf8::kInvalid) {
      *out += "\\ufffd";
    } else if (cp.value == 0x2028) {
      *out += "\\u2028";
    } else if (cp.value == 0x2029) {
      *out += "\\u2029";
    } else {
      out->append(text.substr(i, cp.size));
    }
    // At must report a size above zero for invalid input too, or the loop would not advance.
    i += cp.size;
  }
  out->push_back('"');
}

// The false lets other text follow the value; Parse and ParseOrdered pass true to rule that out.
Outcome<Json> ParseFirst(std::string_view text, Numbers numbers) {
  return internal::ReadValue(text, numbers, false);
}

Outcome<Json> Parse(std::string_view text, Numbers numbers) {
  return internal::ReadValue(text, numbers, true);
}

Outcome<OrderedJson> ParseOrdered(std::string_view text, Numbers numbers) {
  return internal::ReadOrderedValue(text, numbers, true);
}

// bool_word is the caller's name for true and false, as vocabularies differ: JMESPath says
// "boolean". The three number kinds share one name, so integers and floats look alike here.
std::string_view KindName(const Json& value, std::string_view bool_word) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return bool_word;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::binary:
      return "binary";
    case Json::value_t::discarded:
      break;
  }
  return "discarded";
}

// Floats are refused even when whole: 3.0 fails, and the message shows it as "number 3".
Outcome<std::optional<int64_t>> AsInt64(const Json& value, std::string_view what) {
  using R = std::optional<int64_t>;
  if (value.is_null()) return Ok<R>(std::nullopt);
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    // Checked before the cast, which would turn 9223372036854775808 into a negative number.
    if (u > static_cast<uint64_t>(INT64_MAX)) return Fail<R>(Mismatch(value, what, "int64"));
    return Ok<R>(static_cast<int64_t>(u));
  }
  if (value.is_number_integer()) return Ok<R>(value.get<int64_t>());
  return Fail<R>(Mismatch(value, what, "int64"));
}

// Integers beyond 2^53 may be rounded to a neighbouring double; this is not reported as an error.
// Strings that spell a number are refused.
Outcome<std::optional<double>> AsNumber(const Json& value, std::string_view what) {
  using R = std::optional<double>;
  if (value.is_null()) return Ok<R>(std::nullopt);
  if (value.is_number_unsigned()) return Ok<R>(static_cast<double>(value.get<uint64_t>()));
  if (value.is_number_integer()) return Ok<R>(static_cast<double>(value.get<int64_t>()));
  if (value.is_number_float()) return Ok<R>(value.get<double>());
  return Fail<R>(Mismatch(value, what, "float64"));
}

// An empty string is a value and stays distinct from the nullopt given for null. Numbers and
// booleans are not turned into text.
Outcome<std::optional<std::string>> AsString(const Json& value, std::string_view what) {
  using R = std::optional<std::string>;
  if (value.is_null()) return Ok<R>(std::nullopt);
  if (value.is_string()) return Ok<R>(value.get<std::string>());
  return Fail<R>(Mismatch(value, what, "string"));
}

Outcome<std::optional<bool>> AsBool(const Json& value, std::string_view what) {
  using R = std::optional<bool>;
  if (value.is_null()) return Ok<R>(std::nullopt);
  if (value.is_boolean()) return Ok<R>(value.get<bool>());
  return Fail<R>(Mismatch(value, what, "bool"));
}

// Accepts both forms bytes can take: a binary value is copied as it is, and a string must be
// base64. Text that does not decode is an error naming what, not nullopt.
Outcome<std::optional<std::string>> AsBytes(const Json& value, std::string_view what) {
  using R = std::optional<std::string>;
  if (value.is_null()) return Ok<R>(std::nullopt);
  if (value.is_binary()) {
    const auto& bin = value.get_binary();
    return Ok<R>(std::string(bin.begin(), bin.end()));
  }
  if (!value.is_string()) return Fail<R>(Mismatch(value, what, "[]byte"));
  auto decoded = DecodeBase64(value.get_ref<const std::string&>());
  if (!decoded.ok()) {
    return Fail<R>(Error(
        fmt::format("json: cannot decode base64 text of {}: {}", what, decoded.error.Message())));
  }
  return Ok<R>(std::move(decoded.value));
}

// This and the readers below pair a result type with its conversion; the two must agree. An object
// argument of another kind, such as an array, reads as if the member were absent.
Outcome<std::optional<int64_t>> ReadInt64(const Json& object, std::string_view member) {
  return ReadMember<int64_t>(object, member, AsInt64);
}
Outcome<std::optional<double>> ReadNumber(const Json& object, std::string_view member) {
  return ReadMember<double>(object, member, AsNumber);
}
Outcome<std::optional<std::string>> ReadString(const Json& object, std::string_view member) {
  return ReadMember<std::string>(object, member, AsString);
}
Outcome<std::optional<bool>> ReadBool(const Json& object, std::string_view member) {
  return ReadMember<bool>(object, member, AsBool);
}
// The result type is the same as ReadString's but the content is not: a string member comes back
// decoded from base64.
Outcome<std::optional<std::string>> ReadBytes(const Json& object, std::string_view member) {
  return ReadMember<std::string>(object, member, AsBytes);
}

}  // namespace platform::json
