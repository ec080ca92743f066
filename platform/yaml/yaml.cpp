#include "platform/yaml/yaml.h"

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include <string_view>

namespace platform::yaml {
namespace {

using error::Error;
using error::Outcome;
using json::Json;

// Deeper values are refused rather than risking the stack.
constexpr int kMaxDepth = 1000;

// Plain texts that a YAML reader (1.1 or 1.2) would take for null, a truth value, a number, a
// date or a merge key.
bool ReadsAsAnotherType(const std::string& text) {
  static const RE2 kOther(
      "^(?:"
      "|~|null|Null|NULL"
      "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|[-+]?(?:0b[01_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*(?::[0-5]?[0-9])*)"
      "|[-+]?(?:[0-9][0-9_]*)?\\.[0-9_]*(?:[eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?:\\.[0-9_]*)?[eE][-+]?[0-9]+"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt ].*)?"
      "|<<|="
      ")$");
  return RE2::FullMatch(text, kOther);
}

// yaml-cpp writes some characters raw that YAML readers do not take back as they were: CR,
// U+0085, U+2028 and U+2029 end lines inside a plain scalar; DEL, U+FFFE and U+FFFF are outside
// the printable set of YAML 1.1 (and yaml-cpp replaces the last two inside double quotes). A text
// holding any of them, or any other control character, goes into double quotes, and the
// characters yaml-cpp leaves raw there are turned into escapes after emitting (Unescaped below).
// U+E000 (private use) introduces the placeholders that carry U+FFFE and U+FFFF through yaml-cpp.
constexpr std::string_view kMark = "\xee\x80\x80";  // U+E000

bool NeedsEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    const std::string_view rest = text.substr(i);
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;  // U+0080 to U+009F, U+0085 among them
    }
    if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9") ||
        rest.starts_with("\xef\xbb\xbf") || rest.starts_with("\xef\xbf\xbe") ||
        rest.starts_with("\xef\xbf\xbf") || rest.starts_with(kMark)) {
      return true;
    }
  }
  return false;
}

// The text with U+E000, U+FFFE and U+FFFF replaced by placeholders yaml-cpp leaves alone.
std::string WithPlaceholders(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kMark)) {
      out.append(kMark).push_back('a');
    } else if (rest.starts_with("\xef\xbf\xbe")) {
      out.append(kMark).push_back('b');
    } else if (rest.starts_with("\xef\xbf\xbf")) {
      out.append(kMark).push_back('c');
    } else {
      out.push_back(text[i++]);
      continue;
    }
    i += 3;
  }
  return out;
}

// The emitted document with what yaml-cpp left raw inside double quotes written as escapes.
// Those characters stand only inside double-quoted scalars: every text holding one was quoted.
std::string Unescaped(std::string_view doc) {
  std::string out;
  out.reserve(doc.size());
  for (size_t i = 0; i < doc.size();) {
    const std::string_view rest = doc.substr(i);
    if (doc[i] == '\x7f') {
      out += "\\x7f";
      i += 1;
    } else if (rest.starts_with("\xe2\x80\xa8")) {
      out += "\\u2028";
      i += 3;
    } else if (rest.starts_with("\xe2\x80\xa9")) {
      out += "\\u2029";
      i += 3;
    } else if (rest.starts_with(kMark) && rest.size() > 3) {
      const char kind = rest[3];
      out += kind == 'a' ? std::string(kMark) : kind == 'b' ? "\\ufffe" : "\\uffff";
      i += 4;
    } else {
      out.push_back(doc[i++]);
    }
  }
  return out;
}

// A key written as a simple key may be at most 1024 characters long. One byte of a text becomes
// at most four characters inside double quotes (\x1b), so a key of more bytes than this is
// written as an explicit key ("? key").
constexpr size_t kLongestSimpleKey = 250;

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (NeedsEscapes(text)) {
    out << YAML::DoubleQuoted << WithPlaceholders(text);
    return;
  }
  if (ReadsAsAnotherType(text)) out << YAML::DoubleQuoted;
  out << text;
}

void EmitKey(YAML::Emitter& out, const std::string& key) {
  if (key.size() > kLongestSimpleKey) out << YAML::LongKey;
  out << YAML::Key;
  EmitText(out, key);
}

Error Emit(YAML::Emitter& out, const Json& value, int depth) {
  if (depth > kMaxDepth) return Error("value nested too deeply");
  switch (value.type()) {
    case Json::value_t::object:
      if (value.empty()) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return {};
      }
      out << YAML::BeginMap;
      // The object's keys are held in ascending byte order.
      for (const auto& [key, member] : value.items()) {
        EmitKey(out, key);
        out << YAML::Value;
        if (Error e = Emit(out, member, depth + 1)) return e;
      }
      out << YAML::EndMap;
      return {};
    case Json::value_t::array:
      if (value.empty()) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return {};
      }
      out << YAML::BeginSeq;
      for (const Json& element : value) {
        if (Error e = Emit(out, element, depth + 1)) return e;
      }
      out << YAML::EndSeq;
      return {};
    case Json::value_t::string:
      EmitText(out, value.get_ref<const std::string&>());
      return {};
    case Json::value_t::boolean:
      out << value.get<bool>();
      return {};
    case Json::value_t::null:
      out << YAML::Null;
      return {};
    case Json::value_t::number_integer:
      out << std::to_string(value.get<int64_t>());
      return {};
    case Json::value_t::number_unsigned:
      out << std::to_string(value.get<uint64_t>());
      return {};
    case Json::value_t::number_float: {
      Outcome<std::string> number = json::FormatNumber(value.get<double>());
      if (!number.ok()) return number.error;
      out << number.value;
      return {};
    }
    default:
      return Error("value cannot be written as YAML");
  }
}

}  // namespace

Outcome<std::string> JsonToYaml(std::string_view json_text) {
  Outcome<Json> parsed = json::Parse(json_text);
  if (!parsed.ok()) return error::Fail<std::string>(parsed.error);
  YAML::Emitter out;
  out.SetIndent(2);
  out.SetNullFormat(YAML::LowerNull);
  out.SetBoolFormat(YAML::TrueFalseBool);
  if (Error e = Emit(out, parsed.value, 0)) return error::Fail<std::string>(e);
  if (!out.good()) return error::Fail<std::string>(Error(out.GetLastError()));
  return error::Ok(Unescaped(out.c_str()) + "\n");
}

Outcome<std::string> Write(const Json& value) {
  Outcome<std::string> text = json::Write(value);
  if (!text.ok()) return error::Fail<std::string>(text.error);
  return JsonToYaml(text.value);
}

}  // namespace platform::yaml
