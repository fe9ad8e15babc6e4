#pragma once
// The fuzzers' side of opening a file as the program does: every subsystem's records attached first.

#include "macro/store.h"
#include "notebook/book.h"
#include "sheet/chart/chart.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/tables/tables.h"

namespace qel::headless {

// The records the program attaches before it opens a file, in its order, once.
inline void AttachRecordsOnce() {
  static const bool once = [] {
    sheet::AttachRegions();
    sheet::AttachLinks();
    notebook::AttachNotebooks();
    sheet::AttachCharts();
    sheet::AttachPivots();
    sheet::tables::Attach();
    sheet::rules::AttachRules();
    macro::Attach();
    return true;
  }();
  (void)once;
}

}  // namespace qel::headless
