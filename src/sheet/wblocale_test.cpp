/*
 * Checks that entries translate between a locale's form and the stored form, and that a workbook's
 * locale and decimal mode change through undo steps. The translation tests call the free functions
 * directly, with German as the comma locale. The workbook tests each build a fresh sheet and look
 * at its undo history, cell values and shown texts. The default locale is shared by the whole
 * process, so the one test that sets it has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include "sheet/formulaops.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// Dereferences the parse result unchecked, so s must be a valid address.
Addr A(std::string_view s) { return *ParseAddr(s); }
// Gives the table's own row, so tests can compare its address with that of the locale in force.
const locale::Locale* de() { return locale::Lookup("de-DE"); }

TEST(EntryTranslation, CommaLocale) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"1,5", "1.5"},
      {"=SUM(A1;A2)", "=SUM(A1,A2)"},
      {"TRUE", "TRUE"},
      {"false", "false"},
      {"-A1;2", "-A1;2"},          // no formula entry after translation: left as typed
      {"+SUM(A1;2)", "+SUM(A1,2)"},
      {"'1.5", "'1.5"},
      {"", ""},
      {"hello", "hello"},
      {"=x", "=x"},
      {"1,234.5", "'1,234.5"},     // reads as a number only in canonical form: kept as text
      {"$5", "'$5"},
      {"1/5/2024", "5/1/2024"},    // day first in the locale
      {"=1,5+1", "=1.5+1"},
  };
  // The typed text is added to a failure message because all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(CanonicalEntry(c.typed, de()), c.stored) << c.typed;
}

TEST(EntryTranslation, LocalEntryShowsTheLocaleForm) {
  EXPECT_EQ(LocalEntry("1.5", de()), "1,5");
  EXPECT_EQ(LocalEntry("=SUM(A1,A2)", de()), "=SUM(A1;A2)");
  EXPECT_EQ(LocalEntry("'1,234.5", de()), "1,234.5");  // typing it there makes the same text entry
  EXPECT_EQ(LocalEntry("'$5", de()), "$5");
  EXPECT_EQ(LocalEntry("'=x", de()), "'=x");    // typing =x would make a formula
  EXPECT_EQ(LocalEntry("'hello", de()), "'hello");
  EXPECT_EQ(LocalEntry("hello", de()), "hello");
  // Every round trip of a typed text gives the typed text back.
  for (const char* typed : {"1,5", "=SUM(A1;A2)", "1,234.5", "TRUE", "hello", "=1,5+1", "$5"})
    EXPECT_EQ(LocalEntry(CanonicalEntry(typed, de()), de()), typed) << typed;
}

// A null pointer and the canonical row must behave alike. The samples include comma and semicolon
// forms that de-DE would translate, so a conversion run by mistake would show.
TEST(EntryTranslation, CanonicalLocalePassesEverythingThrough) {
  for (const locale::Locale* loc : {static_cast<const locale::Locale*>(nullptr), &locale::Canonical()})
    for (const char* t : {"1,5", "=SUM(A1;A2)", "'1.5", "1.5", "TRUE"}) {
      EXPECT_EQ(CanonicalEntry(t, loc), t);
      EXPECT_EQ(LocalEntry(t, loc), t);
      EXPECT_EQ(CanonicalArg(t, loc), t);
      EXPECT_EQ(LocalArg(t, loc), t);
    }
}

TEST(EntryTranslation, Arguments) {
  EXPECT_EQ(CanonicalArg("1,5", de()), "1.5");
  EXPECT_EQ(CanonicalArg("=MAX(A1;2)", de()), "=MAX(A1,2)");
  EXPECT_EQ(CanonicalArg("$5", de()), "$5");  // no apostrophe rule for arguments
  // Booleans have no branch of their own for arguments; they come out unchanged because no other
  // branch takes them.
  EXPECT_EQ(CanonicalArg("TRUE", de()), "TRUE");
  EXPECT_EQ(LocalArg("1.5", de()), "1,5");
  EXPECT_EQ(LocalArg("=MAX(A1,2)", de()), "=MAX(A1;2)");
  EXPECT_EQ(textIn(value::Value{value::KindNumber, 2.5, ""}, *de()), "2,5");
  EXPECT_EQ(textIn(value::Value{value::KindBool, 1, ""}, *de()), "TRUE");
  EXPECT_TRUE(storedAsOther("=x"));
  EXPECT_TRUE(storedAsOther("fAlSe"));
  EXPECT_TRUE(storedAsOther("3/4/2024"));
  EXPECT_FALSE(storedAsOther("hello"));
}

TEST(WorkbookLocale, SetLocaleSteps) {
  auto s = New();
  Workbook* wb = s->Book();
  // An unknown tag is refused before a step opens, so the history stays empty.
  EXPECT_FALSE(wb->SetLocale("xx-YY"));
  EXPECT_FALSE(wb->CanUndo());
  EXPECT_TRUE(wb->SetLocale(""));  // already following the default
  EXPECT_FALSE(wb->CanUndo());
  EXPECT_TRUE(wb->SetLocale("de_de"));
  EXPECT_EQ(wb->UndoLabel(), "set the locale to de-DE");
  EXPECT_EQ(wb->LocaleTag(), "de-DE");
  EXPECT_EQ(&s->Locale(), de());
  ASSERT_EQ(wb->hist().undo.size(), 1u);
  ASSERT_TRUE(wb->hist().undo.back()->settings.has_value());
  // The step holds the settings from before the change: a null locale, meaning that the workbook
  // followed the default.
  EXPECT_EQ(wb->hist().undo.back()->settings->locale, nullptr);
  EXPECT_TRUE(wb->SetLocale("DE-de"));  // the same row: no step
  EXPECT_EQ(wb->hist().undo.size(), 1u);
  EXPECT_TRUE(wb->SetLocale(""));
  EXPECT_EQ(wb->UndoLabel(), "follow the default locale");
  EXPECT_EQ(wb->LocaleTag(), "");
}

TEST(WorkbookLocale, DefaultLocaleServesWorkbooksWithoutTheirOwn) {
  auto s = New();
  // Holds only while no default is set, so it relies on the other tests leaving none behind.
  EXPECT_EQ(&DefaultLocale(), &locale::Canonical());
  SetDefaultLocale(*de());
  EXPECT_EQ(&DefaultLocale(), de());
  EXPECT_EQ(&s->Locale(), de());
  // The workbook's own locale wins over the default, which is still German at this point.
  ASSERT_TRUE(s->Book()->SetLocale("fr-FR"));
  EXPECT_EQ(s->Locale().Tag, "fr-FR");
  // Clears the default through the locale layer, since the sheet layer's setter takes a reference
  // and cannot express "none". Without this, later tests in the same process would run in German:
  // the last check of the comma locale test would get "1,5" instead of "1.5".
  locale::SetDefaultLocale(nullptr);
  EXPECT_EQ(&DefaultLocale(), &locale::Canonical());
}

TEST(WorkbookLocale, DecimalSteps) {
  auto s = New();
  Workbook* wb = s->Book();
  // The mode is off in a new workbook, so turning it off again must leave no step.
  s->SetDecimal(false);
  EXPECT_FALSE(wb->CanUndo());
  s->SetDecimal(true);
  EXPECT_TRUE(s->Decimal());
  EXPECT_EQ(wb->UndoLabel(), "turn on decimal arithmetic");
  ASSERT_TRUE(wb->hist().undo.back()->settings.has_value());
  EXPECT_FALSE(wb->hist().undo.back()->settings->decimal);
  auto tree = Parse("=0.1+0.2");
  ASSERT_TRUE(tree);
  // Only the tree returned for computing differs. The parsed tree stays as it was, so the check
  // after switching back can use it again.
  EXPECT_FALSE(wb->arith(*tree).Same(*tree));
  wb->SetDecimal(false);
  EXPECT_TRUE(wb->arith(*tree).Same(*tree));
  EXPECT_EQ(wb->UndoLabel(), "turn off decimal arithmetic");
  EXPECT_EQ(wb->hist().undo.size(), 2u);
}

TEST(WorkbookLocale, DecimalModeChangesWhatFormulasCompute) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "=IF(0.1+0.2-0.3=0,1,0)"));
  ASSERT_TRUE(s->Set(A("A2"), "=SUM(0.1,0.2)*10-3"));
  EXPECT_EQ(s->Value(A("A1")).Num, 0) << "binary doubles: 0.1 + 0.2 - 0.3 is a tiny number, not 0";
  EXPECT_NE(s->Value(A("A2")).Num, 0);
  s->SetDecimal(true);
  EXPECT_EQ(s->Value(A("A1")).Num, 1) << "switching the mode recalculates in decimal";
  EXPECT_EQ(s->Value(A("A2")).Num, 0);
  ASSERT_TRUE(s->Set(A("A3"), "=0.7+0.1-0.8"));
  EXPECT_EQ(s->Value(A("A3")).Num, 0) << "a new entry is computed in decimal too";
  // Two undos are needed: the first takes back the entry in A3, the second the switch to decimal.
  s->Book()->Undo();
  s->Book()->Undo();
  EXPECT_EQ(s->Value(A("A1")).Num, 0) << "undoing the switch goes back to doubles";
}

TEST(WorkbookLocale, CommaLocaleEntersAndShowsItsOwnMarks) {
  auto s = New();
  ASSERT_TRUE(s->Book()->SetLocale("de-DE"));
  ASSERT_TRUE(s->Set(A("A1"), CanonicalEntry("1,5", &s->Locale())));
  ASSERT_TRUE(s->Set(A("A3"), CanonicalEntry("=MAX(A1;2)", &s->Locale())));
  EXPECT_EQ(s->Cell(A("A1"))->Input, "1.5");
  EXPECT_EQ(s->Value(A("A1")).Num, 1.5);
  EXPECT_EQ(s->Cell(A("A3"))->Input, "=MAX(A1,2)");
  EXPECT_EQ(s->LocalText(A("A1")), "1,5");
  EXPECT_EQ(LocalEntry(s->Cell(A("A3"))->Input, &s->Locale()), "=MAX(A1;2)");
  // B9 was never filled, so it has no text rather than a zero.
  EXPECT_EQ(s->LocalText(A("B9")), "");
  EXPECT_EQ(s->localLabel(A("A1"), "1.5"), "1,5");
  // An empty label stays empty even though A1 holds a value.
  EXPECT_EQ(s->localLabel(A("A1"), ""), "");
  ASSERT_TRUE(s->Book()->SetLocale(""));
  // Following the canonical default again, the label is returned as given and the cell is not
  // consulted.
  EXPECT_EQ(s->localLabel(A("A1"), "1.5"), "1.5");
}

}  // namespace
}  // namespace qel::sheet
