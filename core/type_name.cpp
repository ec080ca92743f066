/*
 * Turns a std::type_info into a readable name: the ABI demangler gives the full name, and the
 * short form cuts the namespaces off it.
 */
#include "core/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace core {

std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler mallocs its result, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status != 0 || name == nullptr) return type.name();
  return name.get();
}

std::string ShortTypeName(const std::type_info& type) {
  std::string full = DemangledTypeName(type);
  // Strip the namespaces of the outermost name only ("a::b::C<x::Y>" -> "C<x::Y>").
  size_t template_start = full.find('<');
  size_t search_end = template_start == std::string::npos ? full.size() : template_start;
  // In that example '<' is at 7 and the last "::" before it at 4, so the name starts at 6.
  size_t last = full.rfind("::", search_end);
  if (last == std::string::npos || last > search_end) return full;
  return full.substr(last + 2);
}

}  // namespace core
