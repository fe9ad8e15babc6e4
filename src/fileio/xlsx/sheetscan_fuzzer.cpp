// Any bytes as the rows of a sheet, read in place and by the general reader behind the main namespace's document
// element: where the scanner reads them at all, it gives the general reader's rows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileio/xlsx/scancheck_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = qel::fileio::testing;
  static t::scanBook book;
  qel::fileio::xlsxBook* bk = book.bk.get();
  static const std::string root = std::string("<worksheet xmlns=\"") + t::mainNS + "\">";
  std::string_view rows(reinterpret_cast<const char*>(data), size);
  t::readRows got = t::rowsByScanner(*bk, rows);
  if (!got.ok) return 0;
  if (!t::rowsDiffer(t::rowsByStream(*bk, rows, root, "<sheetData>"), got).empty()) __builtin_trap();
  return 0;
}
