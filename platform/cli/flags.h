#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

// Typed command-line flags and their parser.
//
// Parsing rules: "--name=value", "--name value" (a boolean takes no separate value: "--quiet" is
// true, "--quiet=false" false), "-x value", "-xvalue", "-x=value", groups of shorthands ("-qj
// QUERY": every letter but the last must be a boolean, or takes the rest of the group as its
// value), "--" ends the flags, a lone "-" is a positional word. Flags and positional words may be
// mixed.
//
// Error texts (fixed; callers match them):
//   unknown flag: --NAME
//   unknown shorthand flag: 'X' in -GROUP
//   flag needs an argument: --NAME            (as typed)
//   flag needs an argument: 'X' in -GROUP
//   invalid argument "VALUE" for "-X, --NAME" flag: REASON   ("--NAME" without a shorthand)
//   bad flag syntax: ARG
namespace platform::cli {

// A flag's typed value. Set parses one occurrence's text.
class Value {
 public:
  virtual ~Value() = default;
  // The type word shown in usage lines and checked by the typed getters: "bool", "string",
  // "int64" or "stringSlice".
  virtual std::string Type() const = 0;
  [[nodiscard]] virtual error::Error Set(const std::string& text) = 0;
  // The value as text: "true", "table", "15", "[management,data]".
  virtual std::string String() const = 0;
};

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::unique_ptr<Value> value;
  std::string default_value;      // String() of the value when the flag was defined
  std::string no_option_default;  // the value given when no value is typed ("true" for booleans)
  bool changed = false;           // set on the command line
  bool hidden = false;            // left out of usage lines
  bool required = false;          // must be set on the command line
};

// An ordered collection of flags. Flags are shared, so that a persistent flag of a parent command
// is the same object in every flag set it is merged into.
class FlagSet {
 public:
  // Definitions. The value lives in *target, which is set to the default now; a null target
  // makes the flag set own the storage (read it back with the typed getters). Defining a name or
  // shorthand twice is a programming fault.
  void BoolVar(bool* target, std::string name, std::string shorthand, bool default_value,
               std::string usage);
  void StringVar(std::string* target, std::string name, std::string shorthand,
                 std::string default_value, std::string usage);
  void Int64Var(int64_t* target, std::string name, std::string shorthand, int64_t default_value,
                std::string usage);
  void StringSliceVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                      std::vector<std::string> default_value, std::string usage);
  // Adds a flag made elsewhere. A flag of the same name already present is kept and the new one
  // ignored (merging).
  void AddFlag(std::shared_ptr<Flag> flag);

  std::shared_ptr<Flag> Lookup(std::string_view name) const;
  std::shared_ptr<Flag> ShorthandLookup(std::string_view shorthand) const;

  // Error "no such flag -NAME" when the flag is not defined.
  [[nodiscard]] error::Error MarkRequired(std::string_view name);
  [[nodiscard]] error::Error MarkHidden(std::string_view name);

  // Typed reads. Errors: "flag accessed but not defined: NAME" and "trying to get TYPE value of
  // flag of type OTHER".
  [[nodiscard]] error::Outcome<bool> GetBool(std::string_view name) const;
  [[nodiscard]] error::Outcome<std::string> GetString(std::string_view name) const;
  [[nodiscard]] error::Outcome<int64_t> GetInt64(std::string_view name) const;
  [[nodiscard]] error::Outcome<std::vector<std::string>> GetStringSlice(
      std::string_view name) const;

  // Parses the arguments, setting each flag met; the other words become Args(). Stops at the
  // first error.
  [[nodiscard]] error::Error Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // Every flag, in ascending byte order of the names.
  std::vector<std::shared_ptr<Flag>> Sorted() const;
  // The flags set on the command line, in ascending byte order of the names.
  void Visit(const std::function<void(const Flag&)>& fn) const;

  bool empty() const { return flags_.empty(); }
  // True when at least one flag is not hidden.
  bool HasAvailableFlags() const;

  // One usage line per flag that is not hidden, in name order, each ending with a line break:
  // shorthand and name, the type word (none for booleans), then, aligned in one column, the help
  // text and "(default VALUE)" when the default is not the type's zero ("(default \"table\")"
  // for text).
  std::string FlagUsages() const;

 private:
  void Define(std::string name, std::string shorthand, std::string usage,
              std::unique_ptr<Value> value);
  [[nodiscard]] error::Error SetFlag(Flag& flag, const std::string& value);
  [[nodiscard]] error::Error ParseLong(const std::string& arg, std::vector<std::string>& rest,
                                       size_t& next);
  [[nodiscard]] error::Error ParseShortGroup(const std::string& arg, std::vector<std::string>& rest,
                                             size_t& next);

  std::vector<std::shared_ptr<Flag>> flags_;  // in definition order
  std::vector<std::string> args_;
};

// Reads one line of comma-separated values: a value in double quotes may hold commas, line breaks
// and doubled quotes ("" for one "); an empty text gives no values.
[[nodiscard]] error::Outcome<std::vector<std::string>> ReadCsvLine(std::string_view text);
// The inverse: values joined by commas, quoted where needed.
std::string WriteCsvLine(const std::vector<std::string>& values);

// Reads a 64-bit signed integer whose base follows its prefix: 0x hexadecimal, 0b binary, 0o or
// a leading 0 octal, otherwise decimal; an optional sign first. Errors "parsing \"TEXT\":
// invalid syntax" and "parsing \"TEXT\": value out of range".
[[nodiscard]] error::Outcome<int64_t> ParseInt64(std::string_view text);

// A text in double quotes with quotes, back-slashes and control characters escaped.
std::string Quote(std::string_view text);

}  // namespace platform::cli
