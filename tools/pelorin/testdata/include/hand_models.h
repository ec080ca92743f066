#pragma once

#include <memory>
#include <optional>

#include "core/unmarshal.h"
#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

// The hand-written types of the generator's test description: a union that the generated code
// holds by reference and decodes with UnmarshalShape, and a model it holds by value.
namespace pelorin_client::pelorinv1 {

struct Shape {
  static constexpr bool kModelUnion = true;
  static constexpr const char* kTypeName = "Shape";
  virtual ~Shape() = default;
  virtual bool isaShape() const = 0;
  [[nodiscard]] virtual platform::error::Outcome<platform::json::OrderedJson> ToJson() const = 0;
};

struct Circle : Shape {
  double Radius = 0;
  bool isaShape() const override { return true; }
  [[nodiscard]] platform::error::Outcome<platform::json::OrderedJson> ToJson() const override {
    platform::json::OrderedJson out = platform::json::OrderedJson::object();
    out["radius"] = Radius;
    return {out, platform::error::Error()};
  }
};

// Decoders are function objects that take both forms of member map.
struct UnmarshalShapeFn {
  template <core::MemberMap Map>
  platform::error::Error operator()(const Map&, std::shared_ptr<Shape>* result) const {
    *result = std::make_shared<Circle>();
    return {};
  }
};
inline constexpr UnmarshalShapeFn UnmarshalShape{};

struct Point {
  static constexpr const char* kTypeName = "Point";
  std::optional<double> X;
  [[nodiscard]] platform::error::Outcome<platform::json::OrderedJson> ToJson() const {
    platform::json::OrderedJson out = platform::json::OrderedJson::object();
    if (X) out["x"] = *X;
    return {out, platform::error::Error()};
  }
};

struct UnmarshalPointFn {
  template <core::MemberMap Map>
  platform::error::Error operator()(const Map& m, std::shared_ptr<Point>* result) const {
    auto point = std::make_shared<Point>();
    if (auto err = core::UnmarshalPrimitive(m, "x", &point->X)) return err;
    *result = std::move(point);
    return {};
  }
};
inline constexpr UnmarshalPointFn UnmarshalPoint{};

}  // namespace pelorin_client::pelorinv1
