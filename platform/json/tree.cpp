#include "platform/json/tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/json/reader_internal.h"
#include "platform/json/tree_internal.h"

namespace platform::json {

using internal::High;
using internal::KeyOf;
using internal::Kind;
using internal::KindOf;
using internal::Low;
using internal::Skip;

namespace {

// A read of the wrong kind is a programming fault.
void Require(bool holds) {
  if (!holds) std::abort();
}

// The first live member at or after index i, before last.
uint32_t LiveFrom(const Tree* tree, uint32_t i, uint32_t last) {
  const Tree::Entry* entries = tree->entries_.data();
  while (i < last && (entries[i].word0 & internal::kReplaced) != 0) i = Skip(entries, i);
  return i;
}

Kind KindAt(const Tree* tree, uint32_t index) { return KindOf(tree->entries_[index]); }

}  // namespace

bool Node::is_null() const { return valid() && KindAt(tree_, index_) == internal::kNull; }
bool Node::is_boolean() const {
  if (!valid()) return false;
  const Kind k = KindAt(tree_, index_);
  return k == internal::kFalse || k == internal::kTrue;
}
bool Node::is_number() const {
  if (!valid()) return false;
  const Kind k = KindAt(tree_, index_);
  return k >= internal::kSigned && k <= internal::kDouble;
}
bool Node::is_number_integer() const {
  if (!valid()) return false;
  const Kind k = KindAt(tree_, index_);
  return k >= internal::kSigned && k <= internal::kBig;
}
bool Node::is_number_unsigned() const { return valid() && KindAt(tree_, index_) == internal::kBig; }
bool Node::is_number_float() const { return valid() && KindAt(tree_, index_) == internal::kDouble; }
bool Node::is_string() const { return valid() && KindAt(tree_, index_) == internal::kString; }
bool Node::is_array() const { return valid() && KindAt(tree_, index_) == internal::kArray; }
bool Node::is_object() const { return valid() && KindAt(tree_, index_) == internal::kObject; }

bool Node::get_bool() const {
  Require(is_boolean());
  return KindAt(tree_, index_) == internal::kTrue;
}

int64_t Node::get_int64() const {
  Require(valid() && (KindAt(tree_, index_) == internal::kSigned ||
                      KindAt(tree_, index_) == internal::kUnsigned));
  return static_cast<int64_t>(tree_->entries_[index_].payload);
}

uint64_t Node::get_uint64() const {
  Require(is_number_unsigned());
  return tree_->entries_[index_].payload;
}

double Node::get_double() const {
  Require(is_number());
  const Tree::Entry& e = tree_->entries_[index_];
  switch (KindOf(e)) {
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

std::string_view Node::get_string() const {
  Require(is_string());
  const Tree::Entry& e = tree_->entries_[index_];
  return std::string_view(tree_->text_.data() + Low(e.payload), High(e.payload));
}

size_t Node::size() const {
  if (!is_array() && !is_object()) return 0;
  return High(tree_->entries_[index_].payload);
}

Node Node::find(std::string_view key) const {
  if (!is_object()) return Node();
  const Tree::Entry* entries = tree_->entries_.data();
  const char* text = tree_->text_.data();
  const uint32_t last = Low(entries[index_].payload);
  for (uint32_t i = index_ + 1; i < last; i = Skip(entries, i)) {
    const Tree::Entry& e = entries[i];
    if ((e.word0 & internal::kReplaced) == 0 && KeyOf(e, text) == key) return Node(tree_, i);
  }
  return Node();
}

Node::Elements Node::elements() const {
  if (!is_array()) return Elements{tree_, 0, 0};
  return Elements{tree_, index_ + 1, Low(tree_->entries_[index_].payload)};
}

Node::Members Node::members() const {
  if (!is_object()) return Members{tree_, 0, 0};
  return Members{tree_, index_ + 1, Low(tree_->entries_[index_].payload)};
}

std::vector<Node::Member> Node::sorted_members() const {
  std::vector<Member> out;
  out.reserve(size());
  for (const Member& m : members()) out.push_back(m);
  std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  return out;
}

Json Node::ToJson() const {
  if (!valid()) return Json();
  const Tree::Entry& e = tree_->entries_[index_];
  switch (KindOf(e)) {
    case internal::kNull:
      return Json();
    case internal::kFalse:
      return Json(false);
    case internal::kTrue:
      return Json(true);
    case internal::kSigned:
      return Json(static_cast<int64_t>(e.payload));
    case internal::kUnsigned:
    case internal::kBig:
      return Json(e.payload);
    case internal::kDouble:
      return Json(get_double());
    case internal::kString:
      return Json(std::string(get_string()));
    case internal::kArray: {
      Json out(Json::value_t::array);
      auto* items = out.get_ptr<Json::array_t*>();
      items->reserve(size());
      for (Node element : elements()) items->push_back(element.ToJson());
      return out;
    }
    case internal::kObject: {
      Json out(Json::value_t::object);
      auto* slots = out.get_ptr<Json::object_t*>();
      for (const Member& m : members()) slots->emplace(std::string(m.key), m.value.ToJson());
      return out;
    }
  }
  return Json();
}

std::string_view KindName(const Node& value, std::string_view bool_word) {
  if (value.is_boolean()) return bool_word;
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

Node::ElementIterator Node::Elements::begin() const { return ElementIterator(tree, first); }
Node::ElementIterator Node::Elements::end() const { return ElementIterator(tree, last); }

Node::ElementIterator& Node::ElementIterator::operator++() {
  index_ = Skip(tree_->entries_.data(), index_);
  return *this;
}

Node::MemberIterator Node::Members::begin() const { return MemberIterator(tree, first, last); }
Node::MemberIterator Node::Members::end() const { return MemberIterator(tree, last, last); }

Node::MemberIterator::MemberIterator(const Tree* tree, uint32_t index, uint32_t last)
    : tree_(tree), index_(index < last ? LiveFrom(tree, index, last) : index), last_(last) {}

Node::Member Node::MemberIterator::operator*() const {
  return Member{KeyOf(tree_->entries_[index_], tree_->text_.data()), Node(tree_, index_)};
}

Node::MemberIterator& Node::MemberIterator::operator++() {
  index_ = LiveFrom(tree_, Skip(tree_->entries_.data(), index_), last_);
  return *this;
}

Node Tree::root() const { return Node(this, 0); }

size_t Tree::HeapBytes() const {
  return entries_.capacity() * sizeof(Entry) + (text_.capacity() > 15 ? text_.capacity() + 1 : 0);
}

error::Outcome<Tree> ParseTree(std::string_view text, Numbers numbers) {
  return internal::ReadTree(text, numbers, true);
}

error::Outcome<Tree> ParseTreeFirst(std::string_view text, Numbers numbers) {
  return internal::ReadTree(text, numbers, false);
}

}  // namespace platform::json
