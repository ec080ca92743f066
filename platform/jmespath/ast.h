#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/jmespath/jmespath.h"

// The compiled form of a query, shared by the parser, the evaluator and the built-in functions.
namespace platform::jmespath::internal {

using Json = nlohmann::json;

enum class NodeKind {
  kIdentity,          // @, and the implicit current node
  kField,             // name
  kChain,             // children applied one after the other: a.b, a[0], a | b
  kIndex,             // [index]
  kSlice,             // [start:stop:step]
  kProjection,        // children[0] (an array) with children[1] applied to each element
  kValueProjection,   // children[0] (an object) with children[1] applied to each member value
  kFilterProjection,  // as kProjection, for the elements where children[2] is true
  kFlatten,           // children[0] with one level of nested arrays merged
  kLiteral,           // literal
  kMultiSelectList,   // [a, b]
  kMultiSelectHash,   // {keys[i]: children[i]}
  kOr,                // the first true child, else the last child's value
  kAnd,               // the first false child, else the last child's value
  kNot,               // !children[0]
  kComparator,        // children[0] <comparator> children[1]
  kFunction,          // function(children...)
  kExpref,            // &children[0]
};

enum class Comparator { kEq, kNe, kLt, kLe, kGt, kGe };

struct FunctionSpec;

struct Node {
  NodeKind kind = NodeKind::kIdentity;
  size_t offset = 0;  // where the node starts in the query
  int height = 1;     // 1 + the height of the highest child

  std::string name;                          // kField: the member name
  Json literal;                              // kLiteral
  int64_t index = 0;                         // kIndex
  std::optional<int64_t> start, stop, step;  // kSlice
  Comparator comparator = Comparator::kEq;   // kComparator
  const FunctionSpec* function = nullptr;    // kFunction
  std::vector<std::string> keys;             // kMultiSelectHash, one per child

  std::vector<std::unique_ptr<Node>> children;
};

// "column 5", or "line 2, column 3" in a query of several lines (columns count code points).
std::string DescribePosition(std::string_view query, size_t offset);

// A failure of kind at offset of query, with the caret text described in jmespath.h.
error::Error MakeError(std::string_view query, ErrorKind kind, size_t offset, std::string detail);

// Parses query into a tree; syntax, arity, unknown-function and slice-step errors.
error::Outcome<std::unique_ptr<Node>> Parse(std::string_view query);

}  // namespace platform::jmespath::internal
