/*
 * Compares the complete printed text with an expected layout, trailing blanks included. Render
 * takes a case through NewTable, Add and a single Print, while the batch test calls Print several
 * times on one table to see what is kept between calls.
 */
#include "host-kit/quenlo/terminal/table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host-kit/quenlo/terminal/test_colors.h"

namespace host_kit::quenlo::terminal {
namespace {

struct TableCase {
  const char* what;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::string want;
};

std::string Render(const TableCase& c) {
  std::ostringstream out;
  auto table = NewTable(out, c.headers);
  for (const auto& row : c.rows) table->Add(row);
  table->Print();
  return out.str();
}

TEST(TableTest, PlainLayouts) {
  ScopedColors colors(false);
  // The blanks after a cell are the column width minus the cell's own width, plus a gap of 3.
  // "long name" is 9 columns wide, so "Name" is followed by 9 - 4 + 3 = 8 blanks. The last column
  // gets only the gap, even when the cell is an empty filler from a multi-line row.
  const std::vector<TableCase> cases = {
      {"widths from the widest cell",
       {"Name", "Value"},
       {{"a", "1"}, {"long name", "2"}},
       "Name        Value   \n"
       "a           1   \n"
       "long name   2   \n"},
      {"a header wider than its cells",
       {"Identifier", "V"},
       {{"x", "yes"}},
       "Identifier   V   \n"
       "x            yes   \n"},
      {"wide East Asian text counts two columns",
       {"名前", "Value"},
       {{"日本語", "1"}, {"a", "東京"}},
       "名前     Value   \n"
       "日本語   1   \n"
       "a        東京   \n"},
      {"combining marks count none",
       {"Word", "N"},
       {{"Cafe\xcc\x81", "1"}, {"na\xc3\xafve", "2"}},
       "Word    N   \n"
       "Cafe\xcc\x81    1   \n"
       "na\xc3\xafve   2   \n"},
      {"a multi-line cell spreads over rows",
       {"Key", "Value"},
       {{"x\ny", "1"}, {"z", "a\nb\nc"}},
       "Key   Value   \n"
       "x     1   \n"
       "y        \n"
       "z     a   \n"
       "      b   \n"
       "      c   \n"},
      {"a short row",
       {"A", "B", "C"},
       {{"only"}, {"1", "2", "3"}},
       "A      B   C   \n"
       "only   \n"
       "1      2   3   \n"},
      {"colour sequences inside cells take no width",
       {"Name", "State"},
       {{"\x1b[32;1mgreen\x1b[0m", "\x1b[31;1mred\x1b[0m"}, {"plain", "x"}},
       "Name    State   \n"
       "\x1b[32;1mgreen\x1b[0m   \x1b[31;1mred\x1b[0m   \n"
       "plain   x   \n"},
      {"no rows", {"Name", "Value"}, {}, "Name   Value   \n"},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Render(c), c.want);
  }
}

TEST(TableTest, ColouredHeaderAndFirstColumn) {
  ScopedColors colors(true);
  // The layout equals the uncoloured one, and the blanks come after the reset sequence, so padding
  // is not coloured. Only the header and the first column are coloured.
  const TableCase c = {"coloured",
                       {"Name", "Value"},
                       {{"a", "1"}, {"long name", "2"}},
                       "\x1b[1mName\x1b[0m        \x1b[1mValue\x1b[0m   \n"
                       "\x1b[36;1ma\x1b[0m           1   \n"
                       "\x1b[36;1mlong name\x1b[0m   2   \n"};
  EXPECT_EQ(Render(c), c.want);
  // Combines both effects: 都市 takes 4 columns and 東京都 takes 6, so the header is followed by 2 + 3
  // = 5 blanks whatever its colour bytes.
  const TableCase wide = {"coloured wide",
                          {"都市", "N"},
                          {{"東京都", "1"}},
                          "\x1b[1m都市\x1b[0m     \x1b[1mN\x1b[0m   \n"
                          "\x1b[36;1m東京都\x1b[0m   1   \n"};
  EXPECT_EQ(Render(wide), wide.want);
}

TEST(TableTest, PrintingInBatchesWritesTheHeaderOnceAndWidthsGrow) {
  ScopedColors colors(false);
  std::ostringstream out;
  auto table = NewTable(out, {"Name", "Value"});
  table->Add({"a", "1"});
  table->Print();
  // The first column was 4 wide in the first batch and grows to 11 here. "b" is therefore followed
  // by 10 + 3 = 13 blanks, while "a", already written, keeps its 6.
  table->Add({"much longer", "2"});
  table->Add({"b", "3"});
  table->Print();
  table->Print();  // nothing waiting: nothing written
  EXPECT_EQ(out.str(),
            "Name   Value   \n"
            "a      1   \n"
            "much longer   2   \n"
            "b             3   \n");
}

TEST(TableDeathTest, MoreCellsThanHeadersIsAProgrammingFault) {
  std::ostringstream out;
  PrintableTable table(out, {"A"});
  // The death check runs the statement in a child process, so the abort does not end the test run.
  EXPECT_DEATH(table.Add({"1", "2"}), "");
}

}  // namespace
}  // namespace host_kit::quenlo::terminal
