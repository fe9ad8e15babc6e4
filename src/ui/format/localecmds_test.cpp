// The entry locale as a user switches it: typing and editing in a decimal-comma locale, pointing after a comma,
// the picker's narrowing and the decimal arithmetic switch.

#include "ui/format/localecmds.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

// Reads the rows from the drawn box, not from the picker's items, so it sees only what fits on the
// screen. It skips the first three lines and the last, which hold no rows, so a change in the
// picker's layout changes these bounds. An overlay must be open.
std::vector<std::string> pickerRows(Model& m) {
  std::vector<std::string> out;
  auto boxes = m.overlay->Layout();
  for (std::size_t i = 3; i + 1 < boxes[0].Lines.size(); ++i) out.push_back(plain(boxes[0].Lines[i]));
  return out;
}

TEST(EntryLocale, ADecimalCommaLocale) {
  fixture f(0, 0, 1);
  setLocale(*f.m, "de-DE");
  EXPECT_TRUE(f.m->note.starts_with("Locale German (Germany). Numbers ")) << f.m->note;
  f.type("1,5");
  f.keys({"enter"});
  // The sheet keeps the input with a decimal point whatever the locale; only typing and editing
  // use the comma.
  EXPECT_EQ(f.m->sheet->Cell({0, 0})->Input, "1.5");
  f.keys({"up", "f2"});
  EXPECT_EQ(f.m->entry.line.Text(), "1,5") << "EDIT shows the locale's form";
  f.keys({"esc"});

  f.type("=1,");
  f.keys({"down"});
  EXPECT_NE(f.m->mode_, ModePoint) << "a comma after a number is its decimal mark";
  f.keys({"esc"});
  // The semicolon separates arguments here, so an arrow key after it starts pointing, unlike after
  // the comma in "=1,".
  f.type("=SUM(A1;");
  f.keys({"down"});
  EXPECT_EQ(f.m->mode_, ModePoint);
  f.keys({"esc", "esc"});
  f.type("=ROUND(");
  EXPECT_NE(plain(f.m->contextLineText()).find("ROUND(value; [places])"), std::string::npos)
      << plain(f.m->contextLineText());
}

TEST(EntryLocale, PickerNarrowsAndSetsAsUndoSteps) {
  // The screen is 40 lines high so that all 25 rows are drawn at once and can be counted.
  fixture f(0, 0, 1, 80, 40);
  f.m->runCommand("settings.locale");
  ASSERT_TRUE(f.m->overlay);
  EXPECT_EQ(pickerRows(*f.m).size(), 25u) << "Default and the 24 locales";
  f.type("fr");
  for (const std::string& row : pickerRows(*f.m)) EXPECT_NE(row.find("  fr-"), std::string::npos) << row;
  f.keys({"backspace", "backspace"});
  f.type("ger");
  std::vector<std::string> rows = pickerRows(*f.m);
  ASSERT_FALSE(rows.empty()) << "no tag begins with ger: the names are matched";
  EXPECT_NE(rows[0].find("German"), std::string::npos);
  f.keys({"enter"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_FALSE(f.wb->LocaleTag().empty());
  std::string own = f.wb->LocaleTag();

  f.m->runCommand("settings.locale");
  f.keys({"enter"});  // the workbook's own row stood selected
  EXPECT_EQ(f.wb->LocaleTag(), own);
  f.m->runCommand("settings.locale");
  f.type("Default");
  f.keys({"enter"});
  EXPECT_TRUE(f.wb->LocaleTag().empty());
  EXPECT_TRUE(f.m->note.starts_with("Locale the default, ")) << f.m->note;
  // The switch to the default was one step, so a single undo is enough.
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.wb->LocaleTag(), own) << "undo brings the own locale back";
}

TEST(EntryLocale, DecimalArithmeticSwitch) {
  fixture f(0, 0, 1);
  EXPECT_FALSE(isChecked(*f.m, "settings.decimal"));
  f.m->runCommand("settings.decimal");
  EXPECT_TRUE(isChecked(*f.m, "settings.decimal"));
  EXPECT_EQ(f.m->note, "Decimal arithmetic on: + - * /, SUM, AVERAGE and ROUND are exact in decimal");
  f.m->runCommand("settings.decimal");
  // Each switch is an undo step of its own: on, then off, so the first undo gives on again and the
  // second gives off.
  EXPECT_FALSE(f.wb->Decimal());
  f.keys({"ctrl+z"});
  EXPECT_TRUE(f.wb->Decimal());
  f.keys({"ctrl+z"});
  EXPECT_FALSE(f.wb->Decimal());
}

}  // namespace
}  // namespace qel::ui
