#pragma once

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
// Also sets the heading used for one-column tables (see GetLastQuerySegment).
std::optional<TableData> FormatTableData(const nlohmann::json& result, const std::string& query);

// The heading chosen by the last FormatTableData call.
const std::string& LastQuerySegment();

// The kit's printable table on writer with the data's headings and rows, or nullptr when the data
// cannot make a table (IsValidTableData). The caller prints it.
std::unique_ptr<host_kit::quenlo::terminal::Table> CreateTable(const std::optional<TableData>& data,
                                                               std::ostream& writer);

}  // namespace utils
