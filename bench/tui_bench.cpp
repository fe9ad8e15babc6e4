// links: qel_tui
// Drawing cost of the terminal layer: a full 200 x 60 screen of styled cells, and the change of one cell.

#include <benchmark/benchmark.h>

#include <string>

#include "tui/canvas.h"
#include "tui/render.h"
#include "tui/style.h"

namespace {

using namespace qel::tui;

constexpr int kW = 200, kH = 60;

// A screen where every cell has a style of its own (the worst case for the renderer: no runs to share).
std::string StyledScreen(int changedRow = -1) {
  std::string s;
  for (int y = 0; y < kH; ++y) {
    // The newline goes between rows and not after the last, so the text has exactly kH lines and
    // no empty one below them.
    if (y > 0) s.push_back('\n');
    for (int x = 0; x < kW; ++x) {
      Style st;
      // Both casts stay within a byte at this size: x reaches 199 and y * 4 reaches 236. A kH
      // above 64 would wrap the green value.
      st.Fg = Color::Rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 4), 128);
      st.Bg = Color::Indexed((x + y) % 256);
      if ((x + y) % 7 == 0) st.SetBold();
      // The default -1 matches no row. With changedRow 30, the cell at x = 100 turns from 'a' (130
      // % 26 is 0) to '#', a character no other cell has, and keeps its style.
      char ch = y == changedRow && x == 100 ? '#' : static_cast<char>('a' + (x + y) % 26);
      s += st.Render(std::string_view(&ch, 1));
    }
  }
  return s;
}

Frame Full(std::string content) {
  Frame f;
  f.AltScreen = true;
  f.Content = std::move(content);
  return f;
}

void BM_StyleFullScreen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(StyledScreen());
}
BENCHMARK(BM_StyleFullScreen)->Unit(benchmark::kMicrosecond);

void BM_RenderFullFrame(benchmark::State& state) {
  Frame f = Full(StyledScreen());
  Renderer r;
  r.SetSize(kW, kH);
  r.Render(f);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The same frame is drawn each time, so without this the renderer would find no changed cells
    // and the loop would not measure a full redraw.
    r.Invalidate();
    std::string out = r.Render(f);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFullFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderOneCellChange(benchmark::State& state) {
  Frame a = Full(StyledScreen()), b = Full(StyledScreen(30));
  Renderer r;
  r.SetSize(kW, kH);
  // Drawing a first and starting with flip false makes the first timed frame b, so each iteration
  // differs from the one before by one cell.
  r.Render(a);
  bool flip = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = r.Render(flip ? a : b);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
    flip = !flip;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderOneCellChange)->Unit(benchmark::kMicrosecond);

void BM_RenderOneCellChange256(benchmark::State& state) {
  Frame a = Full(StyledScreen()), b = Full(StyledScreen(30));
  // The foregrounds are RGB, so this profile adds their reduction to the 256-colour palette.
  Renderer r(Profile::ANSI256);
  r.SetSize(kW, kH);
  r.Render(a);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Render(flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_RenderOneCellChange256)->Unit(benchmark::kMicrosecond);

void BM_CanvasComposeFullScreen(benchmark::State& state) {
  std::string screen = StyledScreen();
  for (auto _ : state) {
    // The canvas is built anew inside the loop, so its set-up counts in the time, while styling
    // the screen does not.
    Canvas c(kW, kH);
    c.Draw(0, 0, screen);
    c.Draw(50, 10, "\x1b[44m floating box \x1b[m", 1, "box");
    benchmark::DoNotOptimize(c.Render());
  }
}
BENCHMARK(BM_CanvasComposeFullScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
