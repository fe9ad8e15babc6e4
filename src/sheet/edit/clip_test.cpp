/*
 * Runs copy, paste and fill on real sheets and compares the inputs, values, undo labels and
 * refusals they leave with expected ones. Each test or table row builds a sheet of its own, so
 * cases do not depend on each other; the cell limit set with SetMaxCells belongs to no sheet, so a
 * test that lowers it sets it back to 0. Short cases state their results as literals. Long fills
 * are checked against a second sheet that goes through the same edits, undo and redo with its
 * formulas entered one cell at a time.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "locale/locale.h"
#include "sheet/edit/clip.h"
#include "sheet/formulaops.h"
#include "sheet/store/limits.h"
#include "sheet/testing_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::in;

// The map orders cells by the text of their address, so A10 would be entered before A2. A failed
// ASSERT_TRUE returns from this helper only; the calling test goes on.
void set(Sheet& s, const std::map<std::string, std::string>& cells) {
  for (const auto& [a, text] : cells) ASSERT_TRUE(s.Set(A(a), text)) << a;
}

TEST(Paste, MovesRelativeReferences) {
  auto s = New();
  set(*s, {{"B2", "=A1*2"}, {"C2", "=$A$1*2"}, {"C3", "=A$1"}, {"B3", "plain"}});
  // The block moves from B2 to D5, 2 columns right and 3 rows down, so A1 becomes C4. In C3 the
  // row of A$1 is fixed and only its column moves, giving C$1 in E6.
  Clip clip = s->Copy(A("B2"), A("C3"));
  // A selection of one cell is no multiple of a 2 x 2 tile, so the tile goes down once from D5 and
  // the result covers D5:E6, not just the selection.
  auto r = s->Paste(clip, A("D5"), A("D5"), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->String(), "D5:E6");
  EXPECT_EQ(in(*s, "D5"), "=C4*2");
  EXPECT_EQ(in(*s, "E5"), "=$A$1*2");
  EXPECT_EQ(in(*s, "E6"), "=C$1");
  EXPECT_EQ(in(*s, "D6"), "plain");
  EXPECT_EQ(s->Book()->UndoLabel(), "paste into D5:E6");
  s->Undo();
  EXPECT_FALSE(s->Filled(A("D5")));
}

TEST(Paste, TilesOnlyWhenTheSelectionIsAMultiple) {
  struct Case {
    const char* name;
    const char* copy;
    const char* selFrom;
    const char* selTo;
    const char* want;
    std::int64_t filled;  // cells filled after the paste, the four source cells included
  };
  // Both directions must divide for the tile to repeat. D1:F4 is 3 columns by 4 rows: the rows
  // divide by 2 but the columns do not, so one tile lands. D1:G4 is 4 by 4 and takes 2 tiles
  // across and 2 down, 16 cells.
  const Case cases[] = {
      {"one cell over 3 x 4", "A1", "C1", "E4", "C1:E4", 4 + 12},
      {"2 x 2 over 3 x 4 goes once", "A1:B2", "D1", "F4", "D1:E2", 4 + 4},
      {"2 x 2 over 4 x 4 four times", "A1:B2", "D1", "G4", "D1:G4", 4 + 16},
  };
  for (const Case& c : cases) {
    auto s = New();
    set(*s, {{"A1", "1"}, {"B1", "2"}, {"A2", "3"}, {"B2", "4"}});
    Rect src = *ParseRange(c.copy);
    auto r = s->Paste(s->Copy(src.From, src.To), A(c.selFrom), A(c.selTo), false);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->String(), c.want) << c.name;
    // The targets start at column C or D, clear of the source in A1:B2, so source and pasted cells
    // simply add up.
    EXPECT_EQ(s->Len(), c.filled) << c.name;
  }
}

TEST(Paste, Refusals) {
  auto s = New();
  set(*s, {{"A1", "1"}, {"B1", "2"}});
  Clip clip = s->Copy(A("A1"), A("B1"));
  // Typing the source cells made undo steps of its own; without clearing them CanUndo would be
  // true whatever the refused paste did.
  s->ClearHistory();
  // XFD is the last column, so the second column of the clip has nowhere to go.
  auto r = s->Paste(clip, A("XFD1"), A("XFD1"), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "The paste doesn't fit: it would go past the edge of the sheet");
  EXPECT_FALSE(s->CanUndo());

  SetMaxCells(3);
  r = s->Paste(clip, A("A5"), A("D5"), false);  // 2 cells x 2 tiles
  // The limit is restored before the first ASSERT that could leave the test early, so a failure
  // here does not spill into later tests.
  SetMaxCells(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "That would write more cells than max-cells allows (see File > Settings)");
  EXPECT_FALSE(s->Filled(A("A5")));
  EXPECT_FALSE(s->CanUndo());
}

TEST(Paste, ReplacesTheTargetAndCanPasteValues) {
  auto s = New();
  set(*s, {{"A1", "=1/3"}, {"A2", "'007"}, {"D1", "old"}, {"D2", "old"}, {"D3", "old"}});
  s->SetFormat(A("D1"), A("D1"), value::Format{value::FormatKind::Number, 2});
  // A3 is empty in the clip: the target cell it lands on is cleared.
  Clip clip = s->Copy(A("A1"), A("A3"));
  // Values only enters the value as if typed: 1/3 arrives as its shortest round-trip digits and D1
  // keeps its two-decimal number format. The text 007 needs its apostrophe again, or it would be
  // read as the number 7.
  ASSERT_TRUE(s->Paste(clip, A("D1"), A("D1"), true));
  EXPECT_EQ(s->Book()->UndoLabel(), "paste values into D1:D3");
  EXPECT_EQ(in(*s, "D1"), "0.3333333333333333");
  EXPECT_EQ(s->DisplayFormat(A("D1")).Kind, value::FormatKind::Number);
  EXPECT_EQ(in(*s, "D2"), "'007");
  EXPECT_EQ(s->Value(A("D2")).Str, "007");
  EXPECT_FALSE(s->Filled(A("D3")));

  // The same clip is pasted a second time, now with everything, so the formula arrives instead of
  // its value.
  ASSERT_TRUE(s->Paste(clip, A("E1"), A("E1"), false));
  EXPECT_EQ(in(*s, "E1"), "=1/3");
}

TEST(ValueInput, Table) {
  struct Case {
    value::Value v;
    const char* want;
  };
  using value::Value;
  // Small and large numbers must come out without an exponent. Texts get an apostrophe only where
  // typing them would give something else: "=(" is no complete formula but still counts as a
  // formula entry, and "'x" needs a second apostrophe so that one survives.
  const Case cases[] = {
      {Value{value::KindNumber, 1e-6, ""}, "0.000001"},
      {Value{value::KindNumber, -1.5e-7, ""}, "-0.00000015"},
      {Value{value::KindNumber, 1e21, ""}, "1000000000000000000000"},
      {Value{value::KindNumber, 2.5, ""}, "2.5"},
      {Value{value::KindText, 0, "abc"}, "abc"},
      {Value{value::KindText, 0, "12"}, "'12"},
      {Value{value::KindText, 0, "1/5/2024"}, "'1/5/2024"},
      {Value{value::KindText, 0, "true"}, "'true"},
      {Value{value::KindText, 0, "=A1"}, "'=A1"},
      {Value{value::KindText, 0, "=("}, "'=("},
      {Value{value::KindText, 0, "'x"}, "''x"},
      {Value{value::KindBool, 1, ""}, "TRUE"},
      {Value{value::KindError, 0, "#N/A"}, "#N/A"},
      {Value{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(valueInput(c.v), c.want) << c.v.String();
}

TEST(Copy, SpilledAndDerivedCellsBecomeConstants) {
  Cell c;
  c.Value = value::Value{value::KindNumber, 7, ""};
  // The cell has a value but no input, so plain has to build the input from the value.
  c.spilled = true;
  c.Note = "kept";
  Cell p = plain(c);
  EXPECT_FALSE(p.spilled);
  EXPECT_EQ(p.Input, "7");
  EXPECT_EQ(p.Note, "kept");
  // The parsed expression is rebuilt along with the input, so the constant is a number in both.
  EXPECT_TRUE(p.expr.Is<formula::Num>());
  c.spilled = false;
  c.derived = true;
  // A derived text that looks like a number must stay text, hence the apostrophe in the new input.
  c.Value = value::Value{value::KindText, 0, "12"};
  EXPECT_EQ(plain(c).Input, "'12");
}

TEST(Copy, WholeColumnsAreTrimmed) {
  auto s = New();
  set(*s, {{"B7", "x"}});
  // Only the rows are cut back, to row 7 where the last stored cell is; all three columns stay
  // although A and C are empty.
  Clip clip = s->Copy(A("A1"), Addr{2, formula::MaxRows - 1});
  EXPECT_EQ(clip.Src.String(), "A1:C7");
  EXPECT_EQ(clip.Size(), (std::pair<std::int64_t, std::int64_t>{3, 7}));
  // Pasted into row 1 the tile is the full height; elsewhere it is a block of the trimmed size.
  auto at1 = clip.layout(A("E1"), A("E1"));
  ASSERT_TRUE(at1);
  EXPECT_EQ(at1->mode, 1);
  EXPECT_EQ(at1->height, formula::MaxRows);
  // A tile of full height cannot start at row 5 without leaving the grid, so the clip acts as a
  // plain block of 7 rows there.
  auto at5 = clip.layout(A("E5"), A("E5"));
  ASSERT_TRUE(at5);
  EXPECT_EQ(at5->mode, 0);
  EXPECT_EQ(at5->height, 7);
  Clip empty = s->Copy(A("H1"), Addr{8, formula::MaxRows - 1});
  EXPECT_EQ(empty.Src.String(), "H1:I1");
}

TEST(TextIn, GridFromTheRangeCorner) {
  auto s = New();
  set(*s, {{"C4", "2.5"}});
  Clip clip = s->Copy(A("A1"), A("D5"));
  auto grid = clip.TextIn(*locale::Lookup("de-DE"));
  // C4 is the last cell with an input, so the grid has 4 rows and 3 columns; column D and row 5 of
  // the copied range are dropped, while the empty rows and columns before C4 stay.
  ASSERT_EQ(grid.size(), 4u);
  for (std::size_t r = 0; r < 4; ++r) {
    ASSERT_EQ(grid[r].size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(grid[r][c], r == 3 && c == 2 ? "2,5" : "") << r << c;
  }
  // The grid needs 4 x 3 = 12 texts, one more than the limit, and comes back empty rather than cut
  // short.
  SetMaxCells(11);
  EXPECT_TRUE(clip.TextIn(locale::Canonical()).empty());
  SetMaxCells(0);
}

TEST(FillDown, Cases) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> cells;
    const char* from;
    const char* to;
    std::map<std::string, std::string> want;
  };
  // What fills is decided by the filled rows at the top of the selection: one is copied down,
  // several followed by empty rows continue as a series, and when none is empty the first row
  // overwrites the rest. A single cell takes its content from the row above, which row 1 does not
  // have.
  const Case cases[] = {
      {"one filled row is copied", {{"A1", "=B1"}}, "A1", "A3", {{"A2", "=B2"}, {"A3", "=B3"}}},
      {"two filled rows start a series", {{"A1", "1"}, {"A2", "2"}}, "A1", "A5", {{"A3", "3"}, {"A5", "5"}}},
      {"all rows filled copies the first", {{"A1", "1"}, {"A2", "2"}, {"A3", "9"}}, "A1", "A3", {{"A2", "1"}, {"A3", "1"}}},
      {"one cell copies the one above", {{"A1", "=B1"}, {"A2", "x"}}, "A2", "A2", {{"A2", "=B2"}}},
      {"one cell in row 1 does nothing", {{"A1", "x"}}, "A1", "A1", {{"A1", "x"}}},
  };
  for (const Case& c : cases) {
    auto s = New();
    set(*s, c.cells);
    auto r = s->FillDown(A(c.from), A(c.to));
    ASSERT_TRUE(r) << c.name;
    for (const auto& [a, want] : c.want) EXPECT_EQ(in(*s, a), want) << c.name << " " << a;
  }
}

// Long fills of formulas over empty cells write the column in one pass: each case is checked against the same
// formulas typed into every row, one cell at a time, cell for cell, value for value, index for index.
TEST(FillDown, LongFillsAreTheFormulasTypedIntoEachRow) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> source;  // the first row's cells
    std::int64_t row, rows;                                    // the source row (0-based) and the rows filled
    std::vector<std::pair<std::string, std::string>> more;    // cells placed before the fill
    bool decimal = false;                                      // the workbook computes in exact decimals
  };
  const std::int64_t last = formula::MaxRows - 1;
  // The cases at the grid's end start at row 1048536 and fill 40 rows, so the last target is the
  // last row. A1048538 lies two rows below its source, and so leaves the grid in the last two
  // targets, at shifts 39 and 40.
  const Case cases[] = {
      {"relative references", {{"D", "=A2*C2"}}, 1, 200, {}},
      {"fixed references", {{"D", "=$A$2*C2+A$3"}}, 1, 200, {}},
      {"a reference read twice", {{"D", "=A2+A2*C2"}}, 1, 200, {}},
      {"each row reads the one above", {{"D", "=D1+A2"}}, 1, 200, {{"D1", "5"}}},
      {"two columns, one reading the other", {{"D", "=A2*2"}, {"E", "=D2+1"}}, 1, 100, {}},
      {"references falling off the grid", {{"D", "=A1048536+A1048538"}}, last - 40, 40, {}},
      {"fixed references near the last row", {{"D", "=A1048536+$A$1048576"}}, last - 40, 40, {}},
      {"a source reading a text gives errors", {{"D", "=B2*2"}}, 1, 100, {}},
      {"a formula giving text", {{"D", "=A2&\"x\""}}, 1, 100, {}},
      {"a formula beside a typed value", {{"D", "=A2*2"}, {"E", "7"}}, 1, 100, {}},
      {"a target already holding a cell", {{"D", "=A2*2"}}, 1, 100, {{"D50", "keep?"}}},
      {"a formula read by a cell outside", {{"D", "=A2*2"}}, 1, 100, {{"F1", "=D60+1"}}},
      {"sums over the filled column", {{"D", "=A2*C2"}}, 1, 100, {{"F1", "=SUM(D:D)"}, {"F2", "=SUM(D50:D60)*2"}}},
      {"exact decimals", {{"D", "=A2/3+C2*0.1"}}, 1, 100, {}, true},
  };
  for (const Case& c : cases) {
    auto fill = New(), typed = New();
    for (Sheet* s : {fill.get(), typed.get()}) {
      s->SetDecimal(c.decimal);
      // The inputs reach two rows past the fill on both sides, cut at the grid's edges, so
      // formulas reading the row above or just below find values. Column B mixes numbers with
      // texts to produce errors.
      for (std::int64_t r = std::max<std::int64_t>(0, c.row - 2); r <= std::min(last, c.row + c.rows + 2); ++r) {
        ASSERT_TRUE(s->Set(Addr{0, r}, std::to_string(r % 7 + 1)));
        ASSERT_TRUE(s->Set(Addr{1, r}, r % 3 ? "b" : "3"));
        ASSERT_TRUE(s->Set(Addr{2, r}, std::to_string(r % 5)));
      }
      for (const auto& [col, text] : c.source) ASSERT_TRUE(s->Set(Addr{A(col + "1").Col, c.row}, text));
      for (const auto& [a, text] : c.more) ASSERT_TRUE(s->Set(A(a), text));
      // From here on the history holds just the fill and the later edit, which the undo calls
      // below count on.
      s->ClearHistory();
    }
    Addr from{A(c.source.front().first + "1").Col, c.row};
    Addr to{A(c.source.back().first + "1").Col, c.row + c.rows};
    auto r = fill->FillDown(from, to);
    ASSERT_TRUE(r) << c.name;
    // The source row is not part of the target: with the source in row 2 and 100 rows filled, the
    // label names rows 3 to 102.
    const Rect target{{from.Col, from.Row + 1}, to};
    EXPECT_EQ(fill->Book()->UndoLabel(), "fill down " + target.String()) << c.name;
    // The batch makes all typed cells one undo step, so one Undo on either sheet takes back the
    // same amount of work.
    auto st = typed->Batch(
        [&]() -> Status {
          for (std::int64_t row = from.Row + 1; row <= to.Row; ++row)
            for (std::int64_t col = from.Col; col <= to.Col; ++col) {
              std::string src = in(*typed, Addr{col, from.Row}.String());
              // Each entry is shifted from the source row, not from the row just above, so the
              // distance grows by one per row.
              auto moved = ShiftEntry(src, 0, row - from.Row);
              if (!moved) return std::unexpected(moved.error());
              QEL_TRY(typed->Set(Addr{col, row}, *moved));
            }
          return Ok();
        },
        Change{.Label = "typed", .Focus = Rect{from, to}, .Sheet = typed.get()});
    ASSERT_TRUE(st) << c.name << ": " << st.error().Message();
    // Compares columns A to F over the filled rows and two rows on either side, which takes in the
    // formulas placed in F1 and F2 as well as cells the fill must leave alone.
    auto same = [&](const char* when) {
      for (std::int64_t row = std::max<std::int64_t>(0, c.row - 2); row <= std::min(last, c.row + c.rows + 2); ++row)
        for (std::int64_t col = 0; col <= 5; ++col) {
          Addr a{col, row};
          auto fc = fill->Cell(a), tc = typed->Cell(a);
          ASSERT_EQ(fc.has_value(), tc.has_value()) << c.name << " " << when << " " << a.String();
          if (!fc) continue;
          EXPECT_EQ(fc->Input, tc->Input) << c.name << " " << when << " " << a.String();
          EXPECT_EQ(fc->Value, tc->Value) << c.name << " " << when << " " << a.String();
        }
      EXPECT_EQ(fill->checkIndexes(), "") << c.name << " " << when;
      EXPECT_EQ(fill->Len(), typed->Len()) << c.name << " " << when;
    };
    same("after the fill");
    // A change the filled cells read reaches them.
    for (Sheet* s : {fill.get(), typed.get()}) ASSERT_TRUE(s->Set(Addr{0, c.row + c.rows / 2}, "100"));
    same("after an edit they read");
    // The first Undo takes back the edit in column A, the second the fill itself; the single Redo
    // further down then restores only the fill.
    fill->Undo();
    typed->Undo();
    fill->Undo();
    typed->Undo();
    same("after the undo");
    fill->Redo();
    typed->Redo();
    same("after the redo");
  }
}

TEST(FillRight, CopiesTheFirstColumnAndLabelsTheStep) {
  auto s = New();
  set(*s, {{"A1", "=A2"}, {"A2", "5"}});
  auto r = s->FillRight(A("A1"), A("C2"));
  ASSERT_TRUE(r);
  // The first column is the source, so the returned area and the label begin at B.
  EXPECT_EQ(r->String(), "B1:C2");
  EXPECT_EQ(in(*s, "C1"), "=C2");
  EXPECT_EQ(in(*s, "C2"), "5");
  EXPECT_EQ(s->Book()->UndoLabel(), "fill right B1:C2");
  s->Undo();
  EXPECT_FALSE(s->Filled(A("B1")));
}

TEST(FillEntry, FollowsTheAnchorAndKeepsNotes) {
  auto s = New();
  ASSERT_TRUE(s->SetNote(A("A2"), "two"));
  ASSERT_TRUE(s->SetNote(A("A3"), "three"));
  // The entry is written as it would read at the anchor A1; the other cells get it shifted by
  // their distance from there, and keep the notes they already had.
  ASSERT_TRUE(s->FillEntry(A("A1"), A("A3"), A("A1"), "=B1"));
  EXPECT_EQ(s->Book()->UndoLabel(), "fill A1:A3");
  EXPECT_EQ(in(*s, "A2"), "=B2");
  EXPECT_EQ(in(*s, "A3"), "=B3");
  EXPECT_EQ(s->Note(A("A2")), "two");
  EXPECT_EQ(s->Note(A("A3")), "three");

  auto st = s->FillEntry(A("C1"), A("C3"), A("C2"), "=SUM(1,2)");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(in(*s, "C1"), "=SUM(1,2)");
  EXPECT_EQ(s->Value(A("C3")).Num, 3);  // a formula without references is the same everywhere

  // Two refusals follow, a formula that does not parse and three cells against a limit of two; an
  // unchanged id shows that neither altered the sheet.
  std::int64_t id = s->StateID();
  EXPECT_FALSE(s->FillEntry(A("D1"), A("D3"), A("D1"), "=1+"));
  SetMaxCells(2);
  EXPECT_FALSE(s->FillEntry(A("D1"), A("D3"), A("D1"), "1"));
  SetMaxCells(0);
  EXPECT_EQ(s->StateID(), id);
  EXPECT_FALSE(s->Filled(A("D1")));
}

}  // namespace
}  // namespace qel::sheet
