/*
 * Checks the used range, block-edge jumps, searching and replacing on small sheets built cell by
 * cell. Most tests run a table of cases and compare addresses or cell entries as text. Literal
 * searches are also compared with the equivalent regular expression, because the two take
 * different matching routes that must agree. The replacement tests look at the count, the error
 * and the resulting entry together, and at undo for a whole batch.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "sheet/edit/find.h"
#include "sheet/formulaops.h"
#include "sheet/testing_internal.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

using testing::A;
using testing::in;

// Joins the addresses in the order given, so a comparison also checks the order of the matches.
std::string names(const std::vector<Addr>& as) {
  std::string out;
  for (Addr a : as) out += (out.empty() ? "" : " ") + a.String();
  return out;
}

TEST(UsedRange, FromA1ToTheLastFilledCell) {
  auto s = New();
  EXPECT_FALSE(s->UsedRange());
  ASSERT_TRUE(s->Set(A("C5"), "x"));
  s->SetFormat(A("H9"), A("H9"), value::Format{value::FormatKind::Number, 2});  // formats alone don't count
  // The range reaches A1 although C5 is the only filled cell; H9 has a format but no value and so
  // does not extend it.
  EXPECT_EQ(s->UsedRange()->String(), "A1:C5");
  ASSERT_TRUE(s->Set(A("B2"), "y"));
  // C5 lies below row 4, which leaves B2 as the only filled cell in A1:D4.
  EXPECT_EQ(s->FilledBounds(A("A1"), A("D4"))->String(), "B2");
  EXPECT_FALSE(s->FilledBounds(A("D1"), A("D4")));
}

TEST(Edge, Jumps) {
  auto s = New();
  // Row 1 has the block A1:D1 and a lone G1; column B has B1, the block B5:B7 and a lone B12. That
  // gives each kind of jump a start: inside a block, at its end and beyond the last filled cell.
  for (const char* a : {"A1", "B1", "C1", "D1", "G1", "B5", "B6", "B7", "B12"}) ASSERT_TRUE(s->Set(A(a), "1"));
  struct Case {
    const char* from;
    std::int64_t dc, dr;
    const char* want;
  };
  const Case cases[] = {
      {"A1", 1, 0, "D1"},        // to the end of the run
      {"D1", 1, 0, "G1"},        // to the next filled cell
      {"G1", 1, 0, "XFD1"},      // to the sheet's edge
      {"G1", -1, 0, "D1"},       // empty neighbour: the next filled cell
      {"A1", -1, 0, "A1"},       // off the sheet: stays
      {"B1", 0, 1, "B5"},        // filled, neighbour empty
      {"B5", 0, 1, "B7"},        // end of the run
      {"B7", 0, 1, "B12"},       // next filled
      {"B12", 0, 1, "B1048576"}, // the last row
      {"B12", 0, -1, "B7"},
      {"C3", 0, -1, "C1"},
      {"E3", 0, -1, "E1"},       // nothing above: the first row
      {"B1048576", 0, 1, "B1048576"},
  };
  for (const Case& c : cases) EXPECT_EQ(s->Edge(A(c.from), c.dc, c.dr).String(), c.want) << c.from << c.dc << c.dr;
  // Columns count from zero: 2 is C, which is filled, so the start itself is returned.
  EXPECT_EQ(s->NextFilledCol(0, 2, -1, 0), 2);
  // The limit 99999 is clamped to the last column. F is empty, so the search from index 5 ends at
  // G, index 6.
  EXPECT_EQ(s->NextFilledCol(0, 5, 1, 99999), 6);
  // Starting at H there is nothing filled up to the last column, which gives none rather than the
  // limit.
  EXPECT_FALSE(s->NextFilledCol(0, 7, 1, 16383));
}

TEST(Edge, PassesRowsTheFilterHides) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "head"));
  const char* vals[] = {"5", "1", "5", "1", "5"};  // rows 3 and 5 fail the filter
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s->Set(Addr{0, i + 1}, vals[i]));
  ASSERT_TRUE(s->Set(A("B3"), "hidden"));
  ASSERT_TRUE(s->Set(A("B6"), "shown"));
  // The filter keeps values above 3, so the rows holding 1 are hidden: rows 3 and 5, with indexes
  // 2 and 4.
  s->CreateFilter(*ParseRange("A1:A6"));
  s->FilterColumn(0, {}, CondGT, "3");
  ASSERT_TRUE(s->RowHidden(2));
  // A2, A4 and A6 are the shown rows and all are filled, so they form one block that ends at A6.
  EXPECT_EQ(s->Edge(A("A2"), 0, 1).String(), "A6");  // along the run
  // B2 is shown but empty, so this jump looks for the next filled cell; B3 is filled but hidden
  // and must be passed over.
  EXPECT_EQ(s->Edge(A("B1"), 0, 1).String(), "B6");  // looking for the next filled cell
  EXPECT_EQ(s->Edge(A("A6"), 0, -1).String(), "A1");
}

TEST(Find, Options) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "A"));
  ASSERT_TRUE(s->Set(A("B1"), "cat"));
  ASSERT_TRUE(s->Set(A("A2"), "a"));
  ASSERT_TRUE(s->Set(A("B2"), "a.b*"));
  ASSERT_TRUE(s->Set(A("A3"), "axb"));
  ASSERT_TRUE(s->Set(A("B3"), "=1+1"));
  ASSERT_TRUE(s->Set(A("A4"), "'abc"));
  struct Case {
    const char* name;
    const char* text;
    FindOptions o;
    const char* want;
  };
  // The expected lists are in row order, so B1 comes before A2. B3 has the value 2: by default
  // only that value is searched, and the text "1+1" is found only with InFormulas.
  const Case cases[] = {
      {"case ignored", "a", {}, "A1 B1 A2 B2 A3 A4"},
      {"whole cell", "a", {.WholeCell = true}, "A1 A2"},
      {"match case and whole cell", "a", {.MatchCase = true, .WholeCell = true}, "A2"},
      {"literal full stop", "a.b", {}, "B2"},
      {"literal asterisk", "b*", {}, "B2"},
      {"regex", "a.b", {.Regex = true}, "B2 A3"},
      {"a formula's value", "2", {}, "B3"},
      {"a formula's text", "1+1", {.InFormulas = true}, "B3"},
      {"not the value text", "1+1", {}, ""},
      {"without the apostrophe", "^abc$", {.Regex = true}, "A4"},
      {"within", "a", {.Within = Rect{A("A2"), A("A3")}}, "A2 A3"},
  };
  for (const Case& c : cases) {
    auto got = s->Find(c.text, c.o);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(names(*got), c.want) << c.name;
  }
  EXPECT_TRUE(s->Find("", {})->empty());
  // A lone parenthesis is an error only as a regular expression; as literal text it would be
  // escaped and compile.
  auto bad = s->Find("(", {.Regex = true});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().Message().empty());
}

// Literal searches of ASCII text compare bytes; they must find exactly what the regular expression of the same
// text finds, case folding of non-ASCII cells included.
TEST(Find, LiteralTextFindsWhatItsPatternFinds) {
  auto s = New();
  // The cells are mixed on purpose. Two hold non-ASCII letters, which sends them to the pattern
  // even for an ASCII needle. Others hold a line break, a leading apostrophe, a number, or a
  // formula whose value abCD matches "abcd" only when case is ignored.
  const char* cells[] = {"Kelvin", "\u212Aelvin", "kelvin", "STRASSE", "stra\u00dfe", "a.b", "AXB",
                         "line one\nline two", "'Quoted", "=\"ab\"&\"CD\"", "12.5", "", "x"};
  std::int64_t row = 0;
  for (const char* c : cells) ASSERT_TRUE(s->Set(Addr{0, row++}, c)) << c;
  const char* needles[] = {"k", "K", "kelvin", "strasse", "a.b", "xb", "line two", "abcd", "quoted", "2.5", "x"};
  for (const char* n : needles) {
    for (FindOptions o : {FindOptions{}, FindOptions{.MatchCase = true}, FindOptions{.WholeCell = true},
                          FindOptions{.InFormulas = true}}) {
      FindOptions rx = o;
      // With Regex set, the finder does not use the byte comparison, so the quoted needle goes
      // through RE2 with otherwise equal options.
      rx.Regex = true;
      auto lit = s->Find(n, o);
      auto pat = s->Find(re2::RE2::QuoteMeta(n), rx);
      ASSERT_TRUE(lit && pat);
      EXPECT_EQ(names(*lit), names(*pat)) << n << " case " << o.MatchCase << " whole " << o.WholeCell;
    }
  }
  EXPECT_EQ(names(*s->Find("k", {})), "A1 A2 A3");  // the Kelvin sign folds to k
}

TEST(Replace, OneCell) {
  struct Case {
    const char* name;
    const char* entry;
    const char* text;
    const char* repl;
    FindOptions o;
    std::int64_t count;
    const char* want;
  };
  // Count is the number of cells changed, not of matches: all three letters a in banana are
  // replaced, yet the count is 1. In a literal replacement "$1" stays as typed, while with Regex
  // "$1" names a group and "$$" gives one dollar sign.
  const Case cases[] = {
      {"apostrophe kept", "'abc", "b", "x", {}, 1, "'axc"},
      {"becomes a number", "10", "1", "2", {}, 1, "20"},
      {"no match", "abc", "z", "x", {}, 0, "abc"},
      {"formula skipped without InFormulas", "=1+1", "1", "2", {}, 0, "=1+1"},
      {"formula with InFormulas", "=1+1", "1", "2", {.InFormulas = true}, 1, "=2+2"},
      {"literal dollar", "cost", "cost", "$1", {}, 1, "$1"},
      {"group by number", "2024-05", "(\\d+)-(\\d+)", "$2/$1", {.Regex = true}, 1, "05/2024"},
      {"group by name", "John Smith", "(?<first>\\w+) (?<last>\\w+)", "${last}, ${first}", {.Regex = true}, 1,
       "Smith, John"},
      {"two dollars", "5", "5", "$$5", {.Regex = true}, 1, "$5"},
      {"every match", "banana", "a", "o", {}, 1, "bonono"},
      {"same result is no change", "aaa", "a", "a", {}, 0, "aaa"},
  };
  for (const Case& c : cases) {
    auto s = New();
    ASSERT_TRUE(s->Set(A("A1"), c.entry)) << c.name;
    Replaced r = s->Replace(A("A1"), c.text, c.repl, c.o);
    // A Status tests true when there is no error, so this expects success even for the cases that
    // change nothing.
    EXPECT_TRUE(r.Err) << c.name;
    EXPECT_EQ(r.Count, c.count) << c.name;
    EXPECT_EQ(in(*s, "A1"), c.want) << c.name;
  }
  auto s = New();
  ASSERT_TRUE(s->Set(A("A1"), "x"));
  // The pattern fails to compile, so the error arrives in Err and the cell is not touched, as the
  // last check confirms.
  Replaced bad = s->Replace(A("A1"), "(", "y", {.Regex = true});
  EXPECT_FALSE(bad.Err);
  EXPECT_EQ(bad.Count, 0);
  EXPECT_EQ(s->Replace(A("B9"), "x", "y", {}).Count, 0);  // no cell
  EXPECT_EQ(s->Value(A("A1")).Str, "x");
}

TEST(ReplaceAll, OneStep) {
  auto s = New();
  ASSERT_TRUE(s->Set(A("B2"), "cat"));
  ASSERT_TRUE(s->Set(A("D5"), "concat"));
  ASSERT_TRUE(s->Set(A("C3"), "dog"));
  std::int64_t id = s->StateID();
  Replaced none = s->ReplaceAll("zebra", "x", {});
  EXPECT_TRUE(none.Err);
  EXPECT_EQ(none.Count, 0);
  // A run without matches must not change the state, so it adds nothing to undo.
  EXPECT_EQ(s->StateID(), id);

  Replaced r = s->ReplaceAll("cat", "=1+", {});
  EXPECT_FALSE(r.Err);  // "=1+" does not parse: the first replacement is refused
  EXPECT_EQ(r.Count, 0);

  // Both cells still hold cat, so a count of 2 also shows that the refused run before it left them
  // unchanged.
  r = s->ReplaceAll("cat", "dog", {});
  EXPECT_TRUE(r.Err);
  EXPECT_EQ(r.Count, 2);
  EXPECT_EQ(in(*s, "D5"), "condog");
  EXPECT_EQ(s->Book()->UndoLabel(), "replace all");
  // A single undo must restore both cells, since the batch is one step.
  s->Undo();
  EXPECT_EQ(in(*s, "B2"), "cat");
  EXPECT_EQ(in(*s, "D5"), "concat");
}

}  // namespace
}  // namespace qel::sheet
