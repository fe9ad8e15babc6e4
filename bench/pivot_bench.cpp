// links: qel_sheet_pivot qel_sheet
// Pivot tables: the refresh of a pivot of n source records grouped by two fields (region and product, 8 by 50
// groups) with a sum, calculation and layout included, the way every recalculation that finds it stale runs it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "sheet/pivot/layout.h"
#include "sheet/pivot/pivot.h"
#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;

struct attached {
  attached() { qel::sheet::AttachPivots(); }
  ~attached() { qel::sheet::DetachPivots(); }
};

void BM_PivotRefreshTwoFieldsSum(benchmark::State& state) {
  attached a;
  std::int64_t n = state.range(0);
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      wb->markStructural();
      (void)s->put(Addr{0, 0}, "Region");
      (void)s->put(Addr{1, 0}, "Product");
      (void)s->put(Addr{2, 0}, "Amount");
      for (std::int64_t r = 1; r <= n; ++r) {
        (void)s->put(Addr{0, r}, fmt::format("region{}", r % 8));
        (void)s->put(Addr{1, r}, fmt::format("product{}", r % 50));
        (void)s->put(Addr{2, r}, std::to_string(r % 997));
      }
    });
  });
  qel::sheet::Pivot p;
  p.Rows = {qel::sheet::PivotGroup{0, false, 0}, qel::sheet::PivotGroup{1, false, 0}};
  p.Values = {qel::sheet::PivotValue{2, qel::sheet::Summarize::Sum, qel::sheet::ShowAs::Plain, {}}};
  p.RowTotals = p.ColumnTotals = true;
  auto ps = qel::sheet::CreatePivot(*wb, *s, Addr{0, 0}, Addr{2, n}, "", p);
  if (!ps) {
    state.SkipWithError(ps.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    (*ps)->pivot().stale = true;
    auto changed = qel::sheet::pivot::refreshPivot(*wb, **ps);
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PivotRefreshTwoFieldsSum)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
