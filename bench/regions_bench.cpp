// links: qel_sheet_regions qel_sheet
// Live batches into an output region: appending 10,000 rows to a region of 1,000,000 rows (two columns, read by a
// formula through the region's name), which writes only the new rows; and delivering a 100,000-row table again
// unchanged, which writes and recalculates nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/regions/regions.h"

namespace {

using namespace qel;

sheet::LiveOp rows(std::int64_t from, std::int64_t n) {
  sheet::LiveOp op{.Region = "feed"};
  op.Rows.reserve(std::size_t(n));
  for (std::int64_t i = from; i < from + n; ++i)
    op.Rows.push_back({sheet::LiveCell{value::Value{value::KindNumber, double(i), ""}, {}},
                       sheet::LiveCell{value::Value{value::KindText, 0, "row " + std::to_string(i % 1000)}, {}}});
  return op;
}

// A workbook whose region "feed" at A1 shows a header and n data rows, with =SUM(nu.feed) in E1.
std::shared_ptr<sheet::Workbook> fed(std::int64_t n) {
  auto wb = sheet::NewBook();
  sheet::Sheet* s = wb->Sheet(0);
  (void)sheet::AddRegion(*s, sheet::Region{.Name = "feed", .At = {0, 0}, .Output = true});
  (void)s->Set({4, 0}, "=SUM(nu.feed)");
  sheet::LiveOp op = rows(0, n);
  op.Reset = true;
  op.Header =
      sheet::LiveRow{{value::Value{value::KindText, 0, "n"}, {}}, {value::Value{value::KindText, 0, "label"}, {}}};
  (void)sheet::ApplyLive(*wb, op);
  return wb;
}

void BM_AppendToMillionRowRegion(benchmark::State& state) {
  sheet::AttachRegions();
  auto wb = fed(1000000);
  std::int64_t next = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    sheet::LiveOp op = rows(next, 10000);
    next += 10000;
    state.ResumeTiming();
    benchmark::DoNotOptimize(sheet::ApplyLive(*wb, op));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  sheet::DetachRegions();
}
BENCHMARK(BM_AppendToMillionRowRegion)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UnchangedRewrite(benchmark::State& state) {
  sheet::AttachRegions();
  auto wb = fed(100000);
  sheet::LiveOp op = rows(0, 100000);
  op.Reset = true;
  op.Header =
      sheet::LiveRow{{value::Value{value::KindText, 0, "n"}, {}}, {value::Value{value::KindText, 0, "label"}, {}}};
  for (auto _ : state) benchmark::DoNotOptimize(sheet::ApplyLive(*wb, op));
  state.SetItemsProcessed(state.iterations() * 100000);
  sheet::DetachRegions();
}
BENCHMARK(BM_UnchangedRewrite)->Unit(benchmark::kMillisecond);

}  // namespace
