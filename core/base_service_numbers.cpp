#include <cstdint>

#include "core/base_service_internal.h"

namespace core::internal {

// A decimal integer: an optional '+' or '-', then one or more ASCII digits and nothing else, the
// digits' value at most INT64_MAX; false for any other text.
bool ParseDecimal(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (value > (INT64_MAX - (text[i] - '0')) / 10) return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = negative ? -value : value;
  return true;
}

// A decimal integer within the signed 32-bit range; 0 when unreadable.
int ParseInt32OrZero(std::string_view s) {
  int64_t value = 0;
  if (!ParseDecimal(s, &value) || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int>(value);
}

}  // namespace core::internal
