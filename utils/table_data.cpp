#include "utils/table_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// The 64-bit hash by which a member name is counted.
uint64_t HashOfName(std::string_view name) { return std::hash<std::string_view>{}(name); }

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

// Lays out one table: headings and cells as the bound shows them, and rows while the bound
// leaves room for them (always without a bound).
class Layout {
 public:
  explicit Layout(const TableBound* bound) : bound_(bound) {}

  std::string Heading(const std::string& name) const {
    return bound_ != nullptr ? bound_->heading(name) : name;
  }
  std::string Cell(const nlohmann::json& value, const std::string* member) const {
    return bound_ != nullptr ? bound_->cell(value, member) : GetStringValue(value);
  }
  // Whether the table printed so far leaves room for another line.
  bool Room() const { return bound_ == nullptr || size_ < bound_->bytes; }
  // Counts the least size of a printed line: each cell, the blanks after it and the line's end.
  void Count(const std::vector<std::string>& line) {
    for (const std::string& cell : line) size_ += cell.size() + 3;
    size_ += 1;
  }
  // Adds a row while there is room; counts it left out otherwise.
  template <class MakeRow>
  void AddRow(TableData& t, MakeRow make_row) {
    if (!Room()) {
      ++t.LeftOutRows;
      return;
    }
    std::vector<std::string> row = make_row();
    Count(row);
    t.Values.push_back(std::move(row));
  }
  // The headings for names, counted as the header line.
  std::vector<std::string> Headings(const std::vector<std::string>& leading,
                                    const std::vector<std::string>& names) {
    std::vector<std::string> out = leading;
    for (const std::string& name : names) out.push_back(Heading(name));
    Count(out);
    return out;
  }

 private:
  const TableBound* bound_;
  size_t size_ = 0;
};

// What the reading of the result left out of array, when it was read in part.
const ArrayLeftOut* LeftOutOf(const TableBound* bound, const nlohmann::json& array) {
  return bound != nullptr && bound->left_out ? bound->left_out(array) : nullptr;
}

// Counts the elements that the reading of the result left out of array as rows left out: a
// reading in part keeps more elements than the bound lays out as rows.
void CountLeftOutRows(TableData& t, const TableBound* bound, const nlohmann::json& array) {
  if (const ArrayLeftOut* left = LeftOutOf(bound, array)) t.LeftOutRows += left->elements();
}

}  // namespace

void NameHashes::Add(std::string_view name) { AddHash(HashOfName(name)); }

void NameHashes::AddHash(uint64_t hash) {
  hashes_.push_back(hash);
  if (hashes_.size() >= 2 * unique_ + 1024) Compact();
}

size_t NameHashes::Count() {
  Compact();
  return hashes_.size();
}

void NameHashes::Compact() {
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  unique_ = hashes_.size();
}

void ArrayLeftOut::Add(const nlohmann::json& element) {
  ++elements_;
  if (!element.is_object()) return;
  for (const auto& item : element.items()) {
    const std::string& name = item.key();
    if (IsUrlName(name)) continue;  // never a column
    if (name_bytes_ < text_bytes_) {
      if (seen_.insert(name).second) {
        names_.push_back(name);
        name_bytes_ += name.size() + 3;
      }
    } else if (!seen_.contains(name)) {
      later_.Add(name);
    }
  }
}

namespace {

// Member names of every element in the order first met, without "url" members (those of the
// elements that the reading left out after the others). With a bound, the names that would stand
// past it in the header line (the header line alone then holds the printed table) are not laid
// out but counted in *left_out_columns, each once.
std::vector<std::string> AllKeysForMapArray(const nlohmann::json& array, const TableBound* bound,
                                            size_t leading_bytes, size_t* left_out_columns) {
  std::vector<std::string> keys;
  std::map<std::string, bool> seen;
  // The distinct names past the bound, by their hashes: a hostile answer may hold a million
  // names past it, which would cost tens of bytes each as texts.
  NameHashes past;
  size_t bytes = leading_bytes;
  auto add = [&](const std::string& name) {
    if (IsUrlName(name) || seen.count(name)) return;
    if (bound != nullptr && bytes >= bound->bytes) {
      past.Add(name);
      return;
    }
    seen[name] = true;
    keys.push_back(name);
    bytes += name.size() + 3;
  };
  for (const auto& element : array) {
    if (!element.is_object()) continue;
    for (const auto& [name, unused] : element.items()) add(name);
  }
  if (const ArrayLeftOut* left = LeftOutOf(bound, array)) {
    for (const std::string& name : left->names()) add(name);
    // The names kept by their hashes alone came after the header line was full: each is past the
    // bound but for one laid out already.
    if (!left->later().hashes().empty()) {
      std::unordered_set<uint64_t> laid_out;
      for (const std::string& key : keys) laid_out.insert(HashOfName(key));
      for (const uint64_t hash : left->later().hashes()) {
        if (!laid_out.contains(hash)) past.AddHash(hash);
      }
    }
  }
  *left_out_columns += past.Count();
  return keys;
}

std::string MemberText(const Layout& layout, const nlohmann::json& element,
                       const std::string& key) {
  if (!element.is_object()) return "-";
  auto it = element.find(key);
  return it == element.end() ? "-" : layout.Cell(*it, &key);
}

bool IsArrayOfObjects(const nlohmann::json& array) {
  return !array.empty() && array.front().is_object();
}

TableData TableForMapArray(const nlohmann::json& array, const TableBound* bound) {
  Layout layout(bound);
  TableData t;
  const std::vector<std::string> keys = AllKeysForMapArray(array, bound, 0, &t.LeftOutColumns);
  t.Headers = layout.Headings({}, keys);
  for (const auto& element : array) {
    layout.AddRow(t, [&] {
      std::vector<std::string> row;
      for (const auto& key : keys) row.push_back(MemberText(layout, element, key));
      return row;
    });
  }
  CountLeftOutRows(t, bound, array);
  return t;
}

TableData TableForPrimitivesArray(const nlohmann::json& array, const TableBound* bound) {
  Layout layout(bound);
  TableData t;
  t.Headers = layout.Headings({last_query_segment}, {});
  for (const auto& element : array) {
    layout.AddRow(t, [&] { return std::vector<std::string>{layout.Cell(element, nullptr)}; });
  }
  CountLeftOutRows(t, bound, array);
  return t;
}

std::optional<TableData> TableForArray(const nlohmann::json& array, const TableBound* bound) {
  if (array.empty()) return std::nullopt;
  return IsArrayOfObjects(array) ? TableForMapArray(array, bound)
                                 : TableForPrimitivesArray(array, bound);
}

TableData TableForMapWithSingleArrayProperty(const nlohmann::json& object,
                                             const TableBound* bound) {
  Layout layout(bound);
  TableData t;
  std::vector<std::string> names;
  std::vector<std::string> leading;
  std::string array_name;
  const nlohmann::json* array = nullptr;
  // With a bound, names that would stand past it in the header line are not laid out.
  size_t leading_bytes = 0;
  for (const auto& [name, value] : object.items()) {
    if (IsUrlName(name)) continue;
    if (value.is_array()) {
      array_name = name;
      array = &value;
      continue;
    }
    if (bound != nullptr && leading_bytes >= bound->bytes) {
      ++t.LeftOutColumns;
      continue;
    }
    names.push_back(name);
    leading.push_back(layout.Cell(value, &name));
    leading_bytes += name.size() + 3;
  }
  if (array == nullptr) {
    // The only array member was named "url": show the other members as one row.
    t.Headers = layout.Headings({}, names);
    layout.AddRow(t, [&] { return leading; });
    return t;
  }
  if (array->empty()) {
    names.push_back(array_name);
    t.Headers = layout.Headings({}, names);
    layout.AddRow(t, [&] {
      std::vector<std::string> row = leading;
      row.push_back("-");
      return row;
    });
  } else if (IsArrayOfObjects(*array)) {
    std::vector<std::string> keys =
        AllKeysForMapArray(*array, bound, leading_bytes, &t.LeftOutColumns);
    std::vector<std::string> all = names;
    all.insert(all.end(), keys.begin(), keys.end());
    t.Headers = layout.Headings({}, all);
    for (const auto& element : *array) {
      layout.AddRow(t, [&] {
        std::vector<std::string> row = leading;
        for (const auto& key : keys) row.push_back(MemberText(layout, element, key));
        return row;
      });
    }
    CountLeftOutRows(t, bound, *array);
  } else {
    names.push_back(array_name);
    t.Headers = layout.Headings({}, names);
    for (const auto& element : *array) {
      layout.AddRow(t, [&] {
        std::vector<std::string> row = leading;
        row.push_back(layout.Cell(element, nullptr));
        return row;
      });
    }
    CountLeftOutRows(t, bound, *array);
  }
  return t;
}

// One row per member (name, value) under two empty headings: the object's names and values as
// one row, transposed.
std::optional<TableData> TableForMap(const nlohmann::json& object, const TableBound* bound) {
  Layout layout(bound);
  TableData t;
  t.Headers = layout.Headings({"", ""}, {});
  for (const auto& item : object.items()) {
    // Named references, not a structured binding: clang 14 cannot capture bindings in a lambda.
    const std::string& name = item.key();
    const nlohmann::json& value = item.value();
    if (IsUrlName(name)) continue;
    layout.AddRow(t, [&] {
      return std::vector<std::string>{layout.Heading(name), layout.Cell(value, &name)};
    });
  }
  if (t.Values.empty() && t.LeftOutRows == 0) return std::nullopt;
  return t;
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

std::optional<TableData> FormatTableData(const nlohmann::json& result, const std::string& query,
                                         const TableBound* bound) {
  last_query_segment = GetLastQuerySegment(query);
  if (result.is_null() || result.is_discarded()) return std::nullopt;
  if (result.is_array()) return TableForArray(result, bound);
  if (HasExactlyOneArrayProperty(result)) {
    TableData t = TableForMapWithSingleArrayProperty(result, bound);
    if (t.Headers.empty()) return std::nullopt;
    return t;
  }
  if (result.is_object()) return TableForMap(result, bound);
  Layout layout(bound);
  TableData t;
  t.Headers = layout.Headings({last_query_segment}, {});
  t.Values = {{layout.Cell(result, nullptr)}};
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
