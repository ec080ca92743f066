#include "pelorin-client/pelorinv1/model_support.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelorin_client::pelorinv1::support {

std::string ParameterText(bool value) { return value ? "true" : "false"; }

std::string ParameterText(int64_t value) { return std::to_string(value); }

std::string ParameterText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The fewest significant digits that read back as the same value.
  char buffer[64];
  int digits = 1;
  for (; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  // buffer holds [-]d[.ddd]e[+-]XX: split into sign, digits and decimal exponent.
  std::string text(buffer);
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const size_t e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string mantissa = text.substr(0, e);
  std::string all;
  for (char c : mantissa) {
    if (c != '.') all += c;
  }
  while (all.size() > 1 && all.back() == '0') all.pop_back();
  if (exponent < -4 || exponent >= 6) {
    std::string out = sign + all.substr(0, 1);
    if (all.size() > 1) out += "." + all.substr(1);
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  if (exponent < 0) return sign + "0." + std::string(-exponent - 1, '0') + all;
  const size_t point = static_cast<size_t>(exponent) + 1;
  if (all.size() <= point) return sign + all + std::string(point - all.size(), '0');
  return sign + all.substr(0, point) + "." + all.substr(point);
}

std::string ParameterText(const std::string& value) { return value; }

std::string JoinedText(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    out += values[i];
  }
  return out;
}

}  // namespace pelorin_client::pelorinv1::support
