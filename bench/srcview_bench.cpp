// links: qel_srcview
// The source preview grid over a source of 10,000,000 rows by 12 columns: one frame drawn at 200 × 50, and a
// page down followed by a frame. Only the rows of the window are read, so the time does not grow with the source.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/msg.h"
#include "ui/links/srcview/srcview.h"

namespace {

using qel::ui::srcview::Column;
using qel::ui::srcview::LiveCell;
using qel::ui::srcview::SourceRow;

class bigHost : public qel::ui::srcview::Host {
 public:
  std::vector<Column> Columns() const override {
    std::vector<Column> out;
    for (int j = 0; j < 12; ++j) out.push_back({"column " + std::to_string(j), {}});
    return out;
  }
  const qel::locale::Locale& Locale() const override { return qel::locale::Effective(nullptr); }
  SourceRow Row(std::int64_t i) const override {
    SourceRow r{i, {}, true};
    for (int j = 0; j < 12; ++j) {
      if (j % 3 == 0) r.Cells.push_back({{qel::value::KindText, 0, "item " + std::to_string(i % 977)}, {}});
      else r.Cells.push_back({{qel::value::KindNumber, double(i * (j + 1) % 100000) / 100.0, ""}, {}});
    }
    return r;
  }
  std::pair<std::int64_t, bool> Rows() const override { return {10000000, true}; }
  const qel::ui::theme::Theme& Theme() const override { return th; }
  void Want(std::int64_t, std::int64_t) override {}
  qel::ui::theme::Theme th;
};

void BM_SourceGridFrame(benchmark::State& state) {
  bigHost h;
  qel::ui::srcview::View v(h);
  v.Resize(200, 50);
  v.ScrollTo(5000000);
  for (auto _ : state) benchmark::DoNotOptimize(v.Draw());
}
BENCHMARK(BM_SourceGridFrame)->Unit(benchmark::kMicrosecond);

void BM_SourceGridPageDown(benchmark::State& state) {
  bigHost h;
  qel::ui::srcview::View v(h);
  v.Resize(200, 50);
  qel::tui::KeyPressMsg pg;
  pg.Code = qel::tui::KeyPgDown;
  for (auto _ : state) {
    v.Key(pg);
    benchmark::DoNotOptimize(v.Draw());
  }
}
BENCHMARK(BM_SourceGridPageDown)->Unit(benchmark::kMicrosecond);

}  // namespace
