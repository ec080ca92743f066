#pragma once

#include <cstddef>
#include <string_view>

#include "platform/error/error.h"
#include "platform/json/json.h"

// A reading of a JSON text that builds values only as far as a bound: the top of the value (see
// ParseFirstBounded) is built, and every other value is read (and checked) whole and dropped. It
// serves views of a large answer that show its beginning (an error answer's table), where a value
// of the whole answer would cost tens of bytes per byte of text.
namespace platform::json {

// What a bounded reading shows its caller beside the value it builds.
class BoundedReadObserver {
 public:
  virtual ~BoundedReadObserver() = default;
  // An array of the top begins. Its storage may stand where that of an array dropped or
  // replaced earlier stood: what was known of that one no longer holds.
  virtual void ArrayBegins(const Json::array_t& array) { (void)array; }
  // An element of an array of the top past the bound, read (as an element kept would be) before
  // it is dropped.
  virtual void LeftOut(const Json::array_t& array, const Json& element) = 0;
  // A number of the top outside dropped elements (a member of the root or of an object kept, or
  // an element kept), as the text wrote it, once it is read into *value; the
  // observer may replace the value.
  virtual void Number(std::string_view written, Json* value) {
    (void)written;
    (void)value;
  }
};

// Reads the first value of text as ParseFirst does (the same rules, errors and depth bound), but
// builds in full only the top of the value: the root; when the root is an array, its first
// elements elements; when it is an object, its members, and of each array among them its first
// elements elements; and the members of the objects among the elements kept. Every other array
// keeps its first element only and every other object no members, so that each still shows its
// kind and whether it is empty. observer (which may be nullptr) sees the arrays of the top and
// the elements dropped from them, and the numbers of the top. An array's storage
// (Json::array_t) stays where it is built for the life of the value, so an observer may key what
// it learns by its address.
[[nodiscard]] error::Outcome<Json> ParseFirstBounded(std::string_view text, Numbers numbers,
                                                     size_t elements,
                                                     BoundedReadObserver* observer);

}  // namespace platform::json
