// links: qel_fileio qel_headless
// A saved workbook of a million sales rows by five columns (date, region, amount, code, quantity: the CSV of about
// 32 MB imported, then saved; each date cell carries its own format, so the file is about 170 MB): opening it,
// saving it, sorting it by amount with the sort's undo and redo (and as an agent's sort names the column by its
// header), filling a million formulas down beside it, and filtering it on region. Each result is checked against
// the slow road: the file opened reads back to its own bytes and to the workbook read one member at a time; the
// sorted rows are the same rows in amount order, and the undo and redo bring back the workbook's text before and
// after; the filled column is the formula at every row; the filter hides exactly the rows of the regions it hides.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <streambuf>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "fileio/fileio.h"
#include "headless/edit.h"
#include "qjson/scanner.h"
#include "salesbook.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace {

using namespace qel;

using salesbook::files;
using salesbook::kRows;

std::string textOf(const sheet::Workbook& wb) {
  std::string out;
  if (!sheet::Write(wb, out)) std::abort();
  return out;
}

std::shared_ptr<sheet::Workbook> open(std::size_t pieceBytes = sheet::kPieceBytes) {
  qjson::Reader r(files().bytes);
  auto wb = sheet::readBookIn(r, pieceBytes, 0);
  if (!wb) std::abort();
  return *wb;
}

// Read from the file as opening does (through its descriptor); the first time it is checked against its own bytes
// and against the reading of one member at a time.
void BM_BigBookOpen(benchmark::State& state) {
  const std::string& path = files().qel;
  std::string fault;
  for (auto _ : state) {
    auto s = sheet::Open(path);
    if (!s) {
      state.SkipWithError(s.error().Message().c_str());
      break;
    }
    state.PauseTiming();
    static bool checked = false;
    if (!checked) {
      checked = true;
      const std::string text = textOf(*(*s)->Book());
      if (text != files().bytes) fault = "the workbook opened does not write its file's bytes";
      else if (textOf(*open(0)) != text) fault = "pieces read otherwise than one member at a time";
    }
    s = {};
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.SetBytesProcessed(state.iterations() * std::int64_t(files().bytes.size()));
}
BENCHMARK(BM_BigBookOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The file text into memory, as a save writes it before its rename; the same bytes as the file.
void BM_BigBookSave(benchmark::State& state) {
  auto wb = open();
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!sheet::Write(*wb, out)) state.SkipWithError("write failed");
  }
  if (out != files().bytes) state.SkipWithError("the text written is not the file's");
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}
BENCHMARK(BM_BigBookSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Bytes streamed by a writer, compared with the text they must be, kept nowhere: what a save hands its file.
class comparingBuf final : public std::streambuf {
 public:
  explicit comparingBuf(std::string_view want) : want_(want) {}
  bool same() const { return same_ && at_ == want_.size(); }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::size_t k = std::size_t(n);
    same_ = same_ && at_ + k <= want_.size() && want_.compare(at_, k, std::string_view(s, k)) == 0;
    at_ += k;
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::string_view want_;
  std::size_t at_ = 0;
  bool same_ = true;
};

// The file text streamed as a save streams it, without the disk, timed with the CPU of every core it takes; the
// bytes are those of the cells written one by one on one thread, each record encoded whole.
void BM_BigBookSaveStream(benchmark::State& state) {
  auto wb = open();
  std::string want;
  if (!sheet::writeBookIn(*wb, want, 0)) std::abort();
  bool same = true;
  for (auto _ : state) {
    comparingBuf buf(want);
    std::ostream os(&buf);
    if (!sheet::Write(*wb, os)) state.SkipWithError("write failed");
    same = same && buf.same();
  }
  if (!same) state.SkipWithError("the text streamed is not the cells written one by one");
  state.SetBytesProcessed(state.iterations() * std::int64_t(want.size()));
}
BENCHMARK(BM_BigBookSaveStream)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime()->MeasureProcessCPUTime();

// Whether the amounts of rows 2 on rise, and a sum over every row of its cells that a lost or mixed row changes.
bool amountsRise(const sheet::Sheet& s) {
  for (std::int64_t r = 2; r < kRows; ++r)
    if (s.Value({2, r}).Num < s.Value({2, r - 1}).Num) return false;
  return true;
}
std::uint64_t rowsSum(const sheet::Sheet& s) {
  std::uint64_t sum = 0;  // wrapping, so that the order of the rows does not count
  for (std::int64_t r = 1; r < kRows; ++r) {
    const std::string code = s.Value({3, r}).Str;
    sum += std::uint64_t(s.Value({0, r}).Num) * 1000003u + std::uint64_t(std::llround(s.Value({2, r}).Num * 100)) * 31u +
           std::hash<std::string>()(s.Value({1, r}).Str + code) + std::uint64_t(s.Value({4, r}).Num) * 7u;
  }
  return sum;
}

// Sorting the records by amount in one step (what the sort bar does), then its undo and its redo, each timed on
// its own (the sort without the undo that readies the next run).
enum class sortPart { sort, undo, redo };
void sortBench(benchmark::State& state, sortPart part) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  const std::string before = textOf(*wb);
  const std::uint64_t sum = rowsSum(*s);
  std::string after, fault;
  for (auto _ : state) {
    if (part != sortPart::sort) state.PauseTiming();
    s->SortRange({0, 1}, {4, kRows - 1}, {sheet::SortKey{2, false}});
    if (part == sortPart::sort) state.PauseTiming();
    if (part == sortPart::undo) state.ResumeTiming();
    wb->Undo();
    if (part == sortPart::redo) {
      state.ResumeTiming();
      wb->Redo();
    }
    if (part != sortPart::sort) state.PauseTiming();
    if (after.empty()) {
      // Checked once: the redo's result is the sort's, and the undo's the workbook before.
      if (part == sortPart::redo) {
        if (!amountsRise(*s) || rowsSum(*s) != sum) fault = "the sort lost or mixed rows";
        after = textOf(*wb);
        wb->Undo();
      } else {
        after = "checked";
      }
      if (textOf(*wb) != before) fault = "the undo did not bring the rows back";
    } else if (part == sortPart::redo) {
      wb->Undo();
    }
    wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(kRows);
}
void BM_BigBookSort(benchmark::State& state) { sortBench(state, sortPart::sort); }
void BM_BigBookSortUndo(benchmark::State& state) { sortBench(state, sortPart::undo); }
void BM_BigBookSortRedo(benchmark::State& state) { sortBench(state, sortPart::redo); }
BENCHMARK(BM_BigBookSort)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BigBookSortUndo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BigBookSortRedo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The sort an agent asks for through the MCP server's sort tool, by the header of the amount column, on the
// opened workbook: its sort part, without opening and saving the file around it. Undone between runs.
void BM_BigBookSortByHeader(benchmark::State& state) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  std::string fault;
  for (auto _ : state) {
    Status st = headless::Sort(*wb, "A1:E" + std::to_string(kRows), {headless::SortKey{"amount", false}}, true);
    state.PauseTiming();
    if (!st) fault = st.error().Message();
    else if (!amountsRise(*s)) fault = "the amounts do not rise";
    wb->Undo();
    wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_BigBookSortByHeader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The workbook's text with the formula of the fill typed into every row, one cell at a time in one step: the
// road the fill must come out the same as.
std::string typedFill() {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  if (!s->Set({5, 1}, "=C2*E2")) std::abort();
  wb->ClearHistory();
  auto typed = s->Batch(
      [&]() -> Status {
        for (std::int64_t r = 2; r < kRows; ++r)
          if (auto st = s->Set({5, r}, "=C" + std::to_string(r + 1) + "*E" + std::to_string(r + 1)); !st) return st;
        return Ok();
      },
      sheet::Change{.Label = "typed", .Focus = formula::Rect{{5, 2}, {5, kRows - 1}}, .Sheet = s});
  if (!typed) std::abort();
  return textOf(*wb);
}

// A formula beside the first record, filled down to the last one (the fill of the screen's Ctrl+D), recalculated
// as the step ends; undone between runs. The first fill is checked against the formula typed into every row,
// byte for byte in the file's text, and its undo against the workbook before.
void BM_BigBookFillDown(benchmark::State& state) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  if (!s->Set({5, 1}, "=C2*E2")) std::abort();
  wb->ClearHistory();
  std::string fault, before;
  bool checked = false;
  for (auto _ : state) {
    auto r = s->FillDown({5, 1}, {5, kRows - 1});
    state.PauseTiming();
    if (!r) fault = r.error().Message();
    for (std::int64_t row : {std::int64_t(1), kRows / 2, kRows - 1})
      if (s->Value({5, row}).Num != s->Value({2, row}).Num * s->Value({4, row}).Num)
        fault = "a filled formula computes otherwise";
    if (!checked) {
      checked = true;
      if (textOf(*wb) != typedFill()) fault = "the fill writes otherwise than the formula typed into each row";
    }
    wb->Undo();
    if (before.empty()) {
      before = textOf(*wb);
      auto again = open();
      if (!again->Sheet(0)->Set({5, 1}, "=C2*E2") || textOf(*again) != before) fault = "the undo left the fill";
    }
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["formulas"] = double(kRows - 1);
}
BENCHMARK(BM_BigBookFillDown)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The fill's undo, and its redo, each timed on its own (the fill itself is BM_BigBookFillDown).
void fillStepBench(benchmark::State& state, bool redo) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  if (!s->Set({5, 1}, "=C2*E2")) std::abort();
  wb->ClearHistory();
  std::string fault;
  for (auto _ : state) {
    state.PauseTiming();
    if (!s->FillDown({5, 1}, {5, kRows - 1})) fault = "the fill failed";
    if (redo) wb->Undo();
    state.ResumeTiming();
    if (redo) wb->Redo();
    else wb->Undo();
    state.PauseTiming();
    const bool filled = s->Filled({5, kRows - 1});
    if (filled != redo || (redo && s->Value({5, kRows - 1}).Num != s->Value({2, kRows - 1}).Num * s->Value({4, kRows - 1}).Num))
      fault = redo ? "the redo did not bring the fill back" : "the undo left the fill";
    if (redo) wb->Undo();
    wb->ClearHistory();
    state.ResumeTiming();
    if (!fault.empty()) break;
  }
  if (!fault.empty()) state.SkipWithError(fault.c_str());
  state.counters["formulas"] = double(kRows - 1);
}
void BM_BigBookFillUndo(benchmark::State& state) { fillStepBench(state, false); }
void BM_BigBookFillRedo(benchmark::State& state) { fillStepBench(state, true); }
BENCHMARK(BM_BigBookFillUndo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BigBookFillRedo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The filter on region: its picker's value list, then hiding two regions and the count of hidden rows the screen
// asks next; the filter is taken off between runs.
void BM_BigBookFilter(benchmark::State& state) {
  auto wb = open();
  sheet::Sheet* s = wb->Sheet(0);
  std::int64_t want = 0;
  std::map<std::string, std::int64_t> counts;  // the picker lists each region once, in order, with its rows
  for (std::int64_t r = 1; r < kRows; ++r) {
    auto region = s->Value({1, r}).Str;
    want += region == "North" || region == "West";
    ++counts[region];
  }
  std::vector<sheet::FilterValue> picker;
  for (const auto& [region, n] : counts) picker.push_back(sheet::FilterValue{region, region, n, true});
  for (auto _ : state) {
    s->CreateFilter(formula::Rect{{0, 0}, {4, kRows - 1}});
    auto listed = s->FilterValues(1);
    s->FilterColumn(1, {"North", "West"}, sheet::CondNone, "");
    const std::int64_t hidden = s->HiddenRows();
    state.PauseTiming();
    s->RemoveFilter();
    wb->ClearHistory();
    state.ResumeTiming();
    if (hidden != want || listed != picker) {
      state.SkipWithError(hidden != want ? "the filter hides other rows" : "the picker lists other values");
      break;
    }
  }
  state.counters["rows"] = double(kRows);
}
BENCHMARK(BM_BigBookFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
