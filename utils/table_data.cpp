#include "utils/table_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "platform/text/visible.h"

namespace utils {
namespace {

std::string last_query_segment = "values";

bool IsUrlName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "url";
}

// Shortest digits that read back to the same double, laid out as plain decimal when the first
// digit's decimal exponent is from -4 to 5, else as d.ddde+XX with at least two exponent digits.
std::string FormatCellNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // such as "-1.5e+06" or "5e+00"
  auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // Built by appending: g++ 12 reports a false -Wrestrict for "literal" + std::string&& at -O3.
  std::string out;
  if (negative) out.push_back('-');
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1, std::string::npos);
    out.append(exp < 0 ? "e-" : "e+");
    std::string ed = std::to_string(std::abs(exp));
    if (ed.size() < 2) out.push_back('0');
    out.append(ed);
  } else if (exp < 0) {
    out.append("0.").append(static_cast<size_t>(-exp - 1), '0').append(digits);
  } else {
    size_t point = static_cast<size_t>(exp) + 1;
    if (digits.size() <= point) {
      out.append(digits).append(point - digits.size(), '0');
    } else {
      out.append(digits, 0, point).append(".").append(digits, point, std::string::npos);
    }
  }
  return out;
}

// Member names of every element in the order first met, without "url" members.
std::vector<std::string> AllKeysForMapArray(const nlohmann::json& array) {
  std::vector<std::string> keys;
  std::map<std::string, bool> seen;
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    for (const auto& [name, unused] : element.items()) {
      if (IsUrlName(name) || seen.count(name)) continue;
      seen[name] = true;
      keys.push_back(name);
    }
  }
  return keys;
}

std::string MemberText(const nlohmann::json& element, const std::string& key) {
  if (!element.is_object()) return "-";
  auto it = element.find(key);
  return it == element.end() ? "-" : GetStringValue(*it);
}

bool IsArrayOfObjects(const nlohmann::json& array) {
  return !array.empty() && array.front().is_object();
}

TableData TableForMapArray(const nlohmann::json& array) {
  TableData t;
  t.Headers = AllKeysForMapArray(array);
  for (const auto& element : array) {
    std::vector<std::string> row;
    for (const auto& key : t.Headers) row.push_back(MemberText(element, key));
    t.Values.push_back(std::move(row));
  }
  return t;
}

TableData TableForPrimitivesArray(const nlohmann::json& array) {
  TableData t;
  t.Headers = {last_query_segment};
  for (const auto& element : array) t.Values.push_back({GetStringValue(element)});
  return t;
}

std::optional<TableData> TableForArray(const nlohmann::json& array) {
  if (array.empty()) return std::nullopt;
  return IsArrayOfObjects(array) ? TableForMapArray(array) : TableForPrimitivesArray(array);
}

TableData TableForMapWithSingleArrayProperty(const nlohmann::json& object) {
  TableData t;
  std::vector<std::string> leading;
  std::string array_name;
  const nlohmann::json* array = nullptr;
  for (const auto& [name, value] : object.items()) {
    if (IsUrlName(name)) continue;
    if (value.is_array()) {
      array_name = name;
      array = &value;
      continue;
    }
    t.Headers.push_back(name);
    leading.push_back(GetStringValue(value));
  }
  if (array == nullptr) {
    // The only array member was named "url": show the other members as one row.
    t.Values.push_back(leading);
    return t;
  }
  if (array->empty()) {
    t.Headers.push_back(array_name);
    std::vector<std::string> row = leading;
    row.push_back("-");
    t.Values.push_back(std::move(row));
  } else if (IsArrayOfObjects(*array)) {
    std::vector<std::string> keys = AllKeysForMapArray(*array);
    t.Headers.insert(t.Headers.end(), keys.begin(), keys.end());
    for (const auto& element : *array) {
      std::vector<std::string> row = leading;
      for (const auto& key : keys) row.push_back(MemberText(element, key));
      t.Values.push_back(std::move(row));
    }
  } else {
    t.Headers.push_back(array_name);
    for (const auto& element : *array) {
      std::vector<std::string> row = leading;
      row.push_back(GetStringValue(element));
      t.Values.push_back(std::move(row));
    }
  }
  return t;
}

// Turns headings and one row into one row per heading (name, value) under empty headings.
TableData Transpose(const TableData& in) {
  if (in.Headers.empty()) return in;
  TableData out;
  for (size_t i = 0; i < in.Headers.size(); ++i) {
    std::vector<std::string> row = {in.Headers[i]};
    for (const auto& old : in.Values) row.push_back(i < old.size() ? old[i] : "-");
    out.Values.push_back(std::move(row));
  }
  out.Headers.assign(out.Values.front().size(), "");
  return out;
}

std::optional<TableData> TableForMap(const nlohmann::json& object) {
  TableData t;
  std::vector<std::string> row;
  for (const auto& [name, value] : object.items()) {
    if (IsUrlName(name)) continue;
    t.Headers.push_back(name);
    row.push_back(GetStringValue(value));
  }
  if (t.Headers.empty()) return std::nullopt;
  t.Values.push_back(std::move(row));
  return Transpose(t);
}

}  // namespace

std::string GetLastQuerySegment(const std::string& query) {
  if (query.empty()) return "values";
  auto dot = query.rfind('.');
  return dot == std::string::npos ? query : query.substr(dot + 1);
}

std::string GetStringValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return FormatCellNumber(value.get<double>());
    case nlohmann::json::value_t::object:
      return "<Nested Object>";
    case nlohmann::json::value_t::array:
      return value.empty() ? "-" : "<Array>";
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    default:
      return "-";
  }
}

bool HasExactlyOneArrayProperty(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  int arrays = 0;
  for (const auto& [name, member] : value.items()) {
    if (member.is_array()) ++arrays;
  }
  return arrays == 1;
}

bool IsValidTableData(const std::optional<TableData>& data) {
  return data.has_value() && !data->Headers.empty();
}

std::optional<TableData> FormatTableData(const nlohmann::json& result, const std::string& query) {
  last_query_segment = GetLastQuerySegment(query);
  if (result.is_null() || result.is_discarded()) return std::nullopt;
  if (result.is_array()) return TableForArray(result);
  if (HasExactlyOneArrayProperty(result)) {
    TableData t = TableForMapWithSingleArrayProperty(result);
    if (t.Headers.empty()) return std::nullopt;
    return t;
  }
  if (result.is_object()) return TableForMap(result);
  TableData t;
  t.Headers = {last_query_segment};
  t.Values = {{GetStringValue(result)}};
  return t;
}

const std::string& LastQuerySegment() { return last_query_segment; }

std::unique_ptr<host_kit::quenlo::terminal::Table> CreateTable(const std::optional<TableData>& data,
                                                               std::ostream& writer) {
  if (!IsValidTableData(data)) return nullptr;
  // Headings and cells come from the service: their control characters are made visible so that
  // none reaches the terminal.
  auto visible = [](const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(platform::text::Visible(text));
    return out;
  };
  auto table = host_kit::quenlo::terminal::NewTable(writer, visible(data->Headers));
  for (const auto& row : data->Values) table->Add(visible(row));
  return table;
}

}  // namespace utils
