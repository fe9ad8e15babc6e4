/*
 * Builds small sheets with borders, merges, frozen columns and selections, and checks how the
 * model draws them. Some tests call the model's line and joint functions directly with a line
 * context made by hand; others compare text cut from a whole rendered frame. Styled output is
 * searched for a piece rendered with the expected theme style, so colour is checked as well as
 * shape.
 */
#include <gtest/gtest.h>


#include "sheet/workbook.h"
#include "ui/widgets/draw/draw.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using sheet::BorderKind;
using sheet::Color;
using sheet::Line;

Addr A(std::string_view a1) { return *formula::ParseAddr(a1); }

// The grid body of the frame: its lines from 3 on.
std::string body(Model& m, int lines = 10) { return plainLines(m.View().Content, 3, 3 + lines, true); }

// A sheet whose first four columns are 6 wide. The expected strings depend on that: each column's
// rule is one joint and a run of five.
struct bordered : fixture {
  bordered() : fixture(6, 4, 1, 60, 20) {
    for (std::int64_t c = 0; c < 4; ++c) s()->SetColWidth(c, 6);
  }
  sheet::Sheet* s() { return m->sheet; }
};

TEST(Borders, JointsOfWeightsAndMerges) {
  bordered f;
  f.s()->SetBorders(A("A1"), A("B2"), BorderKind::All, Line::Thin);
  f.s()->SetBorders(A("C1"), A("D2"), BorderKind::Outer, Line::Double);
  f.s()->SetBorders(A("A4"), A("D5"), BorderKind::Outer, Line::Thick);
  ASSERT_TRUE(f.s()->Merge(A("B4"), A("C5"), 0));
  f.m->cur = A("D6");
  golden("borders_joints", body(*f.m, 14));
}

TEST(Borders, DoubleMeetingThickTakesTheThickColour) {
  bordered f;
  // A double top edge on B2 meets a thick red left edge of B2 and of B1.
  f.s()->SetBorderStroke(A("B2"), A("B2"), BorderKind::Top, Line::Double, Color::None);
  f.s()->SetBorderStroke(A("B1"), A("B2"), BorderKind::Left, Line::Thick, Color::Red);
  // Rows and columns count from 0, so this is the rule above row 2, and the joint below is the one
  // at B's left edge.
  Model::lineCtx ctx = f.m->lineContext(1, 0, 1);
  Model::joint j = f.m->ruleJointAt(ctx, 0, 1, {});
  EXPECT_EQ(j.glyph, theme::Junction(Line::Thick, Line::Thick, Line::None, Line::Double));
  EXPECT_TRUE(j.rightDouble);
  EXPECT_FALSE(j.leftDouble);
  EXPECT_EQ(j.colour, Color::Red);
  // The rule of B: the joint, then one thick cell in the joint's colour, then the double run.
  std::string rule = plain(f.m->ruleLine(1));
  int gutter = f.m->hdrW();
  // Skipping the gutter and the 6 columns of A lands on B's joint. substr counts bytes, hence the
  // size of the expected string instead of 6.
  EXPECT_EQ(tui::CutLeft(rule, gutter + 6).substr(0, std::string("┣━════").size()), "┣━════") << rule;
  std::string painted = f.m->ruleLine(1);
  EXPECT_NE(painted.find(f.m->th.RuleText[1].Render("━")), std::string::npos) << "the thick cell is red";
}

TEST(Borders, RuleInsideTheSelectionAndTheCursorsMerge) {
  bordered f;
  f.s()->SetBorders(A("A1"), A("D4"), BorderKind::Inner, Line::Thin);
  f.m->gotoText("A1:B3");
  // Rows 0 to 2 are selected. The rule above row 1 has selected rows on both sides; the one above
  // row 3 has only row 2, so it stays unlit.
  EXPECT_NE(f.m->ruleLine(1).find(f.m->th.Selection.Render("─────")), std::string::npos) << "rule between selected rows";
  EXPECT_EQ(f.m->ruleLine(3).find(f.m->th.Selection.Render("─────")), std::string::npos) << "row 4 is not selected";

  ASSERT_TRUE(f.s()->Merge(A("A2"), A("B3"), 0));
  f.m->gotoText("A2");
  Model::lineCtx ctx = f.m->lineContext(2, 0, 1);
  // The joint is handed a thin left arm, yet must come out blank, as column B lies inside A2:B3,
  // right of its first column.
  Model::joint inside = f.m->ruleJointAt(ctx, 1, 1, {Line::Thin, Color::None});
  EXPECT_TRUE(inside.inMerge);
  EXPECT_EQ(inside.glyph, " ");
  std::string rule = f.m->ruleLine(2);
  EXPECT_NE(rule.find(f.m->th.Pointer.Render(std::string(6, ' '))), std::string::npos) << "the merge holding the cursor";
}

TEST(Borders, LeftEdgeReplacesALeadingBlankOrTheFirstColumn) {
  bordered f;
  f.s()->SetBorders(A("B1"), A("B1"), BorderKind::Left, Line::Thin);
  std::string glyph = paint(f.m->paints, f.m->th.CellBorder, "│");
  EXPECT_EQ(f.m->leftEdge(A("B1"), "  12  "), glyph + " 12  ");
  EXPECT_EQ(f.m->leftEdge(A("B1"), "abcdef"), glyph + "bcdef");
  EXPECT_EQ(f.m->leftEdge(A("C1"), "abcdef"), "abcdef") << "no border";
}

TEST(Borders, WhereTallRowsAndMergesShowTheirText) {
  bordered f;
  f.s()->SetRowHeight(0, 0, 2);
  Model::lineCtx two = f.m->lineContext(0, 1, 2), first = f.m->lineContext(0, 0, 2);
  EXPECT_TRUE(f.m->valueLine(two, A("A1"))) << "bottom by default";
  EXPECT_FALSE(f.m->valueLine(first, A("A1")));

  ASSERT_TRUE(f.s()->Merge(A("A3"), A("B4"), 0));
  // Two one-line rows take positions 0 and 1, and (2 - 1) / 2 = 0 picks the upper one.
  EXPECT_EQ(f.m->mergeLine({A("A3"), A("B4")}), (std::pair<std::int64_t, int>{2, 0})) << "centred: the first row";

  ASSERT_TRUE(f.s()->Merge(A("D1"), A("D20000"), 0));
  // The first and last rows differ by 19999, past the limit of 10000, so the answer is (0 + 19999)
  // / 2 = 9999.
  EXPECT_EQ(f.m->mergeLine({A("D1"), A("D20000")}).first, 9999) << "a huge merge goes to its middle row";
}

TEST(Borders, FrozenColumnsKeepTheirDividerOnRules) {
  bordered f;
  f.s()->SetBorders(A("A1"), A("D3"), BorderKind::All, Line::Thin);
  f.s()->SetFrozen(0, 1);
  // B is scrolled out of view, so C follows the divider, and its joint has no left arm although B
  // has borders too.
  f.m->left = 2;
  std::string body = plainLines(f.m->View().Content, 3, 8, true);
  EXPECT_NE(body.find("├─────│├─────┼"), std::string::npos) << body;
  EXPECT_NE(body.find("│Item │"), std::string::npos) << body;
}

TEST(Borders, ANewThemeRepaintsTheLines) {
  bordered f;
  f.s()->SetBorders(A("B1"), A("B1"), BorderKind::Left, Line::Thin);
  std::string darkGlyph = f.m->th.CellBorder.Render("│");
  EXPECT_NE(f.m->View().Content.find(darkGlyph), std::string::npos);
  // A white background switches the theme between two frames; a line or glyph kept from the first
  // would still carry the dark style.
  f.m->Update(tui::Msg(tui::BackgroundColorMsg{{255, 255, 255}}));
  std::string lightGlyph = f.m->th.CellBorder.Render("│");
  ASSERT_NE(lightGlyph, darkGlyph);
  EXPECT_NE(f.m->View().Content.find(lightGlyph), std::string::npos) << "nothing painted is kept from a frame before";
}

TEST(Borders, RowsPastTheSheetAddNothing) {
  bordered f;
  std::vector<std::string> lines;
  // The last row is MaxRows - 1, so this band lies just past the sheet and adds neither a rule nor
  // a text line.
  f.m->appendBand(lines, {formula::MaxRows, 4, true, 1, 1});
  EXPECT_TRUE(lines.empty());
  f.m->appendBand(lines, {0, 4, false, 1, 1});
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace qel::ui
