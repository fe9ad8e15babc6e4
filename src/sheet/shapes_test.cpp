#include "sheet/shapes.h"

#include <gtest/gtest.h>

#include <optional>

#include "formula/formula.h"
#include "formula/shape.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

// Everything recalculation and the dependency index read of a formula cell.
void expectSame(const Cell& got, const Cell& want, std::string_view what) {
  SCOPED_TRACE(std::string(what));
  EXPECT_EQ(got.Input, want.Input);
  EXPECT_EQ(got.Value, want.Value);
  EXPECT_TRUE(got.Format == want.Format);
  EXPECT_TRUE(got.expr.tree() == want.expr.tree())
      << formula::Text(got.expr.tree()) << " where " << formula::Text(want.expr.tree());
  EXPECT_EQ(got.refs, want.refs);
  EXPECT_EQ(got.ranges, want.ranges);
  EXPECT_EQ(got.xrefs, want.xrefs);
  EXPECT_EQ(got.names, want.names);
  EXPECT_EQ(got.Volatile, want.Volatile);
}

// Each case is a run of entries read in order through one set of shapes, as a file fills a column or a row;
// every cell must come out as reading its text alone gives it. The runs share the set, so a key that wrongly
// matched another run's shape shows too.
TEST(FormulaShapes, MovedTreesReadAsTheirOwnText) {
  struct Entry {
    std::string text;
    std::string at;
  };
  const std::vector<std::vector<Entry>> runs = {
      {{"=A1*2+1", "B1"}, {"=A2*2+1", "B2"}, {"=A1000*2+1", "B1000"}, {"=B7*2+1", "C7"}},
      {{"=SUM(A1:B2)*$C$1", "D1"}, {"=SUM(B5:C6)*$C$1", "E5"}, {"=sum(a1:b2)*$c$1", "D1"}},
      {{"=$A1+A$1+$A$1", "B2"}, {"=$A2+B$1+$A$1", "C3"}, {"=$A9+A$1+$A$1", "B10"}},
      // The same text in two columns: whole columns stay where they are written.
      {{"=SUM(A:A)", "B1"}, {"=SUM(A:A)", "C1"}, {"=SUM(A:A)+A1", "B1"}, {"=SUM(A:A)+B1", "C1"}},
      {{"=SUM(1:1)", "A2"}, {"=SUM(1:1)", "A3"}},
      // Corners fixed on different axes turn over as they move.
      {{"=SUM(A$3:A1)", "B1"}, {"=SUM(A$3:A5)", "B5"}, {"=SUM(A1:A$1048576)", "B1"}, {"=SUM(A2:A$1048576)", "B2"}},
      {{"=SUM(B1:B1048576)", "A1"}, {"=SUM(B2:B1048577)", "A2"}},
      // Names that look like cells are cells; names that do not stay names.
      {{"=TAX2024*2", "A1"}, {"=TAX2025*2", "A2"}, {"=rate*A1", "B1"}, {"=RATE*A2", "B2"}, {"=Rate*A3", "B3"}},
      {{"=\"A1\"&A1", "B1"}, {"=\"A1\"&A2", "B2"}},
      {{"=Sheet2!B3+'My Sheet'!$C4", "A1"}, {"=Sheet2!B4+'My Sheet'!$C5", "A2"}, {"=sheet2!B4", "A1"}},
      {{"=LET(x,A1,x*2)", "B1"}, {"=LET(x,A2,x*2)", "B2"}},
      {{"=NOW()+A1", "B1"}, {"=NOW()+A2", "B2"}},
      {{"=A1 + B1", "C1"}, {"=A2 + B2", "C2"}, {"=A2+B2", "C2"}},
      {{"=SUM(A1..B2)", "C1"}, {"=SUM(A2..B3)", "C2"}},
      {{"=IF(A1>0,B1,\"no\")", "C1"}, {"=IF(A2>0,B2,\"no\")", "C2"}},
      {{"=5", "A1"}, {"=5", "A2"}, {"=TRUE", "A3"}, {"=TRUE", "A4"}},
      {{"=Sales[@Amount]*A1", "B1"}, {"=Sales[@Amount]*A2", "B2"}},
      {{"={1,2;3,4}", "A1"}, {"={1,2;3,4}", "A2"}},
      {{"=#REF!+A1", "B1"}, {"=#REF!+A2", "B2"}},
      {{"=XFD1+A1", "A1"}, {"=XFD2+A2", "A2"}, {"=A1048576", "B1"}, {"=A1048576", "B2"}},
      // Shapes first met at the grid's far edges.
      {{"=A1048575*2", "B1048576"}, {"=A1048574*2", "B1048575"}, {"=A1+XFC1", "XFD1"}, {"=A2+XFC2", "XFD2"}},
      {{"=SUM(Sheet2!A1:B2,C1,rate)+NOW()", "D1"}, {"=SUM(Sheet2!A2:B3,C2,rate)+NOW()", "D2"}},
  };
  FormulaShapes shapes;
  for (const auto& run : runs) {
    for (const Entry& e : run) {
      std::optional<Cell> got;
      auto st = shapes.read(e.text, A(e.at), got);
      ASSERT_TRUE(st) << e.text;
      auto want = readEntry(e.text, {}, false, false, {});
      ASSERT_EQ(bool(*st), bool(want)) << e.text;
      if (!want) continue;
      ASSERT_TRUE(got && *want) << e.text;
      expectSame(*got, **want, e.text + " at " + e.at);
    }
  }
}

TEST(FormulaShapes, OneShapeParsesOnce) {
  FormulaShapes shapes;
  for (int r = 1; r <= 200; ++r) {
    std::optional<Cell> c;
    auto st = shapes.read("=A" + std::to_string(r) + "*2+1", {1, r - 1}, c);
    ASSERT_TRUE(st && *st && c);
  }
  EXPECT_EQ(shapes.size(), 1u);
}

TEST(FormulaShapes, LeavesOtherEntriesAndFaults) {
  FormulaShapes shapes;
  // Bytes outside printable ASCII, at each place of a word read at once and in the tail.
  for (std::string_view text : {"12", "hello", "+A1", "-A1", "=A1\x01", "=caf\xc3\xa9", "=A1+B1+C1\x7f+D1",
                                "=\"\x1f\"&A1&B1&C1", "=A1&\"caf\xc3\xa9\"&B2", "=A10+A11+A12\xff",
                                "=A10+A11+A12+A13\t", "=SUM(A1:A9)\x7f"}) {
    std::optional<Cell> c;
    EXPECT_FALSE(shapes.read(text, {}, c)) << text;
    EXPECT_FALSE(c) << text;
  }
  // A formula that does not parse gives the same error each time, and no shape.
  for (int i = 0; i < 2; ++i) {
    std::optional<Cell> c;
    auto st = shapes.read("=SUM(A1", {0, i}, c);
    ASSERT_TRUE(st);
    auto want = readEntry("=SUM(A1", {}, false, false, {});
    ASSERT_FALSE(*st);
    ASSERT_FALSE(want);
    EXPECT_EQ(st->error().Message(), want.error().Message());
  }
}

TEST(FormulaShapes, KeysCompareReferencesRelativeToTheirCell) {
  struct Case {
    std::string a, atA, b, atB;
    bool same;
  };
  const Case cases[] = {
      {"=A1*2", "B1", "=A2*2", "B2", true},
      {"=A1*2", "B1", "=A1*2", "B2", false},
      {"=$A$1*2", "B1", "=$A$1*2", "C9", true},
      {"=$A1", "B1", "=$A2", "C2", true},
      {"=A$1", "B1", "=A$1", "B2", true},
      {"=A$1", "B1", "=B$1", "C1", true},
      {"=A1*2", "B1", "=A1*3", "B1", false},
      {"=A1 *2", "B1", "=A1*2", "B1", false},
      {"=foo", "B1", "=FOO", "B1", false},
  };
  for (const Case& c : cases) {
    std::string ka, kb;
    std::int64_t na = 0, nb = 0;
    ASSERT_TRUE(formula::ShapeKey(c.a, A(c.atA), ka, na));
    ASSERT_TRUE(formula::ShapeKey(c.b, A(c.atB), kb, nb));
    EXPECT_EQ(ka == kb, c.same) << c.a << " at " << c.atA << ", " << c.b << " at " << c.atB;
  }
  std::string k;
  std::int64_t n = 0;
  EXPECT_FALSE(formula::ShapeKey("=\"open", {}, k, n));
}

// The text a shape gives at another cell: the key's text with each reference at its place there, written with
// "$" where fixed; nothing once a reference falls off the grid.
TEST(ShapeText, RebuildsTheTextAtAnotherCell) {
  struct Case {
    std::string text, at, there;
    std::optional<std::string> want;
  } cases[] = {
      {"=A1*2+1", "B1", "B5", "=A5*2+1"},
      {"=A1*2+1", "B1", "B1", "=A1*2+1"},
      {"=$A$1+B1", "C1", "C7", "=$A$1+B7"},
      {"=A$1+$B2+C3", "D1", "E3", "=B$1+$B4+D5"},
      {"=Z1+1", "A1", "B1", "=AA1+1"},
      {"=\"A1\"&A1 ", "B1", "B2", "=\"A1\"&A2 "},
      {"=XFD1+1", "XFC1", "XFC2", "=XFD2+1"},
      {"=A2-1", "B2", "B1", "=A1-1"},
      {"=A1-1", "B2", "B1", std::nullopt},
      {"=XFD1", "XFC1", "XFD1", std::nullopt},
      {"=A1", "B1", "B3", "=A3"},
      {"=VLOOKUP(A2,Lookup!$A$1:$B$1000,2,FALSE)", "B2", "B9", "=VLOOKUP(A9,Lookup!$A$1:$B$1000,2,FALSE)"},
  };
  for (const Case& c : cases) {
    std::string key, out;
    std::int64_t n = 0;
    ASSERT_TRUE(formula::ShapeKey(c.text, A(c.at), key, n)) << c.text;
    // The key taken apart once answers every text as the key itself does.
    const formula::ShapePattern pattern(key);
    auto matches = [&](formula::Addr at, const std::string& text) {
      const bool m = formula::ShapeMatches(key, at, text);
      EXPECT_EQ(pattern.matches(at, text), m) << c.text << " against " << text;
      return m;
    };
    bool ok = formula::ShapeText(key, A(c.there), out);
    EXPECT_EQ(ok ? std::optional<std::string>(out) : std::nullopt, c.want) << c.text << " at " << c.there;
    // Matched without being written: the text itself, and no text one byte off it, short of it or past it.
    const std::string want = c.want.value_or(c.text);
    EXPECT_EQ(matches(A(c.there), want), c.want.has_value()) << c.text << " at " << c.there;
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::string off = want;
      off[i] = off[i] == '9' ? '8' : char(off[i] + 1);
      EXPECT_FALSE(matches(A(c.there), off)) << off;
      EXPECT_FALSE(matches(A(c.there), want.substr(0, i))) << want.substr(0, i);
    }
    EXPECT_FALSE(matches(A(c.there), want + "1"));
    EXPECT_FALSE(matches(A(c.there), want + "+1"));
  }
}

// A key that is no key (cut short, a part without its letter or number) matches no text, taken apart or not.
TEST(ShapeText, MalformedKeysMatchNothing) {
  const std::string_view keys[] = {"=\x01" "c0", "=\x01" "c0r0", "=\x01" "x0r0\x02", "=\x01" "c0rz\x02",
                                   "=\x01" "c-1r-1", "=\x01" "C-1R0\x02", "=\x01" "C0R1048576\x02+1"};
  for (std::string_view key : keys) {
    EXPECT_FALSE(formula::ShapeMatches(key, A("B2"), "=A1"));
    EXPECT_FALSE(formula::ShapePattern(key).matches(A("B2"), "=A1"));
  }
  EXPECT_FALSE(formula::ShapePattern().matches(A("B2"), ""));
}

}  // namespace
}  // namespace qel::sheet
