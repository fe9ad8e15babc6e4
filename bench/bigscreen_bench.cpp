// links: qel_ui qel_fileio
// The saved million-row sales workbook (bench/salesbook.h) in the full-screen program, as a person works on it from
// the cursor with nothing selected: the data block around the cursor that the data commands work on, "Sort range
// Z to A" with the cursor in C2, "Create a filter" with the cursor in B2 (each command finding the block itself),
// and Ctrl+S after one edit, through the disk (the write, its fsync and the rename). Each result is checked against
// the slow road: the block is every filled cell with an empty ring; the sorted rows are the same rows with the
// amounts falling; the filter covers the block; the saved file reads back to the workbook's own text. On the book of
// a number column and a formula column (bench/formulabook.h): "Sort sheet A to Z" and its undo, and "Sort range
// Z to A" from the cursor in A2, each checked against an independent stable sort of the rows' keys (each formula
// reading its new row and giving twice its number), the undo giving back the workbook's text whole.
// The books one step beside it (formulabook::Kind: a rate on another sheet, lookups into a table, running totals)
// sorted on the screen likewise, each checked against its rows sorted and recalculated from nothing, and undone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/file.h"
#include "formulabook.h"
#include "salesbook.h"
#include "sheet/sort.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "ui/files/files.h"
#include "ui/model.h"
#include "world.h"

namespace qel::ui {
namespace {

using salesbook::files;
using salesbook::kRows;

const formula::Rect kBlock{{0, 0}, {4, kRows - 1}};

// A copy of the saved workbook opened in the program, so that a save leaves the fixture as it is.
struct screen {
  std::string path = salesbook::tempPath("-screen.qel");
  world w;
  screen() {
    std::filesystem::copy_file(files().qel, path, std::filesystem::copy_options::overwrite_existing);
    auto s = sheet::Open(path);
    if (!s) std::abort();
    w = openWorld(std::shared_ptr<sheet::Workbook>(*s, (*s)->Book()), path, std::pair{160, 40});
    w.m->disk = diskStamp(path);
  }
  ~screen() { std::filesystem::remove(path); }
  Model& m() { return *w.m; }
  sheet::Sheet& sheet() { return *w.m->sheet; }
};

// Runs a command and the commands its messages give, as the program's loop does.
void drive(Model& m, tui::Cmd c) {
  if (!c) return;
  tui::Msg msg = c();
  if (auto* nested = tui::NestedCmds(msg)) {
    for (auto& inner : *nested) drive(m, inner);
    return;
  }
  if (msg.Empty() || msg.Is<tui::RawMsg>() || msg.Is<tui::QuitMsg>()) return;
  drive(m, m.Update(msg).cmd);
}

std::string textOf(const sheet::Workbook& wb) {
  std::string out;
  if (!sheet::Write(wb, out)) std::abort();
  return out;
}

// The block at C2, from the occupancy words; checked against what a block is: it holds every filled cell of the
// sheet (which is one block) and no filled cell lies on its ring.
void BM_BigScreenRegion(benchmark::State& state) {
  screen sc;
  const sheet::Sheet& s = sc.sheet();
  formula::Rect got;
  for (auto _ : state) {
    got = s.Region({2, 1});
    benchmark::DoNotOptimize(got);
  }
  std::optional<formula::Rect> all = s.FilledBounds({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1});
  bool ringEmpty = true;
  for (std::int64_t r = got.From.Row - 1; r <= got.To.Row + 1; ++r)
    for (std::int64_t c : {got.From.Col - 1, got.To.Col + 1}) ringEmpty &= !formula::Addr{c, r}.Valid() || !s.Filled({c, r});
  for (std::int64_t c = got.From.Col; c <= got.To.Col; ++c)
    for (std::int64_t r : {got.From.Row - 1, got.To.Row + 1}) ringEmpty &= !formula::Addr{c, r}.Valid() || !s.Filled({c, r});
  if (got != kBlock || !all || *all != got || !ringEmpty) state.SkipWithError("the block is not the sheet's data");
  state.counters["cells"] = double(s.Len());
}
BENCHMARK(BM_BigScreenRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sum over every record of its cells that a lost or mixed row changes (wrapping, so that the order of the rows
// does not count).
std::uint64_t rowsSum(const sheet::Sheet& s) {
  std::uint64_t sum = 0;
  for (std::int64_t r = 1; r < kRows; ++r)
    sum += std::uint64_t(s.Value({0, r}).Num) * 1000003u + std::uint64_t(std::llround(s.Value({2, r}).Num * 100)) * 31u +
           std::hash<std::string>()(s.Value({1, r}).Str + s.Value({3, r}).Str) + std::uint64_t(s.Value({4, r}).Num) * 7u;
  return sum;
}

// "Sort range Z to A" with the cursor on the amount of the first record: the block around it, the header row
// guessed, the rows sorted by amount in one step; undone between runs.
void BM_BigScreenSortZA(benchmark::State& state) {
  screen sc;
  Model& m = sc.m();
  sheet::Sheet& s = sc.sheet();
  const std::uint64_t sum = rowsSum(s);
  const std::string header = s.Value({2, 0}).Str;
  std::string fault;
  bool checked = false;
  for (auto _ : state) {
    m.gotoText("C2");
    drive(m, m.runCommand("data.sort_range_za"));
    state.PauseTiming();
    if (!checked) {
      checked = true;
      bool falls = s.Value({2, 0}).Str == header;
      for (std::int64_t r = 2; r < kRows && falls; ++r) falls = s.Value({2, r}).Num <= s.Value({2, r - 1}).Num;
      if (!falls) fault = "the amounts do not fall under their header: " + m.note + m.errMsg;
      else if (rowsSum(s) != sum) fault = "the sort lost or mixed rows";
    }
    drive(m, m.runCommand("edit.undo"));
    sc.w.wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_BigScreenSortZA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// "Create a filter" with the cursor on the region of the first record; the filter is taken off between runs.
void BM_BigScreenFilter(benchmark::State& state) {
  screen sc;
  Model& m = sc.m();
  sheet::Sheet& s = sc.sheet();
  std::string fault;
  for (auto _ : state) {
    m.gotoText("B2");
    drive(m, m.runCommand("data.filter"));
    state.PauseTiming();
    if (s.FilterRange() != kBlock) fault = "the filter is not on the block: " + m.note + m.errMsg;
    s.RemoveFilter();
    sc.w.wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_BigScreenFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Ctrl+S after one edit: the file written beside the workbook, synced and renamed over it; the edit (a new value
// each time) is made untimed. The file saved reads back to the workbook's text.
void BM_BigScreenSave(benchmark::State& state) {
  screen sc;
  Model& m = sc.m();
  sheet::Sheet& s = sc.sheet();
  std::string fault;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.Set({5, 0}, "edit " + std::to_string(++n))) fault = "the edit failed";
    m.changed = true;
    state.ResumeTiming();
    drive(m, m.runCommand("file.save"));
    state.PauseTiming();
    if (m.changed || !m.errMsg.empty()) fault = "not saved: " + m.errMsg;
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (fault.empty()) {
    auto back = ReadFile(sc.path);
    if (!back || *back != textOf(*sc.w.wb)) fault = "the file saved is not the workbook's text";
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["bytes"] = double(std::filesystem::file_size(sc.path));
}
BENCHMARK(BM_BigScreenSave)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The formula book opened in the program, as screen opens the sales book.
struct formulaScreen {
  std::string path = formulabook::tempPath("-screen.qel");
  world w;
  std::vector<value::Value> keys;  // column A as opened, row by row
  std::string text;                // the workbook's text as opened
  formulaScreen() {
    std::filesystem::copy_file(formulabook::files().qel, path, std::filesystem::copy_options::overwrite_existing);
    auto s = sheet::Open(path);
    if (!s) std::abort();
    w = openWorld(std::shared_ptr<sheet::Workbook>(*s, (*s)->Book()), path, std::pair{160, 40});
    w.m->disk = diskStamp(path);
    for (std::int64_t r = 0; r < formulabook::kRows; ++r) keys.push_back(sheet().Value({0, r}));
    text = textOf(*w.wb);
  }
  ~formulaScreen() { std::filesystem::remove(path); }
  Model& m() { return *w.m; }
  sheet::Sheet& sheet() { return *w.m->sheet; }

  // What the sheet holds against the rows from `top` sorted stably by their keys (sortCompare, descending when
  // desc), the rows above staying: each row's number is its key's, and each formula reads its own row and gives
  // twice its number. Empty when it holds.
  std::string sortedFault(std::int64_t top, bool desc) {
    std::vector<std::int64_t> order;
    for (std::int64_t r = top; r < formulabook::kRows; ++r) order.push_back(r);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) {
      const int c = sheet::sortCompare(keys[std::size_t(x)], keys[std::size_t(y)]);
      return desc ? c > 0 : c < 0;
    });
    order.insert(order.begin(), std::size_t(top), 0);
    for (std::int64_t r = 0; r < top; ++r) order[std::size_t(r)] = r;
    const sheet::Sheet& s = sheet();
    for (std::int64_t q = 0; q < formulabook::kRows; ++q) {
      const std::int64_t o = order[std::size_t(q)];
      const value::Value key = s.Value({0, q}), twice = s.Value({1, q});
      if (key.String() != keys[std::size_t(o)].String())
        return "row " + std::to_string(q + 1) + " holds " + key.String() + ", not the key of row " + std::to_string(o + 1);
      if (o == 0) continue;
      auto c = s.Cell({1, q});
      if (!c || c->Input != "=A" + std::to_string(q + 1) + "*2" || twice.Num != 2 * key.Num)
        return "row " + std::to_string(q + 1) + "'s formula is " + (c ? c->Input : "") + " = " + twice.String();
    }
    return "";
  }
};

// A sort command with the cursor in A2, checked against the rows from top sorted by their keys, and its undo, which
// gives back the workbook's text; the sort timed, or with timeUndo the undo, the other untimed between runs.
void formulaSort(benchmark::State& state, const char* command, std::int64_t top, bool desc, bool timeUndo) {
  formulaScreen sc;
  Model& m = sc.m();
  std::string fault;
  bool checked = false;
  for (auto _ : state) {
    if (timeUndo) state.PauseTiming();
    m.gotoText("A2");
    drive(m, m.runCommand(command));
    if (!timeUndo) state.PauseTiming();
    if (!checked) fault = sc.sortedFault(top, desc);
    if (timeUndo) state.ResumeTiming();
    drive(m, m.runCommand("edit.undo"));
    if (timeUndo) state.PauseTiming();
    if (!checked && fault.empty() && textOf(*sc.w.wb) != sc.text) fault = "the undo did not give back every cell";
    checked = true;
    sc.w.wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(formulabook::kRows);
}

// "Sort sheet A to Z" (nothing frozen: the header row sorts with the others, its text after the numbers), and its
// undo.
void BM_FormulaScreenSortSheet(benchmark::State& state) { formulaSort(state, "data.sort_sheet_az", 0, false, false); }
BENCHMARK(BM_FormulaScreenSortSheet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
void BM_FormulaScreenSortSheetUndo(benchmark::State& state) {
  formulaSort(state, "data.sort_sheet_az", 0, false, true);
}
BENCHMARK(BM_FormulaScreenSortSheetUndo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// "Sort range Z to A": the block around the cursor, its header row guessed, the rows sorted by the numbers falling.
void BM_FormulaScreenSortRangeZA(benchmark::State& state) {
  formulaSort(state, "data.sort_range_za", 1, true, false);
}
BENCHMARK(BM_FormulaScreenSortRangeZA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

tui::KeyPressMsg key(char32_t code) {
  tui::KeyPressMsg k;
  k.Code = code;
  return k;
}

// The formula book with a filter over its table, the cursor in A2.
struct filteredScreen : formulaScreen {
  std::map<double, std::int64_t> counts;  // column A's numbers counted apart, ascending
  filteredScreen() {
    sheet().CreateFilter({{0, 0}, {1, formulabook::kRows - 1}});
    w.wb->ClearHistory();
    for (std::int64_t r = 1; r < formulabook::kRows; ++r) ++counts[keys[std::size_t(r)].Num];
  }
  // Opens the value list of column A and draws its frame.
  void open() {
    m().gotoText("A2");
    drive(m(), m().runCommand("data.filter_column"));
    tui::Frame f = m().View();
    benchmark::DoNotOptimize(f.Content.data());
  }
  // What the column's value list holds against the numbers counted apart: an entry a distinct number, ascending,
  // its text that number and its count the rows that hold it. Empty when it holds.
  std::string listFault() const {
    std::vector<sheet::FilterValue> got = w.m->sheet->FilterValues(0);
    if (got.size() != counts.size())
      return "the list holds " + std::to_string(got.size()) + " values, not " + std::to_string(counts.size());
    auto it = counts.begin();
    for (const sheet::FilterValue& v : got) {
      if (std::stod(v.Text) != it->first || v.Count != it->second || !v.Shown)
        return "the list has " + v.Text + " x" + std::to_string(v.Count) + " where " + std::to_string(it->first) +
               " x" + std::to_string(it->second) + " was counted";
      ++it;
    }
    return "";
  }
};

// "Filter column" in a column of about 950,000 distinct numbers: the chooser opened with every value counted and
// sorted, and its frame drawn; closed between runs.
void BM_FormulaScreenFilterValues(benchmark::State& state) {
  filteredScreen sc;
  std::string fault;
  for (auto _ : state) {
    sc.open();
    state.PauseTiming();
    if (!sc.m().overlay) fault = "no chooser opened: " + sc.m().note + sc.m().errMsg;
    else if (fault.empty()) fault = sc.listFault();
    sc.m().Update(tui::Msg(key(tui::KeyEscape)));
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["values"] = double(sc.counts.size());
}
BENCHMARK(BM_FormulaScreenFilterValues)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// In that open chooser, the column filtered to its smallest number: Space unticks "Select all", Down and Space tick
// the first value, Enter applies, and the frame is drawn. Checked: the rows shown are the rows of that number.
void BM_FormulaScreenFilterOne(benchmark::State& state) {
  filteredScreen sc;
  sheet::Sheet& s = sc.sheet();
  const auto [least, rows] = *sc.counts.begin();
  const char32_t keys[] = {tui::KeySpace, tui::KeyDown, tui::KeySpace, tui::KeyEnter};
  std::string fault;
  for (auto _ : state) {
    state.PauseTiming();
    sc.open();
    state.ResumeTiming();
    for (char32_t k : keys) sc.m().Update(tui::Msg(key(k)));
    tui::Frame f = sc.m().View();
    benchmark::DoNotOptimize(f.Content.data());
    state.PauseTiming();
    if (s.HiddenRows() != formulabook::kRows - 1 - rows) {
      fault = std::to_string(s.HiddenRows()) + " rows hidden, not all but the " + std::to_string(rows) + " of " +
              std::to_string(least) + ": " + sc.m().note + sc.m().errMsg;
    } else {
      for (std::optional<std::int64_t> r = s.NextShownRow(0, 1); r && *r < formulabook::kRows && fault.empty();
           r = s.NextShownRow(*r, 1))
        if (s.Value({0, *r}).Num != least) fault = "row " + std::to_string(*r + 1) + " is shown";
    }
    s.FilterColumn(0, {}, sheet::CondNone, "");
    sc.w.wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["values"] = double(sc.counts.size());
}
BENCHMARK(BM_FormulaScreenFilterOne)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace qel::ui

namespace qel::ui {
namespace {

// A book beside the own-row one (formulabook::Kind) opened in the program as formulaScreen opens that one.
struct bookScreen {
  formulabook::Kind kind;
  std::string path;
  world w;
  std::vector<value::Value> keys = formulabook::keysOf(kind);
  std::string text;  // the workbook's text as opened
  explicit bookScreen(formulabook::Kind k)
      : kind(k), path(formulabook::tempPath((std::string("-screen-") + formulabook::kindName(k) + ".qel").c_str())) {
    std::filesystem::copy_file(formulabook::bookOf(k).qel, path, std::filesystem::copy_options::overwrite_existing);
    auto s = sheet::Open(path);
    if (!s) std::abort();
    w = openWorld(std::shared_ptr<sheet::Workbook>(*s, (*s)->Book()), path, std::pair{160, 40});
    w.m->disk = diskStamp(path);
    text = textOf(*w.wb);
  }
  ~bookScreen() { std::filesystem::remove(path); }
  Model& m() { return *w.m; }
};

// A sort command with the cursor in A2 on book k, checked against the book's rows from top sorted stably by their
// keys and each formula recalculated from nothing (formulabook::bookFault), and its undo, which gives back the
// workbook's text and every value as opened; both checked on the first run. The sort and the undo are each timed
// alone, the run's time the sort's and the counter undo_ms the undo's, as one bench of each would give them: these
// books are slow to sort yet, and each sort here is undone anyway.
void bookSort(benchmark::State& state, formulabook::Kind k, const char* command, std::int64_t top, bool desc) {
  bookScreen sc(k);
  Model& m = sc.m();
  std::vector<std::int64_t> identity(sc.keys.size());
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = std::int64_t(i);
  std::string fault = formulabook::bookFault(k, *m.sheet, sc.keys, identity);
  if (!fault.empty()) fault = "as opened: " + fault;
  const std::vector<std::int64_t> order = formulabook::sortedOrder(sc.keys, top, desc);
  bool checked = false;
  double undoMs = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    if (!fault.empty()) break;
    m.gotoText("A2");
    const auto t0 = clock::now();
    drive(m, m.runCommand(command));
    const auto t1 = clock::now();
    if (!checked) fault = formulabook::bookFault(k, *m.sheet, sc.keys, order);
    if (!fault.empty()) fault = "sorted: " + fault + " " + m.note + m.errMsg;
    const auto t2 = clock::now();
    drive(m, m.runCommand("edit.undo"));
    const auto t3 = clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    undoMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
    if (!checked && fault.empty()) {
      if (textOf(*sc.w.wb) != sc.text) fault = "the undo did not give back every cell";
      else if (std::string f = formulabook::bookFault(k, *m.sheet, sc.keys, identity); !f.empty()) fault = "undone: " + f;
    }
    checked = true;
    sc.w.wb->ClearHistory();
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(formulabook::kRows);
  state.counters["undo_ms"] = benchmark::Counter(undoMs, benchmark::Counter::kAvgIterations);
}

using formulabook::Kind;

// "Sort sheet A to Z" (the header row sorting after the numbers, as the own-row book's) of the lookup book of a
// VLOOKUP and an XLOOKUP column into a table on another sheet, and of the running totals; "Sort range Z to A"
// (the block around A2, its header guessed) of the other books: the one-sheet lookup's table lies beside the block
// and must stay. Each with its undo.
void BM_LookupScreenSortSheet(benchmark::State& s) { bookSort(s, Kind::Lookups, "data.sort_sheet_az", 0, false); }
BENCHMARK(BM_LookupScreenSortSheet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
void BM_RunningScreenSortSheet(benchmark::State& s) { bookSort(s, Kind::Running, "data.sort_sheet_az", 0, false); }
BENCHMARK(BM_RunningScreenSortSheet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
void BM_RateScreenSortRangeZA(benchmark::State& s) { bookSort(s, Kind::Rate, "data.sort_range_za", 1, true); }
BENCHMARK(BM_RateScreenSortRangeZA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
void BM_VLookupScreenSortRangeZA(benchmark::State& s) { bookSort(s, Kind::VLookup, "data.sort_range_za", 1, true); }
BENCHMARK(BM_VLookupScreenSortRangeZA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
void BM_VLookupHereScreenSortRangeZA(benchmark::State& s) {
  bookSort(s, Kind::VLookupHere, "data.sort_range_za", 1, true);
}
BENCHMARK(BM_VLookupHereScreenSortRangeZA)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace qel::ui
