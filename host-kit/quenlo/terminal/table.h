#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace host_kit::quenlo::terminal {

// A table printed in aligned columns.
class Table {
 public:
  virtual ~Table() = default;
  // Adds one logical row: a cell holding line feeds spreads over several table rows. A row may
  // have fewer cells than there are headers, never more.
  virtual void Add(std::vector<std::string> cells) = 0;
  // Writes the header line (once per table) and every row added since the last Print.
  virtual void Print() = 0;
};

// The table behind Table: columns measured in screen columns without colour sequences; widths
// only grow, so a table printed in batches keeps its header and its alignment grows.
class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers);
  void Add(std::vector<std::string> cells) override;
  void Print() override;

 private:
  void calculateMaxSize(const std::vector<std::string>& row);
  void printHeader();
  void printRow(const std::vector<std::string>& row);
  std::string cellValue(size_t column, const std::string& text) const;

  std::ostream* writer;
  std::vector<std::string> headers;
  bool headerPrinted = false;
  std::vector<size_t> maxSizes;
  std::vector<std::vector<std::string>> rows;
};

std::unique_ptr<Table> NewTable(std::ostream& w, std::vector<std::string> headers);

}  // namespace host_kit::quenlo::terminal
