#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/json/json.h"

// A compact, read-only JSON tree: one flat array of entries and one buffer of text bytes, built
// in one pass over the JSON text by the same reader (and with the same rules and error texts) as
// Parse and ParseFirst. It serves decoding of large answers, where a tree of nlohmann values costs
// one or more heap blocks per value.
//
// Reading a Tree gives exactly what Parse gives for the same text and Numbers mode: the same
// kinds, numbers held the same way (int64, uint64 or double), texts with invalid UTF-8 as U+FFFD,
// and for an object whose members repeat a name, only the last of them (the others are skipped by
// every lookup and walk).
namespace platform::json {

class Tree;

// A handle on one value of a Tree: two words, cheap to copy, valid while its Tree lives and is
// not moved from. A default Node refers to no value (valid() is false); every kind test is false
// for it, size() is 0 and find() gives another such Node.
class Node {
 public:
  Node() = default;

  bool valid() const { return tree_ != nullptr; }

  bool is_null() const;
  bool is_boolean() const;
  bool is_number() const;           // any number
  bool is_number_integer() const;   // int64 or uint64 (as nlohmann: true for both)
  bool is_number_unsigned() const;  // held as uint64 (only above the int64 range, as Parse does)
  bool is_number_float() const;     // held as a double
  bool is_string() const;
  bool is_array() const;
  bool is_object() const;

  // Values; each requires the matching kind (a programming fault otherwise).
  bool get_bool() const;
  int64_t get_int64() const;    // is_number_integer() && !is_number_unsigned()
  uint64_t get_uint64() const;  // is_number_unsigned()
  double get_double() const;    // any number, converted as nlohmann's get<double>() does
  std::string_view get_string() const;

  // Elements of an array, live members of an object; 0 for other kinds.
  size_t size() const;

  // The member named key of an object (the last one of that name); an invalid Node when there is
  // none or this is no object.
  Node find(std::string_view key) const;

  struct Member;  // {key, value}: defined below, where Node is complete

  // Walks: elements of an array, or live members of an object in text order.
  class ElementIterator;
  class MemberIterator;
  struct Elements {
    ElementIterator begin() const;
    ElementIterator end() const;
    const Tree* tree;
    uint32_t first;
    uint32_t last;
  };
  struct Members {
    MemberIterator begin() const;
    MemberIterator end() const;
    const Tree* tree;
    uint32_t first;
    uint32_t last;
  };
  Elements elements() const;  // empty unless an array
  Members members() const;    // empty unless an object
  // Live members sorted by key in byte order: the order in which a nlohmann object walks them.
  std::vector<Member> sorted_members() const;

  // The value as a nlohmann value, numbers held as they are here.
  Json ToJson() const;

 private:
  friend class Tree;
  Node(const Tree* tree, uint32_t index) : tree_(tree), index_(index) {}
  const Tree* tree_ = nullptr;
  uint32_t index_ = 0;
};

struct Node::Member {
  std::string_view key;
  Node value;
};

// The JSON kind word of a node, as KindName gives it for the same value ("null", "bool",
// "number", "string", "array", "object"); "null" for an invalid Node.
std::string_view KindName(const Node& value, std::string_view bool_word = "bool");

class Tree {
 public:
  Tree() = default;  // holds a single null
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Node root() const;

  // Heap bytes held by the tree (entries and text buffer), for benchmarks.
  size_t HeapBytes() const;

  // Representation, for the reader that builds trees and for Node; not for other callers.
  // The layout is in tree_internal.h.
  struct Entry {
    uint32_t word0;
    uint32_t word1;
    uint64_t payload;
  };
  std::vector<Entry> entries_ = std::vector<Entry>(1, Entry{0, 0, 0});  // a null
  std::string text_;
};

class Node::ElementIterator {
 public:
  Node operator*() const { return Node(tree_, index_); }
  ElementIterator& operator++();
  bool operator==(const ElementIterator& other) const { return index_ == other.index_; }
  bool operator!=(const ElementIterator& other) const { return index_ != other.index_; }

 private:
  friend struct Node::Elements;
  ElementIterator(const Tree* tree, uint32_t index) : tree_(tree), index_(index) {}
  const Tree* tree_;
  uint32_t index_;
};

class Node::MemberIterator {
 public:
  Member operator*() const;
  MemberIterator& operator++();
  bool operator==(const MemberIterator& other) const { return index_ == other.index_; }
  bool operator!=(const MemberIterator& other) const { return index_ != other.index_; }

 private:
  friend struct Node::Members;
  MemberIterator(const Tree* tree, uint32_t index, uint32_t last);
  const Tree* tree_;
  uint32_t index_;
  uint32_t last_;
};

// Parses text as exactly one JSON value (white space around it allowed), or only its first value,
// into a Tree. Errors, depth bound and strictness as Parse and ParseFirst. Never throws.
[[nodiscard]] error::Outcome<Tree> ParseTree(std::string_view text,
                                             Numbers numbers = Numbers::kExact);
[[nodiscard]] error::Outcome<Tree> ParseTreeFirst(std::string_view text,
                                                  Numbers numbers = Numbers::kExact);

}  // namespace platform::json
