/*
 * Decodes a geometry from a JSON value or a tree node through one shared template, so both
 * overloads follow the same steps and return the same errors.
 */
#include "pelorin-client/pelorinv1/hand_models.h"

#include <utility>

#include "pelorin-client/pelorinv1/generated/documents_models.h"

namespace pelorin_client::pelorinv1 {

namespace {
template <class Map>
platform::error::Error DecodeGeometry(const Map& m,
                                      std::shared_ptr<GeoJSONGeometryObjectIntf>* result) {
  // The decoder fills a pointer to the concrete type, and the address of a base-type shared_ptr
  // would not match it. Thus *result changes only on success.
  std::shared_ptr<GeoJSONGeometryObject> geometry;
  if (auto err = UnmarshalGeoJSONGeometryObject(m, &geometry)) return err;
  *result = std::move(geometry);
  return {};
}
}  // namespace

platform::error::Error UnmarshalGeoJSONGeometryObjectIntfFn::operator()(
    const platform::json::Json& m, std::shared_ptr<GeoJSONGeometryObjectIntf>* result) const {
  return DecodeGeometry(m, result);
}
platform::error::Error UnmarshalGeoJSONGeometryObjectIntfFn::operator()(
    const platform::json::Node& m, std::shared_ptr<GeoJSONGeometryObjectIntf>* result) const {
  return DecodeGeometry(m, result);
}

}  // namespace pelorin_client::pelorinv1
