/*
 * Exercises the workbook through its sheet list, its undo labels and its dependency indexes,
 * starting each workbook test from a fresh NewBook. Expected failures are compared as message
 * text, with an empty string standing for success. Tests that change structure finish by asking
 * checkIndexes for an empty report, so an index left stale by a rename, delete or move shows up
 * there. The last dependency test repeats that check over thousands of random edits, and a closing
 * test covers the cell limit, which is shared by the whole process.
 */
#include "sheet/workbook.h"

#include <gtest/gtest.h>

#include <random>

#include "sheet/formulaops.h"
#include "sheet/store/limits.h"

namespace qel::sheet {
namespace {

// The parse result is dereferenced unchecked, so pass only address text that parses.
Addr A(std::string_view s) { return *ParseAddr(s); }

// Maps success to an empty string, so one EXPECT_EQ can cover both outcomes and show the wrong
// message when it fails.
std::string errorOf(const Status& st) { return st ? "" : st.error().Message(); }
template <typename T>
std::string errorOf(const Result<T>& r) {
  return r ? "" : r.error().Message();
}

TEST(SheetNames, Rules) {
  struct Case {
    std::string name;
    std::string err;
  };
  const std::string len31(31, 'x');
  std::string wide31;
  // Each é takes two bytes in UTF-8, so this name is 62 bytes but 31 characters long. Its
  // acceptance pins the limit to characters, not bytes.
  for (int i = 0; i < 31; ++i) wide31 += "é";
  const Case cases[] = {
      {"Data", ""},
      {len31, ""},
      {wide31, ""},
      {" Data ", ""},
      {"it's", ""},
      {"Ünïcödé", ""},
      {"", "Enter a sheet name"},
      {"  ", "Enter a sheet name"},
      {len31 + "x", "A sheet name can be at most 31 characters"},
      {"a:b", "A sheet name can't contain : \\ / ? * [ or ]"},
      {"a[1]", "A sheet name can't contain : \\ / ? * [ or ]"},
      {"a\\b", "A sheet name can't contain : \\ / ? * [ or ]"},
      {"'quoted", "A sheet name can't start or end with '"},
      {"quoted'", "A sheet name can't start or end with '"},
      {"tab\there", "A sheet name can't contain control characters"},
      {"del\x7f", "A sheet name can't contain control characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(ValidSheetName(c.name)), c.err) << c.name;
}

TEST(SheetList, DefaultsAndDuplicates) {
  auto wb = NewBook();
  ASSERT_EQ(wb->Len(), 1);
  EXPECT_EQ(wb->Sheet(0)->Name(), "Sheet1");
  EXPECT_FALSE(wb->CanUndo());
  auto s2 = wb->AddSheet("", 1);
  ASSERT_TRUE(s2);
  EXPECT_EQ((*s2)->Name(), "Sheet2");
  EXPECT_EQ(wb->UndoLabel(), "insert sheet Sheet2");
  // Names clash regardless of letter case, and the message quotes the spelling of the existing
  // sheet, not the one asked for.
  EXPECT_EQ(errorOf(wb->AddSheet("sheet1", 0)), "There's already a sheet named Sheet1");

  ASSERT_TRUE(wb->RenameSheet(*s2, "Sheet3"));
  EXPECT_EQ((*wb->AddSheet("", 9))->Name(), "Sheet4");  // Sheet3 is taken
  ASSERT_TRUE(wb->AddSheet("sheet5", 9));
  // The book now holds Sheet1, Sheet3, Sheet4 and sheet5. The default name skips Sheet5 because
  // the lower-case sheet5 already occupies it.
  EXPECT_EQ((*wb->AddSheet("", 9))->Name(), "Sheet6");
  EXPECT_EQ(wb->Lookup("SHEET5")->Name(), "sheet5");
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST(SheetList, DeleteHideMove) {
  auto wb = NewBook();
  Sheet* s1 = wb->Sheet(0);
  EXPECT_EQ(errorOf(wb->DeleteSheet(s1)), "A spreadsheet needs at least one sheet");
  Sheet* s2 = *wb->AddSheet("B", 1);
  Sheet* s3 = *wb->AddSheet("C", 2);
  ASSERT_TRUE(wb->HideSheet(s2));
  ASSERT_TRUE(wb->HideSheet(s3));
  // With B and C hidden, s1 is the last visible sheet, so both hiding and deleting it must be
  // refused even though three sheets exist.
  EXPECT_EQ(errorOf(wb->HideSheet(s1)), "A spreadsheet needs at least one visible sheet");
  EXPECT_EQ(errorOf(wb->DeleteSheet(s1)), "A spreadsheet needs at least one visible sheet");
  // An unchanged StateID is the evidence that a call filed no step; the same check is used for the
  // moves below.
  auto id = wb->StateID();
  ASSERT_TRUE(wb->HideSheet(s2));  // already hidden: no step
  EXPECT_EQ(wb->StateID(), id);
  EXPECT_EQ(wb->HiddenSheets(), (std::vector<Sheet*>{s2, s3}));
  ASSERT_TRUE(wb->DeleteSheet(s3));  // a hidden sheet, one other shown
  EXPECT_FALSE(s3->Live());
  EXPECT_EQ(errorOf(wb->DeleteSheet(s3)), "That sheet was already deleted");
  EXPECT_EQ(errorOf(wb->RenameSheet(s3, "X")), "That sheet was deleted");
  EXPECT_EQ(errorOf(wb->HideSheet(s3)), "That sheet was deleted");
  EXPECT_EQ(errorOf(wb->UnhideSheet(s3)), "That sheet was deleted");
  EXPECT_EQ(errorOf(wb->DuplicateSheet(s3)), "That sheet was deleted");
  EXPECT_EQ(wb->UndoLabel(), "delete sheet C");
  ASSERT_TRUE(wb->UnhideSheet(s2));
  EXPECT_EQ(wb->UndoLabel(), "show sheet B");

  // Target positions outside the list are clamped: 99 lands at the end and -3 at the front.
  wb->MoveSheet(s1, 99);
  EXPECT_EQ(wb->Sheets(), (std::vector<Sheet*>{s2, s1}));
  wb->MoveSheet(s1, -3);
  EXPECT_EQ(wb->Sheets(), (std::vector<Sheet*>{s1, s2}));
  id = wb->StateID();
  wb->MoveSheet(s1, 0);
  // Moving a deleted sheet is ignored, as is moving a sheet to where it already stands.
  wb->MoveSheet(s3, 1);
  EXPECT_EQ(wb->StateID(), id);
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST(SheetList, SettleHidden) {
  auto wb = NewBook();
  Sheet* s2 = *wb->AddSheet("B", 1);
  ASSERT_TRUE(wb->HideSheet(wb->Sheet(0)));
  wb->SetActive(wb->Sheet(0));
  // The active sheet was just set to a hidden one, so settling must move the selection to B, the
  // one sheet still visible.
  wb->settleHidden();
  EXPECT_EQ(wb->Active(), wb->Index(s2));
}

TEST(SheetList, RenameRewritesOtherSheets) {
  auto wb = NewBook();
  Sheet* data = wb->Sheet(0);
  ASSERT_TRUE(wb->RenameSheet(data, "Data"));
  Sheet* other = *wb->AddSheet("Other", 1);
  ASSERT_TRUE(other->Set(A("A1"), "=Data!A1+SUM(data!B1:B3)"));
  ASSERT_TRUE(data->Set(A("C1"), "=A1+1"));
  // References are counted under the upper-cased sheet name, so Data!A1 and data!B1:B3 both add to
  // DATA. The unqualified A1 in the sheet's own formula adds nothing.
  EXPECT_EQ(wb->crossKeys().at("DATA"), 2);

  ASSERT_TRUE(wb->RenameSheet(data, "DATA"));  // letter case only: formulas stay as typed
  EXPECT_EQ(other->Cell(A("A1"))->Input, "=Data!A1+SUM(data!B1:B3)");
  EXPECT_EQ(wb->UndoLabel(), "rename Data to DATA");

  ASSERT_TRUE(wb->RenameSheet(data, "Input"));
  // A real rename rewrites both spellings, Data and data, to the new name as typed.
  EXPECT_EQ(other->Cell(A("A1"))->Input, "=Input!A1+SUM(Input!B1:B3)");
  EXPECT_EQ(data->Cell(A("C1"))->Input, "=A1+1");
  EXPECT_FALSE(wb->crossKeys().contains("DATA"));
  EXPECT_EQ(wb->crossKeys().at("INPUT"), 2);
  EXPECT_EQ(wb->Lookup("input"), data);
  EXPECT_EQ(wb->Lookup("data"), nullptr);
  EXPECT_EQ(errorOf(wb->RenameSheet(other, "input")), "There's already a sheet named Input");
  EXPECT_EQ(wb->checkIndexes(), "");
}

TEST(SheetList, Duplicate) {
  auto wb = NewBook();
  Sheet* src = wb->Sheet(0);
  ASSERT_TRUE(wb->RenameSheet(src, "Report"));
  ASSERT_TRUE(src->Set(A("A1"), "=B1*2"));
  ASSERT_TRUE(src->Set(A("B1"), "4"));
  src->SetColWidth(1, 20);
  Sheet* c1 = *wb->DuplicateSheet(src);
  Sheet* c2 = *wb->DuplicateSheet(src);
  EXPECT_EQ(c1->Name(), "Copy of Report");
  EXPECT_EQ(c2->Name(), "Copy of Report 2");
  // A copy is placed directly after its source, so the second copy pushes the first one to the
  // right.
  EXPECT_EQ(wb->Sheets(), (std::vector<Sheet*>{src, c2, c1}));
  EXPECT_EQ(c1->Cell(A("A1"))->Input, "=B1*2");
  EXPECT_EQ(c1->Value(A("B1")).Num, 4);
  EXPECT_EQ(c1->ColWidth(1), 20);
  // A1 reads B1, so the copy needs its own entry for B1; copying cell text alone would leave this
  // empty.
  EXPECT_TRUE(c1->dependents().contains(A("B1")));
  EXPECT_EQ(wb->UndoLabel(), "duplicate Report");
  EXPECT_EQ(wb->checkIndexes(), "");

  std::string name30(30, 'r');
  Sheet* longName = *wb->AddSheet(name30, 9);
  // The prefix has 8 characters and the name 30; the resulting 38 are cut to the limit of 31.
  EXPECT_EQ((*wb->DuplicateSheet(longName))->Name(), ("Copy of " + name30).substr(0, 31));
}

TEST(SheetList, BatchFilesOneStepEvenOnError) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  // The body fails after both puts. The error comes back to the caller, yet the two cells stay
  // recorded as a single undo step.
  Status st = wb->Batch(Change{"two cells", Rect{A("A1"), A("A2")}, s}, [&]() -> Status {
    QEL_TRY(s->put(A("A1"), "1"));
    QEL_TRY(s->put(A("A2"), "2"));
    return Fail("stopped");
  });
  EXPECT_EQ(errorOf(st), "stopped");
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_EQ(wb->UndoLabel(), "two cells");
  EXPECT_EQ(wb->hist().undo.back()->cells.at(s).count(), 2);
}

// Random placing and unlinking keeps every dependency index equal to a fresh derivation, also across sheets
// that are renamed, detached and attached again.
TEST(DependencyIndex, RandomPlaceAndUnlink) {
  auto wb = NewBook();
  Sheet* s1 = wb->Sheet(0);
  Sheet* s2 = *wb->AddSheet("Two", 1);
  std::shared_ptr<Sheet> hold = s2->shared_from_this();  // a cleared history would drop a deleted sheet
  const char* entries[] = {"=A1+B2",
                           "=SUM(A1:B3)+C1",
                           "=Two!A1+A2",
                           "=Sheet1!B1:B2*2",
                           "=Rate+Rate",
                           "=Sales[Amount]",
                           "5",
                           "text",
                           "",
                           "=A1+A1+Two!A1",
                           "=SUM(A1:A3,A1:A3)",
                           "TRUE",
                           "=SUM(Two!A1:C3)",
                           "=sheet1!a1+rate"};
  // The fixed seed makes a failing step number reproducible.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    Sheet* s = rng() % 2 ? s1 : s2;
    // Addresses stay within a 4 by 4 block, so edits keep hitting cells that the formulas above
    // refer to.
    Addr a{std::int64_t(rng() % 4), std::int64_t(rng() % 4)};
    switch (rng() % 10) {
      case 0:
        wb->WithoutUndo([&] { s->unlink(a); });
        break;
      case 1:
        if (s == s2 && s2->Live()) {
          ASSERT_TRUE(wb->DeleteSheet(s2));
        } else if (!s2->Live()) {
          // Puts the same sheet object back at position 1, with the cells it gained while
          // detached.
          wb->insert(s2->shared_from_this(), 1);
        }
        break;
      default: {
        const char* e = entries[rng() % std::size(entries)];
        ASSERT_TRUE(s->Set(a, e)) << e;
      }
    }
    ASSERT_EQ(wb->checkIndexes(), "") << "after step " << i;
    if (!s2->Live()) {
      // While the second sheet is detached, its own indexes are checked separately from the
      // workbook's.
      ASSERT_EQ(s2->checkIndexes(), "");
    }
  }
}

TEST(Limits, MaxCells) {
  EXPECT_EQ(MaxCells(), 10000000);
  SetMaxCells(5);
  EXPECT_EQ(MaxCells(), 5);
  // Zero and negative values restore the default, so the test also ends with the default in force
  // for whatever runs after it.
  SetMaxCells(0);
  EXPECT_EQ(MaxCells(), 10000000);
  SetMaxCells(-3);
  EXPECT_EQ(MaxCells(), 10000000);
}

}  // namespace
}  // namespace qel::sheet
