/*
 * Implements the built-in functions of the query language and the checks made on a call. One
 * static table ties each name to its parameter types, a variadic flag and the C++ function that
 * runs it. FindFunction yields the table entry, CheckArity compares the argument count with it,
 * and CheckTypes tests the evaluated arguments. The functions index args and read numbers, strings
 * and expressions largely without tests of their own, so both checks have to pass before one runs.
 * Results go back as a Val, either a new value handed to the evaluator through Own or one that
 * already exists.
 */
#include "platform/jmespath/functions.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

#include "platform/jmespath/values.h"
#include "platform/utf8/utf8.h"

namespace platform::jmespath::internal {

using error::Error;
using error::Outcome;

namespace {

std::string_view Article(std::string_view type) {
  if (type == "null") return "";
  return (type == "array" || type == "object") ? "an " : "a ";
}

// "a number", "an array", "null".
std::string Described(std::string_view type) { return fmt::format("{}{}", Article(type), type); }

// "a number or a string", "any value".
std::string DescribeTypes(unsigned types) {
  if ((types & kAny) == kAny) return "any value";
  static constexpr std::pair<unsigned, std::string_view> kNames[] = {
      {kNumber, "a number"},
      {kString, "a string"},
      {kBoolean, "a boolean"},
      {kArray, "an array"},
      {kObject, "an object"},
      {kNull, "null"},
      {kExpression, "an expression (&...)"},
      {kArrayOfNumbers, "an array of numbers"},
      {kArrayOfStrings, "an array of strings"},
  };
  std::vector<std::string_view> names;
  for (const auto& [bit, name] : kNames) {
    if (types & bit) names.push_back(name);
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator depends on the place: kString, kArray and kObject together give "a string, an
    // array or an object".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

unsigned TypeBit(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return kNumber;
    case Json::value_t::string:
      return kString;
    case Json::value_t::boolean:
      return kBoolean;
    case Json::value_t::array:
      return kArray;
    case Json::value_t::object:
      return kObject;
    case Json::value_t::null:
      return kNull;
    default:
      // Binary and discarded values match no bit, so Mismatch reports them whatever types allows.
      return 0;
  }
}

// The index of the first element of array that is not of kind bit, or npos.
size_t FirstOther(const Json& array, unsigned bit) {
  for (size_t i = 0; i < array.size(); ++i) {
    if (TypeBit(array[i]) != bit) return i;
  }
  return std::string::npos;
}

// Empty when arg fits types; else what it is, for the message ("a string", "an array with a
// string at index 4").
std::string Mismatch(const Arg& arg, unsigned types) {
  // An expression argument is judged by the kExpression bit alone and returns before arg.value.p
  // is read.
  if (arg.expression != nullptr) {
    return (types & kExpression) ? std::string() : "an expression (&...)";
  }
  const Json& v = *arg.value.p;
  const unsigned bit = TypeBit(v);
  if (types & bit) return {};
  if (bit == kArray && (types & (kArrayOfNumbers | kArrayOfStrings))) {
    // Held to the kind of its first element when both kinds would do.
    unsigned element = (types & kArrayOfNumbers) ? kNumber : kString;
    // An empty array passes as either kind. The array ['a', 1] is held to strings and reported as
    // an array with a number at index 1.
    if ((types & kArrayOfNumbers) && (types & kArrayOfStrings) && !v.empty() &&
        TypeBit(v[0]) == kString) {
      element = kString;
    }
    const size_t other = FirstOther(v, element);
    if (other == std::string::npos) return {};
    return fmt::format("an array with {} at index {}", Described(TypeName(v[other])), other);
  }
  return Described(TypeName(v));
}

const Json& Value(const Arg& arg) { return *arg.value.p; }

// Ordering of sort keys (all numbers or all strings).
bool Less(const Json& a, const Json& b) {
  // The type of a decides for both: get_ref throws when b is not a string, so callers must pass
  // keys of one type. Strings compare byte by byte, which puts "Z" before "a".
  if (a.is_number()) return NumberOf(a) < NumberOf(b);
  return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
}

// Stores the result as a floating-point JSON number even when the value is whole, as for a length.
Outcome<Val> Number(Evaluator& ev, double value) { return Result(ev.Own(Json(value))); }

Outcome<Val> Abs(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  return Number(ev, std::fabs(NumberOf(Value(args[0]))));
}

Outcome<Val> Ceil(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  return Number(ev, std::ceil(NumberOf(Value(args[0]))));
}

Outcome<Val> Floor(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  return Number(ev, std::floor(NumberOf(Value(args[0]))));
}

double Total(const Json& numbers) {
  double sum = 0;
  for (const Json& n : numbers) sum += NumberOf(n);
  return sum;
}

Outcome<Val> Sum(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  return Number(ev, Total(Value(args[0])));
}

Outcome<Val> Avg(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  const Json& numbers = Value(args[0]);
  // Without this an empty array would divide 0 by 0 and give NaN; sum has no such case and returns
  // 0.
  if (numbers.empty()) return Result(Evaluator::Null());
  return Number(ev, Total(numbers) / static_cast<double>(numbers.size()));
}

Outcome<Val> Contains(Evaluator&, const Node&, std::vector<Arg>& args) {
  const Json& subject = Value(args[0]);
  const Json& search = Value(args[1]);
  if (subject.is_string()) {
    // The second parameter takes any type, so a non-string searched for in a string is answered
    // with false and not with an error.
    if (!search.is_string()) return Result(Evaluator::Bool(false));
    return Result(Evaluator::Bool(subject.get_ref<const std::string&>().find(
                                      search.get_ref<const std::string&>()) != std::string::npos));
  }
  for (const Json& element : subject) {
    if (Equal(element, search)) return Result(Evaluator::Bool(true));
  }
  return Result(Evaluator::Bool(false));
}

Outcome<Val> StartsWith(Evaluator&, const Node&, std::vector<Arg>& args) {
  const auto& subject = Value(args[0]).get_ref<const std::string&>();
  const auto& prefix = Value(args[1]).get_ref<const std::string&>();
  // compare cuts the range at the end of subject, so a prefix longer than the subject is simply
  // unequal and needs no length test.
  return Result(Evaluator::Bool(subject.compare(0, prefix.size(), prefix) == 0));
}

Outcome<Val> EndsWith(Evaluator&, const Node&, std::vector<Arg>& args) {
  const auto& subject = Value(args[0]).get_ref<const std::string&>();
  const auto& suffix = Value(args[1]).get_ref<const std::string&>();
  // The length test must come first: the subtraction is unsigned and would wrap for a longer
  // suffix, and compare throws for a start past the end.
  const bool ends = subject.size() >= suffix.size() &&
                    subject.compare(subject.size() - suffix.size(), suffix.size(), suffix) == 0;
  return Result(Evaluator::Bool(ends));
}

Outcome<Val> Join(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  const auto& glue = Value(args[0]).get_ref<const std::string&>();
  std::string out;
  // A flag and not out.empty() decides on the glue, since the first part may itself be empty: ['',
  // 'a'] joined with '-' gives '-a'.
  bool first = true;
  for (const Json& part : Value(args[1])) {
    if (!first) out += glue;
    first = false;
    out += part.get_ref<const std::string&>();
  }
  return Result(ev.Own(Json(std::move(out))));
}

Outcome<Val> Keys(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  Json out = Json::array();
  const Json& object = Value(args[0]);
  // The default nlohmann object is an ordered map, so the keys come out sorted by name, and Values
  // walks its members in the same order.
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return Result(ev.Own(std::move(out)));
}

Outcome<Val> Values(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  Json out = Json::array();
  for (const Json& member : Value(args[0])) {
    out.push_back(Evaluator::TakeElement(args[0].value, member));
  }
  return Result(ev.Own(std::move(out)));
}

Outcome<Val> Length(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  const Json& subject = Value(args[0]);
  if (subject.is_string()) {
    // A string is measured through utf8::Length because size() would give its bytes, which differ
    // from its characters outside ASCII.
    return Number(ev, static_cast<double>(utf8::Length(subject.get_ref<const std::string&>())));
  }
  return Number(ev, static_cast<double>(subject.size()));
}

Outcome<Val> Map(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  Json out = Json::array();
  for (const Json& element : Value(args[1])) {
    // The expression runs with the element as its current node. A null result keeps its place, so
    // the output is as long as the input; the first failure ends the call.
    auto r = ev.Eval(*args[0].expression, element);
    if (!r.ok()) return r;
    out.push_back(Evaluator::Take(r.value));
  }
  return Result(ev.Own(std::move(out)));
}

// max and min: the greatest (or least) element; null for an empty array.
template <bool kGreatest>
Outcome<Val> Extreme(Evaluator&, const Node&, std::vector<Arg>& args) {
  const Json& array = Value(args[0]);
  if (array.empty()) return Result(Evaluator::Null());
  const Json* best = &array[0];
  for (const Json& element : array) {
    // Both comparisons are strict, so among equal elements the first one stays.
    if (kGreatest ? Less(*best, element) : Less(element, *best)) best = &element;
  }
  return Result(Evaluator::Borrow(*best));
}

// The sort keys of sort_by, max_by and min_by: the expression's value for each element, all
// numbers or all strings.
Outcome<std::vector<Val>> SortKeys(Evaluator& ev, const Node& call, const Arg& array,
                                   const Arg& expression) {
  std::vector<Val> keys;
  keys.reserve(Value(array).size());
  // 0 means that no key has been seen; the first key then fixes the type the rest must share.
  unsigned kind = 0;
  for (const Json& element : Value(array)) {
    auto key = ev.Eval(*expression.expression, element);
    if (!key.ok()) return error::Fail<std::vector<Val>>(key.error);
    const unsigned bit = TypeBit(*key.value.p);
    const size_t index = keys.size();
    if (bit != kNumber && bit != kString) {
      return error::Fail<std::vector<Val>>(
          ev.Fail(ErrorKind::kInvalidType, expression.offset,
                  fmt::format("{}() expects the expression to give a number or a string for every "
                              "element, got {} for the element at index {}",
                              call.name, Described(TypeName(*key.value.p)), index)));
    }
    if (kind == 0) kind = bit;
    if (bit != kind) {
      return error::Fail<std::vector<Val>>(ev.Fail(
          ErrorKind::kInvalidType, expression.offset,
          fmt::format("{}() expects the expression to give values of one type, got {} for the "
                      "element at index 0 and {} for the element at index {}",
                      call.name, Described(TypeName(*keys[0].p)), Described(TypeName(*key.value.p)),
                      index)));
    }
    keys.push_back(key.value);
  }
  return error::Ok(std::move(keys));
}

template <bool kGreatest>
Outcome<Val> ExtremeBy(Evaluator& ev, const Node& call, std::vector<Arg>& args) {
  const Json& array = Value(args[0]);
  // An empty array gives no keys and no error here; the emptiness test below then keeps
  // array[best] from reading past the end.
  auto keys = SortKeys(ev, call, args[0], args[1]);
  if (!keys.ok()) return error::Fail<Val>(keys.error);
  if (array.empty()) return Result(Evaluator::Null());
  size_t best = 0;
  for (size_t i = 1; i < array.size(); ++i) {
    const Json& key = *keys.value[i].p;
    const Json& best_key = *keys.value[best].p;
    // With keys 3, 7, 7 max_by moves to index 1 and stays there, because 7 is not less than 7.
    if (kGreatest ? Less(best_key, key) : Less(key, best_key)) best = i;
  }
  return Result(Evaluator::Borrow(array[best]));
}

// The elements of array in the order of their keys (stable). The keys may point into the
// elements: they are only read before any element is moved.
Json SortedBy(const Val& array, const std::vector<const Json*>& keys) {
  // Indexes are sorted in place of the elements: keys 30, 10, 20 give the order 1, 2, 0.
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Less(*keys[a], *keys[b]); });
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(order.size());
  for (size_t i : order) out.push_back(Evaluator::TakeElement(array, (*array.p)[i]));
  return out;
}

Outcome<Val> Sort(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  std::vector<const Json*> keys;
  // Each element is its own key. The argument check for sort has already held the array to one
  // type, as Less requires.
  for (const Json& element : Value(args[0])) keys.push_back(&element);
  return Result(ev.Own(SortedBy(args[0].value, keys)));
}

Outcome<Val> SortBy(Evaluator& ev, const Node& call, std::vector<Arg>& args) {
  auto keys = SortKeys(ev, call, args[0], args[1]);
  if (!keys.ok()) return error::Fail<Val>(keys.error);
  std::vector<const Json*> pointers;
  pointers.reserve(keys.value.size());
  // The pointers come from the Vals in keys, which therefore has to stay alive until SortedBy
  // returns.
  for (const Val& key : keys.value) pointers.push_back(key.p);
  return Result(ev.Own(SortedBy(args[0].value, pointers)));
}

Outcome<Val> Merge(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  Json out = Json::object();
  for (const Arg& arg : args) {
    const Json& object = Value(arg);
    for (auto it = object.begin(); it != object.end(); ++it) {
      // Assignment overwrites, so later arguments win: {a: 1, b: 2} and {b: 3} merge to {a: 1, b:
      // 3}. A nested object is replaced whole, not merged.
      out[it.key()] = Evaluator::TakeElement(arg.value, it.value());
    }
  }
  return Result(ev.Own(std::move(out)));
}

Outcome<Val> NotNull(Evaluator&, const Node&, std::vector<Arg>& args) {
  for (const Arg& arg : args) {
    // Only null is skipped: false, 0 and an empty string each count as a value and are returned.
    if (!Value(arg).is_null()) return Result(arg.value);
  }
  return Result(Evaluator::Null());
}

Outcome<Val> Reverse(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  const Json& subject = Value(args[0]);
  if (subject.is_string()) {
    const auto& text = subject.get_ref<const std::string&>();
    std::string out;
    out.reserve(text.size());
    // Whole code points, last first.
    size_t end = text.size();
    while (end > 0) {
      // For "aé", 3 bytes long, the first step takes bytes 1 and 2 and the second takes byte 0, so
      // the two bytes of é keep their order.
      size_t start = utf8::StartBefore(text, end);
      out.append(text, start, end - start);
      end = start;
    }
    return Result(ev.Own(Json(std::move(out))));
  }
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(subject.size());
  // The decrement sits in the test because i is unsigned: a loop running while i >= 0 would never
  // end.
  for (size_t i = subject.size(); i-- > 0;) {
    out.push_back(Evaluator::TakeElement(args[0].value, subject[i]));
  }
  return Result(ev.Own(std::move(out)));
}

Outcome<Val> ToArray(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  // An array comes back as it is, so applying to_array twice adds no second level.
  if (Value(args[0]).is_array()) return Result(args[0].value);
  Json out = Json::array();
  out.push_back(Evaluator::Take(args[0].value));
  return Result(ev.Own(std::move(out)));
}

Outcome<Val> ToString(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  // A string is returned unencoded; ToJsonText would put JSON quotes around it.
  if (Value(args[0]).is_string()) return Result(args[0].value);
  auto text = ToJsonText(Value(args[0]));
  if (!text.ok()) {
    return error::Fail<Val>(
        ev.Fail(ErrorKind::kInvalidValue, args[0].offset,
                fmt::format("to_string() cannot encode the value: {}", text.error.Message())));
  }
  return Result(ev.Own(Json(std::move(text.value))));
}

// A JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  // Skips a run of digits from i and tells whether there was at least one, which is what refuses
  // "1." and "1e".
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading 0 has to stand alone: in "01" the scan stops at the 1, and the final length test
  // rejects the text.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

Outcome<Val> ToNumber(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  const Json& subject = Value(args[0]);
  // A number keeps its stored kind; only text is converted through a double.
  if (subject.is_number()) return Result(args[0].value);
  if (!subject.is_string()) return Result(Evaluator::Null());
  const auto& text = subject.get_ref<const std::string&>();
  // from_chars also takes forms that JSON lacks, such as inf, nan and .5, so the grammar is
  // checked first.
  if (!IsJsonNumber(text)) return Result(Evaluator::Null());
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of the range of a double (1e400): no number.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return Result(Evaluator::Null());
  }
  return Number(ev, value);
}

Outcome<Val> Type(Evaluator& ev, const Node&, std::vector<Arg>& args) {
  return Result(ev.Own(Json(std::string(TypeName(Value(args[0]))))));
}

// Each row holds the name, the allowed types per parameter, the variadic flag and the function.
// The length of the type list is also the expected argument count, so adding a type to it changes
// the arity. A new function needs a row here to be found by name.
const FunctionSpec kFunctions[] = {
    {"abs", {kNumber}, false, Abs},
    {"avg", {kArrayOfNumbers}, false, Avg},
    {"ceil", {kNumber}, false, Ceil},
    {"contains", {kArray | kString, kAny}, false, Contains},
    {"ends_with", {kString, kString}, false, EndsWith},
    {"floor", {kNumber}, false, Floor},
    {"join", {kString, kArrayOfStrings}, false, Join},
    {"keys", {kObject}, false, Keys},
    {"length", {kString | kArray | kObject}, false, Length},
    {"map", {kExpression, kArray}, false, Map},
    {"max", {kArrayOfNumbers | kArrayOfStrings}, false, Extreme<true>},
    {"max_by", {kArray, kExpression}, false, ExtremeBy<true>},
    {"merge", {kObject}, true, Merge},
    {"min", {kArrayOfNumbers | kArrayOfStrings}, false, Extreme<false>},
    {"min_by", {kArray, kExpression}, false, ExtremeBy<false>},
    {"not_null", {kAny}, true, NotNull},
    {"reverse", {kArray | kString}, false, Reverse},
    {"sort", {kArrayOfNumbers | kArrayOfStrings}, false, Sort},
    {"sort_by", {kArray, kExpression}, false, SortBy},
    {"starts_with", {kString, kString}, false, StartsWith},
    {"sum", {kArrayOfNumbers}, false, Sum},
    {"to_array", {kAny}, false, ToArray},
    {"to_number", {kAny}, false, ToNumber},
    {"to_string", {kAny}, false, ToString},
    {"type", {kAny}, false, Type},
    {"values", {kObject}, false, Values},
};

}  // namespace

const FunctionSpec* FindFunction(std::string_view name) {
  for (const FunctionSpec& f : kFunctions) {
    // The pointer leads into the static table, so it stays valid for the life of the program and a
    // Node can keep it.
    if (f.name == name) return &f;
  }
  return nullptr;
}

Error CheckArity(const FunctionSpec& function, size_t count) {
  const size_t wanted = function.params.size();
  // For a variadic function the parameter count is a minimum: merge() fails with "takes at least 1
  // argument, got 0", while merge(a, b, c) passes.
  if (function.variadic ? count >= wanted : count == wanted) return {};
  return Error(fmt::format("{}() takes {}{} argument{}, got {}", function.name,
                           function.variadic ? "at least " : "", wanted, wanted == 1 ? "" : "s",
                           count));
}

Error CheckTypes(const Evaluator& evaluator, const Node& call, const std::vector<Arg>& args) {
  const FunctionSpec& f = *call.function;
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments past the list are held to its last entry: merge has one entry, so its third
    // argument (i = 2) uses index 0.
    const unsigned types = f.params[std::min(i, f.params.size() - 1)];
    std::string got = Mismatch(args[i], types);
    if (got.empty()) continue;
    return evaluator.Fail(ErrorKind::kInvalidType, args[i].offset,
                          fmt::format("{}() expects argument {} to be {}, got {}", f.name, i + 1,
                                      DescribeTypes(types), got));
  }
  return {};
}

}  // namespace platform::jmespath::internal
