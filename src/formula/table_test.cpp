/*
 * Checks that structured table references are read into the right parts, written in both forms,
 * and rejected with exact messages and positions. The first two tests are tables of cases run
 * through tableRef; the first also feeds each written form back in, so reader and writer are held
 * to agree with each other. The last two build references by hand or call the escaping and
 * bracket-matching helpers directly.
 */
#include <gtest/gtest.h>

#include "formula/formula_internal.h"

namespace qel::formula {
namespace {

TEST(Table, ReadAndWrite) {
  // own is what String() must give and excel what Excel() must give. items holds raw bits: 1 is
  // #Headers, 2 #Data, 4 #Totals and 8 #This Row, so 7 is what #All reads as.
  struct Case {
    std::string text;
    TableItems items;
    std::string from, to;
    std::string own, excel;
  };
  // In "T[O'Brien]" the apostrophe escapes the B and is lost, while "T[x']" keeps one that has
  // nothing after it. Several rows are not in normal form, with items out of order, ";" as
  // separator or extra spaces, and show what the writers make of them.
  const std::vector<Case> cases = {
      {"T[#all]", 7, "", "", "T[#All]", "T[#All]"},
      {"T[]", 0, "", "", "T[]", "T[]"},
      {"T[Amount]", 0, "Amount", "", "T[Amount]", "T[Amount]"},
      {"T[ Unit Price ]", 0, "Unit Price", "", "T[Unit Price]", "T[Unit Price]"},
      {"T[#this row]", 8, "", "", "T[@]", "T[#This Row]"},
      {"T[@]", 8, "", "", "T[@]", "T[#This Row]"},
      {"T[@Amount]", 8, "Amount", "", "T[@Amount]", "T[[#This Row],[Amount]]"},
      {"T[@ Amount]", 8, "Amount", "", "T[@Amount]", "T[[#This Row],[Amount]]"},
      {"T[Unit Price]", 0, "Unit Price", "", "T[Unit Price]", "T[Unit Price]"},
      {"T[@[Unit Price]]", 8, "Unit Price", "", "T[@[Unit Price]]", "T[[#This Row],[Unit Price]]"},
      {"T[@[Q1]:[Q4]]", 8, "Q1", "Q4", "T[@[Q1]:[Q4]]", "T[[#This Row],[Q1]:[Q4]]"},
      {"T[[#Data],[#Headers]]", 3, "", "", "T[[#Headers],[#Data]]", "T[[#Headers],[#Data]]"},
      {"T[[#Data],[#Totals]]", 6, "", "", "T[[#Data],[#Totals]]", "T[[#Data],[#Totals]]"},
      {"T[[#Headers],[#Data],[#Totals]]", 7, "", "", "T[#All]", "T[#All]"},
      {"T[[#This Row],[Amount]]", 8, "Amount", "", "T[@Amount]", "T[[#This Row],[Amount]]"},
      {"T[[#Data];[Amount]]", 2, "Amount", "", "T[[#Data],[Amount]]", "T[[#Data],[Amount]]"},
      {"T[[Amount] , [#Data]]", 2, "Amount", "", "T[[#Data],[Amount]]", "T[[#Data],[Amount]]"},
      {"T[[#Headers],[#Data],[Q1]:[Q4]]", 3, "Q1", "Q4", "T[[#Headers],[#Data],[Q1]:[Q4]]",
       "T[[#Headers],[#Data],[Q1]:[Q4]]"},
      {"T[[Q1] : [Q4]]", 0, "Q1", "Q4", "T[[Q1]:[Q4]]", "T[[Q1]:[Q4]]"},
      {"T[[a']b]]", 0, "a]b", "", "T[[a']b]]", "T[[a']b]]"},
      {"T[O'Brien]", 0, "OBrien", "", "T[OBrien]", "T[OBrien]"},
      {"T[[O''Brien]]", 0, "O'Brien", "", "T[[O''Brien]]", "T[[O''Brien]]"},
      {"T[[Q'#1]]", 0, "Q#1", "", "T[[Q'#1]]", "T[[Q'#1]]"},
      {"T[x']", 0, "x'", "", "T[[x'']]", "T[[x'']]"},
      {"T[[#Data],[#Data]]", 2, "", "", "T[#Data]", "T[#Data]"},
  };
  for (const auto& c : cases) {
    auto t = tableRef(c.text, 0);
    // ASSERT, because t is dereferenced below and holds no value when reading failed.
    ASSERT_TRUE(t) << c.text << ": " << t.error().Msg;
    EXPECT_EQ(t->Table, "T");
    EXPECT_EQ(t->Items, c.items) << c.text;
    EXPECT_EQ(t->From, c.from) << c.text;
    EXPECT_EQ(t->To, c.to) << c.text;
    EXPECT_EQ(t->String(), c.own) << c.text;
    EXPECT_EQ(t->Excel(), c.excel) << c.text;
    // Both forms read back as the same reference.
    EXPECT_EQ(tableRef(c.own, 0), t) << c.own;
    EXPECT_EQ(tableRef(c.excel, 0), t) << c.excel;
    EXPECT_EQ(ExcelTableRef(c.text), c.excel);
  }
}

TEST(Table, Errors) {
  // "T[[A],]" fails because a bracket must follow the comma, "T[[A[x]]]" at the unescaped inner
  // "[", and "T[[ #Foo ]]" shows that the message quotes the trimmed word.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"T[[#Headers],[#Totals]]", "#Headers and #Totals need #Data between them"},
      {"T[[#This Row],[#Data]]", "#This Row can't be combined with other items"},
      {"T[@[#Data]]", "Only columns can follow @"},
      {"T[[A],[B]]", "Name one column, or a range of them as [First]:[Last]"},
      {"T[[A]:B]", "Expected [column] after :"},
      {"T[[A] [B]]", "Expected , between a table's items"},
      {"T[[A],]", "Expected [ and ] around each item"},
      {"T[[A[x]]]", "Expected [ and ] around each item"},
      {"T[#Foo]", "Unknown table item #Foo: use #All, #Data, #Headers, #Totals or #This Row"},
      {"T[[ #Foo ]]", "Unknown table item #Foo: use #All, #Data, #Headers, #Totals or #This Row"},
      {"T[#ThisRow]", "Unknown table item #ThisRow: use #All, #Data, #Headers, #Totals or #This Row"},
      {"T[[]:[B]]", "Expected a column before :"},
  };
  for (const auto& [text, msg] : cases) {
    // A token position other than 0 proves that it is added in: 10 plus index 1 gives 11.
    auto t = tableRef(text, 10);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().Msg, msg) << text;
    EXPECT_EQ(t.error().Pos, 11) << text;  // the token position plus the index of the first "["
  }
  // One text breaks a rule inside its brackets, the other has no brackets; both give nullopt.
  EXPECT_FALSE(ExcelTableRef("T[[A],[B]]"));
  EXPECT_FALSE(ExcelTableRef("no brackets"));
}

TEST(Table, RowsAndCols) {
  TableRef t{"T", 0, "Amount", ""};
  EXPECT_EQ(t.Rows(), ItemData);
  // A single column comes back as both ends of the span, so a caller can treat it like a range.
  EXPECT_EQ(t.Cols(), (std::pair<std::string, std::string>{"Amount", "Amount"}));
  TableRef row{"T", ItemThisRow, "Amount", ""};
  EXPECT_EQ(row.Rows(), ItemThisRow);
  TableRef data{"T", ItemData, "", ""};
  EXPECT_EQ(data.Cols(), (std::pair<std::string, std::string>{"", ""}));
  TableRef span{"T", 0, "Q1", "Q4"};
  EXPECT_EQ(span.Cols(), (std::pair<std::string, std::string>{"Q1", "Q4"}));
}

TEST(Table, Escapes) {
  EXPECT_EQ(EscapeColumn("a]b"), "a']b");
  EXPECT_EQ(EscapeColumn("[x]#'"), "'[x']'#''");
  EXPECT_EQ(EscapeColumn("plain"), "plain");
  EXPECT_EQ(EscapeColumn(" lead"), "' lead");
  // The result is the index just past the bracket that closes the one at index 1: the outer "]" is
  // at 9, so 10.
  EXPECT_EQ(StructuredEnd("T[[a],[b]]+1", 1), 10);
  EXPECT_EQ(StructuredEnd("T[a']b]", 1), 7);
  // Two apostrophes are one escaped apostrophe, so the "]" at 5 closes and the result is 6. In the
  // line above, the "]" at 4 is itself escaped and the one at 6 closes.
  EXPECT_EQ(StructuredEnd("T[a'']b]", 1), 6);
  EXPECT_EQ(StructuredEnd("T[[a]", 1), -1);
  // A column that starts with white space survives printing and reading.
  TableRef lead{"T", 0, " x", ""};
  // String() gives "T[[' x]]"; the apostrophe keeps the blank from being trimmed on the way back.
  EXPECT_EQ(tableRef(lead.String(), 0), lead);
}

}  // namespace
}  // namespace qel::formula
