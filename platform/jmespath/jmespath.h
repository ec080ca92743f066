#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error/error.h"

// JMESPath queries over nlohmann values.
//
// A query is compiled once (every syntax, arity and unknown-function error is found then, before
// anything runs) and can be searched against any number of documents. Numbers in the data may be
// held as doubles or as integers; numbers the evaluator makes (literals, lengths, sums, ...) are
// doubles. The evaluator never recurses over the data, only over the query, whose nesting is
// bounded by kMaxNesting, so deeply nested or huge documents cannot overflow the stack.
namespace platform::jmespath {

// The kinds of failure, named as the JMESPath compliance suite names them.
enum class ErrorKind {
  kSyntax,           // "syntax": the query is malformed (or nested too deeply)
  kInvalidArity,     // "invalid-arity": a function called with the wrong number of arguments
  kInvalidType,      // "invalid-type": a function argument of the wrong type
  kInvalidValue,     // "invalid-value": a value outside what an operation accepts (slice step 0)
  kUnknownFunction,  // "unknown-function": a call of a function that does not exist
};

// "syntax", "invalid-arity", "invalid-type", "invalid-value" or "unknown-function".
std::string_view ErrorKindName(ErrorKind kind);

// The payload of every error of this library. The error's Message() is the full text for a user:
//
//   invalid type at column 5: abs() expects argument 1 to be a number, got a string
//   abs(str)
//       ^
//
// (the kind, where it is, what is wrong, then the query line with a caret under the place; in a
// query of several lines the place is "line 2, column 3" and the line shown is that line).
class QueryError : public error::ErrorPayload {
 public:
  QueryError(ErrorKind kind, size_t offset, std::string detail)
      : kind_(kind), offset_(offset), detail_(std::move(detail)) {}

  ErrorKind kind() const { return kind_; }
  // Byte offset in the query of the place the error points at.
  size_t offset() const { return offset_; }
  // What is wrong, without the position ("expected ']' ..., found the end of the query").
  const std::string& detail() const { return detail_; }

 private:
  ErrorKind kind_;
  size_t offset_;
  std::string detail_;
};

// How deeply a query may nest (brackets, projections, functions, operators): a deeper query is a
// syntax error. Far beyond any hand-written query, and shallow enough for any stack.
inline constexpr int kMaxNesting = 256;

namespace internal {
struct Node;
}

// A compiled query. Cheap to copy; searching does not change it, so one Expression may be
// searched from several threads at once.
class Expression {
 public:
  // An empty Expression (what a failed Compile gives); searching it is a programming fault.
  Expression() = default;

  // The query's value for data: null when the query selects nothing. Errors are those that only
  // the data can raise (invalid-type, invalid-value).
  [[nodiscard]] error::Outcome<nlohmann::json> Search(const nlohmann::json& data) const;

  const std::string& query() const { return query_; }

 private:
  friend error::Outcome<Expression> Compile(std::string_view query);
  std::string query_;
  std::shared_ptr<const internal::Node> root_;
};

[[nodiscard]] error::Outcome<Expression> Compile(std::string_view query);

// Compile and search in one step.
[[nodiscard]] error::Outcome<nlohmann::json> Search(std::string_view query,
                                                    const nlohmann::json& data);

}  // namespace platform::jmespath
