/*
 * Pins how decorated cells are drawn, clicked and described: data bars, icons, checkboxes,
 * dropdowns, validation and spill hints, and hyperlinks. The drawing tests pass a hand-made look
 * straight to the text functions and compare a cell 10 columns wide. The click, context line and
 * golden tests instead fill a table that the model asks for looks, so they also cover the way from
 * rule to screen. That table has to be attached for as long as the model may ask it.
 */
#include <gtest/gtest.h>

#include <map>

#include "sheet/workbook.h"
#include "ui/decor.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

using sheet::Color;

// Dereferences the parse result unchecked, so pass only literals that are valid addresses.
Addr A(std::string_view a1) { return *formula::ParseAddr(a1); }

// The rules subsystem stands outside this package: its answers come from a table here.
class tableLooks : public looks {
 public:
  // Keyed by address alone: the sheet argument is ignored below, so an entry applies to that
  // address on every sheet.
  std::map<Addr, cellLook> cells;
  std::map<Addr, validationNote> checks;
  bool HasRules(const sheet::Sheet&) const override { return !cells.empty() || !checks.empty(); }
  cellLook Look(const sheet::Sheet&, Addr a) const override {
    auto it = cells.find(a);
    return it == cells.end() ? cellLook{} : it->second;
  }
  // No entry means no validation at all, which differs from an entry whose help text is empty.
  std::optional<validationNote> Validation(const sheet::Sheet&, Addr a) const override {
    auto it = checks.find(a);
    if (it == checks.end()) return std::nullopt;
    return it->second;
  }
};

// Ties the attachment to a scope. Declare it before the fixture: locals are destroyed in reverse
// order, so the model is gone before the table is detached.
struct attachedLooks {
  tableLooks t;
  attachedLooks() { AttachLooks(&t); }
  ~attachedLooks() { DetachLooks(&t); }
};

// Lead and trail are blank columns around the text; for a cell of 10 columns, 7 + "12" + 1 fills
// it exactly.
rowtext::Span span(int lead, std::string text, int trail) {
  rowtext::Span s;
  s.Lead = lead;
  s.Text = std::move(text);
  s.Trail = trail;
  return s;
}

cellLook bar(double len, Color c = Color::Blue) {
  cellLook l;
  l.bar = true;
  l.barLen = len;
  l.barColor = c;
  return l;
}

TEST(Decor, DataBarsFillEighthsAndLeaveTheLastColumn) {
  fixture f;
  Model& m = *f.m;
  // Nine drawable columns hold 72 eighths, and half of them is 36: four full blocks and a half
  // block. The text begins at column 7, clear of the bar.
  std::string drawn = barText(m.paints, m.th, 10, bar(0.5), m.th.Cell, false, false, span(7, "12", 1));
  EXPECT_EQ(plain(drawn), "████▌  12 ") << "36 eighths over the first 9 columns";
  EXPECT_EQ(plain(barText(m.paints, m.th, 10, bar(1), m.th.Cell, false, false, span(0, "", 10))), "█████████ ");
  // 0.001 of 72 eighths is far below one, yet one eighth is drawn, so a tiny value still differs
  // from no bar.
  EXPECT_EQ(plain(barText(m.paints, m.th, 10, bar(0.001), m.th.Cell, false, false, span(0, "", 10))), "▏         ")
      << "any positive length shows";

  // The digits now lie on the bar. Columns 1 to 4 are full and column 5 holds 4 of 8 eighths,
  // which just counts as covered, so five digits take the bar's style and the sixth does not.
  std::string over = barText(m.paints, m.th, 10, bar(0.5), m.th.Cell, false, false, span(0, "1234567", 3));
  EXPECT_NE(over.find(shade(m.paints, m.th.BarOn[5]).Wrap("12345")), std::string::npos)
      << "digits over cells half full or more";
  EXPECT_EQ(over.find(shade(m.paints, m.th.BarOn[5]).Wrap("123456")), std::string::npos) << "not over emptier ones";

  // Compared with its styling, not as plain text: one render in the pointer style covers bar and
  // blanks alike, with no colour of the bar's own.
  std::string underCursor = barText(m.paints, m.th, 10, bar(0.5), m.th.Pointer, true, false, span(0, "", 10));
  EXPECT_EQ(underCursor, m.th.Pointer.Render("████▌     ")) << "under the cursor the bar takes the cell's style";
}

TEST(Decor, IconsAndHiddenValues) {
  fixture f;
  Model& m = *f.m;
  cellLook icon;
  icon.icon = "▲";
  icon.iconColor = Color::Green;
  // The icon takes three columns with its blanks, which leaves seven for the text: "Sales t".
  EXPECT_EQ(plain(barText(m.paints, m.th, 10, icon, m.th.Cell, false, true, span(0, "Sales total", 0))), " ▲ Sales t");
  cellLook hidden = icon;
  hidden.valueHidden = true;
  EXPECT_EQ(plain(barText(m.paints, m.th, 10, hidden, m.th.Cell, false, true, span(7, "12", 1))), " ▲        ");
  // Without the icon its three columns are blank too, and the cell keeps its full width of 10.
  hidden.icon.clear();
  EXPECT_EQ(plain(barText(m.paints, m.th, 10, hidden, m.th.Cell, false, false, span(7, "12", 1))), "          ");
}

TEST(Decor, CheckboxesChipsAndArrows) {
  EXPECT_EQ(checkSpan(true, 10, {}).Lead, 3);
  EXPECT_EQ(checkSpan(true, 10, {}).Text, "[✓]");
  EXPECT_EQ(checkSpan(false, 2, {}).Text, " ]") << "a narrow cell drops the opening bracket";
  // Both ends are inclusive: a cell at x 20 with a lead of 3 has its three-column box at 23, 24
  // and 25.
  EXPECT_EQ(checkboxAt(10, 20), (std::pair{23, 25}));

  fixture f;
  Model& m = *f.m;
  EXPECT_FALSE(chipText(m.paints, m.th, 5, span(0, "Yes", 2))) << "a chip needs 6 columns";
  // Wide enough, but blank text makes no chip.
  EXPECT_FALSE(chipText(m.paints, m.th, 10, span(0, "   ", 7)));
  // The blank, the two edges, the gap and the arrow use five of the 10 columns, so "Approved" is
  // cut to four letters and an ellipsis.
  EXPECT_EQ(plain(*chipText(m.paints, m.th, 10, span(0, "Approved", 2))), " ▐Appr… ▾▌");
  EXPECT_EQ(plain(dropdownMark(m.th, "Yes       ", 10, false, m.th.Cell)), "Yes      ▾");
  EXPECT_EQ(dropdownMark(m.th, "ab", 2, false, m.th.Cell), "ab") << "too narrow for the arrow";
}

TEST(Decor, ClicksOnCheckboxesAndDropdownsInReadyModeOnly) {
  attachedLooks l;
  cellLook box;
  box.checkbox = true;
  cellLook list;
  list.dropdown = true;
  l.t.cells[A("A1")] = box;
  l.t.cells[A("B1")] = list;
  fixture f;
  Model& m = *f.m;
  // A1 spans x 6 to 15, its checkbox x 9 to 11; B1's button is x 25.
  EXPECT_EQ(hitTest(m, m.mode_, m.findTab(), 10, 4).kind, HitCheckbox);
  EXPECT_EQ(hitTest(m, m.mode_, m.findTab(), 7, 4).kind, HitCell);
  EXPECT_EQ(hitTest(m, m.mode_, m.findTab(), 25, 4).kind, HitDropdown);
  EXPECT_EQ(hitTest(m, m.mode_, m.findTab(), 24, 4).kind, HitCell);
  // Typing leaves ready mode, so the position that hit the checkbox above now counts as plain
  // cell.
  f.type("x");
  EXPECT_EQ(hitTest(m, m.mode_, m.findTab(), 10, 4).kind, HitCell) << "not while typing";
}

TEST(Decor, ContextLinesOfValidationAndSpill) {
  attachedLooks l;
  cellLook box;
  box.checkbox = true;
  l.t.cells[A("A1")] = box;
  l.t.checks[A("A1")] = {"", true, false};
  fixture f;
  Model& m = *f.m;
  EXPECT_EQ(plain(validationLine(m, m.th)), " Space  check or uncheck") << "the hint alone";
  // Changed after the model was built: the line must ask the table afresh on each call to show it.
  l.t.checks[A("A1")].help = "Tick when paid";
  EXPECT_EQ(plain(validationLine(m, m.th)), "Tick when paid    Space  check or uncheck");
  // The invalid flag belongs to the look and the help text to the validation note; the line joins
  // the two.
  l.t.cells[A("A1")].invalid = true;
  EXPECT_EQ(plain(validationLine(m, m.th)), "Invalid: Tick when paid    Space  check or uncheck");

  // The formula fills three rows downwards, so G1 is the origin, G2 lies inside the spill and H2
  // outside it.
  ASSERT_TRUE(m.sheet->Set(A("G1"), "=SEQUENCE(3)"));
  m.cur = A("G1");
  EXPECT_EQ(plain(spillLine(m, m.th)), "Spills into G1:G3");
  m.cur = A("G2");
  EXPECT_EQ(plain(spillLine(m, m.th)), "Spilled from G1; edit the formula there");
  EXPECT_EQ(plain(m.contextLineText()), "Spilled from G1; edit the formula there");
  m.cur = A("H2");
  EXPECT_EQ(spillLine(m, m.th), "");
}

// A cell that points somewhere carries its target as a terminal hyperlink, encoded so that it cannot end the
// sequence early; text that is no link carries none.
TEST(Decor, LinkCellsCarryTheirTarget) {
  fixture f(0, 0, 1, 60, 10);
  Model& m = *f.m;
  f.wb->WithoutUndo([&] {
    (void)m.sheet->Set(A("A1"), "https://example.com/a;b");
    (void)m.sheet->Set(A("A2"), "=HYPERLINK(\"example.org\", \"Docs\")");
    (void)m.sheet->Set(A("A3"), "example.net");
  });
  // Keeps the cursor off the three cells under test.
  m.cur = A("B5");
  std::string frame = m.View().Content;
  // A semicolon separates fields in the hyperlink sequence, so the one in the target is written as
  // %3B.
  EXPECT_NE(frame.find("\x1b]8;;https://example.com/a%3Bb\x1b\\"), std::string::npos);
  EXPECT_NE(frame.find("\x1b]8;;https://example.org\x1b\\Docs"), std::string::npos);
  // Shows that the cell was drawn, so the missing link below is not just a missing cell.
  EXPECT_NE(frame.find("example.net"), std::string::npos);
  EXPECT_EQ(frame.find("\x1b]8;;https://example.net"), std::string::npos) << "a host name typed as text is no link";
}

TEST(Decor, GoldenFrameOfDecorations) {
  attachedLooks l;
  fixture f(8, 3, 1, 60, 16);
  Model& m = *f.m;
  // Rows count from zero here: index 5 is row 6, the one that holds C6.
  m.sheet->SetRowHeight(5, 5, 3);
  // Bars of a quarter, a half, three quarters and the full length, one per row.
  for (int r = 0; r < 4; ++r) l.t.cells[{1, r}] = bar(0.25 * (r + 1));
  cellLook up;
  up.icon = "▲";
  up.iconColor = Color::Green;
  l.t.cells[A("C1")] = up;
  cellLook box;
  box.checkbox = true;
  box.checked = true;
  l.t.cells[A("C2")] = box;
  l.t.cells[A("C6")] = box;  // a tall row: the box on its last line only
  cellLook chip;
  chip.dropdown = true;
  // The display value is all that sets this look apart from the plain arrow in C4.
  chip.display = 1;
  l.t.cells[A("C3")] = chip;
  cellLook arrow;
  arrow.dropdown = true;
  l.t.cells[A("C4")] = arrow;
  m.cur = A("A8");
  std::string got = plainLines(m.View().Content, 3, 14, true);
  golden("decorations", got);
}

}  // namespace
}  // namespace qel::ui
