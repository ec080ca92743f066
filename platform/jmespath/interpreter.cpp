/*
 * Evaluates a parsed query tree against a JSON document. Eval dispatches on the node kind, and the
 * helpers for the larger kinds call back into Eval for their children. A step yields a Val that
 * either borrows from the document, the query's literals or a shared constant, or owns a value
 * kept in store_. Steps that build arrays and objects pass such values to Take or TakeElement,
 * which move what is owned and copy what is borrowed. A failing child ends the evaluation, because
 * the helpers return its error at once.
 */
#include "platform/jmespath/interpreter.h"

#include <utility>
#include <vector>

#include "platform/jmespath/functions.h"
#include "platform/jmespath/values.h"

namespace platform::jmespath::internal {

using error::Outcome;

namespace {

// Shared results for null, true and false, which spare an entry in store_. They are const objects,
// so they must only be handed out borrowed; Take would move from them otherwise.
const Json kNullJson;
const Json kTrueJson(true);
const Json kFalseJson(false);

}  // namespace

// The pointer lives only as long as this evaluator, so a final result has to be taken out before
// the evaluator goes away.
Val Evaluator::Own(Json value) {
  store_.push_back(std::move(value));
  return Val{&store_.back(), true};
}

Val Evaluator::Null() { return Borrow(kNullJson); }
Val Evaluator::Bool(bool value) { return Borrow(value ? kTrueJson : kFalseJson); }

// Moving leaves a moved-from slot in store_, so an owned Val must be taken at most once and not
// read afterwards. The const_cast is valid because owned values are the non-const elements of
// store_.
Json Evaluator::Take(Val value) {
  if (value.owned) return std::move(*const_cast<Json*>(value.p));
  return DeepCopy(*value.p);
}

// element must lie inside container, since container's ownership decides whether element may be
// moved.
Json Evaluator::TakeElement(Val container, const Json& element) {
  if (container.owned) return std::move(const_cast<Json&>(element));
  return DeepCopy(element);
}

error::Error Evaluator::Fail(ErrorKind kind, size_t offset, std::string detail) const {
  return MakeError(query_, kind, offset, std::move(detail));
}

Outcome<Val> Evaluator::Eval(const Node& node, const Json& value) {
  switch (node.kind) {
    case NodeKind::kIdentity:
      // Borrowed even when value sits in store_, because others may still read it: in a
      // multi-select, the next child is run on the same value.
      return Result(Borrow(value));
    case NodeKind::kField: {
      if (value.is_object()) {
        auto it = value.find(node.name);
        if (it != value.end()) return Result(Borrow(*it));
      }
      return Result(Null());
    }
    case NodeKind::kChain:
      return EvalChain(node, value);
    case NodeKind::kIndex: {
      if (!value.is_array()) return Result(Null());
      const auto size = static_cast<int64_t>(value.size());
      // In an array of 3, index -1 becomes 2, while -4 becomes -1 and gives null.
      const int64_t index = node.index < 0 ? node.index + size : node.index;
      if (index < 0 || index >= size) return Result(Null());
      return Result(Borrow(value[static_cast<size_t>(index)]));
    }
    case NodeKind::kSlice:
      return EvalSlice(node, value);
    case NodeKind::kProjection:
    case NodeKind::kValueProjection:
    case NodeKind::kFilterProjection:
      return EvalProjection(node, value);
    case NodeKind::kFlatten:
      return EvalFlatten(node, value);
    case NodeKind::kLiteral:
      return Result(Borrow(node.literal));
    case NodeKind::kMultiSelectList:
    case NodeKind::kMultiSelectHash:
      return EvalMultiSelect(node, value);
    case NodeKind::kOr:
    case NodeKind::kAnd:
      return EvalJunction(node, value);
    case NodeKind::kNot: {
      auto inner = Eval(*node.children[0], value);
      if (!inner.ok()) return inner;
      return Result(Bool(!IsTruthy(*inner.value.p)));
    }
    case NodeKind::kComparator:
      return EvalComparator(node, value);
    case NodeKind::kFunction:
      return EvalFunction(node, value);
    case NodeKind::kExpref:
      return error::Fail<Val>(Fail(ErrorKind::kInvalidType, node.offset,
                                   "an expression reference (&...) can only be a function "
                                   "argument"));
  }
  return Result(Null());
}

Outcome<Val> Evaluator::EvalChain(const Node& node, const Json& value) {
  Val current = Borrow(value);
  // Null does not end the chain, because a later part such as a function may still turn it into
  // something else.
  for (const auto& child : node.children) {
    auto next = Eval(*child, *current.p);
    if (!next.ok()) return next;
    // A part that hands its input on unchanged (@) keeps it movable.
    if (next.value.p == current.p) next.value.owned = current.owned;
    current = next.value;
  }
  return Result(current);
}

// A slice [start:stop:step] of an array (null for any other value). The step is 1 when left out
// (0 is refused when the expression is read) and a negative step walks backwards. A negative
// start or stop counts from the end of the array; one that is still outside it is capped, to the
// array's ends for a positive step and to -1 and length - 1 for a negative one. A start left out
// is the first element (the last for a negative step), a stop left out is just past the last
// element (just before the first for a negative step).
Outcome<Val> Evaluator::EvalSlice(const Node& node, const Json& value) {
  if (!value.is_array()) return Result(Null());
  const auto length = static_cast<int64_t>(value.size());
  const int64_t step = node.step.value_or(1);
  // With length 5, a bound of -2 becomes 3, and -9 becomes -4, which is capped to 0, or to -1 when
  // walking backwards.
  auto clamp = [&](int64_t bound) {
    if (bound < 0) {
      bound += length;
      if (bound < 0) bound = step < 0 ? -1 : 0;
    } else if (bound >= length) {
      bound = step < 0 ? length - 1 : length;
    }
    return bound;
  };
  const int64_t start = node.start ? clamp(*node.start) : (step < 0 ? length - 1 : 0);
  // The default of -1 bypasses clamp, which would turn it into the last element. For length 5 and
  // [::-2], start is 4 and stop is -1, so elements 4, 2 and 0 are copied.
  const int64_t stop = node.stop ? clamp(*node.stop) : (step < 0 ? -1 : length);
  Json out = Json::array();
  for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
    out.push_back(DeepCopy(value[static_cast<size_t>(i)]));
  }
  return Result(Own(std::move(out)));
}

// children[0] yields the collection, children[1] is run on its elements and, in a filter,
// children[2] is tested on the element first. A collection of the wrong kind gives null, not an
// empty array.
Outcome<Val> Evaluator::EvalProjection(const Node& node, const Json& value) {
  auto base = Eval(*node.children[0], value);
  if (!base.ok()) return base;
  const Json& subject = *base.value.p;
  const bool over_values = node.kind == NodeKind::kValueProjection;
  if (over_values ? !subject.is_object() : !subject.is_array()) return Result(Null());
  const Node& each = *node.children[1];
  const Node* condition =
      node.kind == NodeKind::kFilterProjection ? node.children[2].get() : nullptr;
  Json out = Json::array();
  auto& elements = out.get_ref<Json::array_t&>();
  elements.reserve(subject.size());
  for (const Json& element : subject) {
    if (condition != nullptr) {
      auto keep = Eval(*condition, element);
      if (!keep.ok()) return keep;
      if (!IsTruthy(*keep.value.p)) continue;
    }
    auto r = Eval(each, element);
    if (!r.ok()) return r;
    // Null results are dropped, so the output may be shorter than the input.
    if (r.value.p->is_null()) continue;
    elements.push_back(Take(r.value));
  }
  return Result(Own(std::move(out)));
}

// Removes one level of nesting: [[1, [2]], 3] becomes [1, [2], 3]. Null elements stay, unlike null
// results in a projection.
Outcome<Val> Evaluator::EvalFlatten(const Node& node, const Json& value) {
  auto base = Eval(*node.children[0], value);
  if (!base.ok()) return base;
  const Json& subject = *base.value.p;
  if (!subject.is_array()) return Result(Null());
  Json out = Json::array();
  for (const Json& element : subject) {
    if (element.is_array()) {
      // Owning the base covers its nested arrays too, so inner elements can be moved straight out
      // of them.
      for (const Json& inner : element) out.push_back(TakeElement(base.value, inner));
    } else {
      out.push_back(TakeElement(base.value, element));
    }
  }
  return Result(Own(std::move(out)));
}

Outcome<Val> Evaluator::EvalMultiSelect(const Node& node, const Json& value) {
  if (value.is_null()) return Result(Null());
  const bool hash = node.kind == NodeKind::kMultiSelectHash;
  Json out = hash ? Json::object() : Json::array();
  for (size_t i = 0; i < node.children.size(); ++i) {
    // Null results are kept, so a list has one entry per child.
    auto r = Eval(*node.children[i], value);
    if (!r.ok()) return r;
    if (hash) {
      // keys[i] belongs to children[i]; when a key is repeated, the last value wins.
      out[node.keys[i]] = Take(r.value);
    } else {
      out.push_back(Take(r.value));
    }
  }
  return Result(Own(std::move(out)));
}

// ||: the first true value, else the last value; &&: the first false value, else the last.
Outcome<Val> Evaluator::EvalJunction(const Node& node, const Json& value) {
  const bool stop_when = node.kind == NodeKind::kOr;
  Val last = Null();
  for (const auto& child : node.children) {
    auto r = Eval(*child, value);
    if (!r.ok()) return r;
    last = r.value;
    // Stopping here also means that an error in a later operand does not surface.
    if (IsTruthy(*last.p) == stop_when) break;
  }
  return Result(last);
}

Outcome<Val> Evaluator::EvalComparator(const Node& node, const Json& value) {
  auto left = Eval(*node.children[0], value);
  if (!left.ok()) return left;
  auto right = Eval(*node.children[1], value);
  if (!right.ok()) return right;
  const Json& a = *left.value.p;
  const Json& b = *right.value.p;
  switch (node.comparator) {
    case Comparator::kEq:
      return Result(Bool(Equal(a, b)));
    case Comparator::kNe:
      return Result(Bool(!Equal(a, b)));
    default:
      break;
  }
  // Ordering is defined for numbers only; anything else compares to null.
  if (!a.is_number() || !b.is_number()) return Result(Null());
  const double x = NumberOf(a);
  const double y = NumberOf(b);
  switch (node.comparator) {
    case Comparator::kLt:
      return Result(Bool(x < y));
    case Comparator::kLe:
      return Result(Bool(x <= y));
    case Comparator::kGt:
      return Result(Bool(x > y));
    default:
      // kEq and kNe have returned already, so whatever comparator is left is evaluated as >=.
      return Result(Bool(x >= y));
  }
}

Outcome<Val> Evaluator::EvalFunction(const Node& node, const Json& value) {
  std::vector<Arg> args;
  args.reserve(node.children.size());
  for (const auto& child : node.children) {
    Arg arg;
    arg.offset = child->offset;
    if (child->kind == NodeKind::kExpref) {
      // Passed on unevaluated, with value.p left null. The function also receives the evaluator,
      // so it can run the expression itself.
      arg.expression = child->children[0].get();
    } else {
      auto r = Eval(*child, value);
      if (!r.ok()) return r;
      arg.value = r.value;
    }
    args.push_back(arg);
  }
  // Arity errors are found at compile time, so only types are checked here, before impl relies on
  // them.
  if (error::Error e = CheckTypes(*this, node, args)) return error::Fail<Val>(e);
  return node.function->impl(*this, node, args);
}

}  // namespace platform::jmespath::internal
