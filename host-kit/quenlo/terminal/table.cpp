/*
 * Lays out text in columns padded with blanks. Add cuts cells at line feeds and stores the
 * resulting screen rows; Print measures those rows and the headers into maxSizes, writes the
 * header if it is still due, then writes the rows and drops them. The measuring has to come before
 * any writing, because even the header's padding depends on the widest cell below it.
 */
#include "host-kit/quenlo/terminal/table.h"

#include <algorithm>
#include <cstdlib>

#include "host-kit/quenlo/terminal/color.h"
#include "platform/terminal/terminal.h"

namespace host_kit::quenlo::terminal {
namespace {

// Colour sequences are removed first, since they add bytes but take no room on screen.
size_t VisibleWidth(const std::string& text) {
  return platform::terminal::DisplayWidth(Decolorize(text));
}

// Gives one line more than there are line feeds, so an empty cell still yields one empty line.
std::vector<std::string> SplitLines(const std::string& cell) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = cell.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(cell.substr(start));
      return lines;
    }
    lines.push_back(cell.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// headers is declared before maxSizes, so it is already filled when its size is taken; h has been
// moved from by then.
PrintableTable::PrintableTable(std::ostream& w, std::vector<std::string> h)
    : writer(&w), headers(std::move(h)), maxSizes(headers.size(), 0) {}

void PrintableTable::Add(std::vector<std::string> cells) {
  if (cells.size() > headers.size()) {
    // A programming fault: a row never has more cells than the table has columns.
    std::abort();
  }
  std::vector<std::vector<std::string>> split;
  size_t height = 0;
  for (const std::string& cell : cells) {
    split.push_back(SplitLines(cell));
    height = std::max(height, split.back().size());
  }
  for (size_t line = 0; line < height; ++line) {
    std::vector<std::string> row;
    row.reserve(split.size());
    // Cells with fewer lines are filled with empty text: {"x\ny", "1"} becomes {"x", "1"} and
    // {"y", ""}.
    for (const auto& lines : split) row.push_back(line < lines.size() ? lines[line] : "");
    rows.push_back(std::move(row));
  }
}

void PrintableTable::Print() {
  for (const auto& row : rows) calculateMaxSize(row);
  calculateMaxSize(headers);
  if (!headerPrinted) {
    printHeader();
    headerPrinted = true;
  }
  for (const auto& row : rows) printRow(row);
  rows.clear();
}

void PrintableTable::calculateMaxSize(const std::vector<std::string>& row) {
  for (size_t i = 0; i < row.size() && i < maxSizes.size(); ++i) {
    maxSizes[i] = std::max(maxSizes[i], VisibleWidth(row[i]));
  }
}

void PrintableTable::printHeader() {
  std::string line;
  for (size_t i = 0; i < headers.size(); ++i) line += cellValue(i, HeaderColor(headers[i]));
  line += '\n';
  writer->write(line.data(), static_cast<std::streamsize>(line.size()));
}

void PrintableTable::printRow(const std::vector<std::string>& row) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    line += cellValue(i, i == 0 ? TableContentHeaderColor(row[i]) : row[i]);
  }
  line += '\n';
  writer->write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::string PrintableTable::cellValue(size_t column, const std::string& text) const {
  std::string out = text;
  // The last column gets no padding, only the gap. The test uses the header count, so the final
  // cell of a short row is still padded.
  if (column + 1 < headers.size()) {
    size_t width = VisibleWidth(text);
    if (width < maxSizes[column]) out.append(maxSizes[column] - width, ' ');
  }
  out += "   ";
  return out;
}

std::unique_ptr<Table> NewTable(std::ostream& w, std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(w, std::move(headers));
}

}  // namespace host_kit::quenlo::terminal
