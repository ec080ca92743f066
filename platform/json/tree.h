#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  // The layout is described at the end of this header.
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

// The rest of this header is the representation and Node's small accessors, inline so that a
// walk over a tree compiles to loads and compares.
namespace internal {

// How a Tree lays out its values, shared by the reader that builds trees and by Node.
//
// Entries are in text order (a value, then the values inside it); an array or object is followed
// by its whole subtree, and its entry knows where that subtree ends, so a walk steps over it in
// one move. The member of an object is one entry: the value, with the member's name beside it.
//
//   word0    bits 0-3 the kind, bit 4 set on a member that a later one of the same name replaces,
//            bits 5-31 the length of the member name (kLongKey: the length is the 8 bytes at
//            word1 in the text buffer, and the name is just before them)
//   word1    where the member name starts in the text buffer, members of one short name often
//            sharing one copy of it (0 for array elements and the root)
//   payload  a boolean, integer or double: its bits; a text: its offset in the text buffer (low
//            32 bits) and its length (high 32 bits); an array or object: the index just after its
//            subtree (low 32 bits) and its element count or live member count (high 32 bits)

enum Kind : uint32_t {
  kNull = 0,
  kFalse,
  kTrue,
  kSigned,    // an int64 read from a negative literal (or -0)
  kUnsigned,  // an int64 read from a literal without sign: Parse holds it as uint64
  kBig,       // a uint64 above the int64 range
  kDouble,
  kString,
  kArray,
  kObject,
};

inline constexpr uint32_t kKindMask = 0xF;
inline constexpr uint32_t kReplaced = 0x10;
inline constexpr uint32_t kKeyShift = 5;
inline constexpr uint32_t kLongKey = (uint32_t{1} << 27) - 1;

inline Kind KindOf(const Tree::Entry& e) { return static_cast<Kind>(e.word0 & kKindMask); }
inline bool IsContainer(Kind k) { return k == kArray || k == kObject; }
inline uint32_t Low(uint64_t payload) { return static_cast<uint32_t>(payload); }
inline uint32_t High(uint64_t payload) { return static_cast<uint32_t>(payload >> 32); }
inline uint64_t Pack(uint64_t low, uint64_t high) { return low | (high << 32); }

// The index just after the value at index i and everything inside it.
inline uint32_t Skip(const Tree::Entry* entries, uint32_t i) {
  const Tree::Entry& e = entries[i];
  return IsContainer(KindOf(e)) ? Low(e.payload) : i + 1;
}

// The member name of an object's entry.
inline std::string_view KeyOf(const Tree::Entry& e, const char* text) {
  const uint32_t length = e.word0 >> kKeyShift;
  if (length != kLongKey) return std::string_view(text + e.word1, length);
  uint64_t long_length;
  std::memcpy(&long_length, text + e.word1, sizeof long_length);
  return std::string_view(text + e.word1 - long_length, long_length);
}

// A read of the wrong kind is a programming fault.
inline void RequireKind(bool holds) {
  if (!holds) std::abort();
}

}  // namespace internal

inline bool Node::is_null() const {
  return valid() && internal::KindOf(tree_->entries_[index_]) == internal::kNull;
}
inline bool Node::is_boolean() const {
  if (!valid()) return false;
  const internal::Kind k = internal::KindOf(tree_->entries_[index_]);
  return k == internal::kFalse || k == internal::kTrue;
}
inline bool Node::is_number() const {
  if (!valid()) return false;
  const internal::Kind k = internal::KindOf(tree_->entries_[index_]);
  return k >= internal::kSigned && k <= internal::kDouble;
}
inline bool Node::is_number_integer() const {
  if (!valid()) return false;
  const internal::Kind k = internal::KindOf(tree_->entries_[index_]);
  return k >= internal::kSigned && k <= internal::kBig;
}
inline bool Node::is_number_unsigned() const {
  return valid() && internal::KindOf(tree_->entries_[index_]) == internal::kBig;
}
inline bool Node::is_number_float() const {
  return valid() && internal::KindOf(tree_->entries_[index_]) == internal::kDouble;
}
inline bool Node::is_string() const {
  return valid() && internal::KindOf(tree_->entries_[index_]) == internal::kString;
}
inline bool Node::is_array() const {
  return valid() && internal::KindOf(tree_->entries_[index_]) == internal::kArray;
}
inline bool Node::is_object() const {
  return valid() && internal::KindOf(tree_->entries_[index_]) == internal::kObject;
}

inline bool Node::get_bool() const {
  internal::RequireKind(is_boolean());
  return internal::KindOf(tree_->entries_[index_]) == internal::kTrue;
}

inline int64_t Node::get_int64() const {
  internal::RequireKind(is_number_integer() && !is_number_unsigned());
  return static_cast<int64_t>(tree_->entries_[index_].payload);
}

inline uint64_t Node::get_uint64() const {
  internal::RequireKind(is_number_unsigned());
  return tree_->entries_[index_].payload;
}

inline double Node::get_double() const {
  internal::RequireKind(is_number());
  const Tree::Entry& e = tree_->entries_[index_];
  switch (internal::KindOf(e)) {
    case internal::kSigned:
    case internal::kUnsigned:
      return static_cast<double>(static_cast<int64_t>(e.payload));
    case internal::kBig:
      return static_cast<double>(e.payload);
    default: {
      double value;
      std::memcpy(&value, &e.payload, sizeof value);
      return value;
    }
  }
}

inline std::string_view Node::get_string() const {
  internal::RequireKind(is_string());
  const Tree::Entry& e = tree_->entries_[index_];
  return std::string_view(tree_->text_.data() + internal::Low(e.payload),
                          internal::High(e.payload));
}

inline size_t Node::size() const {
  if (!is_array() && !is_object()) return 0;
  return internal::High(tree_->entries_[index_].payload);
}

inline Node Node::find(std::string_view key) const {
  if (!is_object()) return Node();
  const Tree::Entry* entries = tree_->entries_.data();
  const char* text = tree_->text_.data();
  const uint32_t last = internal::Low(entries[index_].payload);
  for (uint32_t i = index_ + 1; i < last; i = internal::Skip(entries, i)) {
    const Tree::Entry& e = entries[i];
    if ((e.word0 & internal::kReplaced) == 0 && internal::KeyOf(e, text) == key) {
      return Node(tree_, i);
    }
  }
  return Node();
}

inline Node::Elements Node::elements() const {
  if (!is_array()) return Elements{tree_, 0, 0};
  return Elements{tree_, index_ + 1, internal::Low(tree_->entries_[index_].payload)};
}

inline Node::Members Node::members() const {
  if (!is_object()) return Members{tree_, 0, 0};
  return Members{tree_, index_ + 1, internal::Low(tree_->entries_[index_].payload)};
}

inline Node::ElementIterator Node::Elements::begin() const { return ElementIterator(tree, first); }
inline Node::ElementIterator Node::Elements::end() const { return ElementIterator(tree, last); }

inline Node::ElementIterator& Node::ElementIterator::operator++() {
  index_ = internal::Skip(tree_->entries_.data(), index_);
  return *this;
}

namespace internal {

// The first live member at or after index i, before last.
inline uint32_t LiveFrom(const Tree::Entry* entries, uint32_t i, uint32_t last) {
  while (i < last && (entries[i].word0 & kReplaced) != 0) i = Skip(entries, i);
  return i;
}

}  // namespace internal

inline Node::MemberIterator Node::Members::begin() const {
  return MemberIterator(tree, first, last);
}
inline Node::MemberIterator Node::Members::end() const { return MemberIterator(tree, last, last); }

inline Node::MemberIterator::MemberIterator(const Tree* tree, uint32_t index, uint32_t last)
    : tree_(tree),
      index_(index < last ? internal::LiveFrom(tree->entries_.data(), index, last) : index),
      last_(last) {}

inline Node::Member Node::MemberIterator::operator*() const {
  return Member{internal::KeyOf(tree_->entries_[index_], tree_->text_.data()), Node(tree_, index_)};
}

inline Node::MemberIterator& Node::MemberIterator::operator++() {
  const Tree::Entry* entries = tree_->entries_.data();
  index_ = internal::LiveFrom(entries, internal::Skip(entries, index_), last_);
  return *this;
}

inline Node Tree::root() const { return Node(this, 0); }

}  // namespace platform::json
