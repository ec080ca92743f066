#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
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

// What a reading of a result in part (platform/json/bounded.h) left out of one of its arrays:
// the elements past those the array holds, and the member names of those that are objects, each
// once, in the order a walk over their members meets them.
struct ArrayLeftOut {
  size_t elements = 0;
  std::vector<std::string> names;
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
