/*
 * Drives the menus through a fixture with key names and mouse messages, then reads back the open
 * overlay, the mode and the boxes it lays out. Nothing is drawn on a terminal: Layout() gives the
 * text and position of each box, and Status() tells which entry is selected by its description.
 * The tests use the program's real menu definitions, so many expectations depend on the order and
 * wording of the entries. Steps within a test build on each other, as each one starts from the
 * menu or selection the last one left.
 */
#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

tui::Msg clickAt(int x, int y, std::uint8_t button = tui::MouseLeft) {
  tui::MouseClickMsg m;
  m.X = x;
  m.Y = y;
  m.Button = button;
  return tui::Msg(m);
}

tui::Msg motionAt(int x, int y) {
  tui::MouseMotionMsg m;
  m.X = x;
  m.Y = y;
  return tui::Msg(m);
}

// Gives -1 for a right-click menu and -2 when no menu is open, so a test can tell the two apart.
// The cast of a null overlay is null as well.
int openBar(const Model& m) {
  auto* o = dynamic_cast<const menuOpen*>(m.overlay.get());
  return o ? o->openBar() : -2;
}

// The text of the menu's boxes, one string per box.
std::vector<std::string> boxes(Model& m) {
  std::vector<std::string> out;
  for (const overlay::Box& b : m.overlay->Layout()) {
    std::string text;
    // Each line ends in a newline, so counting newlines gives the height of the box, frame
    // included.
    for (const std::string& l : b.Lines) text += plain(l) + "\n";
    out.push_back(text);
  }
  return out;
}

// Only the bar menus with a registered command show.
TEST(Menus, BarShowsMenusThatHaveCommands) {
  fixture f;
  auto bars = barMenus();
  std::vector<std::string> titles;
  for (const auto& b : bars) titles.push_back(b.def->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Insert", "Format", "Data", "Help"}));
  EXPECT_EQ(bars[1].x, 6);
  EXPECT_EQ(barMenuAt(7), 1);
  // The seven titles fill columns 0 to 45, so column 70 is right of them all.
  EXPECT_EQ(barMenuAt(70), -1);
  EXPECT_EQ(plain(menuBarTitles(f.m->th, -1)), " File  Edit  View  Insert  Format  Data  Help ");
  // The accented letter of Edit is its first, so the blank before it is rendered alone, and this
  // exact piece can be searched for.
  EXPECT_NE(menuBarTitles(f.m->th, 1).find(f.m->th.MenuSelected.Render(" ")), std::string::npos)
      << "the open menu's title is drawn selected";
}

// The index of the bar menu with the title.
int barIndex(std::string_view title) {
  // Looks a menu up by title, so that the tests using it don't depend on its place in the bar.
  auto bars = barMenus();
  for (std::size_t i = 0; i < bars.size(); ++i)
    if (bars[i].def->title == title) return int(i);
  return -1;
}

TEST(Menus, AltLettersF10AndEsc) {
  fixture f;
  f.keys({"alt+o"});
  EXPECT_EQ(openBar(*f.m), barIndex("Format")) << "Alt+O opens Format";
  EXPECT_EQ(f.m->mode_, ModeMenu);
  EXPECT_EQ(f.m->indicator(), "MENU");
  f.keys({"alt+e"});
  EXPECT_EQ(openBar(*f.m), 1) << "from a menu, another bar menu";
  f.keys({"esc"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModeReady);
  f.keys({"alt+x"});
  EXPECT_FALSE(f.m->overlay) << "no menu has X";
  f.keys({"f10"});
  EXPECT_EQ(openBar(*f.m), 0);
  f.keys({"f10"});
  EXPECT_FALSE(f.m->overlay);
}

TEST(Menus, LeftAndRightWrapAroundTheBar) {
  fixture f;
  int last = int(barMenus().size()) - 1;
  f.keys({"f10", "left"});
  EXPECT_EQ(openBar(*f.m), last) << "left of File is the last menu";
  // Insert, whose first entry is plain: Format's first entry opens a submenu to the right.
  f.keys({"left", "left", "left"});
  // From Help at 6, three steps left pass Data and Format and end at Insert, 3.
  EXPECT_EQ(openBar(*f.m), barIndex("Insert"));
  f.keys({"right"});
  EXPECT_EQ(openBar(*f.m), barIndex("Format")) << "right on a plain entry goes to the next menu";
  // The first F10 closes the Format menu, the second opens File.
  f.keys({"f10", "f10"});
  // One step for each menu on the bar, so the last one returns to the start.
  for (int i = 0; i <= last; ++i) f.keys({"left"});
  EXPECT_EQ(openBar(*f.m), 0) << "left around the whole bar comes back to File";
}

TEST(Menus, EntriesKeysAndStatus) {
  fixture f;
  f.keys({"f10"});
  std::vector<std::string> b = boxes(*f.m);
  ASSERT_EQ(b.size(), 1u);
  // The two blanks after the key are the chip's own padding and the closing blank of the row.
  EXPECT_NE(b[0].find("│ Open               Ctrl+O  │"), std::string::npos) << b[0];
  EXPECT_NE(b[0].find("├"), std::string::npos) << "separators";
  EXPECT_NE(b[0].find("│ Import "), std::string::npos) << b[0];
  EXPECT_EQ(f.m->overlay->Layout()[0].Y, 1);
  auto [left, right] = f.m->overlay->Status();
  EXPECT_EQ(left, "Start a new, empty sheet");
  EXPECT_NE(plain(right).find("Arrows"), std::string::npos);
  f.keys({"down", "down", "down"});
  EXPECT_EQ(f.m->overlay->Status().first, "Save the sheet") << "the separator is skipped";
}

TEST(Menus, JumpByLetter) {
  fixture f;
  // The menu opens with its first entry selected, so the first "s" finds the nearest match below
  // it.
  f.keys({"f10", "s"});
  EXPECT_EQ(f.m->overlay->Status().first, "Save the sheet");
  f.keys({"s"});
  EXPECT_EQ(f.m->overlay->Status().first, "Save the sheet under a new name");
  f.keys({"s"});
  EXPECT_EQ(f.m->overlay->Status().first, "Decimal arithmetic, Locale, Vim keys, Theme, WEK API key, Open config file, Reload config")
      << "the Settings menu";
  f.keys({"s"});
  EXPECT_EQ(f.m->overlay->Status().first, "Save the sheet") << "wraps";
  f.keys({"alt+e", "g"});
  EXPECT_FALSE(f.m->overlay) << "a letter only one entry begins with runs it";
  EXPECT_EQ(f.m->mode_, ModePrompt);
  EXPECT_NE(f.m->prompt->label.find("Go to"), std::string::npos);
}

TEST(Menus, EnterRunsThroughTheRegistry) {
  fixture f;
  // The range has to be selected before the menu opens, because the command chosen below works on
  // the selection.
  f.m->gotoText("A1:B2");
  f.keys({"alt+e"});
  EXPECT_EQ(f.m->overlay->Status().first, "Undo the last change");
  f.keys({"down", "down", "down", "down", "down", "down", "down", "down", "down", "down"});
  EXPECT_EQ(f.m->overlay->Status().first, "Clear the contents of the selected cells");
  f.keys({"enter"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModeReady);
  // The two corners of A1:B2, checked to show that the whole range was meant and not just the
  // active cell.
  EXPECT_FALSE(f.m->sheet->Filled({0, 0}));
  EXPECT_FALSE(f.m->sheet->Filled({1, 1}));
}

TEST(Menus, ShortScreensScroll) {
  fixture f(20, 5, 2, 80, 10);
  f.keys({"f10"});
  std::vector<std::string> b = boxes(*f.m);
  // A height of 10 less 4 leaves 6 entries, and the frame adds 2 lines.
  EXPECT_EQ(std::count(b[0].begin(), b[0].end(), '\n'), 8) << "6 rows and the frame";
  EXPECT_NE(b[0].find("▼"), std::string::npos);
  EXPECT_EQ(b[0].find("▲"), std::string::npos);
  // Selecting the last entry makes the next Layout() scroll, so entries are now hidden above.
  f.keys({"end"});
  b = boxes(*f.m);
  EXPECT_NE(b[0].find("▲"), std::string::npos);
  EXPECT_NE(b[0].find("Quit"), std::string::npos);

  fixture tiny(20, 5, 2, 80, 6);
  tiny.keys({"f10"});
  b = boxes(*tiny.m);
  // A height of 6 less 4 would leave 2 entries; the minimum of 3 applies, and with the frame that
  // makes 5 lines.
  EXPECT_EQ(std::count(b[0].begin(), b[0].end(), '\n'), 5) << "still 3 rows";
}

TEST(Menus, MouseOnTheBarAndInTheBox) {
  fixture f;
  // Edit covers columns 6 to 11, so column 8 is on it, and column 1 below is on File.
  f.m->Update(clickAt(8, 0));
  EXPECT_EQ(openBar(*f.m), 1) << "a click on Edit";
  f.m->Update(motionAt(1, 0));
  EXPECT_EQ(openBar(*f.m), 0) << "motion over another title";
  f.m->Update(clickAt(1, 0));
  EXPECT_FALSE(f.m->overlay) << "a click on the open title closes";

  f.m->Update(clickAt(1, 0));
  overlay::Box box = f.m->overlay->Layout()[0];
  // Row 2 of the box is the second entry, Open.
  f.m->Update(clickAt(box.X + 3, box.Y + 2));
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->mode_, ModePrompt) << "the open prompt";
  // The prompt is closed by hand and the mode reset, so that the next click reaches the menu bar
  // in the ready state.
  closePrompt(*f.m, f.m->entry, f.m->mode_, *f.m, f.m->tabs, f.m->point);
  f.m->mode_ = ModeReady;

  f.m->Update(clickAt(1, 0));
  f.m->Update(clickAt(60, 12));
  EXPECT_FALSE(f.m->overlay) << "a click outside every box closes";
}

TEST(Menus, RightClickMenus) {
  fixture f(20, 5, 2, 80, 48);  // tall enough for the cell menu to open below its cell
  f.m->Update(clickAt(20, 6, tui::MouseRight));
  ASSERT_TRUE(f.m->overlay) << "a cell's menu";
  EXPECT_EQ(openBar(*f.m), -1);
  EXPECT_EQ(f.m->cur, (Addr{1, 2}));
  EXPECT_EQ(f.m->overlay->Layout()[0].Y, 7) << "one line below";
  f.keys({"left", "right"});
  EXPECT_EQ(openBar(*f.m), -1) << "left and right do nothing in a right-click menu";
  f.m->Update(motionAt(1, 0));
  EXPECT_EQ(openBar(*f.m), -1) << "motion over the bar does nothing";
  f.m->Update(clickAt(1, 0));
  // A right-click menu has no open title, so a click on any title opens its menu instead of
  // closing.
  EXPECT_EQ(openBar(*f.m), 0) << "a click on a title opens that menu";
  f.keys({"esc"});

  f.m->Update(clickAt(20, 46, tui::MouseRight));
  ASSERT_TRUE(f.m->overlay);
  overlay::Box b = f.m->overlay->Layout()[0];
  EXPECT_EQ(b.Y + b.Height(), 47) << "on the last grid line the menu opens upwards, above the status line";
  f.keys({"esc"});

  // A right click on a column header selects the column unless it is already selected.
  f.m->Update(clickAt(20, 3, tui::MouseRight));
  EXPECT_EQ(f.m->whole, WholeCols);
  // Column 20 on the screen lies in sheet column 1, as in the cell click above.
  EXPECT_EQ(f.m->selection().From.Col, 1);
  f.keys({"esc"});
  f.m->Update(clickAt(20, 6, tui::MouseRight));
  f.keys({"esc"});
  // The cell lies in the selected column, so the click opens the cell menu without moving the
  // cursor or ending the whole-column selection.
  EXPECT_EQ(f.m->whole, WholeCols) << "inside the selection the selection stays";

  // Shift+F10 opens the cell menu at the active cell.
  f.m->cur = {0, 0};
  f.m->clearSelection();
  f.keys({"shift+f10"});
  ASSERT_TRUE(f.m->overlay);
  EXPECT_EQ(f.m->overlay->Layout()[0].Y, 5);
  EXPECT_EQ(f.m->overlay->Layout()[0].X, 6);
}

}  // namespace
}  // namespace qel::ui
