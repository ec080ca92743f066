/*
 * Implements typed command-line flags: defining them, parsing arguments into them, reading them
 * back and rendering their help. Each flag owns a Value that converts between text and a typed
 * variable. Parse walks the arguments, finds a flag by name or shorthand, settles which text is
 * its value and hands that to SetFlag, which stores it and marks the flag changed. Flags have to
 * be defined before they are parsed, and they are held by shared pointers, so a flag added to
 * several sets has one value and one changed mark. The CSV, integer and quoting helpers serve the
 * values and the error texts.
 */
#include "platform/cli/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace platform::cli {
namespace {

using error::Error;
using error::Outcome;

// Like the other value classes here, it writes to the caller's variable, or to own_ when the
// target is null. The caller's variable must outlive the flag. An object using own_ points into
// itself, so it must not be copied or moved; flags keep it behind a unique_ptr.
class BoolValue : public Value {
 public:
  explicit BoolValue(bool* target) : p_(target ? target : &own_) {}
  std::string Type() const override { return "bool"; }
  Error Set(const std::string& text) override {
    // Parses before writing, so a rejected text leaves the old value in place.
    const std::optional<bool> value = platform::text::ParseBool(text);
    if (!value) return Error("parsing " + Quote(text) + ": invalid syntax");
    *p_ = *value;
    return {};
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool Get() const { return *p_; }

 private:
  bool own_ = false;
  bool* p_;
};

// Accepts every text, the empty one included, so Set cannot fail.
class StringValue : public Value {
 public:
  explicit StringValue(std::string* target) : p_(target ? target : &own_) {}
  std::string Type() const override { return "string"; }
  Error Set(const std::string& text) override {
    *p_ = text;
    return {};
  }
  std::string String() const override { return *p_; }

 private:
  std::string own_;
  std::string* p_;
};

class Int64Value : public Value {
 public:
  explicit Int64Value(int64_t* target) : p_(target ? target : &own_) {}
  std::string Type() const override { return "int64"; }
  Error Set(const std::string& text) override {
    // Uses ParseInt64, so prefixed forms work: "0x10" stores 16 and String() then prints it in
    // decimal.
    Outcome<int64_t> parsed = ParseInt64(text);
    if (!parsed.ok()) return parsed.error;
    *p_ = parsed.value;
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  int64_t Get() const { return *p_; }

 private:
  int64_t own_ = 0;
  int64_t* p_;
};

// Each occurrence adds its values; the first one replaces the default.
class StringSliceValue : public Value {
 public:
  // The default is assigned directly, not through Set, which would set changed_ and make the first
  // value on the command line add to the default.
  StringSliceValue(std::vector<std::string>* target, std::vector<std::string> initial)
      : p_(target ? target : &own_) {
    *p_ = std::move(initial);
  }
  std::string Type() const override { return "stringSlice"; }
  Error Set(const std::string& text) override {
    // The text is parsed as a whole first; one malformed field rejects the occurrence and keeps
    // the earlier values.
    Outcome<std::vector<std::string>> values = ReadCsvLine(text);
    if (!values.ok()) return values.error;
    // With the default [a], "--types b,c" gives [b,c], and a further "--types d" gives [b,c,d].
    if (!changed_) {
      *p_ = std::move(values.value);
    } else {
      p_->insert(p_->end(), values.value.begin(), values.value.end());
    }
    changed_ = true;
    return {};
  }
  // The brackets make an empty list print as "[]", the form IsZeroDefault looks for.
  std::string String() const override {
    std::string out = "[";
    out += WriteCsvLine(*p_);
    out += ']';
    return out;
  }
  const std::vector<std::string>& Get() const { return *p_; }

 private:
  std::vector<std::string> own_;
  std::vector<std::string>* p_;
  bool changed_ = false;
};

// Tells whether the help text can leave out the default. It compares the printed form from
// String(), so the two have to be kept in step for each type.
bool IsZeroDefault(const Flag& flag) {
  const std::string type = flag.value->Type();
  if (type == "bool") return flag.default_value == "false";
  if (type == "string") return flag.default_value.empty();
  if (type == "int64") return flag.default_value == "0";
  if (type == "stringSlice") return flag.default_value == "[]";
  return flag.default_value.empty();
}

// The placeholder after the flag name in the help. A bool gets none because it is normally given
// without a value.
std::string TypeWord(const Flag& flag) {
  const std::string type = flag.value->Type();
  if (type == "bool") return "";
  if (type == "int64") return "int";
  if (type == "stringSlice") return "strings";
  return type;
}

// The first letter of a shorthand group: one UTF-8 sequence.
size_t LetterLength(std::string_view group) { return utf8::At(group, 0).size; }

// A letter in single quotes.
std::string QuoteLetter(std::string_view letter) {
  // A quote or backslash needs a backslash to stay readable between single quotes. A single
  // control byte is printed as hex, so byte 1 becomes '\x01', and a letter of several bytes passes
  // through as it is.
  if (letter == "'") return "'\\''";
  if (letter == "\\") return "'\\\\'";
  if (letter.size() == 1 && (static_cast<unsigned char>(letter[0]) < 0x20 || letter[0] == 0x7f)) {
    return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(letter[0]));
  }
  return "'" + std::string(letter) + "'";
}

// Returns null when the flag holds another value class, which TypedGet turns into an error.
template <class V>
const V* ValueOf(const Flag& flag) {
  return dynamic_cast<const V*>(flag.value.get());
}

// Shared body of the typed getters: look up the flag, check its class, then apply get. An unknown
// name and a wrong type give different errors, and nothing is converted, so reading an int64 flag
// as a string fails.
template <class T, class V, class Get>
Outcome<T> TypedGet(const FlagSet& set, std::string_view name, std::string_view type, Get get) {
  std::shared_ptr<Flag> flag = set.Lookup(name);
  if (!flag) {
    return error::Fail<T>(Error(fmt::format("flag accessed but not defined: {}", name)));
  }
  const V* value = ValueOf<V>(*flag);
  if (value == nullptr) {
    return error::Fail<T>(
        Error(fmt::format("trying to get {} value of flag of type {}", type, flag->value->Type())));
  }
  return error::Ok<T>(get(*value));
}

}  // namespace

void FlagSet::Define(std::string name, std::string shorthand, std::string usage,
                     std::unique_ptr<Value> value) {
  // A name defined twice is a programming mistake and not bad user input, so it ends the process
  // and returns no error.
  if (Lookup(name)) {
    std::fprintf(stderr, "flag redefined: %s\n", name.c_str());
    std::abort();
  }
  // A shorthand is a single byte and unique within the set; the empty one means that the flag has
  // none.
  if (!shorthand.empty() && (shorthand.size() != 1 || ShorthandLookup(shorthand))) {
    std::fprintf(stderr, "unable to use shorthand %s for flag %s\n", shorthand.c_str(),
                 name.c_str());
    std::abort();
  }
  auto flag = std::make_shared<Flag>();
  flag->name = std::move(name);
  flag->shorthand = std::move(shorthand);
  flag->usage = std::move(usage);
  // The printed default is taken from the value itself, so the value must already hold its default
  // when Define is called.
  flag->default_value = value->String();
  // Lets "--quiet" stand for "--quiet=true" and keeps a bool from consuming the next argument.
  if (value->Type() == "bool") flag->no_option_default = "true";
  flag->value = std::move(value);
  flags_.push_back(std::move(flag));
}

// The default is stored through Set before Define records it. This also writes to the caller's
// target at once, so the variable holds the default even if nothing is parsed. The string and
// integer variants work the same way.
void FlagSet::BoolVar(bool* target, std::string name, std::string shorthand, bool default_value,
                      std::string usage) {
  auto value = std::make_unique<BoolValue>(target);
  (void)value->Set(default_value ? "true" : "false");
  Define(std::move(name), std::move(shorthand), std::move(usage), std::move(value));
}

void FlagSet::StringVar(std::string* target, std::string name, std::string shorthand,
                        std::string default_value, std::string usage) {
  auto value = std::make_unique<StringValue>(target);
  (void)value->Set(default_value);
  Define(std::move(name), std::move(shorthand), std::move(usage), std::move(value));
}

void FlagSet::Int64Var(int64_t* target, std::string name, std::string shorthand,
                       int64_t default_value, std::string usage) {
  auto value = std::make_unique<Int64Value>(target);
  (void)value->Set(std::to_string(default_value));
  Define(std::move(name), std::move(shorthand), std::move(usage), std::move(value));
}

void FlagSet::StringSliceVar(std::vector<std::string>* target, std::string name,
                             std::string shorthand, std::vector<std::string> default_value,
                             std::string usage) {
  auto value = std::make_unique<StringSliceValue>(target, std::move(default_value));
  Define(std::move(name), std::move(shorthand), std::move(usage), std::move(value));
}

// Shares an existing flag with this set. A null pointer is ignored, and so is a name already
// present, so the flag added first wins.
void FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  if (!flag || Lookup(flag->name)) return;
  flags_.push_back(std::move(flag));
}

std::shared_ptr<Flag> FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag;
  }
  return nullptr;
}

std::shared_ptr<Flag> FlagSet::ShorthandLookup(std::string_view shorthand) const {
  // Flags without a shorthand store an empty one, so an empty search text would match the first of
  // them.
  if (shorthand.empty()) return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag;
  }
  return nullptr;
}

// Only records the mark; Parse does not look at it, so whoever calls Parse has to check that
// required flags were changed.
Error FlagSet::MarkRequired(std::string_view name) {
  std::shared_ptr<Flag> flag = Lookup(name);
  if (!flag) return Error(fmt::format("no such flag -{}", name));
  flag->required = true;
  return {};
}

Error FlagSet::MarkHidden(std::string_view name) {
  std::shared_ptr<Flag> flag = Lookup(name);
  if (!flag) return Error(fmt::format("no such flag -{}", name));
  flag->hidden = true;
  return {};
}

Outcome<bool> FlagSet::GetBool(std::string_view name) const {
  return TypedGet<bool, BoolValue>(*this, name, "bool", [](const BoolValue& v) { return v.Get(); });
}

// String() of a string value is the bare text without quotes, so it serves as the getter too.
Outcome<std::string> FlagSet::GetString(std::string_view name) const {
  return TypedGet<std::string, StringValue>(*this, name, "string",
                                            [](const StringValue& v) { return v.String(); });
}

Outcome<int64_t> FlagSet::GetInt64(std::string_view name) const {
  return TypedGet<int64_t, Int64Value>(*this, name, "int64",
                                       [](const Int64Value& v) { return v.Get(); });
}

Outcome<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  return TypedGet<std::vector<std::string>, StringSliceValue>(
      *this, name, "stringSlice", [](const StringSliceValue& v) { return v.Get(); });
}

// Sorts a copy of the pointers, so flags_ keeps the order of definition while the callers get the
// flags by name.
std::vector<std::shared_ptr<Flag>> FlagSet::Sorted() const {
  std::vector<std::shared_ptr<Flag>> sorted = flags_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a->name < b->name; });
  return sorted;
}

// Skips flags that still have their default. A flag set explicitly to its default value is
// visited, since changed records the act and not a difference.
void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& flag : Sorted()) {
    if (flag->changed) fn(*flag);
  }
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

// The single place where parsed text reaches a value. The error names the flag with its shorthand
// if it has one, as in "-j, --jmes-query", and appends the reason given by the value.
Error FlagSet::SetFlag(Flag& flag, const std::string& value) {
  if (Error e = flag.value->Set(value)) {
    std::string name =
        flag.shorthand.empty() ? "--" + flag.name : "-" + flag.shorthand + ", --" + flag.name;
    return Error(
        fmt::format("invalid argument {} for {} flag: {}", Quote(value), Quote(name), e.Message()));
  }
  // Reached only after Set succeeded, so a rejected value does not mark the flag as changed.
  flag.changed = true;
  return {};
}

// Handles one "--name" or "--name=value" argument; next is the index of the first unread argument
// and moves on when a separate value is taken.
Error FlagSet::ParseLong(const std::string& arg, std::vector<std::string>& rest, size_t& next) {
  std::string_view body = std::string_view(arg).substr(2);
  // Rejects "---name" and "--=value", which have no usable name.
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return Error("bad flag syntax: " + arg);
  }
  // Splits at the first "=", so a value may contain more of them: "--output=a=b" gives "a=b".
  // Without one, find returns npos and substr takes the whole body.
  size_t eq = body.find('=');
  std::string name(body.substr(0, eq));
  std::shared_ptr<Flag> flag = Lookup(name);
  if (!flag) return Error("unknown flag: --" + name);
  std::string value;
  if (eq != std::string_view::npos) {
    value = std::string(body.substr(eq + 1));
  } else if (!flag->no_option_default.empty()) {
    // Comes before the look at the next argument, so in "--quiet false" the flag becomes true and
    // false stays a positional word.
    value = flag->no_option_default;
  } else if (next < rest.size()) {
    // The next argument is taken whatever it looks like, even when it starts with a dash.
    value = rest[next++];
  } else {
    return Error("flag needs an argument: " + arg);
  }
  return SetFlag(*flag, value);
}

// Handles "-abc" as a run of shorthands that ends when the text is used up or a flag takes the
// rest as its value.
Error FlagSet::ParseShortGroup(const std::string& arg, std::vector<std::string>& rest,
                               size_t& next) {
  const std::string group = arg.substr(1);
  std::string_view shorthands(group);
  while (!shorthands.empty()) {
    // Steps by whole UTF-8 letters, so that an unknown letter of several bytes is quoted complete
    // in the error.
    size_t n = LetterLength(shorthands);
    std::string_view letter = shorthands.substr(0, n);
    std::shared_ptr<Flag> flag = ShorthandLookup(letter);
    if (!flag) {
      return Error(fmt::format("unknown shorthand flag: {} in -{}", QuoteLetter(letter), group));
    }
    std::string_view after = shorthands.substr(n);
    std::string value;
    // Needs at least one character after "=": "-j=x" gives "x", while in "-j=" the "=" itself
    // becomes the value through the branch for attached text.
    if (after.size() > 1 && after[0] == '=') {
      value = std::string(after.substr(1));
      after = {};
    } else if (!flag->no_option_default.empty()) {
      // The rest of the group stays in place, so "-qj target" sets quiet and then goes on with j.
      value = flag->no_option_default;
    } else if (!after.empty()) {
      // Attached text is the value: "-jabc" gives "abc", and its letters are not read as further
      // shorthands.
      value = std::string(after);
      after = {};
    } else if (next < rest.size()) {
      value = rest[next++];
    } else {
      return Error(fmt::format("flag needs an argument: {} in -{}", QuoteLetter(letter), group));
    }
    // Flags set earlier in the same group keep their new values when a later one fails.
    if (Error e = SetFlag(*flag, value)) return e;
    shorthands = after;
  }
  return {};
}

// Flags and plain words may be mixed; the plain words are collected in args_ in their order.
// Parsing stops at the first error and what was set up to then stays set.
Error FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  // Only the positional words are reset. Flag values and changed marks from an earlier call
  // remain.
  args_.clear();
  size_t next = 0;
  while (next < rest.size()) {
    std::string arg = rest[next++];
    // The empty argument and a lone "-" count as plain words.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(std::move(arg));
      continue;
    }
    Error e;
    if (arg[1] == '-') {
      // "--" ends flag parsing: it is dropped itself and everything after it is positional, so "--
      // -q" yields the word -q.
      if (arg.size() == 2) {
        args_.insert(args_.end(), rest.begin() + static_cast<std::ptrdiff_t>(next), rest.end());
        break;
      }
      e = ParseLong(arg, rest, next);
    } else {
      e = ParseShortGroup(arg, rest, next);
    }
    if (e) return e;
  }
  return {};
}

// Builds the table in two passes, because the help column can be placed only once the widest left
// part is known.
std::string FlagSet::FlagUsages() const {
  std::vector<std::pair<std::string, std::string>> lines;  // (left part, help part)
  size_t width = 0;
  for (const auto& flag : Sorted()) {
    if (flag->hidden) continue;
    // Flags without a shorthand are indented by six spaces, the width of "  -q, ", so that the
    // long names line up.
    std::string left = flag->shorthand.empty() ? "      --" + flag->name
                                               : "  -" + flag->shorthand + ", --" + flag->name;
    std::string word = TypeWord(*flag);
    if (!word.empty()) left += " " + word;
    // Shows the value implied by giving the flag alone. A bool is left to the next branch, which
    // stays silent for the usual "true".
    if (!flag->no_option_default.empty() && flag->value->Type() != "bool") {
      left += flag->value->Type() == "string" ? "[=" + Quote(flag->no_option_default) + "]"
                                              : "[=" + flag->no_option_default + "]";
    } else if (flag->value->Type() == "bool" && !flag->no_option_default.empty() &&
               flag->no_option_default != "true") {
      left += "[=" + flag->no_option_default + "]";
    }
    width = std::max(width, left.size());
    std::string help = flag->usage;
    if (!IsZeroDefault(*flag)) {
      help += flag->value->Type() == "string" ? " (default " + Quote(flag->default_value) + ")"
                                              : " (default " + flag->default_value + ")";
    }
    lines.emplace_back(std::move(left), std::move(help));
  }
  std::string out;
  // The help text starts three columns after the widest left part. With "  -v, --version" (15) and
  // "  -h, --help" (12), the second gets six spaces.
  const std::string continuation = "\n" + std::string(width + 3, ' ');
  for (const auto& [left, help] : lines) {
    out += left;
    out.append(width - left.size() + 3, ' ');
    // Later lines of a multi-line help text start in the help column.
    size_t start = 0;
    for (size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.append(help, start, nl - start);
      out += continuation;
    }
    out.append(help, start, std::string::npos);
    out += '\n';
  }
  return out;
}

// Reads one comma-separated record. Quotes may enclose a whole field, and inside them a comma is
// ordinary text. Reported columns are byte positions that start at 1.
Outcome<std::vector<std::string>> ReadCsvLine(std::string_view text) {
  std::vector<std::string> values;
  // Empty text means no values; the loop below would produce one empty field.
  if (text.empty()) return error::Ok(std::move(values));
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          // A doubled quote inside a quoted field stands for one quote, so it has to be tested
          // before the closing quote.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += text[i++];
      }
      // After the closing quote only a comma or the end may follow. The text "a"b, quotes
      // included, fails at column 4, and an unclosed field fails one past its last byte.
      if (!closed || (i < text.size() && text[i] != ',')) {
        return error::Fail<std::vector<std::string>>(Error(fmt::format(
            "parse error at column {}: extraneous or missing \" in quoted field", i + 1)));
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"') {
          return error::Fail<std::vector<std::string>>(
              Error(fmt::format("parse error at column {}: bare \" in non-quoted field", i + 1)));
        }
        field += text[i++];
      }
    }
    values.push_back(std::move(field));
    // Checked before the comma is skipped, so "a," goes round once more and yields "a" and an
    // empty field.
    if (i >= text.size()) break;
    ++i;  // the comma
  }
  return error::Ok(std::move(values));
}

std::string WriteCsvLine(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& v = values[i];
    // Quotes a value that ReadCsvLine could not split back correctly, and also one with a line
    // break or with leading blanks. The value a,b is written in quotes, so it stays one element.
    bool quote = v.find_first_of(",\"\r\n") != std::string::npos ||
                 (!v.empty() && (v.front() == ' ' || v.front() == '\t'));
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Accepts an optional sign, then decimal digits or a prefix for another base. The whole text has
// to be a number: blanks or trailing letters are a syntax error.
Outcome<int64_t> ParseInt64(std::string_view text) {
  auto fail = [&](const char* why) {
    return error::Fail<int64_t>(Error("parsing " + Quote(text) + ": " + why));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail("invalid syntax");
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 folds upper case to lower, so "0X" works like "0x"; digits already have
    // that bit and stay the same.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else {
      // A plain leading zero means octal, so "010" is 8. A lone "0" is too short to get here and
      // is read as decimal.
      base = 8;
      s.remove_prefix(1);
    }
    if (s.empty()) return fail("invalid syntax");
  }
  // The magnitude is built unsigned, and the negative side of int64_t reaches one further than the
  // positive.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return fail("invalid syntax");
    }
    if (digit >= base) return fail("invalid syntax");
    // Tests before multiplying, so value cannot wrap. For a positive decimal with
    // 922337203685477580 read so far, a 7 still fits, but an 8 lowers the bound to
    // 922337203685477579 and overflows.
    if (value > (limit - digit) / base) {
      // Scanning goes on after an overflow, so a bad character later in the text is still reported
      // as invalid syntax.
      overflow = true;
    } else {
      value = value * base + digit;
    }
  }
  if (overflow) return fail("value out of range");
  if (negative) {
    // The smallest value has no positive counterpart in int64_t, so it is returned directly and
    // not by negation.
    return error::Ok<int64_t>(value == uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(value));
  }
  return error::Ok<int64_t>(static_cast<int64_t>(value));
}

// Puts text in double quotes for messages and help, with escapes that keep it on one line.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those from 0x80 up out of the control range below, so UTF-8
  // text is copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace platform::cli
