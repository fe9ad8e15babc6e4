#pragma once
// What the .qel fuzzers share: the subsystems' records attached as the program attaches them, and the round trip
// every opened file must survive. Only fuzzers include this; a fuzzer that never calls AttachEverything need not
// link the subsystems.

#include <cstdlib>
#include <string>
#include <string_view>

#include "macro/store.h"
#include "notebook/book.h"
#include "qjson/scanner.h"
#include "sheet/chart/chart.h"
#include "sheet/file/file.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"

namespace qel::sheet::fuzzing {

// The records the program attaches before it opens a file, in its order; once per process.
inline void AttachEverything() {
  static const bool once = [] {
    AttachRegions();
    AttachLinks();
    notebook::AttachNotebooks();
    AttachCharts();
    AttachPivots();
    tables::Attach();
    rules::AttachRules();
    macro::Attach();
    return true;
  }();
  (void)once;
}

// Opens bytes as a .qel file: a refusal must carry a message; a workbook that opens keeps its indexes sound and
// writes, reads back and writes again to the same bytes. Anything else aborts, which the fuzzer reports.
inline void RoundTrip(std::string_view bytes) {
  qjson::Reader in(bytes);
  auto wb = readBook(in);
  if (!wb) {
    if (wb.error().Message().empty()) std::abort();
    return;
  }
  if (!(*wb)->checkIndexes().empty()) std::abort();
  std::string once;
  if (!Write(**wb, once)) std::abort();
  qjson::Reader again(once);
  auto back = readBook(again);
  if (!back || !(*back)->checkIndexes().empty()) std::abort();
  std::string twice;
  if (!Write(**back, twice) || twice != once) std::abort();
}

}  // namespace qel::sheet::fuzzing
