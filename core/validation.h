#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/type_name.h"
#include "platform/error/error.h"

// Validation of option records and models by the rules of their fields.
//
// A record takes part by describing its fields, in field order:
//
//   struct PutCapacityThroughputConfigurationOptions {
//     std::optional<int64_t> Blocks;
//     std::optional<std::map<std::string, std::string>> Headers;
//     void Describe(core::FieldVisitor& v) const { v.Field("Blocks", Blocks, "required"); }
//   };
//
// Rules: "required" (the field is present: a set optional, a non-null reference; an empty list
// or map, 0 and false count as present), "ne=" (a present text is not empty), or both as
// "required,ne=". A field that holds a described record by reference (std::shared_ptr) or by
// value is descended into when present, whatever its rules; the elements of lists and maps are
// never descended into. Fields without rules need not be described unless they lead to a record.
// The record's name in failure keys is T::kTypeName when declared, else its short type name.
namespace core {

class FieldVisitor;

template <class T>
concept Describable = requires(const T& record, FieldVisitor& visitor) {
  record.Describe(visitor);
};

class FieldVisitor {
 public:
  template <class T>
  void Field(std::string_view name, const T& value, std::string_view rules = {}) {
    Rules parsed = ParseRules(rules);
    if (parsed.required && !IsPresent(value)) {
      Fail(name, "required");
      return;
    }
    if (parsed.not_empty && IsEmptyText(value)) {
      Fail(name, "ne");
      return;
    }
    Descend(name, value);
  }

  // The failure lines so far, in field order.
  const std::vector<std::string>& failures() const { return failures_; }

  explicit FieldVisitor(std::string path) : path_(std::move(path)) {}

 private:
  struct Rules {
    bool required = false;
    bool not_empty = false;
  };
  static Rules ParseRules(std::string_view rules);
  void Fail(std::string_view name, std::string_view tag);

  template <class T>
  static bool IsPresent(const T& value) {
    if constexpr (requires { value.has_value(); }) {
      return value.has_value();
    } else if constexpr (requires { value == nullptr; }) {
      return value != nullptr;
    } else {
      return true;
    }
  }

  template <class T>
  static bool IsEmptyText(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return value.empty();
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return value.has_value() && value->empty();
    } else if constexpr (std::is_same_v<T, std::shared_ptr<std::string>>) {
      return value != nullptr && value->empty();
    } else {
      return false;  // the rule compares texts only
    }
  }

  template <class T>
  void Descend(std::string_view name, const T& value) {
    if constexpr (Describable<T>) {
      Visit(name, value);
    } else if constexpr (requires { requires Describable<typename T::element_type>; }) {
      if (value != nullptr) Visit(name, *value);
    } else if constexpr (requires {
                           value.has_value();
                           requires Describable<typename T::value_type>;
                         }) {
      if (value.has_value()) Visit(name, *value);
    }
  }

  template <class R>
  void Visit(std::string_view name, const R& record) {
    FieldVisitor nested(path_ + "." + std::string(name));
    record.Describe(nested);
    for (auto& line : nested.failures_) failures_.push_back(std::move(line));
  }

  std::string path_;
  std::vector<std::string> failures_;
};

// Checks a described record: an error "%s failed validation:\n%s" with the record's parameter
// name and the failure lines, each "Key: '%s' Error:Field validation for '%s' failed on the '%s'
// tag", joined by line feeds; empty error when every rule holds.
template <Describable T>
platform::error::Error Validate(const T& record, std::string_view paramName);

platform::error::Error ValidationFailure(std::string_view paramName,
                                         const std::vector<std::string>& failures);

template <Describable T>
platform::error::Error Validate(const T& record, std::string_view paramName) {
  FieldVisitor visitor(RecordTypeName<T>());
  record.Describe(visitor);
  if (visitor.failures().empty()) return {};
  return ValidationFailure(paramName, visitor.failures());
}

// True for an absent value: a null pointer or reference, an empty function, an unset optional.
// False for every other value (numbers, texts, records).
template <class T>
bool IsNil(const T& object) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return object == nullptr;
  } else if constexpr (requires { object.has_value(); }) {
    return !object.has_value();
  } else if constexpr (requires { object == nullptr; }) {
    return object == nullptr;
  } else {
    return false;
  }
}

// An error whose text is errorMsg when IsNil(object), else none.
template <class T>
platform::error::Error ValidateNotNil(const T& object, std::string_view errorMsg) {
  if (IsNil(object)) return platform::error::Error(std::string(errorMsg));
  return {};
}

// paramName + " cannot be nil" for an absent record; else Validate.
template <Describable T>
platform::error::Error ValidateStruct(const T* param, std::string_view paramName) {
  if (param == nullptr) return platform::error::Error(std::string(paramName) + " cannot be nil");
  return Validate(*param, paramName);
}
template <Describable T>
platform::error::Error ValidateStruct(const std::shared_ptr<T>& param, std::string_view paramName) {
  return ValidateStruct(param.get(), paramName);
}
template <Describable T>
platform::error::Error ValidateStruct(const T& param, std::string_view paramName) {
  return Validate(param, paramName);
}

}  // namespace core
