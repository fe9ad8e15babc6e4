// links: qel_rowtext
// Row text layout over one screen: every line of 50 visible rows by 20 visible columns, as the grid lays it out each
// frame. The replaced operator new counts allocations; after the first frame (which grows the scratch buffers) a
// frame should allocate nothing, shown as allocs/frame.

#include <benchmark/benchmark.h>

#include "countnew.h"
#include "ui/widgets/rowtext/fake_sheet.h"

using benchcount::allocations;

namespace qel::ui::rowtext {
namespace {

constexpr int kRows = 50, kCols = 20;

// A sheet of 200 columns: dense numbers, some long labels that spill, empty gaps; `shaped` adds wrapped cells,
// merges and set heights; `wide` uses accented and CJK text.
fakeSheet makeSheet(bool shaped, bool wide) {
  fakeSheet s;
  for (std::int64_t r = 0; r < kRows; ++r) {
    for (std::int64_t c = 0; c < 200; ++c) {
      if ((c + r) % 7 == 3) continue;  // gaps
      if (c % 5 == 0) {
        std::string t = wide ? "Année \u4e00\u4e01\u4e02 r\u00e9sum\u00e9 n" : "A label that spills over row ";
        s.text({c, r}, t + std::to_string(r));
      } else {
        s.number({c, r}, std::to_string(r * 1000 + c) + (c % 3 ? ".25" : "12345678"));
      }
    }
    if (shaped && r % 4 == 0) {
      sheet::Style st;
      st.Wrap = sheet::Wrap::Wrap;
      s.text({2, r}, "wrapped text of a few words that needs lines", st);
      s.heights[r] = 3;
    }
  }
  if (shaped) s.merge({{7, 1}, {9, 2}});
  return s;
}

void frame(const fakeSheet& s, Scratch& sc, Shapes& shapes, std::int64_t first) {
  for (std::int64_t r = 0; r < kRows; ++r) {
    Shape sh = shapes.Row(s, r);
    for (int k = 0; k < sh.Lines; ++k) {
      auto spans = sc.LayoutLine(s, r, first, kCols, 0, formula::MaxCols - 1, {k, sh.Lines});
      benchmark::DoNotOptimize(spans.data());
    }
  }
}

void run(benchmark::State& state, bool shaped, bool wide) {
  fakeSheet s = makeSheet(shaped, wide);
  Scratch sc;
  Shapes shapes;
  std::int64_t first = 3;
  frame(s, sc, shapes, first);  // warm-up: grows the buffers and fills the shape cache
  long before = allocations.load();
  long frames = 0;
  for (auto _ : state) {
    frame(s, sc, shapes, first);
    ++frames;
  }
  state.counters["allocs/frame"] = static_cast<double>(allocations.load() - before) / static_cast<double>(frames);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(frames) * kRows, benchmark::Counter::kIsRate);
}

void BM_LayoutPlain(benchmark::State& st) { run(st, false, false); }
void BM_LayoutShaped(benchmark::State& st) { run(st, true, false); }
void BM_LayoutWideText(benchmark::State& st) { run(st, false, true); }
BENCHMARK(BM_LayoutPlain);
BENCHMARK(BM_LayoutShaped);
BENCHMARK(BM_LayoutWideText);

// A frame while scrolling sideways: the view moves one column per frame, so reach and positions change.
void BM_LayoutScrolling(benchmark::State& state) {
  fakeSheet s = makeSheet(false, false);
  Scratch sc;
  Shapes shapes;
  for (std::int64_t f = 0; f < 100; ++f) frame(s, sc, shapes, f);
  long before = allocations.load();
  long frames = 0;
  for (auto _ : state) {
    frame(s, sc, shapes, frames % 100);
    ++frames;
  }
  state.counters["allocs/frame"] = static_cast<double>(allocations.load() - before) / static_cast<double>(frames);
}
BENCHMARK(BM_LayoutScrolling);

}  // namespace
}  // namespace qel::ui::rowtext
