// The "tables" member of the workbook file: written and read back, files written by hand, and the records that
// refuse a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/tables/tables_internal.h"
#include "sheet/tables/testing_internal.h"

namespace qel::sheet::tables {
namespace {

using testing::A;
using testing::Attached;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::R;
using testing::SalesBook;

Result<std::shared_ptr<Workbook>> readText(const std::string& text) {
  qjson::Reader in(text);
  return readBook(in);
}

// A version-6 file of one sheet with the given "tables" member and cells.
std::string file(std::string_view tables, std::string_view cells) {
  // Doubled braces are fmt's escape for literal ones, so the triple braces put the cells inside a
  // JSON object. The defined name Rate is there for the record that tries to use it as a table
  // name.
  return fmt::format(R"({{
  "version": 6,
  "names": {{"Rate": "Sheet1!E1"}},
  "sheets": [
    {{
      "name": "Sheet1",
      "tables": {},
      "cells": {{{}}}
    }}
  ]
}})",
                     tables, cells);
}

// The raw string needs the delimiter x because the formula text contains a closing parenthesis
// followed by a quote, which would end a plain raw string early.
constexpr std::string_view salesCells =
    R"x("A1": "Item", "B1": "Price", "C1": "Amount", "A2": "pen", "B2": "2", "C2": "20", "A3": "ink", "B3": "3",
    "C3": "30", "E2": "=SUM(Sales[Amount])", "E3": "=Sales[@Price]*2")x";

// The two tables cover both forms of a record: Sales has both flags written, and Blank has them
// left out. Blank's header cell is empty, so its column is named Column1.
TEST(TablesRecord, WrittenInListOrderAndReadBack) {
  SalesBook f;
  ASSERT_TRUE(SetTableStyle(*f.wb, "Sales", true, true));
  ASSERT_TRUE(CreateTable(*f.s, "Blank", A("G1"), A("G2")));
  ASSERT_TRUE(SetTableStyle(*f.wb, "Blank", false, false));
  EXPECT_EQ(encodeTables(Tables(*f.s)),
            R"([{"name":"Sales","range":"A1:C10","columns":["Item","Price","Amount"],"banded":true,"header":true},)"
            R"({"name":"Blank","range":"G1:G2","columns":["Column1"]}])");
  std::string text;
  ASSERT_TRUE(Write(*f.wb, text));
  EXPECT_THAT(text, HasSubstr("\"version\": 6"));
  auto back = readText(text);
  ASSERT_TRUE(back) << back.error().Message();
  // The whole lists are compared, so names, ranges, columns and flags must all survive the round
  // trip.
  EXPECT_EQ(Tables(*(*back)->Sheet(0)), Tables(*f.s));
  // Loading a file must not leave a step that undo could take back.
  EXPECT_FALSE((*back)->CanUndo());
}

TEST(TablesRecord, AFileWrittenByHandReadsItsStructuredReferences) {
  Attached a;
  auto wb = readText(file(R"([{"name":"Sales","range":"A1:C3","header":true}])", salesCells));
  ASSERT_TRUE(wb) << wb.error().Message();
  Sheet* s = (*wb)->Sheet(0);
  // The Amount column holds 20 and 30 in this file.
  EXPECT_EQ(s->Value(A("E2")).Num, 50);
  // E3 stands on the row of ink, whose price is 3, and the formula doubles it.
  EXPECT_EQ(s->Value(A("E3")).Num, 6);
  // Without "columns" the names are the header cells as they read, and the cells are not written.
  EXPECT_THAT(TableNamed(**wb, "Sales")->Table.Cols, ElementsAre("Item", "Price", "Amount"));
}

TEST(TablesRecord, NamesThatDoNotFitTheColumnsComeFromTheHeader) {
  Attached a;
  // One name for three columns does not fit, so the whole list gives way to the header cells, and
  // Only is not kept for the first column. The file still loads.
  auto wb = readText(file(R"([{"name":"Sales","range":"A1:C3","columns":["Only"]}])", salesCells));
  ASSERT_TRUE(wb) << wb.error().Message();
  EXPECT_THAT(TableNamed(**wb, "Sales")->Table.Cols, ElementsAre("Item", "Price", "Amount"));
  EXPECT_EQ((*wb)->Sheet(0)->Value(A("E2")).Num, 50);
}

// Each file breaks one rule: a table needs a data row, a readable range, a name no other table has
// in any case, a name that is not already a defined name, and no nu. prefix.
TEST(TablesRecord, BadRecordsRefuseTheFile) {
  Attached a;
  struct Case {
    const char* tables;
    const char* want;
  } cases[] = {
      {R"([{"name":"T","range":"A1:C1"}])", R"(table "T": the range A1:C1 has no row below its header)"},
      {R"([{"name":"T","range":"nowhere"}])", R"(table "T": invalid range "nowhere")"},
      {R"([{"name":"T","range":"A1:B2"},{"name":"t","range":"D1:D2"}])",
       R"(table "t": There's already a table named T)"},
      {R"([{"name":"rate","range":"A1:B2"}])", R"(table "rate": Rate already names E1)"},
      {R"([{"name":"nu.x","range":"A1:B2"}])", R"(table "nu.x": A table's name can't start with nu.)"},
  };
  for (const Case& c : cases) {
    auto wb = readText(file(c.tables, salesCells));
    ASSERT_FALSE(wb) << c.tables;
    // Just a part of the message is matched, which leaves room for text the file reader may put
    // around it.
    EXPECT_THAT(wb.error().Message(), HasSubstr(c.want));
  }
}

}  // namespace
}  // namespace qel::sheet::tables
