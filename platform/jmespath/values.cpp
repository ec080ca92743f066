/*
 * Copies, compares, classifies and writes JSON values. Copying, equality and text output each loop
 * over a vector used as a stack, whose entries point into the values being walked instead of
 * holding copies, so those values must not change during the call. Scalars are settled on the
 * spot, while containers push their children for later turns. Kind names, number form, quoting and
 * scalar text come from platform/json, which keeps this output in line with that writer.
 */
#include "platform/jmespath/values.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace platform::jmespath::internal {

using Json = nlohmann::json;

namespace {

// An empty container of the same kind, or a copy of a scalar.
Json Shell(const Json& value) {
  if (value.is_array()) return Json::array();
  if (value.is_object()) return Json::object();
  return value;
}

// Two integers compare as integers, because doubles merge neighbours above 2^53: 9007199254740993
// and 9007199254740992 would come out equal. Once either side is a float, both go through NumberOf
// and that precision is gone. NaN equals nothing, itself included.
bool NumbersEqual(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    const bool a_unsigned = a.is_number_unsigned();
    const bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned && b_unsigned) return a.get<uint64_t>() == b.get<uint64_t>();
    if (!a_unsigned && !b_unsigned) return a.get<int64_t>() == b.get<int64_t>();
    // With mixed kinds the sign is tested before the cast. Otherwise -1 would turn into
    // 18446744073709551615 and equal that unsigned number.
    const Json& s = a_unsigned ? b : a;
    const Json& u = a_unsigned ? a : b;
    const int64_t signed_value = s.get<int64_t>();
    return signed_value >= 0 && static_cast<uint64_t>(signed_value) == u.get<uint64_t>();
  }
  return NumberOf(a) == NumberOf(b);
}

}  // namespace

Json DeepCopy(const Json& value) {
  Json root = Shell(value);
  if (!value.is_structured()) return root;
  // A container whose children are still to be copied, and its empty counterpart already in its
  // final place under root.
  struct Pending {
    const Json* from;
    Json* to;
  };
  std::vector<Pending> pending{{&value, &root}};
  while (!pending.empty()) {
    Pending p = pending.back();
    pending.pop_back();
    if (p.from->is_array()) {
      auto& out = p.to->get_ref<Json::array_t&>();
      // Reserved up front, so the element addresses kept in pending stay valid.
      out.reserve(p.from->size());
      for (const Json& element : *p.from) {
        out.push_back(Shell(element));
        if (element.is_structured()) pending.push_back({&element, &out.back()});
      }
    } else {
      auto& out = p.to->get_ref<Json::object_t&>();
      // No reserve is needed here: the object type is a std::map, whose nodes stay put as others
      // are added, so the slot addresses in pending hold.
      for (auto it = p.from->begin(); it != p.from->end(); ++it) {
        auto [slot, inserted] = out.emplace(it.key(), Shell(it.value()));
        (void)inserted;
        if (it.value().is_structured()) pending.push_back({&it.value(), &slot->second});
      }
    }
  }
  return root;
}

bool Equal(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Numbers go before the type test, since 1 and 1.0 have different types here and would be
    // refused by it.
    if (x->is_number() && y->is_number()) {
      if (!NumbersEqual(*x, *y)) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Json::value_t::array: {
        if (x->size() != y->size()) return false;
        for (size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
        break;
      }
      case Json::value_t::object: {
        // Keys are unique within an object, so equal sizes and every key of x found in y mean the
        // key sets match; no second pass from y is needed.
        if (x->size() != y->size()) return false;
        for (auto it = x->begin(); it != x->end(); ++it) {
          auto other = y->find(it.key());
          if (other == y->end()) return false;
          pending.emplace_back(&it.value(), &*other);
        }
        break;
      }
      case Json::value_t::string:
        if (x->get_ref<const std::string&>() != y->get_ref<const std::string&>()) return false;
        break;
      case Json::value_t::boolean:
        if (x->get<bool>() != y->get<bool>()) return false;
        break;
      case Json::value_t::binary:
        if (x->get_binary() != y->get_binary()) return false;
        break;
      default:  // null, discarded
        break;
    }
  }
  return true;
}

bool IsTruthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    // Numbers, 0 among them, and binary values, even empty ones.
    default:
      return true;
  }
}

std::string_view TypeName(const Json& value) { return json::KindName(value, "boolean"); }

// The unsigned test must precede the integer test, which is true for unsigned values too:
// 18446744073709551615 read as int64_t would become -1. Anything that is not a number gives 0.
double NumberOf(const Json& value) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  return 0;
}

// The stack pops the last item first, so a container pushes its closing bracket, then its children
// from last to first. For [1,2] it pushes "]", 2, "," and 1, which pop as 1 , 2 ]. A failure drops
// the text built so far.
error::Outcome<std::string> ToJsonText(const Json& value) {
  // Work items: a value still to write, or punctuation to emit once its children are written.
  struct Item {
    const Json* value;      // nullptr for punctuation
    // A view of a literal or of a key inside the value being written, so it stays valid while that
    // value is unchanged.
    std::string_view text;  // the punctuation, or the key to write before value
    bool has_key;
  };
  std::string out;
  std::vector<Item> pending{{&value, {}, false}};
  while (!pending.empty()) {
    Item item = pending.back();
    pending.pop_back();
    if (item.value == nullptr) {
      out += item.text;
      continue;
    }
    if (item.has_key) {
      json::AppendQuoted(&out, item.text);
      out += ':';
    }
    const Json& v = *item.value;
    switch (v.type()) {
      case Json::value_t::array: {
        out += '[';
        pending.push_back({nullptr, "]", false});
        for (size_t i = v.size(); i-- > 0;) {
          pending.push_back({&v[i], {}, false});
          if (i > 0) pending.push_back({nullptr, ",", false});
        }
        break;
      }
      case Json::value_t::object: {
        out += '{';
        pending.push_back({nullptr, "}", false});
        std::vector<Item> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
          members.push_back({&it.value(), it.key(), true});
        }
        for (size_t i = members.size(); i-- > 0;) {
          pending.push_back(members[i]);
          if (i > 0) pending.push_back({nullptr, ",", false});
        }
        break;
      }
      case Json::value_t::number_float: {
        auto number = json::FormatNumber(v.get<double>());
        if (!number.ok()) return error::Fail<std::string>(number.error);
        out += number.value;
        break;
      }
      // This covers strings and binary values too. A discarded value makes Write fail, and with it
      // the whole text.
      default: {
        // Scalars have no depth: the system's writer handles them.
        auto text = json::Write(v);
        if (!text.ok()) return error::Fail<std::string>(text.error);
        out += text.value;
        break;
      }
    }
  }
  return error::Ok(std::move(out));
}

}  // namespace platform::jmespath::internal
