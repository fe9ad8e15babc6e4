// links: qel_sheet_pivot qel_sheet
// Pivot tables: the refresh of a pivot of n source records grouped by two fields (region and product, 8 by 50
// groups) with a sum, calculation and layout included, the way every recalculation that finds it stale runs it;
// and the same pivot gathered over the records of a linked source as its scan hands them over, one at a time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "sheet/pivot/calc.h"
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
  p.Range = qel::formula::Rect{{0, 0}, {2, qel::formula::MaxRows - 1}};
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

// One record of a generated source, refilled for every record as a scan's buffer is.
class genRow final : public qel::sheet::pivot::SourceRow {
 public:
  const qel::value::Value& value(std::int64_t col) const override { return cells[std::size_t(col)]; }
  qel::value::Format format(std::int64_t) const override { return {}; }
  qel::value::Value cells[3];
};

void BM_PivotGatherLinkedTwoFieldsSum(benchmark::State& state) {
  std::int64_t n = state.range(0);
  std::vector<std::string> regions, products;
  for (int i = 0; i < 8; ++i) regions.push_back(fmt::format("region{}", i));
  for (int i = 0; i < 50; ++i) products.push_back(fmt::format("product{}", i));
  qel::sheet::SourceShape shape{.Cols = {"Region", "Product", "Amount"}, .Formats = {{}, {}, {}},
                                .Numeric = {false, false, true}, .Rows = n};
  qel::sheet::Pivot p;
  p.Range = qel::formula::Rect{{0, 0}, {2, qel::formula::MaxRows - 1}};
  p.Rows = {qel::sheet::PivotGroup{0, false, 0}, qel::sheet::PivotGroup{1, false, 0}};
  p.Values = {qel::sheet::PivotValue{2, qel::sheet::Summarize::Sum, qel::sheet::ShowAs::Plain, {}}};
  auto scan = [&](const qel::sheet::RecordFn& fn) -> qel::Status {
    genRow row;
    for (std::int64_t r = 0; r < n; ++r) {
      row.cells[0] = qel::value::Value{qel::value::KindText, 0, regions[std::size_t(r % 8)]};
      row.cells[1] = qel::value::Value{qel::value::KindText, 0, products[std::size_t(r % 50)]};
      row.cells[2] = qel::value::Value{qel::value::KindNumber, double(r % 997), {}};
      fn(r, row);
    }
    return {};
  };
  for (auto _ : state) {
    auto g = qel::sheet::GatherPivot(scan, p, shape, false);
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PivotGatherLinkedTwoFieldsSum)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
