#include "core/error_body.h"

#include <unordered_set>

#include "core/base_service.h"
#include "platform/json/bounded.h"

namespace core {
namespace {

using platform::json::Json;

// Whether getErrorMessage reads an entry of "errors" as one of its records: null, or an object
// whose "message" is absent, null or a text.
bool IsMessageRecord(const Json& entry) {
  if (entry.is_null()) return true;
  if (!entry.is_object()) return false;
  auto message = entry.find("message");
  return message == entry.end() || message->is_null() || message->is_string();
}

// Remembers the arrays of which an element past the first was no such record.
class UnreadableEntries : public platform::json::BoundedReadObserver {
 public:
  void ArrayBegins(const Json::array_t& array) override { arrays_.erase(&array); }
  void LeftOut(const Json::array_t& array, const Json& element) override {
    if (!IsMessageRecord(element)) arrays_.insert(&array);
  }
  bool Holds(const Json::array_t* array) const { return arrays_.count(array) != 0; }

 private:
  std::unordered_set<const Json::array_t*> arrays_;
};

}  // namespace

std::optional<std::string> ErrorBodyMessage(std::string_view body, int statusCode) {
  UnreadableEntries unreadable;
  auto parsed =
      platform::json::ParseFirstBounded(body, platform::json::Numbers::kFloat64, 1, &unreadable);
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  Json& value = parsed.value;
  if (auto errors = value.find("errors"); errors != value.end() && errors->is_array() &&
                                          unreadable.Holds(errors->get_ptr<Json::array_t*>())) {
    // An entry that is no record makes the list unreadable as it would read whole.
    errors->push_back(0);
  }
  return getErrorMessage(value, statusCode);
}

}  // namespace core
