/*
 * Gives typed access to a plug-in's key-value settings kept as JSON on disk. The first call that
 * touches the data loads it through the persistor, once; after that getters read the map in memory
 * under a shared lock, while Set and Erase change it under an exclusive lock and save at once.
 * Typed getters look a key up with Find, then convert it; a conversion returns nothing when the
 * kind does not fit, and that becomes a type error. Numbers from the file are held as floats, so
 * ToInt has to bring them back to whole numbers.
 */
#include "host-kit/plugin/plugin_config.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host-kit/i18n/i18n.h"
#include "platform/process/exit.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"

namespace host_kit::plugin {

using platform::error::Error;
using platform::error::Outcome;
using platform::text::EqualFold;

namespace {

using platform::json::KindName;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // saw holds the kind of the last character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. "1_000" and "0x_1" pass; "_1", "1__0" and "1_"
  // fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads a signed 64-bit integer with an optional sign and base prefix: 0b, 0o, 0x, or a leading 0
// for octal. So "0x1F" gives 31, "010" gives 8 and "08" gives nothing. Empty text, a lone sign,
// stray characters and overflow also give nothing.
std::optional<int64_t> ParseInt(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it; a bare "0x" falls to the octal branch, where x
    // is refused as a digit. A lone "0" also lands there, leaves no digits and gives 0.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  // The negative side reaches one further: 9223372036854775808 is allowed only after a minus sign.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    int digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = Lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    // Tests n * base + digit > limit without computing it, since that could wrap. In base 10 with
    // n = 922337203685477580 and digit 8, the bound is 922337203685477579 for a positive number,
    // so it is refused; for a negative one it is 922337203685477580 and the digit passes.
    if (n > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  // The loop skips underscores, so their placement is checked on the whole text, sign and prefix
  // included.
  if (underscores && !UnderscoreOK(s0)) return std::nullopt;
  // 2^63 does not fit in int64_t, so the lowest value is returned directly instead of by negation.
  if (negative)
    return n == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

// Reads decimal and hexadecimal floats, infinity with or without a sign, and nan without one.
// strtod does the conversion but accepts more forms than are wanted here, so the text is narrowed
// first and strtod must then use all of it.
std::optional<double> ParseFloat(std::string_view s0) {
  if (s0.empty()) return std::nullopt;
  std::string_view unsigned_part = s0;
  double sign = 1;
  if (unsigned_part[0] == '+' || unsigned_part[0] == '-') {
    sign = unsigned_part[0] == '-' ? -1 : 1;
    unsigned_part.remove_prefix(1);
  }
  if (EqualFold(unsigned_part, "inf") || EqualFold(unsigned_part, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (EqualFold(s0, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!UnderscoreOK(s0)) return std::nullopt;
  std::string text;
  for (char c : s0) {
    if (c != '_') text += c;
  }
  std::string_view digits = std::string_view(text);
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // A digit or point must come first; this turns away leading blanks and words strtod knows, such
  // as a signed nan.
  if (digits.empty() || !((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.')) {
    return std::nullopt;
  }
  bool hex = digits.size() >= 2 && digits[0] == '0' && Lower(digits[1]) == 'x';
  for (char c : digits) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
              (hex ? (Lower(c) == 'x' || Lower(c) == 'p' || (Lower(c) >= 'a' && Lower(c) <= 'f'))
                   : Lower(c) == 'e');
    if (!ok) return std::nullopt;
  }
  // A hexadecimal float needs its binary exponent: "0x1p4" gives 16, "0x10" gives nothing.
  if (hex && text.find_first_of("pP") == std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Only overflow is refused. A result too small for a double may also set ERANGE but is kept.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

// No exponent is written: 3.0 gives "3" and 1e21 gives "1000000000000000000000". A finite double
// needs fewer than 350 characters in this form, so the buffer is large enough and result.ec is not
// looked at.
std::string FormatPlain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

// Copies the key and stored value into the payload, so the error stays usable after the lock is
// released and the map changes.
Error TypeError(const std::string& key, std::string expected, const Value& stored) {
  auto payload = std::make_shared<PluginConfigInvalidTypeError>();
  payload->Key = key;
  payload->ExpectedType = std::move(expected);
  payload->StoredValue = stored;
  std::string text = payload->Text();
  return Error(std::move(text), std::move(payload));
}

// Converts every number to a 64-bit float, as values read from the file are held.
void NumbersToFloat(Value& value) {
  // Whole numbers past 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (value.is_number()) {
    value = value.get<double>();
  } else if (value.is_array() || value.is_object()) {
    for (Value& element : value) NumbersToFloat(element);
  }
}

// Absent gives an empty list. One element that does not convert fails the whole list, and the
// error carries the whole stored value, not just that element.
template <class T, class Convert>
Outcome<std::vector<T>> ConvertList(const std::string& key, const Value* stored,
                                    const char* expected, Convert convert) {
  std::vector<T> out;
  if (stored == nullptr) return platform::error::Ok(std::move(out));
  if (stored->is_array()) {
    bool ok = true;
    for (const Value& element : *stored) {
      auto converted = convert(element);
      if (!converted) {
        ok = false;
        break;
      }
      out.push_back(*converted);
    }
    if (ok) return platform::error::Ok(std::move(out));
  }
  return platform::error::Fail<std::vector<T>>(TypeError(key, expected, *stored));
}

// On a mismatch the outcome holds the default as well as the error, so a caller that reads the
// value anyway gets the default.
template <class T, class Convert>
Outcome<T> ConvertScalar(const std::string& key, const Value* stored, T default_value,
                         const char* expected, Convert convert) {
  if (stored == nullptr) return platform::error::Ok(default_value);
  auto converted = convert(*stored);
  if (converted) return platform::error::Ok(*converted);
  return Outcome<T>{default_value, TypeError(key, expected, *stored)};
}

}  // namespace

std::string PluginConfigInvalidTypeError::Text() const {
  return fmt::format(
      "plugin config: invalid type of value for key '{}', expected type {}, but got {}", Key,
      ExpectedType, KindName(StoredValue));
}

std::optional<std::string> ToText(const Value& value) {
  switch (value.type()) {
    // Within pluginConfig this is reached for null elements inside lists and maps; a null stored
    // directly under a key is treated as absent by Find.
    case Value::value_t::null:
      return std::string();
    case Value::value_t::boolean:
      return std::string(value.get<bool>() ? "true" : "false");
    case Value::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Value::value_t::number_float:
      return FormatPlain(value.get<double>());
    case Value::value_t::string:
      return value.get<std::string>();
    default:
      return std::nullopt;
  }
}

std::optional<bool> ToBool(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return std::nullopt;
  return platform::text::ParseBool(value.get_ref<const std::string&>());
}

std::optional<int64_t> ToInt(const Value& value) {
  // is_number_integer is true for unsigned values too, so they are kept out here and get a range
  // check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_float()) {
    // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. Whole numbers loaded from the
    // file arrive on this path.
    double d = std::trunc(value.get<double>());
    // Outside the signed 64-bit range (and NaN) there is no integer to give.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (value.is_string()) return ParseInt(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> ToFloat(const Value& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseFloat(value.get_ref<const std::string&>());
  return std::nullopt;
}

Outcome<std::string> pd::Marshal() {
  return platform::json::Write(map, platform::json::Style::kIndent2);
}

// Merges the parsed object into map: keys in the text replace those present, other keys stay. A
// parse failure or a non-object leaves map as it was, and null is accepted as nothing to add.
Error pd::Unmarshal(std::string_view bytes) {
  auto parsed = platform::json::Parse(bytes);
  if (!parsed.ok()) return parsed.error;
  if (parsed.value.is_null()) return Error();
  if (!parsed.value.is_object()) {
    return Error(fmt::format("json: cannot unmarshal {} into a map of keys to values",
                             KindName(parsed.value)));
  }
  NumbersToFloat(parsed.value);
  for (auto it = parsed.value.begin(); it != parsed.value.end(); ++it) map[it.key()] = it.value();
  return Error();
}

std::shared_ptr<quenlo::configuration::DiskPersistor> NewPluginConfigPersistor(
    std::string file_path) {
  return quenlo::configuration::NewDiskPersistor(std::move(file_path), kPluginConfigMaxBytes);
}

std::string ConfigurationErrorText(const Error& err) {
  return platform::redact::Bounded(platform::redact::Masker::kText, err.Message(),
                                   platform::text::kErrorBodyPrefix);
}

pluginConfig::pluginConfig(std::shared_ptr<quenlo::configuration::Persistor> persistor)
    : persistor_(std::move(persistor)) {}

// Callers already hold lock_, shared or exclusive. Several readers can arrive together; call_once
// lets one fill data_ while the others wait, so no reader sees it half loaded.
void pluginConfig::init() {
  std::call_once(initOnce_, [this] {
    if (Error err = persistor_->Load(data_)) {
      // Matters when the exit function returns, as one replaced by a test does; write then refuses
      // to save.
      loadFailed_ = true;
      platform::process::ExitWithMessage(ConfigurationErrorText(err), 2);
    }
  });
}

// The pointer leads into data_.map, so it may be used only while the caller keeps lock_. A stored
// null counts as missing: Exists says false and getters give their default.
const Value* pluginConfig::Find(const std::string& key) const {
  auto it = data_.map.find(key);
  if (it == data_.map.end() || it->is_null()) return nullptr;
  return &*it;
}

// Loading comes before the change so that the change lands on top of what the file holds. The
// change stays in memory even when the save fails and an error is returned.
template <class F>
Error pluginConfig::write(F&& change) {
  std::unique_lock lock(lock_);
  init();
  change(data_.map);
  // After a failed load the map may lack the file's contents, so nothing is saved over them.
  Error err = loadFailed_ ? Error(quenlo::configuration::kNotSavedAfterFailedLoad)
                          : persistor_->Save(data_);
  if (err) return Error(host_kit::i18n::T("Unable to save plugin config: ") + err.Message());
  return Error();
}

Error pluginConfig::Erase(const std::string& key) {
  return write([&](Value& map) { map.erase(key); });
}

// The value keeps its own kind in memory until a later process loads the file, where numbers
// become floats. A null is stored but then reads as missing.
Error pluginConfig::Set(const std::string& key, const Value& value) {
  return write([&](Value& map) { map[key] = value; });
}

bool pluginConfig::Exists(const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  return Find(key) != nullptr;
}

Value pluginConfig::Get(const std::string& key) { return GetWithDefault(key, Value()); }

// Returns a copy without any conversion, so the result outlives the lock.
Value pluginConfig::GetWithDefault(const std::string& key, const Value& defaultVal) {
  std::shared_lock lock(lock_);
  init();
  const Value* stored = Find(key);
  return stored ? *stored : defaultVal;
}

Outcome<bool> pluginConfig::GetBool(const std::string& key) {
  return GetBoolWithDefault(key, false);
}

Outcome<bool> pluginConfig::GetBoolWithDefault(const std::string& key, bool defaultVal) {
  std::shared_lock lock(lock_);
  init();
  return ConvertScalar<bool>(key, Find(key), defaultVal, "boolean", ToBool);
}

Outcome<double> pluginConfig::GetFloat(const std::string& key) {
  return GetFloatWithDefault(key, 0);
}

Outcome<double> pluginConfig::GetFloatWithDefault(const std::string& key, double defaultVal) {
  std::shared_lock lock(lock_);
  init();
  return ConvertScalar<double>(key, Find(key), defaultVal, "float", ToFloat);
}

Outcome<std::vector<double>> pluginConfig::GetFloatSlice(const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  return ConvertList<double>(key, Find(key), "list of floats", ToFloat);
}

Outcome<int64_t> pluginConfig::GetInt(const std::string& key) { return GetIntWithDefault(key, 0); }

// Text is accepted too: a stored "0x1F" gives 31 through ParseInt, while true is a type error.
Outcome<int64_t> pluginConfig::GetIntWithDefault(const std::string& key, int64_t defaultVal) {
  std::shared_lock lock(lock_);
  init();
  return ConvertScalar<int64_t>(key, Find(key), defaultVal, "integer", ToInt);
}

Outcome<std::vector<int64_t>> pluginConfig::GetIntSlice(const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  return ConvertList<int64_t>(key, Find(key), "list of integers", ToInt);
}

Outcome<std::string> pluginConfig::GetString(const std::string& key) {
  return GetStringWithDefault(key, "");
}

// Numbers and booleans also come back as text: a stored 5 gives "5" and true gives "true". A list
// or an object is a type error.
Outcome<std::string> pluginConfig::GetStringWithDefault(const std::string& key,
                                                        const std::string& defaultVal) {
  std::shared_lock lock(lock_);
  init();
  return ConvertScalar<std::string>(key, Find(key), defaultVal, "text", ToText);
}

Outcome<std::vector<std::string>> pluginConfig::GetStringSlice(const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  return ConvertList<std::string>(key, Find(key), "list of texts", ToText);
}

Outcome<std::map<std::string, Value>> pluginConfig::GetStringMap(const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  std::map<std::string, Value> out;
  const Value* stored = Find(key);
  if (stored == nullptr) return platform::error::Ok(std::move(out));
  if (!stored->is_object()) {
    return platform::error::Fail<std::map<std::string, Value>>(
        TypeError(key, "map of texts to values", *stored));
  }
  for (auto it = stored->begin(); it != stored->end(); ++it) out[it.key()] = it.value();
  return platform::error::Ok(std::move(out));
}

// Each member goes through ToText, so {"a": 1, "b": null} gives "1" and "". A nested list or
// object fails the whole map, and the members gathered so far are dropped.
Outcome<std::map<std::string, std::string>> pluginConfig::GetStringMapString(
    const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  std::map<std::string, std::string> out;
  const Value* stored = Find(key);
  if (stored == nullptr) return platform::error::Ok(std::move(out));
  if (stored->is_object()) {
    bool ok = true;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
      auto text = ToText(it.value());
      if (!text) {
        ok = false;
        break;
      }
      out[it.key()] = *text;
    }
    if (ok) return platform::error::Ok(std::move(out));
  }
  return platform::error::Fail<std::map<std::string, std::string>>(
      TypeError(key, "map of texts to texts", *stored));
}

// Elements are copied as they are, of mixed kinds if need be, so the type error here concerns only
// a stored value that is not a list.
Outcome<std::vector<Value>> pluginConfig::GetSlice(const std::string& key) {
  std::shared_lock lock(lock_);
  init();
  std::vector<Value> out;
  const Value* stored = Find(key);
  if (stored == nullptr) return platform::error::Ok(std::move(out));
  if (!stored->is_array()) {
    return platform::error::Fail<std::vector<Value>>(TypeError(key, "list of values", *stored));
  }
  for (const Value& element : *stored) out.push_back(element);
  return platform::error::Ok(std::move(out));
}

}  // namespace host_kit::plugin
