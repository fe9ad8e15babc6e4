// Feeds arbitrary bytes to the XLSX import as a whole package, with a small cell budget so that a valid package
// stays quick. Any outcome but a crash, a hang or a leak is fine: a refusal is an error, never a partial workbook.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileio/xlsx/xlsx_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::fileio;
  Options o;
  o.MaxCells = 10000;
  auto r = importXLSXBytes(qel::Ctx::Background(), std::string_view(reinterpret_cast<const char*>(data), size), o);
  if (r && !r->Sheet) __builtin_trap();
  return 0;
}
