/*
 * Checks how values are shown and how formats are put on ranges. The first tests call the display
 * functions directly with a value, format, width and locale. The later ones go through a sheet,
 * where they check the shown format, the number of stored cells and the undo label. The stored
 * count matters because formatting a range can create cells, and the tests pin down when it does
 * and when it must not.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "sheet/display.h"
#include "sheet/formulaops.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

// The text must be a valid address, since the result is dereferenced unchecked.
Addr A(std::string_view s) { return *ParseAddr(s); }
using value::FormatKind;
value::Format fmtOf(FormatKind k, std::int64_t d = 0) { return value::Format{k, d}; }
value::Value num(double x) { return value::Value{value::KindNumber, x, ""}; }

const locale::Locale& de() { return *locale::Lookup("de-DE"); }
const locale::Locale& en() { return locale::Canonical(); }

TEST(DisplayIn, Table) {
  struct Case {
    const char* name;
    value::Value v;
    value::Format f;
    int width;
    const locale::Locale* loc;
    Shown want;
  };
  // 1,234.57 takes 9 places, so width 9 still fits. A number that does not fit becomes hashes, one
  // fewer than the width: 5 for width 6, 7 for width 8, and none for width 1. The general format
  // rounds instead, 3.14159265 to 3.142. Text is never cut, whatever the width. The last number is
  // the alignment: 1 for text and empty cells, 2 for booleans and errors, 3 for numbers.
  const Case cases[] = {
      {"too wide for the room", num(1234.5678), fmtOf(FormatKind::Number, 2), 6, &en(), {"#####", 3}},
      {"fits", num(1234.5678), fmtOf(FormatKind::Number, 2), 10, &en(), {"1,234.57", 3}},
      {"fits exactly", num(1234.5678), fmtOf(FormatKind::Number, 2), 9, &en(), {"1,234.57", 3}},
      {"comma locale marks", num(1234.5678), fmtOf(FormatKind::Number, 2), 10, &de(), {"1.234,57", 3}},
      {"comma locale too wide", num(1234.5678), fmtOf(FormatKind::Number, 2), 8, &de(), {"#######", 3}},
      {"general fitted", num(3.14159265), {}, 6, &en(), {"3.142", 3}},
      {"general in a comma locale", num(2.5), {}, 10, &de(), {"2,5", 3}},
      {"text format is never cut", num(1234.5678), fmtOf(FormatKind::Text), 3, &en(), {"1234.5678", 1}},
      {"text", value::Value{value::KindText, 0, "hello"}, {}, 2, &en(), {"hello", 1}},
      {"boolean", value::Value{value::KindBool, 1, ""}, {}, 10, &en(), {"TRUE", 2}},
      {"error", value::Value{value::KindError, 0, "#N/A"}, {}, 10, &en(), {"#N/A", 2}},
      {"empty", value::Value{}, fmtOf(FormatKind::Number, 2), 10, &en(), {"", 1}},
      {"width one", num(5), fmtOf(FormatKind::Percent), 1, &en(), {"", 3}},
      {"width zero", num(5), {}, 0, &en(), {"", 3}},
      {"accounting too narrow", num(1234), fmtOf(FormatKind::Accounting, 2), 5, &en(), {"####", 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayIn(c.v, c.f, c.width, *c.loc), c.want) << c.name;

  Shown acc = DisplayIn(num(1234), fmtOf(FormatKind::Accounting, 2), 14, en());
  // When it fits, an accounting number is laid out over the full width, so the text is exactly 14
  // characters and is not to be aligned again.
  EXPECT_EQ(acc.Align, AlignWhole);
  EXPECT_EQ(utf8::Count(acc.Text), 14u) << acc.Text;
}

TEST(DisplayIn, IntoABufferKeepsItsStorage) {
  std::string out(64, 'x');
  out.clear();
  // clear keeps the 64 characters of room, so an unchanged data pointer at the end shows that
  // neither call reallocated. The second result is "abc", not "42abc": the buffer is replaced, not
  // appended to.
  const char* data = out.data();
  EXPECT_EQ(DisplayInto(out, num(42), {}, 10, en()), 3);
  EXPECT_EQ(out, "42");
  EXPECT_EQ(DisplayInto(out, value::Value{value::KindText, 0, "abc"}, {}, 10, en()), 1);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(out.data(), data);
}

TEST(FormatTextIn, Table) {
  EXPECT_EQ(FormatTextIn(num(1234.5), {}, de()), "1234,5");
  EXPECT_EQ(FormatTextIn(num(1234.5), fmtOf(FormatKind::Text), en()), "1234.5");
  EXPECT_EQ(FormatTextIn(num(0.125), fmtOf(FormatKind::Percent, 1), en()), "12.5%");
  // The size is cut, not rounded: 1599 is 1.56 in units of 1024 and 1.599 in units of 1000, and
  // both would round to 1.6.
  EXPECT_EQ(FormatTextIn(num(1599), fmtOf(FormatKind::Size, 1), en()), "1.5 kB");
  EXPECT_EQ(FormatTextIn(value::Value{value::KindBool, 0, ""}, fmtOf(FormatKind::Number, 2), en()), "FALSE");
  EXPECT_EQ(FormatTextIn(value::Value{}, fmtOf(FormatKind::Number, 2), en()), "");
  EXPECT_EQ(FormatTitle(FormatKind::Auto), "automatic");
  EXPECT_EQ(FormatTitle(FormatKind::Text), "plain text");
  EXPECT_EQ(FormatTitle(FormatKind::DateTime), "date time");
  EXPECT_EQ(FormatTitle(FormatKind::Size), "size");
  EXPECT_EQ(FormatTitle(static_cast<FormatKind>(14)), "auto");
}

TEST(CellFormats, SetFormatVisitsEveryCellOfASmallRangeAndOnlyStoredOnesOfALargeOne) {
  auto s = New();
  s->SetFormat(A("A1"), A("C3"), fmtOf(FormatKind::Percent));
  EXPECT_EQ(s->cells().len(), 9);
  EXPECT_EQ(s->Book()->UndoLabel(), "format A1:C3 as percent");

  auto t = New();
  ASSERT_TRUE(t->Set(A("Z3000"), "1"));
  ASSERT_TRUE(t->Set(A("B2"), "x"));
  // 26 columns by 3000 rows make 78000 cells, more than the 65536 that are filled one by one, so
  // just the two stored cells get the format.
  t->SetFormat(A("A1"), A("Z3000"), fmtOf(FormatKind::Percent));
  EXPECT_EQ(t->cells().len(), 2);
  EXPECT_EQ(t->DisplayFormat(A("Z3000")), fmtOf(FormatKind::Percent));
}

TEST(CellFormats, AutomaticTouchesOnlyStoredCells) {
  auto s = New();
  s->SetFormat(A("A1"), A("B2"), {});
  EXPECT_EQ(s->cells().len(), 0);
  EXPECT_FALSE(s->CanUndo());  // nothing changed, so no step was filed
  s->SetFormat(A("B2"), A("B2"), fmtOf(FormatKind::Date));
  // B2 was stored for its date format alone; once that is gone nothing is left to keep, and the
  // store is empty again.
  s->SetFormat(A("A1"), A("B2"), {});
  EXPECT_EQ(s->Book()->UndoLabel(), "format A1:B2 as automatic");
  EXPECT_EQ(s->cells().len(), 0);
}

TEST(CellFormats, DisplayFormatThroughAColumn) {
  auto s = New();
  // Columns and rows count from 0, so this is column B from top to bottom. The format is held for
  // the column, and B7 shows it without being stored.
  s->SetFormat(Addr{1, 0}, Addr{1, formula::MaxRows - 1}, fmtOf(FormatKind::Date));
  EXPECT_EQ(s->DisplayFormat(A("B7")), fmtOf(FormatKind::Date));
  ASSERT_TRUE(s->Set(A("B2"), "5"));
  EXPECT_EQ(s->DisplayFormat(A("B2")), fmtOf(FormatKind::Date));
  s->ClearFormatting(A("B2"), A("B2"));
  // Clearing a stored cell gives it blank formatting of its own, which wins over the column's
  // date.
  EXPECT_TRUE(s->DisplayFormat(A("B2")).IsZero());
  // A typed percent brings its own format, which stays the cell's automatic one after clearing.
  ASSERT_TRUE(s->Set(A("B3"), "12%"));
  EXPECT_EQ(s->DisplayFormat(A("B3")).Kind, FormatKind::Percent);
  std::int64_t stored = s->cells().len();
  // B9 is not stored, so clearing it visits nothing, creates no cell and leaves the column's date
  // showing.
  s->ClearFormatting(A("B9"), A("B9"));
  EXPECT_EQ(s->cells().len(), stored);
  EXPECT_EQ(s->DisplayFormat(A("B9")), fmtOf(FormatKind::Date));
}

TEST(CellFormats, AdjustDecimals) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "1.5"));
  ASSERT_TRUE(s->Set(A("A2"), "1,234.50"));
  s->SetStyle(A("A3"), A("A3"), [](Style& st) { st.Bold = true; });
  // A1 has no set format and shows one decimal, so it goes to two, "0.00". A2 was typed with two
  // decimals and goes to three. A3 has a style but no value, so it is passed over and keeps its
  // bold.
  s->AdjustDecimals(A("A1"), A("A3"), 1);
  EXPECT_EQ(s->Book()->UndoLabel(), "more decimals in A1:A3");
  EXPECT_EQ(s->DisplayFormat(A("A1")).Code(), "0.00");
  EXPECT_EQ(s->DisplayFormat(A("A2")), fmtOf(FormatKind::Number, 3));
  EXPECT_TRUE(s->DisplayFormat(A("A3")).IsZero());
  EXPECT_EQ(s->CellStyle(A("A3")), Style{.Bold = true});
  // Counts from the format just set: 3 - 2 leaves one decimal.
  s->AdjustDecimals(A("A2"), A("A2"), -2);
  EXPECT_EQ(s->Book()->UndoLabel(), "fewer decimals in A2");
  EXPECT_EQ(s->DisplayFormat(A("A2")), fmtOf(FormatKind::Number, 1));
}

TEST(CellFormats, ZeroDeltaIsLabelledMore) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "1.5"));
  // An automatic format becomes a code with the value's visible decimals, so even a zero step changes it.
  s->AdjustDecimals(A("A1"), A("A1"), 0);
  EXPECT_EQ(s->Book()->UndoLabel(), "more decimals in A1");
  EXPECT_EQ(s->DisplayFormat(A("A1")).Code(), "0.0");
}

TEST(CellFormats, SheetDisplayShowsHashesAndTheLocaleMarks) {
  auto s = New();
  ASSERT_TRUE(s->Book()->SetLocale("de-DE"));
  // CanonicalEntry turns the German decimal comma into the form Set expects, so the cell holds the
  // number 1234.5678.
  ASSERT_TRUE(s->Set(A("A1"), CanonicalEntry("1234,5678", &s->Locale())));
  s->SetFormat(A("A1"), A("A1"), fmtOf(FormatKind::Number, 2));
  std::string out;
  EXPECT_EQ(s->Display(A("A1"), 10, out), 3);
  EXPECT_EQ(out, "1.234,57");
  // 1.234,57 takes 8 places and does not fit in 6, so five hashes replace the earlier text in the
  // reused buffer.
  EXPECT_EQ(s->Display(A("A1"), 6, out), 3);
  EXPECT_EQ(out, "#####");
  EXPECT_EQ(s->Display(A("B1"), 6, out), 1);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace qel::sheet
