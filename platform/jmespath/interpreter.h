#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "platform/jmespath/ast.h"

namespace platform::jmespath::internal {

// A value met during evaluation: a pointer into the searched data, into the query's literals or
// into the evaluator's own store. owned marks a value just made by the evaluator that nothing
// else refers to, so its consumer may move it instead of copying it.
struct Val {
  const Json* p = nullptr;
  bool owned = false;
};

// A successful step's value.
inline error::Outcome<Val> Result(Val v) { return error::Outcome<Val>{v, {}}; }

// Evaluates one search. The recursion follows the query tree (bounded by kMaxNesting); the data
// is only ever walked by loops.
class Evaluator {
 public:
  explicit Evaluator(std::string_view query) : query_(query) {}

  error::Outcome<Val> Eval(const Node& node, const Json& value);

  // Keeps value for the rest of the search.
  Val Own(Json value);
  static Val Borrow(const Json& value) { return Val{&value, false}; }
  static Val Null();
  static Val Bool(bool value);

  // The value itself: moved out when owned, else copied.
  static Json Take(Val value);
  // An element of container, moved out when the container is owned, else copied.
  static Json TakeElement(Val container, const Json& element);

  error::Error Fail(ErrorKind kind, size_t offset, std::string detail) const;

 private:
  error::Outcome<Val> EvalChain(const Node& node, const Json& value);
  error::Outcome<Val> EvalSlice(const Node& node, const Json& value);
  error::Outcome<Val> EvalProjection(const Node& node, const Json& value);
  error::Outcome<Val> EvalFlatten(const Node& node, const Json& value);
  error::Outcome<Val> EvalMultiSelect(const Node& node, const Json& value);
  error::Outcome<Val> EvalJunction(const Node& node, const Json& value);
  error::Outcome<Val> EvalComparator(const Node& node, const Json& value);
  error::Outcome<Val> EvalFunction(const Node& node, const Json& value);

  std::string_view query_;
  std::deque<Json> store_;  // a deque: adding never moves what is already kept
};

}  // namespace platform::jmespath::internal
