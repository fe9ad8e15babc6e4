/*
 * Checks on real sheets which edges each border kind sets, which facing edges it clears around the
 * range, and which stroke is drawn where two neighbours disagree. Most tests apply borders through
 * the sheet, then compare cells with strings of edge letters, so a stroke left on the wrong side
 * shows up as an extra letter. The undo label is checked right after the change it names, before
 * another change can replace it. The last test places formats directly to get facing strokes that
 * setting borders would have cleared.
 */
#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }
// Rows count from 0, so a range from row 0 to this one is taken as whole columns.
constexpr std::int64_t LastRow = formula::MaxRows - 1;

// The edges of a cell as "TBLR" letters of the set lines.
std::string edgesOf(const Sheet& s, std::string_view at) {
  // The effective style also takes in the column's format, so a cell with no format of its own can
  // still report edges.
  Borders b = s.effective(A(at)).Style.Borders;
  std::string out;
  if (b.Top() != Line::None) out += 'T';
  if (b.Bottom() != Line::None) out += 'B';
  if (b.Left() != Line::None) out += 'L';
  if (b.Right() != Line::None) out += 'R';
  return out;
}

void expectEdges(const Sheet& s, std::initializer_list<std::pair<const char*, const char*>> want) {
  for (const auto& [at, e] : want) EXPECT_EQ(edgesOf(s, at), e) << at;
}

TEST(Borders, OuterClearsTheFacingEdges) {
  auto s = New();
  s->SetBorders(A("A1"), A("D4"), BorderKind::All, Line::Thin);
  s->SetBorders(A("B2"), A("C3"), BorderKind::None, Line::Thin);
  // Puts back both the block's edges and the facing ones the removal cleared, so the gaps checked
  // below come from the Outer call alone.
  s->SetBorders(A("A1"), A("D4"), BorderKind::All, Line::Thin);
  s->SetBorders(A("B2"), A("C3"), BorderKind::Outer, Line::Thick);
  EXPECT_EQ(s->Book()->UndoLabel(), "outer borders B2:C3");
  EXPECT_EQ(s->effective(A("B2")).Style.Borders.Top(), Line::Thick);
  // The range's own edges keep what All gave them; Outer added to the outside.
  expectEdges(*s, {{"B2", "TBLR"}, {"C3", "TBLR"}});
  // B1 loses its bottom and A2 its right, each facing the block; A1 touches it only at a corner
  // and keeps all four.
  expectEdges(*s, {{"B1", "TLR"}, {"C1", "TLR"}, {"A2", "TBL"}, {"A3", "TBL"}, {"B4", "BLR"}, {"C4", "BLR"},
                   {"D2", "TBR"}, {"D3", "TBR"}, {"A1", "TBLR"}});
}

TEST(Borders, OuterAndInnerOnBlankCells) {
  auto s = New();
  s->SetBorders(A("B2"), A("C3"), BorderKind::Outer, Line::Thin);
  expectEdges(*s, {{"B2", "TL"}, {"C2", "TR"}, {"B3", "BL"}, {"C3", "BR"}});
  auto t = New();
  t->SetBorders(A("B2"), A("C3"), BorderKind::Inner, Line::Thin);
  EXPECT_EQ(t->Book()->UndoLabel(), "inner borders B2:C3");
  expectEdges(*t, {{"B2", "BR"}, {"C2", "BL"}, {"B3", "TR"}, {"C3", "TL"}});
  EXPECT_EQ(t->cells().len(), 4);  // no neighbour was touched
}

TEST(Borders, NoneClearsEverythingAndNamesNoColour) {
  auto s = New();
  s->SetBorders(A("A1"), A("D4"), BorderKind::All, Line::Double);
  // The thick line and the red are passed on purpose: removal must ignore both.
  s->SetBorderStroke(A("B2"), A("C3"), BorderKind::None, Line::Thick, Color::Red);
  EXPECT_EQ(s->Book()->UndoLabel(), "remove borders from B2:C3");
  expectEdges(*s, {{"B2", ""}, {"C3", ""}, {"B1", "TLR"}, {"A2", "TBL"}, {"D3", "TBR"}, {"C4", "BLR"}});
  // No colour is left behind on a cleared edge.
  EXPECT_EQ(s->effective(A("B2")).Style.Borders.W, 0u);
}

TEST(Borders, SideKindsAndColourInTheLabel) {
  auto s = New();
  s->SetBorderStroke(A("A1"), A("A3"), BorderKind::Top, Line::Thin, Color::Blue);
  EXPECT_EQ(s->Book()->UndoLabel(), "top border A1:A3 in blue");
  expectEdges(*s, {{"A1", "T"}, {"A2", ""}, {"A3", ""}});
  EXPECT_EQ(s->effective(A("A1")).Style.Borders.Color(Edge::Top), Color::Blue);
}

TEST(Borders, OuterOnWholeColumns) {
  auto s = New();
  // Column A's right edge faces the range from the column's format, while A5 gets a format of its
  // own; both places must give way.
  s->LoadLineFormat(false, 0, {}, Style{.Borders = Borders{}.With(Edge::Right, Line::Thin)});
  ASSERT_TRUE(s->Set(A("A5"), "x"));
  s->SetStyle(A("A5"), A("A5"), [](Style& st) { st.Bold = true; });
  s->SetBorders(Addr{1, 0}, Addr{2, LastRow}, BorderKind::Outer, Line::Thick);
  EXPECT_EQ(s->Book()->UndoLabel(), "outer borders B:C");
  EXPECT_EQ(s->lineAt(false, 1).Style.Borders.Left(), Line::Thick);
  EXPECT_EQ(s->lineAt(false, 1).Style.Borders.Right(), Line::None);
  EXPECT_EQ(s->lineAt(false, 2).Style.Borders.Right(), Line::Thick);
  // The top is stored on row 0's cells alone, so B500 has just the left edge from its column.
  expectEdges(*s, {{"B1", "TL"}, {"C1", "TR"}, {"B500", "L"}});
  EXPECT_EQ(s->effective(Addr{1, LastRow}).Style.Borders.Bottom(), Line::Thick);
  EXPECT_EQ(s->effective(Addr{2, LastRow}).Style.Borders.Bottom(), Line::Thick);
  EXPECT_EQ(s->lineAt(false, 0).Style.Borders.Right(), Line::None);
  expectEdges(*s, {{"A5", ""}, {"A9", ""}});
  EXPECT_TRUE(s->CellStyle(A("A5")).Bold);
}

TEST(Borders, StrokeBetweenNeighbours) {
  auto s = New();
  s->SetBorderStroke(A("B3"), A("B3"), BorderKind::Top, Line::Thin, Color::Red);
  s->SetBorderStroke(A("B2"), A("B2"), BorderKind::Bottom, Line::Double, Color::Blue);
  // Setting B2's bottom cleared B3's top as its facing edge; put it back on the cell itself.
  s->placeFormat(A("B3"), {}, Style{.Borders = Borders{}.WithStroke(Edge::Top, Line::Thin, Color::Red)});
  // Double outweighs thin, so B2's bottom wins over B3's own top.
  EXPECT_EQ(s->StrokeAbove(A("B3")), (Stroke{Line::Double, Color::Blue}));
  s->placeFormat(A("B2"), {}, Style{.Borders = Borders{}.WithStroke(Edge::Bottom, Line::Thin, Color::Blue)});
  // Both are thin now, and on a tie the cell's own stroke wins.
  EXPECT_EQ(s->StrokeAbove(A("B3")), (Stroke{Line::Thin, Color::Red}));
  EXPECT_EQ(s->EdgeAbove(A("B3")), Line::Thin);
  s->placeFormat(A("B1"), {}, Style{.Borders = Borders{}.WithStroke(Edge::Top, Line::Thick, Color::Green)});
  // Row 0 has no neighbour above, so the cell's own top is the answer.
  EXPECT_EQ(s->StrokeAbove(A("B1")), (Stroke{Line::Thick, Color::Green}));
  s->placeFormat(A("A1"), {}, Style{.Borders = Borders{}.WithStroke(Edge::Right, Line::Thick, Color::Cyan)});
  EXPECT_EQ(s->StrokeLeft(A("B1")), (Stroke{Line::Thick, Color::Cyan}));
  EXPECT_EQ(s->EdgeLeft(A("A1")), Line::None);
}

}  // namespace
}  // namespace qel::sheet
