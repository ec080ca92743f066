#pragma once

#include <string>
#include <typeinfo>

namespace core {

// The demangled name of a type (such as "std::vector<int>").
std::string DemangledTypeName(const std::type_info& type);
// The demangled name without its namespaces ("pelorin_client::pelorinv1::Ok" -> "Ok").
std::string ShortTypeName(const std::type_info& type);

// A record's own name: T::kTypeName when the record declares one, else its short type name.
template <class T>
std::string RecordTypeName() {
  if constexpr (requires { T::kTypeName; }) {
    return std::string(T::kTypeName);
  } else {
    return ShortTypeName(typeid(T));
  }
}

}  // namespace core
