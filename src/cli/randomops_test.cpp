// Random streams of the operations people and agents make (agents' suggestions accepted whole, in part or not at
// all, decimal arithmetic switched on and off), on a workbook that holds every kind of feature, a small linked
// source among them, with every subsystem attached as the program attaches them. After each operation the workbook must keep its own
// indexes, save, read back from its bytes into a workbook that saves the same bytes, and hold the values a full
// recalculation gives. A failing stream is cut down to a short list of operations and printed with its seed.
//
// QEL_RANDOM_OPS_SEEDS seeds from QEL_RANDOM_OPS_FIRST, of QEL_RANDOM_OPS_STEPS operations each, run more and
// longer streams (scripts/fuzz.sh sets them); QEL_RANDOM_OPS_SEED runs that one seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "base/file.h"
#include "base/process.h"
#include "base/quote.h"
#include "cli/cli.h"
#include "headless/edit.h"
#include "headless/pivot.h"
#include "macro/store.h"
#include "notebook/book.h"
#include "notebook/run/run.h"
#include "paged/host.h"
#include "paged/linkedbook.h"
#include "paged/testsource.h"
#include "qjson/qjson.h"
#include "qjson/scanner.h"
#include "sheet/chart/chart.h"
#include "sheet/edit/clip.h"
#include "sheet/edit/proposal.h"
#include "sheet/file/file.h"
#include "sheet/links/links.h"
#include "sheet/pivot/pivot.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"

namespace qel::cli {
namespace {

using formula::Addr;
using formula::Rect;
using sheet::Sheet;
using sheet::Workbook;

Addr A(std::string_view s) { return *formula::ParseAddr(s); }

// The rows the linked file "feed" delivers whenever its region asks.
sheet::LiveOp feedRows() {
  sheet::LiveOp op;
  op.Region = "feed";
  op.Reset = true;
  auto text = [](std::string s) { return sheet::LiveCell{value::Value{value::KindText, 0, std::move(s)}, {}}; };
  auto num = [](double n) { return sheet::LiveCell{value::Value{value::KindNumber, n, ""}, {}}; };
  op.Header = sheet::LiveRow{text("city"), text("n")};
  op.Rows = {{text("Oslo"), num(3)}, {text("Rome"), num(5)}, {text("Lima"), num(8)}};
  return op;
}

// The host of the stream's linked source "src", made afresh with each fixture: every source it opens is the same
// small table.
std::unique_ptr<paged::Host>& sourceHost() {
  static std::unique_ptr<paged::Host> host;
  return host;
}

void newSourceHost() {
  if (auto& h = sourceHost()) h->Close();
  sourceHost() = std::make_unique<paged::Host>();
  sourceHost()->Open = [](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
    using functions::num;
    using functions::str;
    return std::unique_ptr<fileio::Source>(paged::testing::TestSource::Table(
        {"region", "amount"}, {{str("north"), num(10)}, {str("south"), num(0.2)}, {str("north"), num(0.1)}}));
  };
}

// What the hosts do between operations: the linked file's follower and the notebook's stored outputs fill the
// regions that ask for their rows, and the source host answers every question asked of the source.
void feed(Workbook& wb) {
  for (const sheet::FoundRegion& r : sheet::Wanting(wb)) {
    if (r.Region.Linked()) {
      sheet::LiveOp op = feedRows();
      op.Region = r.Region.Name;
      (void)sheet::ApplyLive(wb, op);
    }
  }
  (void)notebook::SyncOutputs(wb);
  if (auto& host = sourceHost()) {
    paged::LinkedBook book(wb);
    auto links = paged::Links(book, [](std::string_view path) { return std::string(path); }, "");
    host->Settle(Ctx{}, book, links);
  }
}

// A workbook with formulas that spill and read names, a table, a pivot, conditional formats, a validation, a
// chart, a merge, a note, a linked file's region, a notebook with a sent output, a macro, and (with source) a
// linked source that formulas and a pivot read. The cases found before the source came pick their sheets from
// the workbook without it.
std::shared_ptr<Workbook> fixture(bool source) {
  sourceHost().reset();
  if (source) newSourceHost();
  auto wb = sheet::NewBook();
  Sheet& data = *wb->Sheet(0);
  (void)wb->RenameSheet(&data, "Data");
  const char* items[] = {"pen", "ink", "pad", "pen", "cap", "ink", "pad", "pen"};
  (void)data.Set(A("A1"), "Item");
  (void)data.Set(A("B1"), "Amount");
  (void)data.Set(A("C1"), "Qty");
  (void)data.Set(A("D1"), "Total");
  for (int r = 2; r <= 9; ++r) {
    std::string n = std::to_string(r);
    (void)data.Set(A("A" + n), items[r - 2]);
    (void)data.Set(A("B" + n), std::to_string(r * 3 % 7 + 1));
    (void)data.Set(A("C" + n), std::to_string(r % 4));
    (void)data.Set(A("D" + n), "=B" + n + "*C" + n);
  }
  (void)sheet::tables::CreateTable(data, "Sales", A("A1"), A("D9"));
  (void)data.DefineName("Totals", A("D2"), A("D9"));
  (void)data.Set(A("F1"), "=SEQUENCE(3,2)");
  (void)data.Set(A("F5"), "=SORT(B2:B9)");
  (void)data.Set(A("H1"), "=SUM(Sales[Amount])");
  (void)data.Set(A("H2"), "=SUM(Totals)");
  (void)data.Set(A("H3"), "=UNIQUE(A2:A9)");
  (void)data.SetNote(A("A2"), "first record");
  (void)data.Merge(A("J1"), A("K2"), 0);
  sheet::rules::CondFormat big;
  big.Ranges = {Rect{A("B2"), A("B9")}};
  big.Op = sheet::rules::OpGT;
  big.Args = {"4", ""};
  big.Style.Bold = true;
  (void)sheet::rules::AddCondFormat(data, big);
  sheet::rules::Validation qty;
  qty.Ranges = {Rect{A("C2"), A("C9")}};
  qty.Kind = sheet::rules::ValidNumber;
  qty.Op = sheet::rules::OpGE;
  qty.Args = {"0", ""};
  (void)sheet::rules::AddValidation(data, qty);
  (void)sheet::AddChart(data, sheet::GuessChart(data, A("A1"), A("B9")));

  auto other = wb->AddSheet("Other", 1);
  Sheet& o = **other;
  (void)o.Set(A("A1"), "=SUM(Data!B2:B9)");
  (void)o.Set(A("A2"), "=Totals*2");
  (void)o.Set(A("A3"), "=COUNTA(nu.feed)");
  (void)o.Set(A("A4"), "=SUM(nu.t)");
  sheet::Region linked;
  linked.Name = "feed";
  linked.At = A("D1");
  linked.File.Path = "feed.csv";
  linked.File.Format = "csv";
  (void)sheet::AddRegion(o, linked);

  headless::PivotSpec spec;
  spec.Source = "Data!A1:D9";
  spec.Name = "Summary";
  spec.Rows = {"Item"};
  spec.Values = {{"Amount", ""}};
  spec.Totals = true;
  (void)headless::AddPivot(*wb, spec);

  auto nb = notebook::AddNotebook(*wb, "NB", nullptr);
  notebook::SetNotebookCells(**nb, "cells", {{0, notebook::Kind::Code, "t = 1"}});
  notebook::Output out;
  out.NUON = notebook::MakeBytes("[[k, v]; [a, 1], [b, 2]]");
  out.Source = "t = 1";
  notebook::SetOutput(*wb, notebook::NotebookCells(**nb)[0].ID, out);
  (void)notebook::SendTo(*wb, "t", o, A("H1"));

  (void)macro::SaveMacro(*wb, "", "macro", "Tidy", "1", "set(\"A1\", 1)", 1);

  if (!source) {
    feed(*wb);
    return wb;
  }
  (void)sheet::AddSource(*wb, "src", &o, sheet::LinkSource{.Path = "src.parquet"});
  (void)o.Set(A("A5"), "=SUM(src!B:B)");
  (void)o.Set(A("A6"), "=COUNTIF(src!A:A,\"north\")");
  headless::PivotSpec bySource;
  bySource.Source = "src!A1:B4";
  bySource.Name = "BySource";
  bySource.Rows = {"region"};
  bySource.Values = {{"amount", ""}};
  (void)headless::AddPivot(*wb, bySource);
  feed(*wb);
  return wb;
}

// One operation: its kind and random numbers that it reads against the workbook as it is when it runs, so that
// any shorter list of operations still makes sense.
struct Op {
  int Kind = 0;
  std::array<std::uint32_t, 6> P{};
};

const char* const kEntries[] = {
    "1", "2.5", "-3", "pen", "", "TRUE", "12%", "2026-03-01", "=A1+1", "=SUM(A1:C5)", "=B2*2", "=Other!A1+1",
    "=Data!B3", "=SEQUENCE(3)", "=SORT(A1:A6)", "=TRANSPOSE(A1:B2)", "=Totals*2", "=SUM(Sales[Amount])",
    "=COUNTA(nu.feed)", "=SUM(nu.t)", "=A1/0", "=IFERROR(1/B1,\"none\")", "=VLOOKUP(\"pen\",A1:D9,2,FALSE)",
    "=XLOOKUP(\"ink\",A2:A9,B2:B9)", "=UNIQUE(A2:A9)", "=FILTER(B2:B9,B2:B9>3)", "=COUNTIF(A:A,\"pen\")",
    "=SUMIF(A2:A9,\"pen\",B2:B9)", "=INDEX(B2:D9,2,2)", "=MATCH(3,B2:B9,0)", "='Summary'!B2", "=C3&\"x\"",
    "=ROWS(Sales)", "=SUM(D:D)", "=LET(x,A1,x*2)",
};
constexpr int kEntryCount = int(std::size(kEntries));
// Entries that reach decimal arithmetic and the linked source, kept apart so that the cases found with the list
// above still read the same entries.
const char* const kMoreEntries[] = {
    "0.1", "=0.1+0.2", "=AVERAGE(B2:B9)/3", "=SUM(src!B:B)", "=src!A3", "=COUNTIF(src!A:A,\"north\")",
    "='BySource'!B2", "=SUM(src!B2:B3)*10",
    // A source's range read whole: by a lifted function, by an operator, by several readers of one range.
    "=SUM(ABS(src!B2:B4))", "=SUM(src!B2:B4*2)", "=TEXTJOIN(\",\",FALSE,UPPER(src!A2:A4))",
    "=FILTER(src!A2:A4,src!B2:B4>0.15)", "=MAX(src!B2:B4+0)",
};
constexpr int kMoreCount = int(std::size(kMoreEntries));
// Order statistics with an array of ranks (sorted once for them all, a repeated fill counted) and rounding of
// whole numbers of 16 and 17 digits, kept apart as the list above is.
const char* const kNumberEntries[] = {
    "=SUM(LARGE(B2:B9,SEQUENCE(3)))", "=SMALL(B2:D9,{1;2;3})", "=PERCENTILE(B2:B9,{0,0.5,1})",
    "=QUARTILE(B:B,{1,3})", "=MEDIAN(B:B*1)", "=LARGE(Totals,{1,2})", "=SUM(SMALL(src!B:B,SEQUENCE(2)))",
    "=ROUND(9007199254740991,0)-9007199254740990", "=TRUNC(2^60)-2^60", "=ROUNDUP(B2*1E15+1,-1)",
    "=ROUNDDOWN(B3*2^52+1,-1)", "=MOD(2^60,B2)", "=CEILING(B2*1E15+0.5,1)", "=FLOOR(D3*1E15+1,10)",
};
constexpr int kNumberCount = int(std::size(kNumberEntries));

enum Kind : int {
  kSet,
  kSetHeadless,
  kClear,
  kInsertRows,
  kDeleteRows,
  kInsertCols,
  kDeleteCols,
  kMove,
  kSort,
  kFillDown,
  kFillRight,
  kFillSeries,
  kPaste,
  kAddSheet,
  kRenameSheet,
  kDeleteSheet,
  kCreateTable,
  kResizeTable,
  kRemoveTable,
  kCreatePivot,
  kEditPivot,
  kNote,
  kMerge,
  kUnmerge,
  kDefineName,
  kCondFormat,
  kValidation,
  kChart,
  kNotebookCells,
  kMacro,
  kHeadlessApply,
  kHeadlessSort,
  kUndo,
  kRedo,
  kDecimal,
  kSuggest,
  kSourceOrder,
  kSetMore,
  kSetNumbers,
  kKinds,
};

const char* const kKindNames[] = {
    "set", "headless set", "clear", "insert rows", "delete rows", "insert columns", "delete columns", "move", "sort",
    "fill down", "fill right", "fill series", "paste", "add sheet", "rename sheet", "delete sheet", "create table",
    "resize table", "remove table", "create pivot", "edit pivot", "note", "merge", "unmerge", "define name",
    "conditional format", "validation", "chart", "notebook cells", "macro", "headless apply", "headless sort",
    "undo", "redo", "decimal", "suggestion", "source order", "set more", "set numbers",
};
static_assert(std::size(kKindNames) == kKinds);

// How often each kind comes, out of the sum.
constexpr int kWeights[] = {
    14, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 6, 3, 1, 3, 1, 4,
    3,
};

static_assert(std::size(kWeights) == kKinds);

std::vector<Op> generate(std::uint64_t seed, int steps) {
  std::mt19937_64 rng(seed);
  int total = 0;
  for (int w : kWeights) total += w;
  std::vector<Op> ops;
  for (int i = 0; i < steps; ++i) {
    int pick = int(rng() % std::uint64_t(total));
    Op op;
    while (pick >= kWeights[op.Kind]) pick -= kWeights[op.Kind++];
    for (auto& p : op.P) p = std::uint32_t(rng());
    ops.push_back(op);
  }
  return ops;
}

// The sheets a cell operation may act on: every sheet but the notebooks.
std::vector<Sheet*> gridSheets(const Workbook& wb) {
  std::vector<Sheet*> out;
  for (std::int64_t i = 0; i < wb.Len(); ++i)
    if (!notebook::IsNotebook(*wb.Sheet(i))) out.push_back(wb.Sheet(i));
  return out;
}

// The operation applied (refusals are part of the stream: they must leave a sound workbook), and its text with
// the numbers read, for the printed list.
std::string apply(Workbook& wb, const Op& op) {
  std::vector<Sheet*> grid = gridSheets(wb);
  const auto& p = op.P;
  Sheet* s = grid.empty() ? nullptr : grid[p[0] % grid.size()];
  auto addr = [](std::uint32_t v) { return Addr{std::int64_t(v % 12), std::int64_t((v >> 8) % 40)}; };
  auto rect = [&](std::uint32_t v, std::uint32_t w) {
    Addr from = addr(v);
    Addr to{from.Col + std::int64_t(w % 4), from.Row + std::int64_t((w >> 8) % 9)};
    return Rect{from, to};
  };
  auto where = [&](const Rect& r) { return formula::Qualified(s->Name(), r); };
  std::string text = kKindNames[op.Kind];
  if (!s && op.Kind != kUndo && op.Kind != kRedo && op.Kind != kAddSheet && op.Kind != kDecimal &&
      op.Kind != kSourceOrder)
    return text + " (no sheet)";
  switch (op.Kind) {
    case kSet: {
      Addr a = addr(p[1]);
      const char* e = kEntries[p[2] % kEntryCount];
      (void)s->Set(a, e);
      return fmt::format("set {}!{} {}", s->Name(), a.String(), Quote(e));
    }
    case kSetHeadless: {
      Addr a = addr(p[1]);
      const char* e = kEntries[p[2] % kEntryCount];
      std::string ref = fmt::format("'{}'!{}", s->Name(), a.String());
      (void)headless::Set(wb, {headless::Entry{ref, e, {}, {}}}, p[3] % 2 == 0);
      return fmt::format("headless set {} {}", ref, Quote(e));
    }
    case kClear: {
      Rect r = rect(p[1], p[2]);
      s->EraseRange(r);
      return "clear " + where(r);
    }
    case kInsertRows:
    case kDeleteRows:
    case kInsertCols:
    case kDeleteCols: {
      bool rows = op.Kind == kInsertRows || op.Kind == kDeleteRows;
      std::int64_t at = rows ? p[1] % 30 : p[1] % 10;
      std::int64_t n = 1 + p[2] % 3;
      if (op.Kind == kInsertRows) (void)s->InsertRows(at, n);
      if (op.Kind == kDeleteRows) (void)s->DeleteRows(at, n);
      if (op.Kind == kInsertCols) (void)s->InsertCols(at, n);
      if (op.Kind == kDeleteCols) (void)s->DeleteCols(at, n);
      return fmt::format("{} {} at {} of {}", text, n, at, s->Name());
    }
    case kMove: {
      Rect r = rect(p[1], p[2]);
      Addr at = addr(p[3]);
      Sheet* target = grid[p[4] % grid.size()];
      if (p[5] % 3 == 0 && target != s) {
        (void)s->MoveTo(target, r.From, r.To, at);
        return fmt::format("move {} to '{}'!{}", where(r), target->Name(), at.String());
      }
      (void)s->Move(r.From, r.To, at);
      return fmt::format("move {} to {}", where(r), at.String());
    }
    case kSort: {
      Rect r = rect(p[1], p[2] | 0x100);
      sheet::SortKey k{r.From.Col + std::int64_t(p[3] % (r.To.Col - r.From.Col + 1)), p[4] % 2 == 1};
      s->SortRange(r.From, r.To, {k});
      return fmt::format("sort {} by column {}{}", where(r), k.Col, k.Desc ? " descending" : "");
    }
    case kFillDown:
    case kFillRight: {
      Rect r = rect(p[1], p[2]);
      if (op.Kind == kFillDown) (void)s->FillDown(r.From, r.To);
      else (void)s->FillRight(r.From, r.To);
      return text + " " + where(r);
    }
    case kFillSeries: {
      Rect src = rect(p[1], p[2] & 0xff);
      Rect to{src.From, Addr{src.To.Col, src.To.Row + 1 + std::int64_t(p[3] % 6)}};
      (void)s->FillSeries(src.From, src.To, to.From, to.To);
      return fmt::format("fill series {} into {}", where(src), to.String());
    }
    case kPaste: {
      Rect r = rect(p[1], p[2]);
      Sheet* target = grid[p[4] % grid.size()];
      Addr at = addr(p[3]);
      bool values = p[5] % 4 == 0;
      (void)target->Paste(s->Copy(r.From, r.To), at, at, values);
      return fmt::format("paste{} {} at '{}'!{}", values ? " values" : "", where(r), target->Name(), at.String());
    }
    case kAddSheet: {
      std::string name = fmt::format("S{}", p[1] % 5);
      (void)wb.AddSheet(name, std::int64_t(p[2] % std::uint32_t(wb.Len() + 1)));
      return "add sheet " + name;
    }
    case kRenameSheet: {
      Sheet* t = wb.Sheet(std::int64_t(p[1] % std::uint32_t(wb.Len())));
      const char* names[] = {"Data", "Other", "Q3 plan", "R", "Summary", "NB"};
      std::string old = t->Name();
      (void)wb.RenameSheet(t, names[p[2] % std::size(names)]);
      return fmt::format("rename sheet {} to {}", old, names[p[2] % std::size(names)]);
    }
    case kDeleteSheet: {
      Sheet* t = wb.Sheet(std::int64_t(p[1] % std::uint32_t(wb.Len())));
      std::string name = t->Name();
      (void)wb.DeleteSheet(t);
      return "delete sheet " + name;
    }
    case kCreateTable: {
      Rect r = rect(p[1], p[2] | 0x100);
      std::string name = fmt::format("T{}", p[3] % 4);
      (void)sheet::tables::CreateTable(*s, name, r.From, r.To);
      return fmt::format("create table {} on {}", name, where(r));
    }
    case kResizeTable:
    case kRemoveTable: {
      auto tables = sheet::tables::TableInfos(wb);
      if (tables.empty()) return text + " (no table)";
      std::string name = tables[p[1] % tables.size()].Name;
      if (op.Kind == kRemoveTable) {
        (void)sheet::tables::RemoveTable(wb, name);
        return "remove table " + name;
      }
      auto found = sheet::tables::TableNamed(wb, name);
      Rect r = rect(p[2], p[3] | 0x100);
      if (found) {
        Rect at = found->Table.Range;
        r = Rect{at.From, Addr{at.From.Col + std::int64_t(p[4] % 5), at.From.Row + 1 + std::int64_t(p[5] % 12)}};
      }
      (void)sheet::tables::ResizeTable(wb, name, r.From, r.To);
      return fmt::format("resize table {} to {}", name, r.String());
    }
    case kCreatePivot: {
      Rect r = rect(p[1], p[2] | 0x200);
      r.To.Col = std::max(r.To.Col, r.From.Col + 1);
      headless::PivotSpec spec;
      spec.Source = where(r);
      spec.Rows = {formula::ColName(r.From.Col)};
      spec.Values = {{formula::ColName(r.From.Col + 1), p[3] % 2 ? "count" : ""}};
      spec.Totals = p[4] % 2 == 0;
      (void)headless::AddPivot(wb, spec);
      return "create pivot over " + spec.Source;
    }
    case kEditPivot: {
      std::vector<Sheet*> pivots;
      for (std::int64_t i = 0; i < wb.Len(); ++i)
        if (sheet::PivotOf(*wb.Sheet(i)).second) pivots.push_back(wb.Sheet(i));
      if (pivots.empty()) return text + " (no pivot)";
      Sheet* t = pivots[p[1] % pivots.size()];
      auto [def, ok] = sheet::PivotOf(*t);
      def.RowTotals = !def.RowTotals;
      if (!def.Values.empty()) def.Values[0].Summarize = p[2] % 2 ? sheet::Summarize::Max : sheet::Summarize::Sum;
      if (p[3] % 2 && !def.Rows.empty()) def.Rows[0].Desc = !def.Rows[0].Desc;
      (void)sheet::SetPivot(*t, "", def);
      return "edit pivot " + t->Name();
    }
    case kNote: {
      Addr a = addr(p[1]);
      std::string note = p[2] % 3 == 0 ? "" : fmt::format("note {}", p[3] % 100);
      (void)s->SetNote(a, note);
      return fmt::format("note {}!{} {}", s->Name(), a.String(), Quote(note));
    }
    case kMerge: {
      Rect r = rect(p[1], p[2]);
      (void)s->Merge(r.From, r.To, int(p[3] % 3));
      return fmt::format("merge {} mode {}", where(r), p[3] % 3);
    }
    case kUnmerge: {
      Rect r = rect(p[1], p[2]);
      (void)s->Unmerge(r.From, r.To);
      return "unmerge " + where(r);
    }
    case kDefineName: {
      Rect r = rect(p[1], p[2]);
      const char* names[] = {"Totals", "Rates", "Top"};
      const char* name = names[p[3] % std::size(names)];
      if (p[4] % 4 == 0) {
        (void)wb.DeleteName(name);
        return fmt::format("delete name {}", name);
      }
      if (wb.LookupName(name)) (void)wb.EditName(name, name, s, r.From, r.To);
      else (void)wb.DefineName(name, s, r.From, r.To);
      return fmt::format("name {} {}", name, where(r));
    }
    case kCondFormat: {
      Rect r = rect(p[1], p[2]);
      sheet::rules::CondFormat f;
      f.Ranges = {r};
      if (p[3] % 3 == 0) {
        f.Bar = sheet::Color(1 + p[4] % 6);
      } else {
        f.Op = p[3] % 3 == 1 ? sheet::rules::OpDuplicate : sheet::rules::OpLT;
        f.Args = {"3", ""};
        f.Style.Italic = true;
      }
      if (p[5] % 4 == 0) {
        sheet::rules::ClearCondFormats(*s, r);
        return "clear conditional formats " + where(r);
      }
      (void)sheet::rules::AddCondFormat(*s, f);
      return "conditional format " + where(r);
    }
    case kValidation: {
      Rect r = rect(p[1], p[2]);
      sheet::rules::Validation v;
      v.Ranges = {r};
      v.Kind = sheet::rules::ValidList;
      v.Items = {"pen", "ink", "1"};
      v.Reject = p[3] % 2 == 0;
      if (p[4] % 4 == 0) {
        sheet::rules::ClearValidations(*s, r);
        return "clear validations " + where(r);
      }
      (void)sheet::rules::AddValidation(*s, v);
      return fmt::format("validation {}{}", where(r), v.Reject ? " rejecting" : "");
    }
    case kChart: {
      auto charts = sheet::Charts(*s);
      if (!charts.empty() && p[3] % 3 == 0) {
        sheet::DeleteChart(*s, std::int64_t(p[4] % charts.size()));
        return "delete chart on " + s->Name();
      }
      Rect r = rect(p[1], p[2] | 0x100);
      (void)sheet::AddChart(*s, sheet::GuessChart(*s, r.From, r.To));
      return "chart " + where(r);
    }
    case kNotebookCells: {
      sheet::Sheet* nb = notebook::Notebook(wb);
      if (!nb) return text + " (no notebook)";
      auto cells = notebook::NotebookCells(*nb);
      const char* sources[] = {"t = 2", "u = $sheet.A1:B3", "ls", "# notes"};
      if (!cells.empty() && p[1] % 3 == 0) cells.erase(cells.begin() + std::ptrdiff_t(p[2] % cells.size()));
      else cells.push_back({0, p[3] % 4 == 3 ? notebook::Kind::Note : notebook::Kind::Code, sources[p[3] % 4]});
      notebook::SetNotebookCells(*nb, "cells", cells);
      return fmt::format("notebook cells ({})", cells.size());
    }
    case kMacro: {
      const char* names[] = {"Tidy", "Sum"};
      const char* name = names[p[1] % 2];
      if (p[2] % 3 == 0) {
        (void)macro::DeleteMacro(wb, name);
        return fmt::format("delete macro {}", name);
      }
      (void)macro::SaveMacro(wb, macro::MacroNamed(wb, name) ? name : "", "macro", name, "",
                             fmt::format("set(\"A{}\", {})", 1 + p[3] % 9, p[4] % 100), 1);
      return fmt::format("macro {}", name);
    }
    case kHeadlessApply: {
      // What an agent's list of operations does: several kinds in one step.
      const char* kinds[] = {"clear", "insert_rows", "delete_rows", "insert_columns", "delete_columns", "set",
                             "define_name", "add_sheet", "rename_sheet"};
      std::vector<headless::Operation> list;
      std::string names;
      for (int i = 0; i < 1 + int(p[1] % 3); ++i) {
        headless::Operation o;
        o.Op = kinds[(p[2] >> (4 * i)) % std::size(kinds)];
        Rect r = rect(p[3] >> i, p[4] >> i);
        o.Ref = o.Op == "rename_sheet" ? s->Name() : where(r);
        if (o.Op == "set") {
          o.Ref = fmt::format("'{}'!{}", s->Name(), r.From.String());
          o.Input = kEntries[p[5] % kEntryCount];
        }
        if (o.Op == "define_name") o.Name = "Picked";
        if (o.Op == "add_sheet") o.Name = fmt::format("A{}", p[5] % 3);
        if (o.Op == "rename_sheet") o.Name = fmt::format("R{}", p[5] % 3);
        names += " " + o.Op + " " + o.Ref;
        list.push_back(std::move(o));
      }
      (void)headless::Apply(wb, list, p[0] % 2 == 0);
      return "headless apply" + names;
    }
    case kHeadlessSort: {
      Rect r = rect(p[1], p[2] | 0x200);
      bool header = p[3] % 2 == 0;
      std::string key = header && p[4] % 2 ? s->ShownText(r.From) : formula::ColName(r.From.Col);
      (void)headless::Sort(wb, where(r), {headless::SortKey{key, p[5] % 2 == 1}}, header);
      return fmt::format("headless sort {} by {}{}", where(r), Quote(key), header ? " with header" : "");
    }
    case kUndo:
      (void)wb.Undo();
      return text;
    case kRedo:
      (void)wb.Redo();
      return text;
    case kDecimal:
      wb.SetDecimal(!wb.Decimal());
      return wb.Decimal() ? "decimal on" : "decimal off";
    case kSuggest: {
      // An agent's suggestion: its operations run on a copy, and the person accepts them whole, accepts every
      // other cell, or turns them down.
      const char* kinds[] = {"set", "set", "clear", "insert_rows", "add_sheet", "delete_columns"};
      std::vector<headless::Operation> list;
      std::string names;
      for (int i = 0; i < 1 + int(p[1] % 2); ++i) {
        headless::Operation o;
        o.Op = kinds[(p[2] >> (4 * i)) % std::size(kinds)];
        Rect r = rect(p[3] >> i, p[4] >> i);
        o.Ref = where(r);
        if (o.Op == "set") {
          o.Ref = fmt::format("'{}'!{}", s->Name(), r.From.String());
          std::uint32_t e = p[5] >> (8 * i);
          o.Input = e % 4 == 0 ? kMoreEntries[(e >> 2) % kMoreCount] : kEntries[(e >> 2) % kEntryCount];
        }
        if (o.Op == "add_sheet") o.Name = fmt::format("G{}", p[5] % 3);
        names += " " + o.Op + " " + o.Ref + (o.Input.empty() ? "" : " " + Quote(o.Input));
        list.push_back(std::move(o));
      }
      auto made = sheet::Propose(wb, "apply operations",
                                 [list](Workbook& w) { return headless::Apply(w, list, false).Err; });
      if (!made) return "suggestion refused:" + names;
      switch (p[0] % 3) {
        case 0:
          return "suggestion turned down:" + names;
        case 1:
          (void)made->Apply(wb);
          return "suggestion accepted:" + names;
        default:
          (void)made->Apply(wb, [](std::size_t i) { return i % 2 == 0; });
          return "suggestion accepted in part:" + names;
      }
    }
    case kSetMore: {
      Addr a = addr(p[1]);
      const char* e = kMoreEntries[p[2] % kMoreCount];
      (void)s->Set(a, e);
      return fmt::format("set {}!{} {}", s->Name(), a.String(), Quote(e));
    }
    case kSetNumbers: {
      Addr a = addr(p[1]);
      const char* e = kNumberEntries[p[2] % kNumberCount];
      (void)s->Set(a, e);
      return fmt::format("set {}!{} {}", s->Name(), a.String(), Quote(e));
    }
    case kSourceOrder: {
      std::shared_ptr<const sheet::SourceOrder> order;
      if (p[1] % 3 != 0)
        order = std::make_shared<sheet::SourceOrder>(
            sheet::SourceOrder{.Sort = {{.Col = std::int64_t(p[2] % 2), .Desc = p[3] % 2 == 1}}});
      (void)sheet::SetSourceOrder(wb, "src", order);
      return order ? fmt::format("source order by column {}{}", p[2] % 2, p[3] % 2 ? " descending" : "")
                   : "source order none";
    }
  }
  return text;
}

// Every value of every sheet, as text.
std::string values(const Workbook& wb) {
  std::string out;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const Sheet& s = *wb.Sheet(i);
    out += "sheet " + s.Name() + "\n";
    auto b = s.cells().filled().bounds(Addr{0, 0}, Addr{formula::MaxCols - 1, formula::MaxRows - 1});
    if (!b) continue;
    for (std::int64_t r = b->From.Row; r <= b->To.Row; ++r)
      for (std::int64_t c = b->From.Col; c <= b->To.Col; ++c) {
        value::Value v = s.Value(Addr{c, r});
        if (v.Kind == value::KindEmpty) continue;
        out += fmt::format("{} {} {}\n", Addr{c, r}.String(), int(v.Kind), v.String());
      }
  }
  return out;
}

// The lines of each text that the other lacks, at most a few of each.
std::string difference(std::string_view a, std::string_view b) {
  auto lines = [](std::string_view t) {
    std::multiset<std::string_view> out;
    for (std::size_t at = 0; at < t.size();) {
      std::size_t end = t.find('\n', at);
      if (end == std::string_view::npos) end = t.size();
      out.insert(t.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  auto la = lines(a), lb = lines(b);
  std::string out;
  auto only = [&](const std::multiset<std::string_view>& x, const std::multiset<std::string_view>& y, char mark) {
    int n = 0;
    for (std::string_view l : x)
      if (x.count(l) > y.count(l) && n++ < 12) out += fmt::format("  {} {}\n", mark, l);
  };
  only(la, lb, '-');
  only(lb, la, '+');
  return out;
}

// The first way the workbook is unsound, empty when none.
std::string problem(Workbook& wb) {
  if (std::string bad = wb.checkIndexes(); !bad.empty()) return "indexes: " + bad;
  std::string once;
  if (auto st = sheet::Write(wb, once); !st) return "save: " + st.error().Message();
  qjson::Reader in(once);
  auto back = sheet::readBook(in);
  if (!back) return "read back: " + back.error().Message();
  std::string twice;
  if (auto st = sheet::Write(**back, twice); !st) return "save of the read-back workbook: " + st.error().Message();
  if (twice != once) return "the read-back workbook saves other bytes:\n" + difference(once, twice);
  if (std::string bad = (*back)->checkIndexes(); !bad.empty()) return "indexes of the read-back workbook: " + bad;
  std::string shown = values(wb);
  wb.RecalcAll();
  feed(wb);
  std::string full = values(wb);
  if (shown != full) return "values differ from a full recalculation (- shown, + recalculated):\n" + difference(shown, full);
  return "";
}

struct Failure {
  std::size_t Step = 0;  // the operation after which the workbook went wrong
  std::string What;
  std::vector<std::string> Log;
  bool Harness = false;  // the child never came to the operations: the harness failed, not the workbook
};

// What a run in a child process tells its parent, one line each on standard output, written at once so that a
// crash loses none: "step N" before operation N, "did HEX" with the text of what it did, "fail N HEX" with what
// went wrong after it (the fixture itself is step 0 of none done).
constexpr std::string_view kReport = "@@random-ops ";

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

std::string unhex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

void report(std::string_view line) {
  std::string whole = fmt::format("\n{}{}\n", kReport, line);
  for (std::string_view rest = whole; !rest.empty();) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(std::size_t(n));
  }
}

// Runs the operations on a fresh fixture, checking after each; the first failure. With reporting on (a child
// process), each step is told as it goes.
std::optional<Failure> run(const std::vector<Op>& ops, bool source = true, bool reporting = false) {
  auto wb = fixture(source);
  Failure f;
  if (std::string bad = problem(*wb); !bad.empty()) {
    f.What = "the fixture: " + bad;
    if (reporting) report(fmt::format("fail 0 {}", hex(f.What)));
    return f;
  }
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (reporting) report(fmt::format("step {}", i));
    f.Log.push_back(apply(*wb, ops[i]));
    if (reporting) report("did " + hex(f.Log.back()));
    feed(*wb);
    if (std::string bad = problem(*wb); !bad.empty()) {
      f.Step = i;
      f.What = bad;
      if (reporting) report(fmt::format("fail {} {}", i, hex(bad)));
      return f;
    }
  }
  return std::nullopt;
}

// The list as the child's file (QEL_RANDOM_OPS_LIST names it) carries it: "KIND P0 P1 P2 P3 P4 P5;" for each.
std::string encode(const std::vector<Op>& ops) {
  std::string out;
  for (const Op& op : ops)
    out += fmt::format("{} {} {} {} {} {} {};", op.Kind, op.P[0], op.P[1], op.P[2], op.P[3], op.P[4], op.P[5]);
  return out;
}

std::vector<Op> decode(std::string_view text) {
  std::vector<Op> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find(';', at), text.size());
    std::string one(text.substr(at, end - at));
    Op op;
    unsigned long long v[7] = {};
    if (std::sscanf(one.c_str(), "%llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &v[6]) == 7 &&
        v[0] < kKinds) {
      op.Kind = int(v[0]);
      for (std::size_t i = 0; i < op.P.size(); ++i) op.P[i] = std::uint32_t(v[i + 1]);
      out.push_back(op);
    }
    at = end + 1;
  }
  return out;
}

// Runs the operations in a child process (this test program again, running only that list), so that a crash, a
// stack overflow among them, is a failure at the step it happened in rather than the end of the whole test.
std::optional<Failure> runApart(const std::vector<Op>& ops) {
  char self[4096];
  ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  Failure f;
  if (len <= 0) {
    f.What = "this test program can't be found again";
    return f;
  }
  // The list goes in a file: thousands of operations are more than one environment string may hold.
  const char* tmp = std::getenv("TMPDIR");
  std::string listPath = fmt::format("{}/qel-random-ops-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  int fd = ::mkstemp(listPath.data());
  if (fd < 0) {
    f.What = fmt::format("the list of operations can't be written: {}", std::strerror(errno));
    f.Harness = true;
    return f;
  }
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{listPath};
  if (auto st = WriteFileAtomic(listPath, encode(ops)); !st) {
    f.What = "the list of operations can't be written: " + st.error().Message();
    f.Harness = true;
    return f;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("QEL_RANDOM_OPS_")) env.emplace_back(*e);
  env.push_back("QEL_RANDOM_OPS_LIST=" + listPath);
  ProcessOptions opts;
  opts.env = std::move(env);
  auto ran = RunProcess(std::string(self, std::size_t(len)), {"--gtest_filter=RandomOperations.KeepTheWorkbookSound"},
                        opts);
  if (!ran) {
    f.What = "the child process didn't start: " + ran.error().Message();
    f.Harness = true;
    return f;
  }
  bool failed = false, started = false;
  for (std::size_t at = 0; at < ran->out.size();) {
    std::size_t end = std::min(ran->out.find('\n', at), ran->out.size());
    std::string_view line = std::string_view(ran->out).substr(at, end - at);
    at = end + 1;
    std::size_t mark = line.find(kReport);
    if (mark == std::string_view::npos) continue;
    line.remove_prefix(mark + kReport.size());
    if (line.starts_with("step ")) {
      f.Step = std::size_t(std::stoull(std::string(line.substr(5))));
      started = true;
      f.Log.push_back(fmt::format("{} (did not finish)", kKindNames[ops[f.Step].Kind]));
    } else if (line.starts_with("did ") && !f.Log.empty()) {
      f.Log.back() = unhex(line.substr(4));
    } else if (line.starts_with("fail ")) {
      std::string_view rest = line.substr(5);
      std::size_t space = rest.find(' ');
      f.Step = std::size_t(std::stoull(std::string(rest.substr(0, space))));
      f.What = space == std::string_view::npos ? "" : unhex(rest.substr(space + 1));
      failed = true;
    }
  }
  if (failed) return f;
  // A child that ended before it reported its first operation never ran the list.
  f.Harness = !started && (ran->signal != 0 || ran->exitCode != 0);
  if (ran->signal != 0) {
    f.What = fmt::format("the process ended on signal {} ({}){}", ran->signal, ::strsignal(ran->signal),
                         started ? "" : " before the first operation");
    return f;
  }
  if (ran->exitCode != 0) {
    f.What = fmt::format("the process exited with {}: {}", ran->exitCode, ran->err.substr(0, 2000));
    return f;
  }
  return std::nullopt;
}

// Cuts a failing list down: drops ever smaller runs of operations while the list still fails, each candidate run
// in a child process.
std::vector<Op> shrink(std::vector<Op> ops, std::size_t failedAt) {
  ops.resize(failedAt + 1);
  for (std::size_t chunk = ops.size() / 2; chunk >= 1; chunk /= 2) {
    for (std::size_t at = 0; at + chunk <= ops.size();) {
      std::vector<Op> fewer = ops;
      fewer.erase(fewer.begin() + std::ptrdiff_t(at), fewer.begin() + std::ptrdiff_t(at + chunk));
      if (auto f = runApart(fewer)) {
        if (f->Harness) return ops;  // nothing more can be learned
        fewer.resize(f->Step + 1);
        ops = std::move(fewer);
      } else {
        at += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return ops;
}

std::int64_t envInt(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

TEST(RandomOperations, KeepTheWorkbookSound) {
  AttachSubsystems();
  // A child process of the test below runs the one list it is given and tells its parent how it went.
  if (const char* list = std::getenv("QEL_RANDOM_OPS_LIST")) {
    auto text = ReadFile(list);
    ASSERT_TRUE(text) << text.error().Message();
    (void)run(decode(*text), true, true);
    return;
  }
  std::vector<std::uint64_t> seeds;
  if (std::int64_t one = envInt("QEL_RANDOM_OPS_SEED", -1); one >= 0) {
    seeds.push_back(std::uint64_t(one));
  } else {
    std::int64_t first = envInt("QEL_RANDOM_OPS_FIRST", 1), n = envInt("QEL_RANDOM_OPS_SEEDS", 8);
    for (std::int64_t i = 0; i < n; ++i) seeds.push_back(std::uint64_t(first + i));
  }
  const int steps = int(envInt("QEL_RANDOM_OPS_STEPS", 100));
  for (std::uint64_t seed : seeds) {
    std::vector<Op> ops = generate(seed, steps);
    auto f = runApart(ops);
    if (!f) continue;
    if (f->Harness) {
      ADD_FAILURE() << "seed " << seed << ": the random operations couldn't run (a fault of this test, not of the "
                    << "workbook): " << f->What.substr(0, 4000);
      break;
    }
    std::vector<Op> small = shrink(ops, f->Step);
    auto again = runApart(small);
    std::string list;
    for (const std::string& line : again ? again->Log : f->Log) list += "  " + line + "\n";
    list += "as a fixed case: run({";
    for (const Op& op : small) {
      list += fmt::format("{{{}, {{", op.Kind);
      for (std::size_t i = 0; i < op.P.size(); ++i) list += fmt::format("{}{}u", i ? ", " : "", op.P[i]);
      list += "}}, ";
    }
    list += "})\n";
    ADD_FAILURE() << "seed " << seed << " (QEL_RANDOM_OPS_SEED=" << seed << "), after step " << f->Step + 1 << ": "
                  << f->What.substr(0, 4000) << "\nshortest list found (" << small.size() << " operations):\n"
                  << list << "which ends in: " << (again ? again->What.substr(0, 4000) : "(no longer fails)");
    break;
  }
}


// Cases the random operations found, each cut down to the operations that show it.

// A deleted sheet lives on only in the undo step that deleted it; once that step is dropped from the history, a
// name on the sheet must still read as gone, however the freed memory is used again.
TEST(RandomOperationsFound, ANameOutlivesTheStepThatDeletedItsSheet) {
  AttachSubsystems();
  auto wb = sheet::NewBook();
  Sheet& data = *wb->Sheet(0);
  ASSERT_TRUE(data.Set(A("D2"), "4"));
  ASSERT_TRUE(data.DefineName("Totals", A("D2"), A("D9")));
  Sheet& other = **wb->AddSheet("Other", 1);
  ASSERT_TRUE(other.Set(A("A1"), "=SUM(Totals)"));
  ASSERT_TRUE(wb->DeleteSheet(&data));
  ASSERT_EQ(other.Value(A("A1")).String(), "#REF!");
  // Enough later steps to push the delete out of the history, then new sheets where the old one stood.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(other.Set(A("B1"), std::to_string(i)));
  std::vector<std::shared_ptr<Workbook>> more;
  for (int i = 0; i < 64; ++i) {
    more.push_back(sheet::NewBook());
    ASSERT_TRUE(more.back()->Sheet(0)->Set(A("D2"), "5"));
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(wb->AddSheet(fmt::format("New{}", i), wb->Len()));
  for (std::int64_t i = 0; i < wb->Len(); ++i) ASSERT_TRUE(wb->Sheet(i)->Set(A("D2"), "5"));
  const sheet::Name* n = wb->LookupName("Totals");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->Gone());
  EXPECT_EQ(n->Ref(), "#REF!");
  wb->RecalcAll();
  EXPECT_EQ(other.Value(A("A1")).String(), "#REF!");
  ASSERT_TRUE(wb->DeleteName("Totals"));
  EXPECT_EQ(problem(*wb), "");
}

// A sort of a range with no stored row, above the sheet's only cell in the same column: the rebuilt block lost
// that cell's slot. Found by the random operations (seed 13 of scripts/fuzz.sh).
TEST(RandomOperationsFound, SortingAboveAPercentKeepsTheStoreSound) {
  AttachSubsystems();
  auto wb = sheet::NewBook();
  Sheet& s = **wb->AddSheet("S2", 1);
  ASSERT_TRUE(headless::Set(*wb, {headless::Entry{"S2!C28", "12%", {}, {}}}, false));
  s.SortRange(A("C10"), A("D13"), {sheet::SortKey{3, true}});
  EXPECT_EQ(wb->checkIndexes(), "");
  EXPECT_EQ(problem(*wb), "");
}

// A fill series whose source holds pivot results wrote them on as cells only the pivot may write: the next
// refresh took them away. Found by the random operations (seeds 157 and 173 of 200 steps).
TEST(RandomOperationsFound, AFillSeriesFromPivotResultsWritesValues) {
  AttachSubsystems();
  for (const Op& op : {Op{11, {3895673368u, 1915639117u, 1787720246u, 855015636u, 2775392201u, 2752554594u}},
                        Op{9, {651097642u, 2469304980u, 3389830218u, 3567409943u, 1324780431u, 354308476u}}}) {
    auto f = run({op}, false);
    EXPECT_FALSE(f) << f->Log.back() << ": " << f->What;
  }
}

// Pivots the recalculation left stale, each cut down from the random operations at 300 steps: a formula on the
// source that reads the pivot's results refreshed the pivot again on every recalculation, up to the nesting limit,
// so values depended on how many had run (seed 411); a sort that moved a value into a pivot's source range left the
// pivot as it was (seed 1192); a rename gave a pivot's missing source name to a pivot sheet over the first, and the
// two, reading each other, showed what whichever ran last left (seed 1115).
TEST(RandomOperationsFound, PivotsSettleOverWhatTheirSourcesHold) {
  AttachSubsystems();
  struct Case {
    std::vector<Op> ops;
    bool source = false;  // whether it needs the fixture's linked source, whose tab its sheet steps go by
  };
  const Case cases[] = {
      {{{30, {3431796762u, 3613034786u, 3757687574u, 2862238819u, 4127317726u, 502098103u}},
        {13, {3453516003u, 1629019825u, 3303237578u, 748476221u, 2869383148u, 3221138644u}},
        {30, {2141590954u, 2206216190u, 2978276228u, 2845164554u, 3870512588u, 3123215856u}},
        {19, {2643624718u, 3125093855u, 874460856u, 3631958559u, 1462536579u, 3590468788u}},
        {15, {143443676u, 3037859986u, 3751527054u, 2783157697u, 3582795206u, 2184355172u}},
        {15, {3496937859u, 2879597940u, 3440746789u, 3621566598u, 2630285322u, 2493344148u}},
        {15, {30281057u, 1258706825u, 3955007248u, 4070368671u, 1772132762u, 241209088u}},
        {1, {2361902080u, 1549528681u, 4114047030u, 1073337771u, 3264559706u, 3748349732u}},
        {0, {1350825776u, 3054368196u, 821852058u, 1350035091u, 990296960u, 2803747630u}}}},
      {{{13, {495798052u, 1365105362u, 1015205240u, 3164421697u, 2569659754u, 3509909567u}},
        {19, {3302144800u, 2732125862u, 2693240899u, 3944460161u, 2862580406u, 2239686593u}},
        {19, {4255426211u, 4141575720u, 2177448120u, 649338741u, 591239433u, 2603704038u}},
        {1, {3764264796u, 360349625u, 828242872u, 2782626813u, 3888593688u, 1242994193u}},
        {8, {414380844u, 1909701040u, 3116150323u, 4069982101u, 4078027085u, 4081211405u}}}},
      {{{19, {2283464653u, 32300612u, 2356779817u, 667979046u, 3269880249u, 3449300703u}},
        {30, {2914831750u, 1583760109u, 771129490u, 4045369949u, 4065966866u, 2704758575u}},
        {15, {1645515702u, 3225396612u, 1325360438u, 3754558056u, 2604388576u, 2999584446u}},
        {15, {1036771628u, 1409583273u, 3826020856u, 3753504544u, 2561969827u, 3552201293u}},
        {19, {1382214080u, 3543245006u, 735714245u, 1533782749u, 3452367486u, 796031875u}},
        {5, {245235588u, 2957324285u, 4138903063u, 2517372369u, 2207975838u, 2185137640u}},
        {15, {3889907125u, 2897445162u, 3168616295u, 3604743726u, 1006265622u, 223053963u}},
        {15, {1112026433u, 4222866366u, 822767636u, 1215664751u, 398852709u, 558270059u}},
        {0, {173574152u, 3538477243u, 1417850085u, 2523737799u, 3810545904u, 2225350120u}},
        {35, {4211434792u, 1294401168u, 405703852u, 910949901u, 2753062966u, 246185269u}},
        {19, {3585846730u, 2799862099u, 3707144013u, 858923637u, 3178213364u, 3601905324u}},
        {30, {283211445u, 1554977536u, 4250865508u, 2470996621u, 231282626u, 2456583608u}},
        {6, {3661329565u, 3191827948u, 3845186068u, 1424199274u, 3887471839u, 2732893334u}},
        {15, {1477289679u, 1292622346u, 522569050u, 2679854057u, 2046726184u, 2533569346u}},
        {19, {2599597544u, 1604781670u, 2442511707u, 984224621u, 226265420u, 3602075971u}},
        {30, {189720642u, 762780785u, 2813807504u, 1171702197u, 1537027317u, 1227797795u}},
        {0, {3366100800u, 998906253u, 72986815u, 107861956u, 972316894u, 1751111866u}}},
       true},
  };
  for (const Case& c : cases) {
    auto f = run(c.ops, c.source);
    EXPECT_FALSE(f) << f->Log.back() << ": " << f->What;
  }
}

// Column deletes, pivots, a table resize and a paste left a UNIQUE whose readers of the table's header the settle
// of the tables recalculated, and that recalculation settled the tables again, without end, until the stack ran
// out. Found by the random operations (seed 1394 of 300 steps, at step 255).
TEST(RandomOperationsFound, ARecalculationOfTheTablesNeverStartsItself) {
  AttachSubsystems();
  auto f = run({{6, {2342682168u, 3795097704u, 3006008670u, 877893789u, 516904831u, 3574744086u}},
                {19, {3012126764u, 3956375176u, 1390030794u, 651837857u, 3359887925u, 3728154617u}},
                {17, {72499372u, 2958651740u, 3244716319u, 2322224318u, 2427355279u, 3597944214u}},
                {12, {2385977735u, 3401247925u, 273716439u, 2511607929u, 63816733u, 382359955u}},
                {6, {224436068u, 3215664525u, 2141254726u, 7876666u, 1960736707u, 2829775519u}},
                {6, {2750019000u, 4042329001u, 1284515954u, 4254351673u, 640085208u, 1649807561u}},
                {13, {860143870u, 3017482164u, 3977822411u, 1700458480u, 3891977892u, 395307901u}},
                {19, {4055854261u, 1241321950u, 3578103649u, 2233277807u, 3675214159u, 1249785438u}},
                {19, {200457425u, 294764070u, 3513484297u, 1836348180u, 2178014665u, 2260307153u}},
                {6, {3659430822u, 4189218726u, 2417230539u, 936281261u, 2281278082u, 626238837u}},
                {6, {817571886u, 3213327591u, 2526766002u, 3804308481u, 1119064797u, 2957625087u}},
                {30, {169241604u, 1928531942u, 1377532645u, 1172921298u, 3114596046u, 2638428253u}},
                {35, {237121449u, 1023243325u, 1905671335u, 647017481u, 334139911u, 3013182270u}}});
  EXPECT_FALSE(f) << f->Log.back() << ": " << f->What;
}

}  // namespace
}  // namespace qel::cli
