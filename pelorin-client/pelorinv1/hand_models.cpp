#include "pelorin-client/pelorinv1/hand_models.h"

#include <utility>

#include "pelorin-client/pelorinv1/generated/documents_models.h"

namespace pelorin_client::pelorinv1 {

platform::error::Error UnmarshalGeoJSONGeometryObjectIntf(
    const platform::json::Json& m, std::shared_ptr<GeoJSONGeometryObjectIntf>* result) {
  std::shared_ptr<GeoJSONGeometryObject> geometry;
  if (auto err = UnmarshalGeoJSONGeometryObject(m, &geometry)) return err;
  *result = std::move(geometry);
  return {};
}

}  // namespace pelorin_client::pelorinv1
