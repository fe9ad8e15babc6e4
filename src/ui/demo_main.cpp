// The full-screen program over a sample workbook, for driving the UI through a terminal in tests:
//   qel_ui_demo [rows [cols [sheets]]]

#include <cstdio>
#include <cstdlib>

#include "tui/program.h"
#include "ui/model.h"
#include "ui/sample.h"

int main(int argc, char** argv) {
  std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100;
  std::int64_t cols = argc > 2 ? std::atoll(argv[2]) : 5;
  int sheets = argc > 3 ? std::atoi(argv[3]) : 2;
  auto wb = qel::ui::SampleBook(rows, cols, sheets);
  auto model = qel::ui::Model::New(wb->Sheet(0), "sample.qel");
  qel::tui::Options opts;
  opts.FPS = 120;
  qel::tui::Program p(std::move(model), opts);
  auto st = p.Run();
  std::printf("demo done: %s\n", st ? "ok" : st.error().Message().c_str());
  return st ? 0 : 1;
}
