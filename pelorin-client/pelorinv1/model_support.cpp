#include "pelorin-client/pelorinv1/model_support.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace pelorin_client::pelorinv1::support {

std::string ParameterText(bool value) { return value ? "true" : "false"; }

std::string ParameterText(int64_t value) { return std::to_string(value); }

std::string ParameterText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The fewest significant digits that read back as the same value, the nearest such when
  // several qualify. Widening a printf precision until the text reads back is not enough: at a
  // power of two the gap below the value is half the gap above it, so a shorter text above the
  // value can read back while the nearest text of that length does not (2^-24 is
  // 5.960464477539063e-08, not 5.9604644775390625e-08).
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // buffer holds [-]d[.ddd]e[+-]XX: split into sign, digits and decimal exponent.
  std::string text(buffer, written.ptr);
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
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on chains of string operator+.
  std::string out = sign;
  if (exponent < -4 || exponent >= 6) {
    out.append(all, 0, 1);
    if (all.size() > 1) {
      out += '.';
      out.append(all, 1, std::string::npos);
    }
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += all;
    return out;
  }
  const size_t point = static_cast<size_t>(exponent) + 1;
  if (all.size() <= point) {
    out += all;
    out.append(point - all.size(), '0');
    return out;
  }
  out.append(all, 0, point);
  out += '.';
  out.append(all, point, std::string::npos);
  return out;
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
