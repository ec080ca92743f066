#pragma once

#include <memory>

#include "platform/error/error.h"
#include "platform/json/json.h"

// A hand-written union for the generator's test description: the generated code holds it by
// reference and decodes it with UnmarshalShape.
namespace pelorin_client::pelorinv1 {

struct Shape {
  static constexpr bool kModelUnion = true;
  static constexpr const char* kTypeName = "Shape";
  virtual ~Shape() = default;
  [[nodiscard]] virtual platform::error::Outcome<platform::json::OrderedJson> ToJson() const = 0;
};

struct Circle : Shape {
  double Radius = 0;
  [[nodiscard]] platform::error::Outcome<platform::json::OrderedJson> ToJson() const override {
    platform::json::OrderedJson out = platform::json::OrderedJson::object();
    out["radius"] = Radius;
    return {out, platform::error::Error()};
  }
};

inline platform::error::Error UnmarshalShape(const platform::json::Json&,
                                             std::shared_ptr<Shape>* result) {
  *result = std::make_shared<Circle>();
  return {};
}

}  // namespace pelorin_client::pelorinv1
