#include "host-kit/quenlo/configuration/core_config/store.h"

namespace host_kit::quenlo::configuration::core_config {

using platform::json::Json;
using platform::json::OrderedJson;

platform::error::Outcome<std::string> RawKeyMap::Marshal() {
  return platform::json::Write(*map_, platform::json::Style::kIndent2);
}

platform::error::Error RawKeyMap::Unmarshal(std::string_view) {
  return platform::error::Error("the raw key map is never loaded");
}

Json SortedCopy(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = SortedCopy(it.value());
      return out;
    }
    case OrderedJson::value_t::array: {
      Json out = Json::array();
      for (const OrderedJson& element : value) out.push_back(SortedCopy(element));
      return out;
    }
    case OrderedJson::value_t::string:
      return value.get<std::string>();
    case OrderedJson::value_t::boolean:
      return value.get<bool>();
    case OrderedJson::value_t::number_integer:
      return value.get<int64_t>();
    case OrderedJson::value_t::number_unsigned:
      return value.get<uint64_t>();
    case OrderedJson::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

}  // namespace host_kit::quenlo::configuration::core_config
