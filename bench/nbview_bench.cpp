// links: qel_nbview
// The notebook view's frame: the body of a long notebook drawn at its top and at its end (every block before the
// selection is measured), a keystroke in a cell being edited followed by its frame, and a long Markdown note.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/notebook/nbview/nbview.h"

namespace {

using namespace qel;
using namespace qel::ui;

// Makes its lines from a row count alone and holds no records, so a frame's time leaves out
// reading NUON and laying out real cells.
class benchGrid : public nbview::Grid {
 public:
  explicit benchGrid(std::int64_t rows) : rows_(rows) {}
  void Append(std::string_view, std::int64_t n, std::string_view) override { rows_ += n; }
  bool Entered() const override { return false; }
  std::int64_t Hidden(int) const override { return 0; }
  std::string Line(std::int64_t i, std::int64_t top, std::int64_t, int) override {
    return i == 0 ? "name  size" : "row " + std::to_string(top + i - 1);
  }
  std::int64_t Rows() const override { return rows_; }
  bool Scroll(std::int64_t) override { return false; }
  std::int64_t Top() const override { return 0; }

 private:
  std::int64_t rows_;
};

// Answers the view from memory: cells in order, outputs by cell ID, with nothing ever running.
class benchHost : public nbview::Host {
 public:
  std::vector<notebook::Cell> cells;
  std::map<std::int64_t, notebook::OutputRef> outputs;
  theme::Theme th = theme::New(true);

  // Returns a copy, so a change made to the result doesn't reach the host; new source text has to
  // come back through Edit.
  std::vector<notebook::Cell> Cells() override { return cells; }
  void Edit(std::int64_t id, const std::string& source) override {
    for (auto& c : cells)
      if (c.ID == id) c.Source = source;
  }
  // The output's text is ignored and only the row count is passed on, so every grid has the same
  // columns whatever the output holds.
  std::shared_ptr<nbview::Grid> Grid(std::int64_t, const std::string&, std::int64_t rows) override {
    return std::make_shared<benchGrid>(rows);
  }
  nbview::Kernel Kernel() override { return {}; }
  const locale::Locale* Locale() override { return nullptr; }
  // Null stands for a cell without output, which here means the notes and the odd-numbered code
  // cells.
  notebook::OutputRef Output(std::int64_t id) override {
    auto it = outputs.find(id);
    return it == outputs.end() ? nullptr : it->second;
  }
  tui::Cmd Run(std::string_view) override { return {}; }
  nbview::State State(std::int64_t) override { return {}; }
  const theme::Theme* Theme() override { return &th; }
};

// n cells: code cells of three lines, every other one with a table or a list output, and a note every tenth.
std::shared_ptr<benchHost> notebookOf(int n) {
  auto h = std::make_shared<benchHost>();
  std::string table = "[";
  for (int r = 0; r < 50; ++r) table += "{name: f" + std::to_string(r) + ".txt, size: " + std::to_string(r) + "} ";
  table += "]";
  std::string list = "[";
  for (int r = 0; r < 40; ++r) list += std::to_string(r) + " ";
  list += "]";
  for (int i = 0; i < n; ++i) {
    // IDs start at 1 while positions start at 0: the cell at position 100 has ID 101.
    std::int64_t id = i + 1;
    if (i % 10 == 9) {
      h->cells.push_back({id, notebook::Kind::Note, "## Part " + std::to_string(i) + "\n- a **point**\n- another"});
      continue;
    }
    h->cells.push_back(
        {id, notebook::Kind::Code, "rows" + std::to_string(i) + " = ls\n| where size > 10 # big ones\n| sort-by name"});
    // Notes fall on odd positions (9, 19, ...), so they never take an output's turn. With n = 50
    // there are 5 notes and 25 outputs, 13 of them tables and 12 lists.
    if (i % 2 == 0) {
      notebook::Output o;
      o.NUON = notebook::MakeBytes(i % 4 == 0 ? table : list);
      o.Count = i;
      h->outputs[id] = std::make_shared<const notebook::Output>(std::move(o));
    }
  }
  return h;
}

void BM_NotebookBodyTop(benchmark::State& state) {
  auto h = notebookOf(static_cast<int>(state.range(0)));
  nbview::View v(h);
  v.Resize(120, 40);
  for (auto _ : state) benchmark::DoNotOptimize(v.Lines());
}
BENCHMARK(BM_NotebookBodyTop)->Arg(50)->Arg(500);

void BM_NotebookBodyEnd(benchmark::State& state) {
  auto h = notebookOf(static_cast<int>(state.range(0)));
  nbview::View v(h);
  v.Resize(120, 40);
  // The last position, 49 or 499, is a note, so the selected cell has no output of its own.
  v.Select(state.range(0) - 1, false);
  for (auto _ : state) benchmark::DoNotOptimize(v.Lines());
}
BENCHMARK(BM_NotebookBodyEnd)->Arg(50)->Arg(500);

void BM_NotebookKeystrokeWhileEditing(benchmark::State& state) {
  auto h = notebookOf(200);
  nbview::View v(h);
  v.Resize(120, 40);
  // An empty command in place of a timer: nothing the view asks to have later is delivered during
  // the run.
  v.After = [](std::chrono::nanoseconds, tui::Msg) -> tui::Cmd { return {}; };
  // Position 100 is a code cell with a table output, since 100 divides by 4 and isn't a tenth
  // cell.
  v.Select(100, false);
  v.StartEdit();
  tui::Key k;
  k.Text = "x";
  k.Code = 'x';
  tui::Key back;
  back.Code = tui::KeyBackspace;
  // Typing and deleting take turns, so the source stays within one character of its starting
  // length however many iterations run; typing alone would make later frames dearer.
  bool add = true;
  for (auto _ : state) {
    v.Key(add ? k : back);
    add = !add;
    benchmark::DoNotOptimize(v.Lines());
  }
}
BENCHMARK(BM_NotebookKeystrokeWhileEditing);

void BM_MarkdownNote(benchmark::State& state) {
  theme::Theme th = theme::New(true);
  std::string src;
  for (int i = 0; i < 200; ++i) {
    src += "## Section " + std::to_string(i) + "\n";
    src += "Some *text* with `code` and a [link](https://example.com) and **bold words** that wrap around.\n";
    src += "- an item\n1. a numbered item\n> a quote\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(nbview::markdown(th, src, 80));
  // Counts source lines: 200 sections of 5 lines each.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MarkdownNote);

}  // namespace
