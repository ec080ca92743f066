/*
 * Converts nodes of the flat tree to nlohmann values or sorted member lists, and starts the
 * parsing that builds a tree. Conversion recurses through the elements() and members() walks,
 * which step over replaced duplicates. Both parse functions delegate to ReadTree, differing only
 * in whether it checks what follows the first value.
 */
#include "platform/json/tree.h"

#include <algorithm>

#include "platform/json/reader_internal.h"

namespace platform::json {

// Live keys are unique, so the unstable sort still gives one definite order. The keys view the
// tree's text buffer and must not outlive it.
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
  switch (internal::KindOf(e)) {
    case internal::kNull:
      return Json();
    case internal::kFalse:
      return Json(false);
    case internal::kTrue:
      return Json(true);
    case internal::kSigned:
      return Json(static_cast<int64_t>(e.payload));
    // A literal 5 is kUnsigned and must become a uint64 here, though is_number_unsigned() is false
    // for it.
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
      // emplace keeps the first of equal keys, so this relies on members() yielding only the last.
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

size_t Tree::HeapBytes() const {
  // Capacity up to 15 counts as stored inside the string object; 30 counts as 31 bytes, with the
  // terminator.
  return entries_.capacity() * sizeof(Entry) + (text_.capacity() > 15 ? text_.capacity() + 1 : 0);
}

error::Outcome<Tree> ParseTree(std::string_view text, Numbers numbers) {
  return internal::ReadTree(text, numbers, true);
}

error::Outcome<Tree> ParseTreeFirst(std::string_view text, Numbers numbers) {
  return internal::ReadTree(text, numbers, false);
}

}  // namespace platform::json
