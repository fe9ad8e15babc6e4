// Any bytes as one subsystem's member of a .qel file (the first byte picks which: tables, regions, pivot, rules,
// charts, notebook cells, macros), in a small workbook with every subsystem attached: the file opens or fails with
// a message, and one that opens writes, reads back and writes again to the same bytes. The pivot definition's own
// reader gets the bytes too.
// links: qel_sheet_file qel_sheet_regions qel_sheet_links qel_notebook qel_sheet_chart qel_sheet_pivot
// links: qel_sheet_tables qel_sheet_rules qel_macro
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "headless/fuzz_testing.h"
#include "sheet/file/fuzz_testing.h"
#include "sheet/pivot/pivot.h"

namespace {

struct Member {
  const char* Key;
  int Sheet;  // 0 the data sheet, 1 the second sheet, -1 the workbook
};
constexpr Member kMembers[] = {
    {"tables", 0},        {"regions", 0},      {"pivot", 1},         {"conditionalFormats", 0}, {"validations", 0},
    {"charts", 0},        {"notebookCells", 1}, {"tab", 1},          {"reactive", 1},           {"macros", -1},
    {"macroOrigin", -1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::headless::AttachRecordsOnce();
  if (size == 0) return 0;
  const Member& m = kMembers[data[0] % std::size(kMembers)];
  std::string_view member(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string sheets[2] = {
      "{\"name\": \"Data\", \"cells\": {\"A1\": \"k\", \"B1\": \"n\", \"A2\": \"a\", \"B2\": \"1\", \"A3\": \"b\", "
      "\"B3\": \"2\", \"D1\": \"=SUM(B2:B3)\"}",
      "{\"name\": \"Two\", \"cells\": {\"A1\": \"=Data!B2\"}"};
  std::string book = "{\"version\": 4";
  std::string field = std::string(", \"") + m.Key + "\": " + std::string(member);
  if (m.Sheet < 0) book += field;
  else sheets[m.Sheet] += field;
  book += ", \"sheets\": [" + sheets[0] + "}, " + sheets[1] + "}]}";
  qel::sheet::RoundTripOrAbort(book, true, false);

  qel::sheet::Pivot p;
  if (qel::sheet::ParsePivot(member, p)) {
    auto once = qel::sheet::encodePivot(p);
    if (once) {
      qel::sheet::Pivot back;
      if (!qel::sheet::ParsePivot(*once, back) || qel::sheet::JSON(back) != *once) std::abort();
    }
  }
  return 0;
}
