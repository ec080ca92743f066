#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host-kit/quenlo/terminal/table.h"

// Lays out JSON-shaped results as rows and columns for the table output.
namespace utils {

// Column headings and rows of texts, one text per column.
struct TableData {
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Values;
  // The rows of the result that a bounded table (TableBound) did not lay out.
  size_t LeftOutRows = 0;
  // The columns (member names) of the result that a bounded table did not lay out.
  size_t LeftOutColumns = 0;
};

// Member names counted by 64-bit hashes of their bytes, in memory that follows the count of
// distinct names and not their sizes: the hashes are sorted and made unique whenever their count
// doubles.
class NameHashes {
 public:
  void Add(std::string_view name);
  void AddHash(uint64_t hash);
  // The hashes added so far, in no order, a hash possibly more than once.
  const std::vector<uint64_t>& hashes() const { return hashes_; }
  // The count of distinct hashes.
  size_t Count();

 private:
  void Compact();
  std::vector<uint64_t> hashes_;
  size_t unique_ = 0;
};

// What a reading of a result in part (platform/json/bounded.h) left out of one of its arrays:
// the elements past those the array holds, and the member names of those that are objects, each
// once, in the order a walk over their members meets them ("url" members, never a column, left
// out). The names are kept as texts while they take less than text_bytes (each name counted with
// the three blanks after it), as far as they could still stand in a header line; every name met
// after that is kept as its hash alone, so that a hostile answer's million distinct names cost a
// few bytes each.
class ArrayLeftOut {
 public:
  explicit ArrayLeftOut(size_t text_bytes = 0) : text_bytes_(text_bytes) {}
  // Counts element as left out and adds the names of its members, if it is an object.
  void Add(const nlohmann::json& element);
  size_t elements() const { return elements_; }
  // The names kept as texts, in the order first met.
  const std::vector<std::string>& names() const { return names_; }
  // The names met past those, by their hashes.
  const NameHashes& later() const { return later_; }

 private:
  size_t text_bytes_;
  size_t elements_ = 0;
  size_t name_bytes_ = 0;
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
  NameHashes later_;
};

// How the table of a result that may be large or hostile (an error answer's body) is laid out:
// rows are made only until the table printed so far holds at least bytes bytes (counting each
// cell's bytes and the three blanks after it, and each line's end; the widths the printer pads to
// only add to that), so that the first bytes of the printed table are made and no more. The
// headings that come from the result (member names) and the cells pass through the given texts.
struct TableBound {
  size_t bytes = 0;
  // The text shown for a heading that is a member name of the result.
  std::function<std::string(const std::string& name)> heading;
  // The text shown for a cell: value is the value of the member named *member, or an element of
  // an array or the result itself when member is nullptr.
  std::function<std::string(const nlohmann::json& value, const std::string* member)> cell;
  // What the reading of the result left out of an array of it; nullptr (or no function) for
  // nothing.
  std::function<const ArrayLeftOut*(const nlohmann::json& array)> left_out = nullptr;
};

// The heading of one-column tables: the last segment of the query, "values" without a query.
std::string GetLastQuerySegment(const std::string& query);

// The text of one cell.
std::string GetStringValue(const nlohmann::json& value);

// Whether value is an object of which exactly one member holds an array.
bool HasExactlyOneArrayProperty(const nlohmann::json& value);

// Whether data can make a table: it exists and has at least one heading.
bool IsValidTableData(const std::optional<TableData>& data);

// The table data for a generic result reduced by query; nullopt when there is nothing to show.
// Also sets the heading used for one-column tables (see GetLastQuerySegment). With a bound, the
// data holds only the rows that bound lays out (see TableBound).
std::optional<TableData> FormatTableData(const nlohmann::json& result, const std::string& query,
                                         const TableBound* bound = nullptr);

// The heading chosen by the last FormatTableData call.
const std::string& LastQuerySegment();

// The kit's printable table on writer with the data's headings and rows, or nullptr when the data
// cannot make a table (IsValidTableData). The caller prints it.
std::unique_ptr<host_kit::quenlo::terminal::Table> CreateTable(const std::optional<TableData>& data,
                                                               std::ostream& writer);

}  // namespace utils
