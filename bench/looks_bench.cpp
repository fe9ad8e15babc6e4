// links: qel_sheet_rules
// Conditional looks of one screen: 50 columns by 200 rows drawn over ten rules on whole columns of a million
// filled rows each. The first frame after an edit rebuilds the looks cache (statistics over a million values per
// rule); the next frame reads the cached looks.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sheet/rules/rules.h"
#include "sheet/workbook.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;
namespace rules = qel::sheet::rules;

constexpr std::int64_t kRows = 1000000;
constexpr std::int64_t kCols = 5;

rules::CondFormat styled(std::string_view col, rules::RuleOp op, std::string a0 = {}, std::string a1 = {}) {
  rules::CondFormat f;
  f.Ranges = *rules::ParseRanges(col);
  f.Op = op;
  f.Args = {std::move(a0), std::move(a1)};
  f.Style.Fill = qel::sheet::Color::Green;
  return f;
}

rules::CondFormat scaled(std::string_view col) {
  rules::CondFormat f;
  f.Ranges = *rules::ParseRanges(col);
  f.Scale = {{rules::PointMin, "", qel::sheet::Color::Red},
             {rules::PointPercentile, "50", qel::sheet::Color::Yellow},
             {rules::PointMax, "", qel::sheet::Color::Green}};
  return f;
}

rules::CondFormat barred(std::string_view col) {
  rules::CondFormat f;
  f.Ranges = *rules::ParseRanges(col);
  f.Scale = {{rules::PointMin, "", {}}, {rules::PointMax, "", {}}};
  f.Bar = qel::sheet::Color::Blue;
  return f;
}

// Five columns of a million numbers, ten rules on them, two per column: each column's first rule holds for few
// cells, so the second is asked too.
struct screen {
  std::shared_ptr<qel::sheet::Workbook> wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);

  screen() {
    rules::AttachRules();
    wb->WithoutUndo([&] {
      wb->change(s, "fill", Rect{}, [&] {
        wb->markStructural();
        for (std::int64_t c = 0; c < kCols; ++c)
          for (std::int64_t r = 0; r < kRows; ++r) (void)s->put(Addr{c, r}, std::to_string((r * (c + 7)) % 10007));
      });
    });
    const rules::CondFormat list[] = {
        styled("A:A", rules::OpTop, "10"),     scaled("A:A"),
        styled("B:B", rules::OpTopPercent, "1"), barred("B:B"),
        styled("C:C", rules::OpGT, "10000"),   styled("C:C", rules::OpAboveAverage),
        styled("D:D", rules::OpBottom, "5"),   styled("D:D", rules::OpDuplicate),
        styled("E:E", rules::OpFormula, "=$A1>$B1*3"), styled("E:E", rules::OpBetween, "10", "20"),
    };
    for (const rules::CondFormat& f : list) (void)rules::AddCondFormat(*s, f);
  }

  std::int64_t frame() const {
    std::int64_t marked = 0;
    for (std::int64_t r = 0; r < 200; ++r)
      for (std::int64_t c = 0; c < 50; ++c) {
        rules::Look l = rules::LookOf(*s, Addr{c, r + 5000});
        marked += l.Styled || l.Scaled || l.Bar;
      }
    return marked;
  }
};

screen& theScreen() {
  static screen sc;
  return sc;
}

void BM_LooksFirstFrameAfterEdit(benchmark::State& st) {
  screen& sc = theScreen();
  std::int64_t n = 0, marked = 0;
  for (auto _ : st) {
    (void)sc.s->Set(Addr{10, 0}, std::to_string(++n));  // an edit: the workbook recalculates
    marked = sc.frame();
  }
  st.counters["marked"] = double(marked);
  st.SetItemsProcessed(st.iterations() * 50 * 200);
}
BENCHMARK(BM_LooksFirstFrameAfterEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LooksNextFrame(benchmark::State& st) {
  screen& sc = theScreen();
  (void)sc.s->Set(Addr{10, 0}, "0");
  sc.frame();
  std::int64_t marked = 0;
  for (auto _ : st) marked = sc.frame();
  st.counters["marked"] = double(marked);
  st.SetItemsProcessed(st.iterations() * 50 * 200);
}
BENCHMARK(BM_LooksNextFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
