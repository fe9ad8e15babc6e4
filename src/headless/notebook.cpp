// Notebook runs without a screen: each cell on the caller's thread, its output stored and its region fed on every
// way out, so a failed run replaces the previous output with its failure.
#include "headless/notebook.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "notebook/book.h"
#include "notebook/run/run.h"
#include "qjson/qjson.h"
#include "sheet/workbook.h"

namespace qel::headless {

namespace {

// Without a screen a bare $sheet. range reads the active sheet.
notebook::Place place(const sheet::Workbook& wb) {
  // `Grid` keeps its default when the workbook has no sheets, since there is then no active sheet
  // to ask for.
  notebook::Place at;
  if (wb.Len() > 0) at.Grid = wb.Sheet(wb.Active());
  return at;
}

// Runs the cell at pos of the sheet as run number count; the failure's text, or none.
std::optional<std::string> runCell(const Ctx& ctx, sheet::Workbook& wb, sheet::Sheet& s, std::int64_t pos,
                                   std::int64_t count, const NotebookOptions& opts) {
  // `c` refers into this local copy, so it stays valid while `SetOutput` and `FeedOutput` change
  // the workbook below.
  std::vector<notebook::Cell> cells = notebook::NotebookCells(s);
  const notebook::Cell& c = cells[std::size_t(pos)];
  notebook::Output o;
  std::optional<std::string> failure;
  // The name check comes first: a cell whose name an earlier check refuses gets no job and never
  // reaches nu.
  if (std::string taken = notebook::Taken(cells, pos); !taken.empty()) {
    failure = std::move(taken);
  } else if (auto job = notebook::JobFor(wb, s, c.ID, false, place(wb), opts.NuConfig); !job) {
    failure = job.error().Message();
  } else {
    // The fallback runner is declared here so that it outlives `Execute` when the options give
    // none.
    nushell::Nu nu;
    nushell::Runner& runner = opts.Runner ? *opts.Runner : nu;
    o = notebook::Stored(notebook::Execute(ctx, runner, opts.Timeout, job->Job), ctx);
    // `Stored` replaces the whole of `o`, so `Reads` can only be filled in after it.
    o.Reads = std::move(job->Reads);
    if (!o.Err.empty()) failure = o.Err;
  }
  // The refusals above leave `o.Err` empty; copying the failure here makes all three failing ways
  // store it alike.
  if (failure) o.Err = *failure;
  o.Count = count;
  o.Source = c.Source;
  // Storing comes before feeding, because the regions are fed from the workbook's stored outputs.
  notebook::SetOutput(wb, c.ID, std::move(o));
  (void)notebook::FeedOutput(wb, notebook::Name(c), place(wb));
  return failure;
}

// At most max bytes, never ending inside a character.
std::string_view cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  // `s[n]` is in range since `s` is longer than `max`. UTF-8 continuation bytes look like
  // 10xxxxxx, so the loop steps back to a character's first byte: "abc€" is 6 bytes, and a `max`
  // of 4 lands inside the sign and gives "abc".
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string JSON(const CellRun& r) {
  std::string out;
  qjson::Encoder e(out);
  e.BeginObject().Key("notebook").String(r.Notebook).Key("cell").Int(r.Cell).Key("name").String(r.Name);
  e.Key("state").String(r.State).Key("error").String(r.Error).Key("output").String(r.Output);
  e.Key("cut").Bool(r.Cut).EndObject();
  return out;
}

std::vector<std::string> RunNotebooks(const Ctx& ctx, sheet::Workbook& wb, const NotebookOptions& opts) {
  std::vector<std::string> failures;
  for (sheet::Sheet* s : wb.Sheets()) {
    if (!notebook::IsNotebook(*s)) continue;
    std::vector<notebook::Cell> cells = notebook::NotebookCells(*s);
    std::vector<std::int64_t> all;
    for (std::size_t i = 0; i < cells.size(); ++i) all.push_back(std::int64_t(i));
    notebook::RunOrder order = notebook::Order(cells, all);
    // Blocked cells are reported but not run, so they use up no run number and keep whatever
    // output they had.
    for (std::int64_t i : order.Blocked)
      failures.push_back(
          fmt::format("{} cell {} reads itself, through the cells it reads: it doesn't run", s->Name(), i + 1));
    // Numbering restarts with each notebook.
    std::int64_t count = 0;
    for (std::int64_t i : order.Run) {
      if (auto failure = runCell(ctx, wb, *s, i, ++count, opts)) {
        failures.push_back(fmt::format("{} cell {}: {}", s->Name(), i + 1, *failure));
        // Leaves this notebook only; the outer loop goes on to the next sheet.
        break;
      }
    }
  }
  return failures;
}

Result<CellRun> RunCell(const Ctx& ctx, sheet::Workbook& wb, std::string_view notebook, std::int64_t cell,
                        const NotebookOptions& opts) {
  sheet::Sheet* s = wb.Lookup(notebook);
  if (s == nullptr || !notebook::IsNotebook(*s)) return Fail("no notebook named {}", Quote(notebook));
  std::vector<notebook::Cell> cells = notebook::NotebookCells(*s);
  // The range is checked before the conversion to an unsigned index, where cell 0 would wrap
  // around to a huge position.
  if (cell < 1 || cell > std::int64_t(cells.size()))
    return Fail("{} has {} cells: cell {} isn't one", notebook, cells.size(), cell);
  const notebook::Cell& c = cells[std::size_t(cell - 1)];
  if (c.Kind == notebook::Kind::Note) return Fail("{} cell {} is a note, which doesn't run", notebook, cell);
  CellRun r;
  // The sheet's own spelling is reported, so asking for "nb" answers "NB".
  r.Notebook = s->Name();
  r.Cell = cell;
  r.Name = notebook::Name(c);
  if (auto failure = runCell(ctx, wb, *s, cell - 1, 1, opts)) {
    r.State = "failed";
    r.Error = std::move(*failure);
    return r;
  }
  r.State = "ran";
  // A cell that ran without NUON to show keeps state "ran" with an empty `Output`.
  if (notebook::OutputRef o = notebook::OutputOf(wb, c.ID); o && o->NUON) {
    std::string_view text = cut(*o->NUON, kCellOutputMax);
    // Exactly `kCellOutputMax` bytes pass whole; one byte more sets `Cut`.
    r.Cut = text.size() < o->NUON->size();
    r.Output = std::string(text);
  }
  return r;
}

void SyncOutputs(sheet::Workbook& wb) { (void)notebook::SyncOutputs(wb, place(wb)); }

std::vector<std::string> MissingOutputs(const sheet::Workbook& wb, const sheet::Sheet& s) {
  return notebook::MissingOutputs(wb, s);
}

}  // namespace qel::headless
