// A worksheet, its shared strings and its styles from any bytes, framed in a well-formed package so that the
// reader of each part is reached: the input is cut at "\n--\n" into the worksheet's body, the shared-string items
// and the style sheet's body. An import gives a workbook or an error, never a crash, a hang or a partial workbook.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/xlsx_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = qel::fileio::testing;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts(3);
  std::size_t i = 0;
  for (std::size_t cut; i < 2 && (cut = in.find("\n--\n")) != std::string_view::npos; ++i) {
    parts[i] = in.substr(0, cut);
    in.remove_prefix(cut + 4);
  }
  parts[i] = in;
  t::BookSpec b;
  b.sheets.push_back({"S", t::worksheet(parts[0]), "", ""});
  if (!parts[1].empty()) b.sst = t::sst(parts[1]);
  if (!parts[2].empty()) b.styles = t::styleSheet(parts[2]);
  std::string bytes;
  try {
    bytes = t::bookBytes(b);
  } catch (...) {
    return 0;
  }
  qel::fileio::Options o;
  o.MaxCells = 10000;
  auto r = qel::fileio::importXLSXBytes(qel::Ctx::Background(), bytes, o);
  if (r && !r->Sheet) __builtin_trap();
  return 0;
}
