// Formula assist while typing into a cell: when completions show, what Tab and Esc do, the context line, and a
// sheet name typed before "!" sending the pointer into that sheet.

#include "ui/edit/assist.h"

#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

TEST(Assist, TypingSwitchesCompletionsOnAndMovingOff) {
  fixture f(0, 0, 1);
  f.type("=SU");
  EXPECT_TRUE(f.m->entry.assist.Active);
  auto box = assistBox(*f.m);
  ASSERT_TRUE(box);
  EXPECT_NE(plain(box->Lines[1]).find("SUBSTITUTE"), std::string::npos);
  f.keys({"left"});
  EXPECT_FALSE(f.m->entry.assist.Active);
  EXPECT_FALSE(assistBox(*f.m));
  // Right brings the caret back to the end without reopening the list; the typed "m" does that.
  f.keys({"right", "m"});
  EXPECT_TRUE(f.m->entry.assist.Active);
  f.keys({"tab"});
  EXPECT_EQ(f.m->mode_, ModeEnter) << "Tab inserts instead of committing";
  // The completion replaces the typed "SUm" with the registry's spelling and adds the opening
  // parenthesis.
  EXPECT_EQ(f.m->entry.line.Text(), "=SUM(");
  EXPECT_NE(plain(f.m->contextLineText()).find("SUM(value1, [value2, ...])"), std::string::npos);
  f.type("A1,");
  EXPECT_TRUE(inFunction(f.m->entry, *f.m));
  f.type("2)");
  f.keys({"enter"});
  EXPECT_EQ(f.m->sheet->Cell({0, 0})->Input, "=SUM(A1,2)");

  f.type("=SU");
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModeEnter) << "Esc hides the list, the entry stays";
  // With the list already hidden, Esc now reaches the entry and drops it.
  f.keys({"esc"});
  EXPECT_EQ(f.m->mode_, ModeReady);
}

TEST(Assist, FunctionsKnownToTheRegistry) {
  fixture f(0, 0, 1);
  struct tc {
    std::string text;
    bool in;
  } cases[] = {{"=SUM(A1,", true}, {"=AVG(", true}, {"=FOO(", false}, {"=1+2", false}};
  for (const tc& c : cases) {
    // The line is set directly, with no keys typed, so only the scan at the caret and the registry
    // lookup are tested.
    f.m->entry.line.Set(c.text);
    EXPECT_EQ(inFunction(f.m->entry, *f.m), c.in) << c.text;
  }
}

TEST(Assist, ASheetNameBeforeTheBangPointsIntoIt) {
  fixture f(0, 0, 1);
  ASSERT_TRUE(f.wb->AddSheet("Q1 '24", 1));
  sheet::Sheet* q = f.wb->Sheet(1);
  ASSERT_TRUE(q->Set({0, 0}, "5"));
  // Caret 11 is just behind the "!". The lower-case "q" and the doubled quote must both still lead
  // to the sheet.
  auto found = sheetBeforeCaret(U"='q1 ''24'!", 11, *f.wb);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sheet, q) << "names match ignoring case";
  EXPECT_EQ(found->start, 1);
  // A well-formed name that no sheet bears finds nothing.
  EXPECT_FALSE(sheetBeforeCaret(U"=Nope!", 6, *f.wb));

  f.type("='Q1 ''24'!");
  // Down moves from A1 to A2 on the named sheet, which gives the reference expected below.
  f.keys({"down"});
  EXPECT_EQ(f.m->mode_, ModePoint);
  EXPECT_EQ(f.m->sheet, q);
  f.keys({"enter"});
  // Committing returns to the sheet where the entry began.
  EXPECT_EQ(f.m->sheet, f.wb->Sheet(0));
  EXPECT_EQ(f.m->sheet->Cell({0, 0})->Input, "='Q1 ''24'!A2") << "the name is not written twice";
}

}  // namespace
}  // namespace qel::ui
