/*
 * Checks moving sheets between workbooks and finding the block of data around a cell. Books come
 * from NewBook, which gives one sheet named "Sheet1"; cells are written through the book's own
 * change step, so formulas and undo act on the setup as they do on edits. Sheets change books as
 * the same objects, so pointers taken before an import or a replacement are compared with what the
 * receiving book holds afterwards. Block finding is checked twice: against fixed rectangles, and
 * on generated grids against a plain search that visits cells one at a time.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sheet/calc/names.h"
#include "sheet/calc/recalc.h"

namespace qel::sheet {
namespace {

// The text must be a valid reference, since the parse result is dereferenced without a check.
Addr A(std::string_view s) { return *formula::ParseAddr(s); }
Rect R(std::string_view s) {
  auto r = formula::ParseRange(s);
  return Rect{r->From, r->To};
}

// The cells go in as one step. An ASSERT inside the lambda returns from the lambda only: a failed
// put skips the remaining cells, but the calling test goes on.
void fill(Sheet* s, const std::vector<std::pair<std::string, std::string>>& cells) {
  // The book is asked from the sheet at each call, so a sheet that has been imported is edited
  // through its new workbook.
  s->Book()->change(s, "fill", Rect{}, [&] {
    for (const auto& [ref, text] : cells) ASSERT_TRUE(s->put(A(ref), text)) << ref;
  });
}

// Appends the sheet after the last one. EXPECT is used because ASSERT needs a function that
// returns void; on failure the caller gets null.
Sheet* add(Workbook& wb, std::string_view name) {
  auto s = wb.AddSheet(name, wb.Len());
  EXPECT_TRUE(s) << name;
  return s ? *s : nullptr;
}

std::vector<std::string> names(const Workbook& wb) {
  std::vector<std::string> out;
  for (Sheet* s : wb.Sheets()) out.push_back(s->Name());
  return out;
}

TEST(FreeIn, Suffixes) {
  auto one = NewBook();
  auto two = NewBook();
  add(*two, "Sheet1 2");
  const Workbook* both[] = {one.get(), two.get()};
  EXPECT_EQ(freeIn("Fresh", both), "Fresh");
  // The clash is found without regard to case. "Sheet1 2" in the second book takes the first
  // suffix, so the result is 3, with the spelling that was asked for.
  EXPECT_EQ(freeIn("sheet1", both), "sheet1 3");
  std::string longName(31, 'x');
  add(*one, longName);
  // The suffix has to fit within 31 characters: 29 of the name plus a space and a digit.
  EXPECT_EQ(freeIn(longName, both), std::string(29, 'x') + " 2");
  // Characters, not bytes.
  std::string wide;
  // Each character takes two bytes, so this name has 31 characters in 62 bytes. Cutting it to 29
  // characters must leave 58 bytes plus the suffix.
  for (int i = 0; i < 31; ++i) wide += "\xc3\xa9";
  add(*one, wide);
  std::string want;
  for (int i = 0; i < 29; ++i) want += "\xc3\xa9";
  EXPECT_EQ(freeIn(wide, both), want + " 2");
}

TEST(InsertBook, NothingToImport) {
  auto wb = NewBook();
  auto self = wb->InsertBook(*wb, 0, "import");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().Message(), "Nothing to import");
  auto src = NewBook();
  // This import succeeds and takes the only sheet of src, which leaves src empty for the second
  // refusal below.
  ASSERT_TRUE(wb->InsertBook(*src, 1, "import"));
  auto empty = wb->InsertBook(*src, 1, "import");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "Nothing to import");
}

// The position is clamped to the range from 0 to the sheet count. With two sheets present, -3
// becomes 0 and 99 becomes 2.
TEST(InsertBook, Positions) {
  struct Case {
    std::int64_t pos;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{-3, {"In", "Sheet1", "B"}},
                                         {1, {"Sheet1", "In", "B"}},
                                         {99, {"Sheet1", "B", "In"}}}) {
    SCOPED_TRACE(c.pos);
    auto wb = NewBook();
    add(*wb, "B");
    auto src = NewBook();
    ASSERT_TRUE(src->RenameSheet(src->Sheet(0), "In"));
    auto got = wb->InsertBook(*src, c.pos, "import");
    ASSERT_TRUE(got);
    EXPECT_EQ(names(*wb), c.want);
    EXPECT_EQ(src->Len(), 0);
  }
}

TEST(InsertBook, RenamesClashesAndKeepsReferences) {
  auto wb = NewBook();
  // Differs from the incoming "Data" only in case, which is enough for a clash.
  ASSERT_TRUE(wb->RenameSheet(wb->Sheet(0), "DATA"));
  fill(wb->Sheet(0), {{"A1", "1"}});
  auto src = NewBook();
  Sheet* data = src->Sheet(0);
  ASSERT_TRUE(src->RenameSheet(data, "Data"));
  Sheet* other = add(*src, "Report");
  fill(data, {{"A1", "42"}});
  fill(other, {{"A1", "=Data!A1*2"}});

  // The clash is resolved by renaming inside src while its sheets are still there, so the rename
  // also rewrites the formula in Report. Renaming after the move would come too late for that.
  auto got = wb->InsertBook(*src, 1, "import file");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(names(*wb), (std::vector<std::string>{"DATA", "Data 2", "Report"}));
  EXPECT_EQ(got->Renamed, (std::unordered_map<std::string, std::string>{{"Data", "Data 2"}}));
  ASSERT_EQ(got->Sheets.size(), 2u);
  EXPECT_EQ(got->Sheets[0], data);
  EXPECT_EQ(data->Book(), wb.get());
  EXPECT_EQ(other->Cell(A("A1"))->Input, "='Data 2'!A1*2");
  // 42 * 2, read through the reference to the renamed sheet.
  EXPECT_EQ(other->Value(A("A1")).Num, 84);
  // Later edits recalculate through this workbook.
  fill(data, {{"A1", "5"}});
  EXPECT_EQ(other->Value(A("A1")).Num, 10);
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST(InsertBook, DefinedNamesAndUndo) {
  auto wb = NewBook();
  ASSERT_TRUE(wb->DefineName("Rate", wb->Sheet(0), A("A1"), A("A1")));
  auto src = NewBook();
  Sheet* in = src->Sheet(0);
  ASSERT_TRUE(src->RenameSheet(in, "In"));
  // Clashes with "Rate" of the receiving book. The receiving book's name wins, and this one is
  // only counted in NamesLeft.
  ASSERT_TRUE(src->DefineName("rate", in, A("B1"), A("B1")));
  ASSERT_TRUE(src->DefineName("Totals", in, A("C1"), A("C3")));
  src->ClearHistory();

  auto got = wb->InsertBook(*src, 1, "import book");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->NamesLeft, 1);
  ASSERT_NE(wb->LookupName("totals"), nullptr);
  EXPECT_EQ(wb->LookupName("totals")->Sheet, in);
  EXPECT_EQ(wb->LookupName("rate")->Sheet, wb->Sheet(0));
  EXPECT_EQ(wb->UndoLabel(), "import book");

  // Sheets and names arrive in one step, so a single undo takes out both, while "Rate", defined
  // before the import, stays.
  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(names(*wb), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(wb->LookupName("totals"), nullptr);
  ASSERT_NE(wb->LookupName("rate"), nullptr);
  ASSERT_TRUE(wb->Redo());
  EXPECT_EQ(names(*wb), (std::vector<std::string>{"Sheet1", "In"}));
  EXPECT_NE(wb->LookupName("totals"), nullptr);
}

TEST(ReplaceSheet, KeepsPlaceNameAndReaders) {
  auto wb = NewBook();
  Sheet* first = wb->Sheet(0);
  Sheet* old = add(*wb, "Prices");
  add(*wb, "Last");
  fill(old, {{"A1", "1"}});
  // One reader refers to the sheet by name and the other through a defined name, because
  // ReplaceSheet keeps them working in different ways: the new sheet takes over the old name, and
  // defined names on the old sheet are pointed at the new one.
  fill(first, {{"B1", "=Prices!A1+1"}, {"B2", "=SUM(Cost)"}});
  ASSERT_TRUE(wb->DefineName("Cost", old, A("A1"), A("A2")));
  // Hidden so that the test can see the flag being copied to the replacement, which is visible in
  // its own book.
  ASSERT_TRUE(wb->HideSheet(old));

  auto src = NewBook();
  Sheet* repl = src->Sheet(0);
  fill(repl, {{"A1", "10"}, {"A2", "5"}});

  auto fates = wb->ReplaceSheet(old, repl, "replace Prices");
  ASSERT_TRUE(fates) << fates.error().Message();
  EXPECT_EQ(names(*wb), (std::vector<std::string>{"Sheet1", "Prices", "Last"}));
  EXPECT_EQ(wb->Sheet(1), repl);
  EXPECT_TRUE(repl->Hidden());
  EXPECT_EQ(src->Len(), 0);
  EXPECT_EQ(wb->LookupName("cost")->Sheet, repl);
  // B1 is 10 + 1. B2 sums Cost, now A1:A2 of the new sheet, as 10 + 5.
  EXPECT_EQ(first->Value(A("B1")).Num, 11);
  EXPECT_EQ(first->Value(A("B2")).Num, 15);
  EXPECT_EQ(wb->checkIndexes(), "");

  ASSERT_TRUE(wb->Undo());
  EXPECT_EQ(wb->Sheet(1), old);
  EXPECT_EQ(wb->LookupName("cost")->Sheet, old);
  // The old sheet is back with 1 in A1, so the reader gives 1 + 1 again.
  EXPECT_EQ(first->Value(A("B1")).Num, 2);
}

TEST(ReplaceSheet, Refusals) {
  auto wb = NewBook();
  Sheet* gone = add(*wb, "Gone");
  Sheet* mine = wb->Sheet(0);
  ASSERT_TRUE(wb->DeleteSheet(gone));
  auto src = NewBook();
  auto deleted = wb->ReplaceSheet(gone, src->Sheet(0), "replace");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().Message(), "That sheet was deleted");
  Sheet* two = add(*wb, "Two");
  auto already = wb->ReplaceSheet(mine, two, "replace");
  ASSERT_FALSE(already);
  EXPECT_EQ(already.error().Message(), "That sheet is already in the spreadsheet");
  // The refusals come before the replacement is taken out of its book, so src still has its sheet.
  EXPECT_EQ(src->Len(), 1);
}

// A chart that covered exactly the old block follows the block at the same corner of the new
// sheet, provided the number of series is unchanged: columns normally, rows with ByRow. Filling C1
// makes the block three columns wide and drops a chart with two series, while the ByRow chart may
// widen from B to D because it still has three rows. Other ranges stay as they are and are dropped
// only when the new sheet has nothing in them.
TEST(ReplaceSheet, ChartsFollowTheData) {
  struct Case {
    std::string name;
    Chart chart;
    std::vector<std::pair<std::string, std::string>> newCells;
    // An untitled chart is reported by its position counted from one, hence "Chart 1". In the
    // removed cases here, Now equals Was.
    ChartFate want;
  };
  // The old sheet holds a 3 × 2 block at A1:B3 (two series in columns, three points).
  const std::vector<Case> cases = {
      {"block grows", {.Data = R("A1:B3"), .Title = "Sales"}, {{"A1", "x"}, {"B1", "y"}, {"A2", "1"}, {"A3", "2"}, {"B4", "3"}},
       {"Sales", R("A1:B3"), R("A1:B4"), false}},
      {"series count differs", {.Data = R("A1:B3")}, {{"A1", "x"}, {"B1", "y"}, {"C1", "z"}},
       {"Chart 1", R("A1:B3"), R("A1:B3"), true}},
      {"by row needs the same rows", {.Data = R("A1:B3"), .ByRow = true}, {{"A1", "x"}, {"B2", "y"}, {"C3", "z"}, {"D3", "w"}},
       {"Chart 1", R("A1:B3"), R("A1:D3"), false}},
      {"block starts elsewhere", {.Data = R("A1:B3")}, {{"B2", "x"}, {"C2", "y"}},
       {"Chart 1", R("A1:B3"), R("A1:B3"), true}},
      {"not the block stays", {.Data = R("A1:A2")}, {{"A1", "1"}},
       {"Chart 1", R("A1:A2"), R("A1:A2"), false}},
      {"whole columns with data", {.Data = R("A:B")}, {{"B9", "1"}}, {"Chart 1", R("A:B"), R("A:B"), false}},
      {"whole columns empty", {.Data = R("A:B")}, {{"C9", "1"}}, {"Chart 1", R("A:B"), R("A:B"), true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wb = NewBook();
    Sheet* old = wb->Sheet(0);
    fill(old, {{"A1", "a"}, {"B1", "b"}, {"A2", "1"}, {"B2", "2"}, {"A3", "3"}, {"B3", "4"}});
    old->charts().push_back(c.chart);
    auto src = NewBook();
    Sheet* repl = src->Sheet(0);
    fill(repl, c.newCells);
    auto fates = wb->ReplaceSheet(old, repl, "replace");
    ASSERT_TRUE(fates);
    ASSERT_EQ(fates->size(), 1u);
    const ChartFate& f = fates->front();
    EXPECT_EQ(f.Name, c.want.Name);
    EXPECT_EQ(f.Was, c.want.Was);
    EXPECT_EQ(f.Now, c.want.Now);
    EXPECT_EQ(f.Removed, c.want.Removed);
    // The replacement has no charts of its own here, so the count shows just what was carried
    // over.
    ASSERT_EQ(repl->charts().size(), c.want.Removed ? 0u : 1u);
    if (!c.want.Removed) {
      EXPECT_EQ(repl->charts().front().Data, c.want.Now);
    }
  }
}

TEST(Region, DataBlock) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cells;
    std::string at;
    Rect want;
  };
  // The start cell need not be part of the result: from the empty B2, the filled C3 and C4 give
  // C3:C4. In the ring case A1 and B2 form the box A1:B2, and C1 joins because it lies in the
  // column beside that box. In the case that grows up, C4 widens the box to B4:C5, C3 lifts it to
  // row 3, and the empty row 2 keeps C1 out.
  const std::vector<Case> cases = {
      {"isolated empty cell", {{"E5", "1"}}, "B2", R("B2:B2")},
      {"diagonal neighbour", {{"C3", "1"}, {"C4", "2"}}, "B2", R("C3:C4")},
      {"corner touch joins", {{"A1", "1"}, {"B2", "2"}, {"C3", "3"}}, "A1", R("A1:C3")},
      {"separated cell stays out", {{"A1", "1"}, {"A2", "2"}, {"C1", "3"}}, "A1", R("A1:A2")},
      {"ring of the box", {{"A1", "1"}, {"B2", "1"}, {"C1", "x"}}, "A1", R("A1:C2")},
      {"a corner of the ring below", {{"B2", "1"}, {"B3", "1"}, {"C4", "1"}, {"D5", "1"}, {"D9", "1"}}, "B2",
       R("B2:D5")},
      {"a column joins at the top corner, then grows up", {{"B5", "1"}, {"C4", "1"}, {"C3", "1"}, {"C1", "1"}},
       "B5", R("B3:C5")},
      {"a gap of one row ends it", {{"B2", "1"}, {"B3", "1"}, {"B5", "1"}}, "B2", R("B2:B3")},
      {"the last rows and columns of the grid",
       {{"XFC1048574", "1"}, {"XFD1048575", "1"}, {"XFD1048573", "1"}, {"XFA1048575", "1"}}, "XFD1048575",
       R("XFC1048573:XFD1048575")},
      {"the first row and column", {{"A1", "1"}, {"A2", "1"}, {"B1", "1"}, {"D1", "1"}}, "A2", R("A1:B2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wb = NewBook();
    fill(wb->Sheet(0), c.cells);
    EXPECT_EQ(wb->Sheet(0)->Region(A(c.at)), c.want);
  }
}

// The block found cell by cell: every filled cell reached through its eight neighbours from the 3 by 3 block,
// then the ring of the box around them, until the ring holds none.
Rect regionCellByCell(const Sheet& s, Addr cell) {
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  std::vector<Addr> queue;
  // Accepts a valid, filled cell the first time it is offered and returns true only then. That
  // keeps cells from being queued twice and lets the outer loop end.
  auto offer = [&](std::int64_t col, std::int64_t row) {
    Addr a{col, row};
    if (!a.Valid() || !s.Filled(a) || !seen.insert({col, row}).second) return false;
    queue.push_back(a);
    return true;
  };
  for (std::int64_t dr = -1; dr <= 1; ++dr)
    for (std::int64_t dc = -1; dc <= 1; ++dc) offer(cell.Col + dc, cell.Row + dr);
  if (queue.empty()) return Rect{cell, cell};
  // Starts from a filled cell and not from the asked one, which may be empty and outside the
  // block.
  Rect b{queue.front(), queue.front()};
  for (;;) {
    while (!queue.empty()) {
      Addr a = queue.back();
      queue.pop_back();
      b.From = {std::min(b.From.Col, a.Col), std::min(b.From.Row, a.Row)};
      b.To = {std::max(b.To.Col, a.Col), std::max(b.To.Row, a.Row)};
      for (std::int64_t dr = -1; dr <= 1; ++dr)
        for (std::int64_t dc = -1; dc <= 1; ++dc) offer(a.Col + dc, a.Row + dr);
    }
    bool grew = false;
    // Catches cells that touch the box but no filled cell: A1, B2 and C3 span A1:C3, and D1 then
    // joins through the ring. The single | evaluates both offers, so both sides are queued in the
    // same pass.
    for (std::int64_t r = b.From.Row - 1; r <= b.To.Row + 1; ++r) grew |= offer(b.From.Col - 1, r) | offer(b.To.Col + 1, r);
    for (std::int64_t c = b.From.Col; c <= b.To.Col; ++c) grew |= offer(c, b.From.Row - 1) | offer(c, b.To.Row + 1);
    if (!grew) return b;
  }
}

// Scattered cells and runs of several densities, across block and word boundaries of the occupancy index: the block
// read from the occupancy words is the one found cell by cell, from every kind of start.
TEST(Region, SameAsCellByCell) {
  // The fixed seed gives the same grids and probes on each run, so a failure can be repeated.
  std::mt19937 rng(116);
  // The density is a percentage in the first 150 of each 300 rows and a tenth of that in the rest:
  // 12 means 12% and then 1.2%.
  for (int density : {3, 12, 30, 55}) {
    for (int round = 0; round < 6; ++round) {
      auto wb = NewBook();
      Sheet* s = wb->Sheet(0);
      // Even rounds start at the first row, where growth upward meets the edge of the grid. Odd
      // rounds leave 1000 empty rows above the data.
      const std::int64_t top = round % 2 ? 1000 : 0, rows = 2200, cols = 9;
      std::vector<std::pair<std::string, std::string>> cells;
      for (std::int64_t c = 0; c < cols; ++c)
        for (std::int64_t r = top; r < top + rows; ++r) {
          // Runs of filled rows broken by gaps, so that blocks reach across words and occupancy blocks.
          bool filled = std::int64_t(rng() % 1000) < (r % 300 < 150 ? density * 10 : density);
          if (filled) cells.emplace_back(Addr{c, r}.String(), "1");
        }
      fill(s, cells);
      for (int probe = 0; probe < 40; ++probe) {
        // Probes reach one row above and below the filled area and two columns to its right. The
        // nearer column can still touch data; the farther one cannot and must give back the cell
        // itself.
        Addr at{std::int64_t(rng() % (cols + 2)), top + std::int64_t(rng() % (rows + 2)) - 1};
        if (!at.Valid()) continue;
        SCOPED_TRACE(fmt::format("density {} round {} at {}", density, round, at.String()));
        ASSERT_EQ(s->Region(at), regionCellByCell(*s, at));
      }
    }
  }
}

}  // namespace
}  // namespace qel::sheet
