// links: qel_ui qel_uirules qel_sheet_rules
// The rules on screen: one frame of the rules editor's list over a sheet of 10,000 conditional formats (the editor
// is drawn every frame while it is open), and Space over a selected column of 10,000 checkboxes (one undo step).

#include <benchmark/benchmark.h>

#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/rules/editor/rules.h"
#include "ui/sample.h"

namespace qel::ui {
namespace {

namespace rm = sheet::rules;

// Gives the editor just enough surroundings to draw: a real sheet, theme and input line, and a
// fixed size of 200 by 60. Closing and saving do nothing, so a frame is measured without any rule
// being written back.
class benchHost final : public rules::Host {
 public:
  // Keeps only a pointer, so the workbook that owns the sheet must outlive the host.
  explicit benchHost(sheet::Sheet& s) : s_(&s), th_(theme::New(true)) {}
  void Close() override {}
  lineedit::Line& Line() override { return line_; }
  void Reworked(std::string_view, std::string_view) override {}
  Status SaveFormat(std::int64_t, const rm::CondFormat&) override { return {}; }
  Status SaveValidation(std::int64_t, const rm::Validation&) override { return {}; }
  formula::Rect Selection() const override { return {}; }
  sheet::Sheet& Sheet() override { return *s_; }
  std::pair<int, int> Size() const override { return {200, 60}; }
  tui::RGB Slot(int) const override { return {}; }
  const theme::Theme& Theme() const override { return th_; }
  bool MayEdit() const override { return true; }

 private:
  sheet::Sheet* s_;
  theme::Theme th_;
  lineedit::Line line_;
};

void editorFrame(benchmark::State& state) {
  rm::AttachRules();
  auto wb = SampleBook(100, 5, 1);
  sheet::Sheet& s = *wb->Sheet(0);
  std::vector<rm::CondFormat> list;
  for (int i = 0; i < 10000; ++i) {
    rm::CondFormat f;
    // One cell per rule, walking diagonally through five columns: rule 7 covers C8 (column 7 % 5 =
    // 2, row 7) and compares with 7, so no two rules are alike.
    f.Ranges = {formula::Rect{{i % 5, i}, {i % 5, i}}};
    f.Op = rm::OpGT;
    f.Args = {std::to_string(i), ""};
    f.Style.Fill = sheet::Color::Red;
    list.push_back(f);
  }
  rm::LoadCondFormats(s, list);
  benchHost h(s);
  rules::Editor e(h, rules::CondFormatKind());
  // Selects a rule in the middle, with thousands of entries on either side of it.
  e.List.Sel = 5000;
  for (auto _ : state) {
    auto boxes = e.Layout();
    auto status = e.Status();
    benchmark::DoNotOptimize(boxes.data());
    benchmark::DoNotOptimize(status.first.data());
  }
}
BENCHMARK(editorFrame)->Unit(benchmark::kMicrosecond);

void toggleColumn(benchmark::State& state) {
  rm::AttachRules();
  auto wb = SampleBook(0, 0, 1);
  sheet::Sheet& s = *wb->Sheet(0);
  rm::Validation v;
  // Both corners are inclusive, so rows 0 to 9999 make 10,000 cells, the same ones selected below.
  v.Ranges = {formula::Rect{{0, 0}, {0, 9999}}};
  v.Kind = rm::ValidCheckbox;
  rm::LoadValidations(s, {v});
  auto m = Model::New(&s, "bench.qel");
  m->Update(tui::Msg(tui::WindowSizeMsg{80, 24}));
  m->selectRect({0, 0}, {0, 9999});
  // Nothing is reset between iterations: each toggle starts from the values the previous one left.
  for (auto _ : state) m->runCommand("data.checkbox_toggle");
}
BENCHMARK(toggleColumn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::ui
