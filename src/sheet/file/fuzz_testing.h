#pragma once
// What the fuzzers of .qel bytes ask of every input: a workbook or a message, never a crash, and a workbook that
// opens writes, reads back and writes again to the same bytes.

#include <cstdlib>
#include <string>
#include <string_view>

#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"

namespace qel::sheet {

// Aborts unless the bytes open as a workbook or fail with a message, and a workbook that opens writes, reads back
// and writes again to the same bytes. With indexes, the workbook keeps its indexes sound; with backIndexes, so does
// the one read back.
inline void RoundTripOrAbort(std::string_view bytes, bool indexes, bool backIndexes) {
  qjson::Reader in(bytes);
  auto wb = readBook(in);
  if (!wb) {
    if (wb.error().Message().empty()) std::abort();
    return;
  }
  if (indexes && !(*wb)->checkIndexes().empty()) std::abort();
  std::string once;
  if (!Write(**wb, once)) std::abort();
  qjson::Reader again(once);
  auto back = readBook(again);
  if (!back || (backIndexes && !(*back)->checkIndexes().empty())) std::abort();
  std::string twice;
  if (!Write(**back, twice) || twice != once) std::abort();
}

}  // namespace qel::sheet
