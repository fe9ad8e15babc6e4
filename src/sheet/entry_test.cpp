/*
 * Checks how typed text becomes a cell, from bare classification up to entry into a sheet with
 * undo. The first tests call classify, typedPlain and readEntry directly and compare the short
 * path for plain numbers with value::ParseValue bit for bit, as both must give the same double.
 * The middle ones cover the formula helpers that fill a cell's dependency lists and shift or
 * rewrite its references. The last ones work on a sheet, where the format, style and note already
 * in a cell affect what a new entry leaves there.
 */
#include "sheet/entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formula/formula.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet {
namespace {

using value::FormatKind;

// The result is used unchecked, so pass just addresses that parse: a range such as B3:C4 gives no
// address.
Addr A(std::string_view s) { return *ParseAddr(s); }

TEST(Entry, ClassifiesTypedText) {
  struct Case {
    std::string text;
    enum { Text, Number, Boolean, Formula, Error } kind;
    // Auto is the expected format of an entry that brings none, so formulas, texts and plain
    // numbers can leave it out.
    FormatKind format = FormatKind::Auto;
  };
  // The apostrophe is tested before the number forms, so '12 is text. A leading sign is first
  // tried as a number, then as a formula: +5 is a number and +A1 a formula. The two starts differ
  // on failure: a signed text that does not parse falls back to text, while one starting with =
  // reports its error.
  const Case cases[] = {
      {"hello", Case::Text},
      {"'TRUE", Case::Text},
      {"'12", Case::Text},
      {"12", Case::Number},
      {"+5", Case::Number},
      {"-5", Case::Number},
      {"5%", Case::Number, FormatKind::Percent},
      {"$1,200.50", Case::Number, FormatKind::Currency},
      {"1/5/2024", Case::Number, FormatKind::Date},
      {"true", Case::Boolean},
      {"FaLsE", Case::Boolean},
      {"=A1+1", Case::Formula},
      {"+A1", Case::Formula},
      {"-A1*2", Case::Formula},
      {"-abc", Case::Formula},  // a name reference parses
      {"-(", Case::Text},       // a sign that parses as nothing stays text
      {"=SUM(", Case::Error},
      {"=NOSUCHFN(1)", Case::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Classified k = classify(c.text);
    switch (c.kind) {
      case Case::Text:
        EXPECT_FALSE(k.expr || k.err);
        break;
      case Case::Number:
        EXPECT_TRUE(k.expr.Is<formula::Num>());
        break;
      case Case::Boolean:
        EXPECT_TRUE(k.expr.Is<formula::Bool>());
        break;
      case Case::Formula:
        // A number leaf also makes expr true, so it is ruled out by name.
        EXPECT_TRUE(k.expr && !k.expr.Is<formula::Num>() && !k.err);
        EXPECT_TRUE(IsFormulaEntry(c.text));
        break;
      case Case::Error:
        EXPECT_TRUE(k.err.has_value());
        break;
    }
    EXPECT_EQ(k.format.Kind, c.format);
  }
  EXPECT_FALSE(IsFormulaEntry("+5"));
  EXPECT_FALSE(IsFormulaEntry("hello"));
}

// Plain decimals are read on a shorter path than the other number forms: to the bit what the entry reader gives.
TEST(Entry, PlainNumbersClassifyAsTheEntryReaderReadsThem) {
  // The list mixes plain decimals with forms such as 1,000 and 1e5, so both paths through classify
  // are compared with the reader.
  const char* texts[] = {"0",
                         "-0",
                         "7",
                         "-5",
                         "1.5",
                         "1.50",
                         "0.1",
                         "-0.000001",
                         "3.14159",
                         "1234567.891",
                         "999999999999999",
                         "0.30000000000000004",
                         "123456789012.345",
                         "2.675",
                         "-0.30",
                         "0.0000000000000000000001",
                         "0.00000000000000000000000123",
                         "007",
                         "1,000",
                         "1e5",
                         " 5",
                         "-.5",
                         "12."};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    Classified k = classify(t);
    auto want = value::ParseValue(t);
    ASSERT_EQ(k.expr.Is<formula::Num>(), want.has_value());
    if (!want) continue;
    double got = k.expr.As<formula::Num>()->V;
    // The bytes are compared because == treats -0.0 and 0.0 as equal. The entry -0 must keep its
    // sign, which typedPlain applies after reading the digits.
    EXPECT_EQ(std::memcmp(&got, &want->Num, sizeof got), 0) << got << " vs " << want->Num;
    EXPECT_EQ(k.format, want->Format);
  }
}

// The quick reader of typed plain numbers takes exactly the texts the store's plain form rebuilds, with the same
// dec, and gives the double the general number reader gives: every text of up to five characters over digits,
// point, minus and a letter, and the long edges (significant digits, decimals the division or the reader takes).
TEST(Entry, TypedPlainReadsThePlainFormExactly) {
  // Up to 22 decimals typedPlain divides the digits by an exact power of ten; from 23 on it hands
  // the text to numtext::ParseDouble. The runs of zeros are there for that switch, the texts of 15
  // and 16 digits for the limit on significant digits.
  std::vector<std::string> texts = {"123456789012345",
                                    "1234567890123456",
                                    "0.000000000000123456789012345",
                                    "0.0000000000001234567890123456",
                                    "-99999999999.9999",
                                    "0.1000000000000000000000",
                                    "0.10000000000000000000000",
                                    "0.100000000000000000000000",
                                    "0.000000000000000000000000000000000000001",
                                    "0.0000000000000000000000000000000000000010",
                                    "0.00000000000000000000000000000000000000001"};
  const std::string_view alphabet = "-0.15x";
  std::vector<std::string> level = {""};
  // Each round appends every alphabet character to every text of the previous length, so level
  // holds exactly the texts of length len. That makes 6 + 36 + 216 + 1296 + 7776 = 9330 texts.
  for (int len = 1; len <= 5; ++len) {
    std::vector<std::string> next;
    for (const std::string& t : level)
      for (char ch : alphabet) next.push_back(t + ch);
    texts.insert(texts.end(), next.begin(), next.end());
    level = std::move(next);
  }
  texts.push_back("");
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    auto got = typedPlain(t);
    auto form = plainForm(t);
    // Agreement is needed both ways: a text taken by one reader and refused by the other fails
    // here, before either result is used.
    ASSERT_EQ(got.has_value(), form.has_value());
    if (!got) continue;
    EXPECT_EQ(got->dec, *form);
    auto want = value::ParseValue(t);
    ASSERT_TRUE(want);
    EXPECT_EQ(std::memcmp(&got->num, &want->Num, sizeof got->num), 0) << got->num << " vs " << want->Num;
  }
}

// A typed plain number may go straight to its slot: whatever the cell held before, the sheet then holds exactly
// the cell the entry reader makes of the text, undo gives the old cell back, and under a Text column the number
// stays text.
TEST(Entry, TypedNumbersStoreTheCellTheEntryReaderMakes) {
  const char* texts[] = {"0",     "-0",   "7",          "-5",       "1.5",   "1.50",  "-123.4500", "0.1",
                         "1e5",   "+3",   "-.5",        "12.",      "007",   "0.30000000000000004",
                         "999999999999999", "-0.000000000000000000000000000000000000001", "1234567890.12345"};
  // nullptr stands for no cell at all. The others leave a number, a text, a boolean or a formula
  // to be replaced.
  const char* before[] = {nullptr, "5", "2.50", "abc", "TRUE", "=1+1"};
  const Addr a = A("B2");
  for (const char* old : before) {
    for (const char* t : texts) {
      SCOPED_TRACE(std::string(old ? old : "(none)") + " then " + t);
      // With a new book for each pair, the history holds just this pair's entries, and one undo
      // takes back the second of them.
      auto wb = NewBook();
      Sheet& s = *wb->Sheet(0);
      if (old) {
        ASSERT_TRUE(s.Set(a, old));
      }
      ASSERT_TRUE(s.Set(a, t));
      // A zero format and style are the right starting point, since none of the earlier entries
      // brings a look of its own.
      auto want = readEntry(t, {}, true, false, {});
      ASSERT_TRUE(want && *want);
      // want is a result around an optional cell, so the two stars reach the cell and & passes its
      // address.
      EXPECT_TRUE(s.cells().holds(a, &**want));
      EXPECT_EQ(s.Value(a), (*want)->Value);
      ASSERT_TRUE(wb->Undo());
      if (old) {
        Cell scratch;
        const Cell* back = s.cells().get(a, scratch);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Input, old);
      } else {
        // With nothing there before, undo must remove the cell, not leave a blank one.
        EXPECT_FALSE(s.cells().has(a));
      }
    }
  }
  // A formatted cell and a Text column keep what the entry reader makes of their format.
  auto wb = NewBook();
  Sheet& s = *wb->Sheet(0);
  s.LoadLineFormat(false, 3, value::Format{FormatKind::Text}, {});
  ASSERT_TRUE(s.Set(A("D1"), "12"));
  EXPECT_EQ(s.Value(A("D1")).Kind, value::KindText);
  s.LoadLineFormat(false, 4, value::Format{FormatKind::Percent}, {});
  ASSERT_TRUE(s.Set(A("E1"), "0.5"));
  // A plain 0.5 in a percent column stays 0.5: the column's format does not scale the typed
  // number.
  EXPECT_EQ(s.Value(A("E1")).Num, 0.5);
}

TEST(Entry, ReadEntryCleansAndBuildsCells) {
  auto c = readEntry("a\tb\nc\x7f", {}, true, false, {});
  ASSERT_TRUE(c && *c);
  // Tab, newline and DEL vanish without leaving a space, so a, b and c close up.
  EXPECT_EQ((*c)->Input, "abc");
  EXPECT_EQ((*c)->Value, (value::Value{value::KindText, 0, "abc"}));

  // C1 controls go; an invalid byte becomes U+FFFD.
  c = readEntry("x\xc2\x85y\xff", {}, true, false, {});
  // C2 85 encodes U+0085 and is dropped as one character. FF cannot occur in UTF-8, so it is
  // replaced by EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ((*c)->Input, "xy\xef\xbf\xbd");

  // 'TRUE keeps its apostrophe in the input and drops it from the value.
  c = readEntry("'TRUE", {}, true, false, {});
  EXPECT_EQ((*c)->Input, "'TRUE");
  EXPECT_FALSE((*c)->expr);
  EXPECT_EQ((*c)->Value.Str, "TRUE");

  c = readEntry("tRuE", {}, true, false, {});
  // The letter case is ignored for recognizing a boolean, but the input keeps what was typed.
  EXPECT_EQ((*c)->Input, "tRuE");
  EXPECT_TRUE((*c)->expr.Is<formula::Bool>());

  // Empty entries: nothing without a look, a formatted blank cell with one.
  Style bold;
  bold.Bold = true;
  EXPECT_FALSE(*readEntry("", {}, true, false, {}));
  // The newline is cleaned away first, so this takes the same path as an empty entry, and the bold
  // style is what makes a cell worth keeping.
  c = readEntry("\n", {}, true, false, bold);
  ASSERT_TRUE(*c);
  EXPECT_TRUE((*c)->Input.empty());
  EXPECT_TRUE((*c)->Style.Bold);
}

TEST(Entry, FormatsAreAdoptedOrKept) {
  value::Format currency{FormatKind::Currency, 2, {}};
  value::Format text{FormatKind::Text};
  // A percent brings its own format, which replaces the currency one because adopt is true.
  auto c = readEntry("5%", currency, true, false, {});
  EXPECT_EQ((*c)->Format.Kind, FormatKind::Percent);
  c = readEntry("7", currency, true, false, {});
  // 7 brings a zero format, and that does not replace the existing one even with adopt set.
  EXPECT_EQ((*c)->Format, currency);
  c = readEntry("5%", currency, false, false, {});
  EXPECT_EQ((*c)->Format, currency);

  // Under a Text format nothing is classified; typedText says it would have read otherwise.
  struct Case {
    std::string text;
    bool typed;
  };
  // The broken formula =SUM( counts as reading otherwise, because a syntax error is enough for
  // readsOtherwise. As text it is still accepted without an error.
  for (const Case& k : {Case{"12", true}, Case{"=A1", true}, Case{"=SUM(", true}, Case{"hello", false}}) {
    SCOPED_TRACE(k.text);
    auto t = newCell(k.text, text, true, {});
    ASSERT_TRUE(t && *t);
    EXPECT_FALSE((*t)->expr);
    EXPECT_EQ((*t)->typedText, k.typed);
    EXPECT_EQ((*t)->Value.Str, k.text);
  }
}

TEST(Entry, DependencyListsOfAFormula) {
  Cell c;
  setExpr(c, *Parse("=A1+Sheet1!B2+SUM(C1:C3,data!D1:D2)+Rate*Rate+Sales[Amount]"));
  EXPECT_EQ(c.refs, (std::vector<Addr>{A("A1")}));
  EXPECT_EQ(c.ranges, (std::vector<Rect>{Rect{A("C1"), A("C3")}}));
  // A reference that names a sheet goes to xrefs even if it is a single cell, kept as a one-cell
  // rectangle, with the sheet name in upper case.
  EXPECT_EQ(c.xrefs, (std::vector<XRef>{{"SHEET1", Rect{A("B2"), A("B2")}}, {"DATA", Rect{A("D1"), A("D2")}}}));
  // Repeats are kept, so RATE appears twice. The table of a structured reference is listed among
  // the names.
  EXPECT_EQ(c.names, (std::vector<std::string>{"RATE", "RATE", "SALES"}));
  EXPECT_FALSE(c.Volatile);
  // The same cell is used again: setExpr must replace the lists and the volatile flag of the
  // previous formula, not add to them.
  setExpr(c, *Parse("=RAND()*2"));
  EXPECT_TRUE(c.Volatile);
  setExpr(c, {});
  EXPECT_FALSE(c.Volatile);
  EXPECT_TRUE(c.refs.empty() && c.xrefs.empty() && c.names.empty() && c.ranges.empty());
}

TEST(Entry, LeftoverAndNote) {
  Cell c;
  c.Input = "5";
  c.Note = "n";
  c.Style.Italic = true;
  auto l = leftover(&c);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->Input.empty());
  EXPECT_EQ(l->Note, "n");
  EXPECT_TRUE(l->Style.Italic);
  EXPECT_FALSE(leftover(nullptr));
  Cell plain;
  plain.Input = "x";
  // With no format, style or note there is nothing to keep once the content goes, so no cell is
  // left.
  EXPECT_FALSE(leftover(&plain));
  EXPECT_FALSE(withNote(std::nullopt, ""));
  // A note alone is reason enough to make a cell, whereas the empty note above makes none.
  EXPECT_EQ(withNote(std::nullopt, "hi")->Note, "hi");
}

TEST(FormulaOps, ParseAddr) {
  // Addr holds the column first, both parts zero-based, so B3 is {1, 2}. Dollar signs and letter
  // case make no difference.
  EXPECT_EQ(ParseAddr("$B$3"), (Addr{1, 2}));
  EXPECT_EQ(ParseAddr("b3"), (Addr{1, 2}));
  // Rows start at 1, which rules out B0, and XFE is one past the last column XFD.
  for (std::string_view bad : {"B3:C4", "", "B0", "XFE1"}) EXPECT_FALSE(ParseAddr(bad)) << bad;
}

TEST(FormulaOps, AliasAndUnknownFunctions) {
  auto t = Parse("=AVG(1,2)");
  ASSERT_TRUE(t);
  const auto* call = t->As<formula::Call>();
  ASSERT_TRUE(call);
  // The alias is resolved while parsing, so the tree holds the function under its main name.
  EXPECT_EQ(call->Fn->Signature().Name, "AVERAGE");
  EXPECT_NE(funcOf(call->Fn), nullptr);
  EXPECT_EQ(parserFuncs("NOSUCH"), nullptr);
}

TEST(FormulaOps, ShiftEntry) {
  // The arguments are columns, then rows: A1 moves one right and two down to B3, while the dollar
  // signs hold $B$1 in place.
  EXPECT_EQ(*ShiftEntry("=A1+$B$1", 1, 2), "=B3+$B$1");
  EXPECT_EQ(*ShiftEntry("42", 1, 2), "42");
  // A shift by nothing returns the text untouched, spaces included, rather than printing it again
  // from the tree.
  EXPECT_EQ(*ShiftEntry("= A1 + 1", 0, 0), "= A1 + 1");
  EXPECT_EQ(*ShiftEntry("=$A$1 + 1", 3, 3), "=$A$1 + 1");  // nothing moved: the text stays
  EXPECT_FALSE(ShiftEntry("=SUM(", 1, 0));
}

TEST(FormulaOps, Rewritten) {
  Cell num;
  num.Input = "5";
  setExpr(num, formula::Num{5});
  bool called = false;
  formula::Rewriter rw;
  rw.OnRef = [&](const formula::Ref& r) -> formula::Node {
    called = true;
    return r;
  };
  // A number cell has no references, so there is no rewritten cell and the callback is not run.
  EXPECT_FALSE(rewritten(num, rw));
  EXPECT_FALSE(called);

  Cell f;
  f.Input = "= a1 + 1";
  f.Note = "kept";
  setExpr(f, *Parse(f.Input));
  rw.OnRef = [](const formula::Ref& r) -> formula::Node {
    formula::Ref out = r;
    out.Addr.Row += 1;
    return out;
  };
  auto out = rewritten(f, rw);
  ASSERT_TRUE(out);
  // A changed formula is printed from its new tree, so the spaces and the lower case of the typed
  // text are gone.
  EXPECT_EQ(out->Input, "=A2+1");
  EXPECT_EQ(out->refs, (std::vector<Addr>{A("A2")}));
  EXPECT_EQ(out->Note, "kept");
  // The source cell is left alone; the change is in the returned copy.
  EXPECT_EQ(f.Input, "= a1 + 1");
}

// --- Entry into a sheet ----------------------------------------------------------------------------------------

TEST(SheetEntry, SetKeepsLooksAndNotes) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "5%"));
  EXPECT_EQ(s->Cell(A("A1"))->Format.Kind, FormatKind::Percent);
  ASSERT_TRUE(s->Set(A("A1"), "7"));
  EXPECT_EQ(s->Cell(A("A1"))->Format.Kind, FormatKind::Percent);
  // The percent format left by the first entry affects how the cell looks, not what is read: 7 is
  // 7, not 0.07.
  EXPECT_EQ(s->Value(A("A1")).Num, 7);

  // A formula that does not parse leaves the cell as it was, and leaves no step.
  auto id = s->StateID();
  auto err = s->Set(A("A1"), "=SUM(");
  ASSERT_FALSE(err);
  EXPECT_TRUE(formula::AsParseError(err.error()));
  EXPECT_EQ(s->Cell(A("A1"))->Input, "7");
  EXPECT_EQ(s->StateID(), id);

  // An empty entry keeps the note and the style; into a plain cell it removes the cell.
  Cell c;
  c.Input = "x";
  c.Note = "note";
  c.Style.Bold = true;
  // place puts in a ready-made cell, which lets the test set note and style together, and
  // WithoutUndo keeps this setup out of the history.
  s->Book()->WithoutUndo([&] { s->place(A("B1"), c); });
  ASSERT_TRUE(s->Set(A("B1"), ""));
  auto b1 = s->Cell(A("B1"));
  ASSERT_TRUE(b1);
  EXPECT_TRUE(b1->Input.empty());
  EXPECT_EQ(b1->Note, "note");
  EXPECT_TRUE(b1->Style.Bold);
  ASSERT_TRUE(s->Set(A("B1"), "y"));
  EXPECT_EQ(s->Cell(A("B1"))->Note, "note");
  ASSERT_TRUE(s->Set(A("C1"), "1"));
  ASSERT_TRUE(s->Set(A("C1"), ""));
  EXPECT_FALSE(s->Cell(A("C1")));
  EXPECT_EQ(s->Book()->UndoLabel(), "edit C1");
}

TEST(SheetEntry, TextFormatReadsAsText) {
  auto s = New();
  Cell c;
  c.Format = value::Format{FormatKind::Text};
  s->Book()->WithoutUndo([&] { s->place(A("A1"), c); });
  ASSERT_TRUE(s->Set(A("A1"), "=A2"));
  auto got = s->Cell(A("A1"));
  EXPECT_FALSE(got->expr);
  EXPECT_TRUE(got->typedText);
  // As the entry was stored as text, A2 must not gain a dependent.
  EXPECT_TRUE(s->dependents().empty());
}

TEST(SheetEntry, EraseRangeKeepsFormattingAndNotes) {
  auto s = New();
  Workbook& wb = *s->Book();
  Cell blank;
  blank.Style.Bold = true;
  Cell noted;
  noted.Input = "5";
  noted.Note = "n";
  // Setting Input does not parse it, so the number leaf is given by hand.
  setExpr(noted, formula::Num{5});
  wb.WithoutUndo([&] {
    s->place(A("A1"), blank);
    s->place(A("A2"), noted);
    // This formula gives the sheet a dependent, without which the later check for an empty list
    // would show nothing.
    ASSERT_TRUE(s->put(A("A3"), "=A2*2"));
  });
  s->EraseRange(Rect{A("A1"), A("B5")});
  EXPECT_TRUE(s->Cell(A("A1"))->Style.Bold);
  EXPECT_EQ(s->Cell(A("A2"))->Note, "n");
  EXPECT_TRUE(s->Cell(A("A2"))->Input.empty());
  // A3 had content but no look or note, so the cell goes entirely, and its dependency on A2 with
  // it.
  EXPECT_FALSE(s->Cell(A("A3")));
  EXPECT_TRUE(s->dependents().empty());
  EXPECT_EQ(wb.UndoLabel(), "clear A1:B5");
  // The corners are upside down, so the rectangle holds no cells, even though A1 and A2 are still
  // stored.
  EXPECT_TRUE(s->cellsIn(Rect{A("A5"), A("A1")}).empty());
}

TEST(SheetEntry, ColumnWidths) {
  auto s = New();
  s->SetColWidth(2, 500);
  // Widths are capped at 240.
  EXPECT_EQ(s->ColWidth(2), 240);
  s->SetColWidth(2, 10);
  // Setting the default width 10 removes the column's entry instead of storing it, and a width of
  // 0 below resets the column in the same way.
  EXPECT_FALSE(s->Widths().contains(2));
  s->SetColWidth(3, 12);
  s->SetColWidth(3, 0);
  EXPECT_EQ(s->ColWidth(3), 10);
  EXPECT_TRUE(s->Widths().empty());
}

TEST(SheetEntry, AddrsAndNamedLists) {
  auto s = New();
  Workbook& wb = *s->Book();
  wb.WithoutUndo([&] {
    ASSERT_TRUE(s->put(A("B2"), "1"));
    ASSERT_TRUE(s->put(A("A3"), "=Data!A1+DATA!B2+Other!C1:C2+Sales[Amount]+sales[x]"));
    ASSERT_TRUE(s->put(A("C1"), "x"));
  });
  // The order is by row, then by column: C1 comes before B2 although its column is further right.
  EXPECT_EQ(s->Addrs(), (std::vector<Addr>{A("C1"), A("B2"), A("A3")}));
  // Names that differ just in letter case are listed once, in the spelling met first, so DATA does
  // not follow Data.
  EXPECT_EQ(s->NamedSheets(A("A3")), (std::vector<std::string>{"Data", "Other"}));
  EXPECT_EQ(s->NamedTables(A("A3")), (std::vector<std::string>{"Sales"}));
  EXPECT_TRUE(s->NamedSheets(A("B2")).empty());
  // An address with no stored cell gives an empty list, as the plain number in B2 does.
  EXPECT_TRUE(s->NamedSheets(A("Z9")).empty());
}

}  // namespace
}  // namespace qel::sheet
