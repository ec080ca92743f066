#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/jmespath/ast.h"
#include "platform/jmespath/interpreter.h"

// The built-in functions with their signatures.
namespace platform::jmespath::internal {

// One argument of a call: a value, or the expression of an &expression argument.
struct Arg {
  Val value;
  const Node* expression = nullptr;
  size_t offset = 0;  // where the argument starts in the query
};

using FunctionImpl = error::Outcome<Val> (*)(Evaluator& evaluator, const Node& call,
                                             std::vector<Arg>& args);

// Kinds an argument may have, as a bit set.
enum ArgType : unsigned {
  kNumber = 1u << 0,
  kString = 1u << 1,
  kBoolean = 1u << 2,
  kArray = 1u << 3,
  kObject = 1u << 4,
  kNull = 1u << 5,
  kAny = kNumber | kString | kBoolean | kArray | kObject | kNull,
  kExpression = 1u << 6,
  kArrayOfNumbers = 1u << 7,
  kArrayOfStrings = 1u << 8,
};

struct FunctionSpec {
  std::string_view name;
  std::vector<unsigned> params;  // ArgType sets, one per parameter
  bool variadic;                 // the last parameter repeats (at least once)
  FunctionImpl impl;
};

// nullptr for a name that is no function.
const FunctionSpec* FindFunction(std::string_view name);

// The arity error's text ("abs() takes 1 argument, got 2"), or success.
error::Error CheckArity(const FunctionSpec& function, size_t count);

// The invalid-type error of the first argument whose kind the function does not take.
error::Error CheckTypes(const Evaluator& evaluator, const Node& call, const std::vector<Arg>& args);

}  // namespace platform::jmespath::internal
