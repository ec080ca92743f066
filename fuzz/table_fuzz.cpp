// The table renderer: a JSON document (after the first NUL byte) reduced by a query (before it)
// and laid out as the plug-in's table. No control character of the document reaches the table.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "platform/json/json.h"
#include "platform/text/visible.h"
#include "utils/table_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::Split(fuzz::AsText(data, size), '\0', 2);
  const std::string query = parts.size() > 1 ? parts[0] : "";
  auto parsed = platform::json::Parse(parts.back(), platform::json::Numbers::kFloat64);
  if (!parsed.ok()) return 0;
  std::ostringstream out;
  auto table = utils::CreateTable(utils::FormatTableData(parsed.value, query), out);
  if (table == nullptr) return 0;
  table->Print();
  // The renderer's own output is blanks, line breaks and the cells: nothing it writes may act on
  // a terminal.
  if (platform::text::HasControlCharacters(out.str())) {
    fuzz::Broken("the table holds no control character", out.str());
  }
  return 0;
}
