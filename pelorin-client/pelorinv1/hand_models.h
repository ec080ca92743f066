#pragma once

#include <memory>

#include "platform/error/error.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

// The hand-written types that the generated models use: the geometry union of a GeoJSON feature.
namespace pelorin_client::pelorinv1 {

// The type of a feature's geometry: a reference to one record of the union
// (GeoJSONGeometryObject or GeoJSONGeometry), or nothing.
struct GeoJSONGeometryObjectIntf {
  static constexpr bool kModelUnion = true;
  static constexpr const char* kTypeName = "GeoJSONGeometryObjectIntf";

  virtual ~GeoJSONGeometryObjectIntf() = default;
  // Marks membership of the union; true for every member.
  virtual bool isaGeoJSONGeometryObject() const = 0;
  // The JSON form of the member record.
  [[nodiscard]] virtual platform::error::Outcome<platform::json::OrderedJson> ToJson() const = 0;
};

// Decodes a feature's geometry from a nlohmann value or a tree node. Whatever its type name, a
// decoded geometry is a GeoJSONGeometryObject; a GeoJSONGeometry stands in a feature only when a
// caller puts it there. One object, as the generated decoders, so that it can be passed to a
// template.
struct UnmarshalGeoJSONGeometryObjectIntfFn {
  [[nodiscard]] platform::error::Error operator()(
      const platform::json::Json& m, std::shared_ptr<GeoJSONGeometryObjectIntf>* result) const;
  [[nodiscard]] platform::error::Error operator()(
      const platform::json::Node& m, std::shared_ptr<GeoJSONGeometryObjectIntf>* result) const;
};
inline constexpr UnmarshalGeoJSONGeometryObjectIntfFn UnmarshalGeoJSONGeometryObjectIntf{};

}  // namespace pelorin_client::pelorinv1
