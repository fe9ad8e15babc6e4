// Any bytes as a .qel file, opened as the program opens one, with every subsystem's records attached: a workbook
// or a message, never a crash. A workbook that opens keeps its indexes sound, and writes, reads back and writes
// again to the same bytes.
// links: qel_sheet_file qel_sheet_regions qel_sheet_links qel_notebook qel_sheet_chart qel_sheet_pivot
// links: qel_sheet_tables qel_sheet_rules qel_macro
#include <cstddef>
#include <cstdint>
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

namespace {

// The records the program attaches before it opens a file, in its order.
void attach() {
  static const bool once = [] {
    qel::sheet::AttachRegions();
    qel::sheet::AttachLinks();
    qel::notebook::AttachNotebooks();
    qel::sheet::AttachCharts();
    qel::sheet::AttachPivots();
    qel::sheet::tables::Attach();
    qel::sheet::rules::AttachRules();
    qel::macro::Attach();
    return true;
  }();
  (void)once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  attach();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qel::qjson::Reader in(bytes);
  auto wb = qel::sheet::readBook(in);
  if (!wb) {
    if (wb.error().Message().empty()) std::abort();
    return 0;
  }
  if (!(*wb)->checkIndexes().empty()) std::abort();
  std::string once;
  if (!qel::sheet::Write(**wb, once)) std::abort();
  qel::qjson::Reader again(once);
  auto back = qel::sheet::readBook(again);
  if (!back || !(*back)->checkIndexes().empty()) std::abort();
  std::string twice;
  if (!qel::sheet::Write(**back, twice) || twice != once) std::abort();
  return 0;
}
