/*
 * Exercises how copy, paste, move and fill carry cell looks, merged areas, row heights and
 * whole-line formats. The tests fill a sheet or a two-sheet book, copy a range into a clip, paste
 * or move it, and read the result back at two levels: what a cell shows (CellStyle, CellFormat)
 * and what is stored on a line or in the cell store (lineAt, cells). Both are checked because the
 * same look can come from a line or from the cell itself. Several tests then undo and expect the
 * earlier state in full. Numeric columns and rows count from zero: lineAt(false, 4) is column E,
 * lineAt(true, 4) is row 5.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/edit/clip.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// Takes the parsed value without checking it, so only well-formed addresses may be passed.
Addr A(std::string_view s) { return *formula::ParseAddr(s); }
Rect R(std::string_view s) { return *formula::ParseRange(s); }

// A range such as "B:B" spans every row, which puts the style on the column's line; the tests rely
// on this to tell line looks from cell looks.
void bold(Sheet& s, std::string_view range) {
  Rect r = R(range);
  s.SetStyle(r.From, r.To, [](Style& st) { st.Bold = true; });
}
void italic(Sheet& s, std::string_view range) {
  Rect r = R(range);
  s.SetStyle(r.From, r.To, [](Style& st) { st.Italic = true; });
}

value::Format percent() {
  value::Format f;
  f.Kind = value::FormatKind::Percent;
  return f;
}

// Keeps the order of Sheet::Merges, so comparing with a literal list checks that order as well.
std::vector<std::string> merges(const Sheet& s) {
  std::vector<std::string> out;
  for (const Rect& r : s.Merges()) out.push_back(r.String());
  return out;
}

TEST(ClipLayout, TilesAndEdges) {
  struct Case {
    const char* copy;
    const char* target;
    const char* covered;  // empty: the paste does not fit
    std::int64_t across, down;
  };
  // The clip repeats only when the target is a whole multiple of it in both directions. A 2x2 clip
  // onto the 4x6 range A1:D6 gives 4/2 = 2 across and 6/2 = 3 down. Onto A1:E4 a 1x3 clip is
  // pasted once, since 4 rows are not a multiple of 3, even though the columns alone would divide.
  const Case cases[] = {
      {"A1:B2", "A1:D6", "A1:D6", 2, 3}, {"A1:B2", "A1:C3", "A1:B2", 1, 1}, {"A1:A3", "A1:E3", "A1:E3", 5, 1},
      {"A1:A3", "A1:E4", "A1:A3", 1, 1}, {"A1:B1", "XFD1", "", 1, 1},       {"A1:A2", "B1048576", "", 1, 1},
  };
  for (const Case& c : cases) {
    auto s = New();
    ASSERT_TRUE(s->Set(A("A1"), "1"));
    Rect src = R(c.copy), t = R(c.target);
    Clip clip = s->Copy(src.From, src.To);
    auto l = clip.layout(t.From, t.To);
    if (std::string(c.covered).empty()) {
      ASSERT_FALSE(l) << c.copy << " onto " << c.target;
      EXPECT_EQ(l.error().Message(), "The paste doesn't fit: it would go past the edge of the sheet");
      // A refused paste must leave the sheet's state untouched, not just report failure.
      auto before = s->StateID();
      EXPECT_FALSE(s->Paste(clip, t.From, t.To, false));
      EXPECT_EQ(s->StateID(), before);
      continue;
    }
    ASSERT_TRUE(l) << c.copy << " onto " << c.target;
    EXPECT_EQ((Rect{l->from, l->to}.String()), c.covered) << c.copy << " onto " << c.target;
    EXPECT_EQ(l->across, c.across) << c.copy << " onto " << c.target;
    EXPECT_EQ(l->down, c.down) << c.copy << " onto " << c.target;
  }
}

// The modes seen here are 1 for whole columns, 2 for whole rows, 3 for the whole sheet and 0 for a
// plain block. A clip keeps its line mode only if the target starts at row 1, at column A or at A1
// respectively.
TEST(ClipLayout, WholeLinesKeepTheirModeOnlyAtTheirPlace) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("B3"), "x"));
  ASSERT_TRUE(s->Set(A("C7"), "y"));
  Clip cols = s->Copy(A("B1"), Addr{2, formula::MaxRows - 1});
  EXPECT_EQ(cols.layout(A("E1"), A("E1"))->mode, 1);
  // Full columns starting at row 5 would run past the last row. The lowest filled cell is C7, so
  // the block is two columns by seven rows and ends at row 5 + 7 - 1 = 11.
  auto block = cols.layout(A("E5"), A("E5"));
  EXPECT_EQ(block->mode, 0);
  EXPECT_EQ((Rect{block->from, block->to}.String()), "E5:F11");  // sized by the used rows of B:C
  // MoveRange gives the part of the source that goes along: the full columns when they stay lines
  // at the target, only rows 1 to 7 when they become a block.
  EXPECT_EQ(cols.MoveRange(A("E1")).String(), "B:C");
  EXPECT_EQ(cols.MoveRange(A("E5")).String(), "B1:C7");

  // Row index 3 is row 4, so this clip holds rows 3:4.
  Clip rows = s->Copy(A("A3"), Addr{formula::MaxCols - 1, 3});
  EXPECT_EQ(rows.layout(A("A10"), A("A10"))->mode, 2);
  EXPECT_EQ(rows.layout(A("B10"), A("B10"))->mode, 0);
  Clip all = s->Copy(A("A1"), Addr{formula::MaxCols - 1, formula::MaxRows - 1});
  EXPECT_EQ(all.layout(A("A1"), A("A1"))->mode, 3);
  EXPECT_EQ(all.layout(A("A2"), A("A2"))->mode, 0);
}

// B2 is bold only through its column's line and percent through its own format. The clip must
// resolve both, as Target has no line that could supply the bold.
TEST(PasteFormats, CellsCarryTheLookTheirLinesGaveThem) {
  auto wb = NewBook();
  Sheet* src = wb->Sheet(0);
  Sheet* dst = *wb->AddSheet("Target", 1);
  ASSERT_TRUE(src->Set(A("B2"), "5"));
  bold(*src, "B:B");
  src->SetFormat(A("B2"), A("B2"), percent());
  Clip clip = src->Copy(A("B2"), A("B2"));
  ASSERT_TRUE(dst->Paste(clip, A("D4"), A("D4"), false));
  EXPECT_TRUE(dst->CellStyle(A("D4")).Bold);
  EXPECT_EQ(dst->CellFormat(A("D4")).Kind, value::FormatKind::Percent);
  // No line may appear on Target, so the bold seen above must be stored with D4 itself.
  EXPECT_TRUE(dst->lines().none());

  // Pasting into a bold column stores nothing of its own for what the column already gives.
  bold(*dst, "F:F");
  ASSERT_TRUE(dst->Paste(clip, A("F4"), A("F4"), false));
  // cells().look reads only what the cell stores, while CellStyle adds the column's line, so the
  // two differ here.
  auto look = dst->cells().look(A("F4"));
  EXPECT_FALSE(look.st.Bold);
  EXPECT_TRUE(dst->CellStyle(A("F4")).Bold);

  // Values only keep the target's look.
  ASSERT_TRUE(dst->Paste(clip, A("H4"), A("H4"), true));
  EXPECT_FALSE(dst->CellStyle(A("H4")).Bold);

  // The undos unwind the paste at H4, the paste at F4, the bold column and the paste at D4, in
  // that order. The last one must remove the stored cell D4, not merely clear its look.
  dst->Undo();
  dst->Undo();
  dst->Undo();  // the bold column F
  dst->Undo();
  EXPECT_FALSE(dst->CellStyle(A("D4")).Bold);
  EXPECT_FALSE(dst->cells().has(A("D4")));
}

TEST(PasteFormats, BlockOverLinesGetsExplicitLooks) {
  // The clip's empty cells carry the look of the clip's lines; a target column line that the clip has none of
  // must not show through the pasted block.
  auto s = New();
  italic(*s, "A:A");
  bold(*s, "D:D");
  Clip clip = s->Copy(A("A1"), A("A2"));
  // The clip is two rows high, so the one-cell target grows to D1:D2 and D3 keeps the column's
  // bold.
  ASSERT_TRUE(s->Paste(clip, A("D1"), A("D1"), false));
  for (const char* a : {"D1", "D2"}) {
    EXPECT_TRUE(s->CellStyle(A(a)).Italic) << a;
    EXPECT_FALSE(s->CellStyle(A(a)).Bold) << a;
  }
  EXPECT_TRUE(s->CellStyle(A("D3")).Bold);
  EXPECT_EQ(s->Book()->UndoLabel(), "paste into D1:D2");
  // Hiding the bold line needs looks stored in D1 and D2; undo has to drop them again, or the line
  // would stay hidden there.
  s->Undo();
  EXPECT_TRUE(s->CellStyle(A("D1")).Bold);
  EXPECT_FALSE(s->cells().has(A("D1")));
}

TEST(PasteFormats, WholeColumnsBringTheirLines) {
  auto wb = NewBook();
  Sheet* src = wb->Sheet(0);
  ASSERT_TRUE(src->Set(A("B2"), "1"));
  bold(*src, "B:B");
  src->SetFormat(A("C1"), Addr{2, formula::MaxRows - 1}, percent());
  src->SetStyle(A("A1"), Addr{formula::MaxCols - 1, formula::MaxRows - 1}, [](Style& st) { st.Underline = true; });
  // Sheet-wide underline reaches the lines too; D carries nothing but the sheet's look.
  Sheet* dst = *wb->AddSheet("Target", 1);
  italic(*dst, "5:5");  // a row line that would hide the pasted columns where it crosses them
  // Column index 3 is D, so B:D lands on E:G: the bold of B on index 4, the percent of C on index
  // 5 and the bare sheet-wide underline on index 6.
  Clip clip = src->Copy(A("B1"), Addr{3, formula::MaxRows - 1});
  auto r = dst->Paste(clip, A("E1"), A("E1"), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->String(), "E:G");
  EXPECT_EQ(dst->Book()->UndoLabel(), "paste into E:G");
  EXPECT_TRUE(dst->lineAt(false, 4).Style.Bold);
  EXPECT_EQ(dst->lineAt(false, 5).Format.Kind, value::FormatKind::Percent);
  EXPECT_TRUE(dst->lineAt(false, 6).Style.Underline) << "a column without a line takes its source sheet's look";
  EXPECT_EQ(dst->Cell(A("E2"))->Input, "1");
  EXPECT_TRUE(dst->CellStyle(A("E9")).Bold);
  EXPECT_TRUE(dst->CellStyle(A("E5")).Bold) << "the crossing with row 5 shows the pasted column";
  EXPECT_FALSE(dst->CellStyle(A("E5")).Italic);
  EXPECT_TRUE(dst->CellStyle(A("H5")).Italic);

  dst->Undo();
  EXPECT_TRUE(dst->lineAt(false, 4).IsZero());
  EXPECT_TRUE(dst->lineAt(false, 6).IsZero());
  // The crossing cell must leave the store on undo, so that row 5's italic shows through again.
  EXPECT_FALSE(dst->cells().has(A("E5")));
  EXPECT_TRUE(dst->CellStyle(A("E5")).Italic);
}

TEST(PasteFormats, WholeRowsCarryHeights) {
  auto s = New();
  s->SetRowHeight(1, 1, 3);   // row 2
  s->SetRowHeight(9, 11, 5);  // rows 10..12
  italic(*s, "2:2");
  ASSERT_TRUE(s->Set(A("A2"), "x"));
  Clip clip = s->Copy(A("A1"), Addr{formula::MaxCols - 1, 1});  // rows 1:2
  // Two copied rows onto four give two tiles: rows 10 and 12 repeat row 1, rows 11 and 13 repeat
  // row 2. So indexes 10 and 12 take height 3, while indexes 9 and 11 lose the 5 they had.
  ASSERT_TRUE(s->Paste(clip, A("A10"), A("A13"), false));       // 10:13, two tiles
  EXPECT_EQ(s->RowHeight(9), std::nullopt);
  EXPECT_EQ(s->RowHeight(10), 3);
  EXPECT_EQ(s->RowHeight(11), std::nullopt) << "a target row without a copied height returns to the default";
  EXPECT_EQ(s->RowHeight(12), 3);
  EXPECT_TRUE(s->lineAt(true, 10).Style.Italic);
  EXPECT_TRUE(s->lineAt(true, 12).Style.Italic);
  EXPECT_TRUE(s->lineAt(true, 9).IsZero());
  EXPECT_EQ(s->Cell(A("A13"))->Input, "x");
  s->Undo();
  EXPECT_EQ(s->RowHeight(9), 5);
  EXPECT_EQ(s->RowHeight(11), 5);
  EXPECT_TRUE(s->lineAt(true, 10).IsZero());

  // Pasted as a block (not from column A) the rows bring no heights and no lines.
  ASSERT_TRUE(s->Paste(clip, A("B20"), A("B20"), false));
  EXPECT_EQ(s->RowHeight(20), std::nullopt);
  EXPECT_TRUE(s->lineAt(true, 20).IsZero());
  // Copied A2 lands on B21. Its italic came from the line of row 2 and now has to sit in the cell,
  // because row 21 got no line.
  EXPECT_TRUE(s->CellStyle(A("B21")).Italic);
}

TEST(PasteFormats, WholeSheetReplacesEveryLineAndHeight) {
  auto wb = NewBook();
  Sheet* src = wb->Sheet(0);
  bold(*src, "C:C");
  src->SetRowHeight(4, 4, 2);
  Sheet* dst = *wb->AddSheet("Target", 1);
  italic(*dst, "F:F");
  italic(*dst, "8:8");
  dst->SetRowHeight(2, 2, 7);
  Clip clip = src->Copy(A("A1"), Addr{formula::MaxCols - 1, formula::MaxRows - 1});
  ASSERT_TRUE(dst->Paste(clip, A("A1"), A("A1"), false));
  EXPECT_TRUE(dst->lineAt(false, 2).Style.Bold);
  // The clip has nothing for column F, row 8 or the height of row 3. A whole-sheet paste clears
  // such settings on the target instead of merging with them.
  EXPECT_TRUE(dst->lineAt(false, 5).IsZero());
  EXPECT_TRUE(dst->lineAt(true, 7).IsZero());
  EXPECT_EQ(dst->RowHeight(2), std::nullopt);
  EXPECT_EQ(dst->RowHeight(4), 2);
  dst->Undo();
  EXPECT_TRUE(dst->lineAt(false, 5).Style.Italic);
  EXPECT_EQ(dst->RowHeight(2), 7);
  EXPECT_EQ(dst->RowHeight(4), std::nullopt);
}

TEST(PasteMerges, TilesTheCopiedAreas) {
  auto s = New();
  ASSERT_TRUE(s->Merge(A("A1"), A("B1"), 0));
  ASSERT_TRUE(s->Merge(A("E2"), A("E3"), 0));  // overlaps the target: replaced
  ASSERT_TRUE(s->Merge(A("J1"), A("K1"), 0));  // outside the target: kept
  Clip clip = s->Copy(A("A1"), A("B2"));
  ASSERT_TRUE(s->Paste(clip, A("D1"), A("G4"), false));
  // The 2x2 clip fills D1:G4 as four tiles with origins D1, F1, D3 and F3, and the area A1:B1 is
  // repeated at each origin.
  EXPECT_EQ(merges(*s), (std::vector<std::string>{"A1:B1", "J1:K1", "D1:E1", "F1:G1", "D3:E3", "F3:G3"}));
  s->Undo();
  EXPECT_EQ(merges(*s), (std::vector<std::string>{"A1:B1", "E2:E3", "J1:K1"}));

  // Areas only overlapping the copied range are not copied; a clip without areas leaves the target's alone.
  Clip part = s->Copy(A("A1"), A("A2"));
  EXPECT_TRUE(part.merges.empty());
  ASSERT_TRUE(s->Paste(part, A("E2"), A("E2"), false));
  EXPECT_EQ(merges(*s), (std::vector<std::string>{"A1:B1", "E2:E3", "J1:K1"}));
  // Values only bring no areas.
  ASSERT_TRUE(s->Paste(clip, A("M5"), A("M5"), true));
  EXPECT_EQ(s->MergeAt(A("M5")), std::nullopt);
}

TEST(MoveFormats, LooksGoWithTheBlock) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("B2"), "1"));
  ASSERT_TRUE(s->Set(A("B3"), "2"));
  bold(*s, "B:B");
  ASSERT_TRUE(s->Move(A("B2"), A("B3"), A("D2")));
  for (const char* a : {"D2", "D3"}) EXPECT_TRUE(s->CellStyle(A(a)).Bold) << a;
  // Column B keeps its bold line, as B4 shows, so the vacated cells need a plain look of their own
  // to hide it.
  for (const char* a : {"B2", "B3"}) EXPECT_FALSE(s->CellStyle(A(a)).Bold) << a << " is vacated";
  EXPECT_TRUE(s->CellStyle(A("B4")).Bold);
  s->Undo();
  EXPECT_TRUE(s->CellStyle(A("B2")).Bold);
  EXPECT_FALSE(s->CellStyle(A("D2")).Bold);
  EXPECT_EQ(s->Cell(A("B2"))->Input, "1");
}

TEST(MoveFormats, WholeLinesMoveAsLines) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set(A("B2"), "1"));
  bold(*s, "B:B");
  // The full column goes to a cell in row 1, so its line itself moves: index 1 is emptied and
  // index 3 receives the bold.
  ASSERT_TRUE(s->Move(A("B1"), Addr{1, formula::MaxRows - 1}, A("D1")));
  EXPECT_TRUE(s->lineAt(false, 1).IsZero());
  EXPECT_TRUE(s->lineAt(false, 3).Style.Bold);
  EXPECT_EQ(s->Cell(A("D2"))->Input, "1");

  s->SetRowHeight(4, 4, 4);
  italic(*s, "5:5");
  Sheet* t = *wb->AddSheet("Target", 1);
  // Row index 4 is row 5 and A8 is in row index 7, so the row's italic and height are expected
  // there on the other sheet.
  ASSERT_TRUE(s->MoveTo(t, A("A5"), Addr{formula::MaxCols - 1, 4}, A("A8")));
  EXPECT_TRUE(s->lineAt(true, 4).IsZero());
  EXPECT_EQ(s->RowHeight(4), std::nullopt);
  EXPECT_TRUE(t->lineAt(true, 7).Style.Italic);
  EXPECT_EQ(t->RowHeight(7), 4);
  // One undo called on the source sheet must revert both sheets.
  s->Undo();
  EXPECT_TRUE(s->lineAt(true, 4).Style.Italic);
  EXPECT_EQ(s->RowHeight(4), 4);
  EXPECT_TRUE(t->lineAt(true, 7).IsZero());
}

TEST(FillDown, BringsTheSourceRowsLook) {
  auto s = New();
  // The source row's look comes from its row line; the filled rows have none of their own.
  ASSERT_TRUE(s->Set(A("A1"), "1"));
  bold(*s, "1:1");
  ASSERT_TRUE(s->FillDown(A("A1"), A("A3")));
  EXPECT_EQ(s->Cell(A("A3"))->Input, "1");
  // Row 3 has no line, so the bold must have been stored in the filled cell.
  EXPECT_TRUE(s->CellStyle(A("A3")).Bold);
}

}  // namespace
}  // namespace qel::sheet
