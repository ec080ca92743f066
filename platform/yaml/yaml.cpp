#include "platform/yaml/yaml.h"

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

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

void EmitText(YAML::Emitter& out, const std::string& text) {
  if (ReadsAsAnotherType(text)) out << YAML::DoubleQuoted;
  out << text;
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
        out << YAML::Key;
        EmitText(out, key);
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
  return error::Ok(std::string(out.c_str()) + "\n");
}

Outcome<std::string> Write(const Json& value) {
  Outcome<std::string> text = json::Write(value);
  if (!text.ok()) return error::Fail<std::string>(text.error);
  return JsonToYaml(text.value);
}

}  // namespace platform::yaml
