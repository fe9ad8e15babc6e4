// Formulas run as compiled code give what the evaluator gives, share their code down a filled column and keep
// right when their cells move.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sheet/calc/agree_testing.h"
#include "sheet/calc/recalc.h"
#include "sheet/sort.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *formula::ParseAddr(s); }

struct Fixture {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void fill(const std::vector<std::pair<std::string, std::string>>& cells) {
    wb->change(s, "fill", Rect{}, [&] {
      for (const auto& [ref, text] : cells) ASSERT_TRUE(s->put(A(ref), text)) << ref;
    });
  }
  std::string val(std::string_view ref) const { return s->Value(A(ref)).String(); }
};

TEST(CompiledCode, AgreesWithTheEvaluator) {
  Fixture f;
  // Operands of every kind, formulas over formulas, errors, overflow, division by zero, fixed references.
  f.fill({{"A1", "4"},       {"A2", "'7"},         {"A3", "TRUE"},         {"A4", "abc"},
          {"A5", "=1/0"},    {"A6", "1E308"},      {"A8", "0"},            {"B1", "=A1*2+1"},
          {"B2", "=A2*2"},   {"B3", "=A3+1"},      {"B4", "=A4-1"},        {"B5", "=A5+1"},
          {"B6", "=A6*10"},  {"B7", "=A7*2"},      {"B8", "=A1/A8"},       {"B9", "=-B1%+$A$1"},
          {"C1", "=B1*B9"},  {"C2", "=C1-B1/A1"},  {"C3", "=(A1+A1)*(B1-A1)"}});
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.val("B1"), "9");
  EXPECT_EQ(f.val("B4"), "#VALUE!");
  EXPECT_EQ(f.val("B8"), "#DIV/0!");

  // A format on an operand is inferred as before; a change flows through code and evaluator alike.
  f.s->SetFormat(A("A1"), A("A1"), value::Format{value::FormatKind::Percent, 1});
  ASSERT_TRUE(f.s->Set(A("A1"), "0.5"));
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.s->Cell(A("B1"))->Auto.get().Kind, value::FormatKind::Percent);
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// Cells of another sheet read by code: numbers, texts, empty cells and formats as the evaluator reads them, the
// sheet found by its name as written, and a rename or a deletion of that sheet followed.
TEST(CompiledCode, CellsOfAnotherSheetAgreeWithTheEvaluator) {
  Fixture f;
  Sheet* rates = *f.wb->AddSheet("Rate Book", 1);
  rates->SetFormat(A("B2"), A("B2"), value::Format{value::FormatKind::Percent, 1});
  f.wb->change(rates, "fill", Rect{}, [&] {
    for (auto [ref, text] : {std::pair{"B1", "0.25"}, {"B2", "0.5"}, {"B3", "abc"}, {"A1", "=B1*4"}})
      ASSERT_TRUE(rates->put(A(ref), text));
  });
  f.fill({{"A1", "10"},
          {"A2", "20"},
          {"B1", "='Rate Book'!$B$1+A1"},
          {"B2", "='Rate Book'!$B$1+A2"},
          {"C1", "='rate book'!B2*A1"},
          {"C2", "='Rate Book'!B3+A2"},
          {"C3", "='Rate Book'!Z9+A2"},
          {"C4", "='Rate Book'!A1-'Rate Book'!B1"},
          {"C5", "=Gone!A1+1"}});
  testing::ExpectEvaluatorAgrees(*f.wb);
  const Cell* b2 = f.s->cells().recordAt(A("B2"));
  ASSERT_TRUE(b2 && b2->code);
  EXPECT_EQ(b2->code->sheets, std::vector<std::string>{"Rate Book"});
  struct Want {
    const char* at;
    const char* value;
  };
  for (const Want& w : {Want{"B1", "10.25"}, {"B2", "20.25"}, {"C2", "#VALUE!"}, {"C3", "20"}, {"C4", "0.75"},
                        {"C5", "#REF!"}})
    EXPECT_EQ(f.val(w.at), w.value) << w.at;
  EXPECT_EQ(f.s->Value(A("C1")).Num, 5.0);
  EXPECT_EQ(f.s->Cell(A("C1"))->Auto.get().Kind, value::FormatKind::Percent);

  ASSERT_TRUE(rates->Set(A("B1"), "0.5"));
  EXPECT_EQ(f.s->Value(A("B2")).Num, 20.5);
  ASSERT_TRUE(f.wb->RenameSheet(rates, "Rates"));
  ASSERT_TRUE(rates->Set(A("B1"), "1"));
  EXPECT_EQ(f.s->Value(A("B1")).Num, 11.0);
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);
  ASSERT_TRUE(f.wb->DeleteSheet(rates));
  EXPECT_EQ(f.val("B1"), "#REF!");
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// Exact lookups into a fixed table, of another sheet or the formula's own, run as code answered from the table's
// index: each value is what the evaluator gives, through edits of the table, of the keys and of the other sheet,
// its rename and deletion, and a sort of the rows that hold the lookups.
TEST(CompiledCode, ExactLookupsIntoAFixedTableAgreeWithTheEvaluator) {
  constexpr int table = 100, rows = 150;  // a table long enough to be indexed
  Fixture f;
  Sheet* lookup = *f.wb->AddSheet("Lookup", 1);
  lookup->SetFormat(A("C1"), A("C1"), value::Format{value::FormatKind::Percent, 1});
  f.wb->change(lookup, "fill", Rect{}, [&] {
    for (int i = 1; i <= table; ++i) {
      const int key = (i * 37) % table + 1;
      ASSERT_TRUE(lookup->put(Addr{0, i - 1}, std::to_string(key)));
      ASSERT_TRUE(lookup->put(Addr{1, i - 1}, std::to_string(key * 10) + ".5"));
      ASSERT_TRUE(lookup->put(Addr{2, i - 1}, std::to_string(key * 3)));
    }
    // A second row of key 1 (the first is found), a text result, an empty one.
    ASSERT_TRUE(lookup->put(Addr{0, table}, "1"));
    ASSERT_TRUE(lookup->put(Addr{1, table}, "-7"));
    ASSERT_TRUE(lookup->put(Addr{1, 4}, "text"));
    ASSERT_TRUE(lookup->put(Addr{2, 5}, ""));
  });
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= rows; ++r) {
    // Keys in and out of the table, a text key, a number typed as text, an empty key.
    std::string key = std::to_string((r * 7) % (table + 9) + 1);
    if (r == 3) key = "abc";
    if (r == 4) key = "'5";
    if (r == 5) key = "";
    if (!key.empty()) cells.emplace_back(fmt::format("A{}", r), key);
    cells.emplace_back(fmt::format("B{}", r), fmt::format("=VLOOKUP(A{},Lookup!$A$1:$B${},2,FALSE)", r, table + 1));
    cells.emplace_back(fmt::format("C{}", r),
                       fmt::format("=XLOOKUP(A{0},Lookup!$A$1:$A${1},Lookup!$C$1:$C${1})", r, table + 1));
    cells.emplace_back(fmt::format("D{}", r), fmt::format("=VLOOKUP(A{}+0,$H$1:$I${},2,0)*2", r, table));
  }
  for (int i = 1; i <= table; ++i) {
    cells.emplace_back(fmt::format("H{}", i), std::to_string(i));
    cells.emplace_back(fmt::format("I{}", i), std::to_string(i * i));
  }
  // A lookup whose answer is its own cell: a cycle, whichever road computes it.
  cells.emplace_back("K1", "1");
  cells.emplace_back("L1", "=VLOOKUP(1,$K$1:$L$2,2,FALSE)+1");
  f.fill(cells);
  for (const char* at : {"B2", "C2", "D2"}) {
    const Cell* c = f.s->cells().recordAt(A(at));
    ASSERT_TRUE(c && c->code) << at;
    EXPECT_EQ(c->code->tables.size(), 1u) << at;
  }
  testing::ExpectEvaluatorAgrees(*f.wb);
  // Key 8 of row 1, key 1 of row 109: the first of its two rows.
  EXPECT_EQ(f.s->Value(A("B1")).Num, 80.5);
  EXPECT_EQ(f.s->Value(A("C1")).Num, 24.0);
  EXPECT_EQ(f.s->Cell(A("C1"))->Auto.get().Kind, value::FormatKind::Percent);
  EXPECT_EQ(f.s->Value(A("D1")).Num, 128.0);
  EXPECT_EQ(f.s->Value(A("B109")).Num, 10.5);
  EXPECT_EQ(f.val("B3"), "#N/A");
  EXPECT_EQ(f.val("B4"), "#N/A");
  EXPECT_EQ(f.val("B15"), "#N/A");  // key 106 is in no table
  EXPECT_EQ(f.val("D15"), "#N/A");
  EXPECT_EQ(f.val("L1"), "#REF!");

  ASSERT_TRUE(lookup->Set(A("B1"), "99"));  // key 38's result
  ASSERT_TRUE(lookup->Set(A("A2"), "500"));  // key 75 leaves the table
  ASSERT_TRUE(f.s->Set(A("A15"), "500"));
  ASSERT_TRUE(f.s->Set(A("H3"), "0"));
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.s->Value(A("B15")).Num, 750.5);

  ASSERT_TRUE(f.wb->RenameSheet(lookup, "Table"));
  EXPECT_EQ(f.s->Cell(A("B2"))->Input, "=VLOOKUP(A2,Table!$A$1:$B$101,2,FALSE)");
  ASSERT_TRUE(lookup->Set(A("B2"), "1.25"));
  EXPECT_EQ(f.s->Value(A("B15")).Num, 1.25);
  testing::ExpectEvaluatorAgrees(*f.wb);

  // A sort moves each formula's text with its row.
  f.s->SortRange(A("A1"), Addr{3, rows - 1}, {SortKey{0, false}});
  for (int r = 1; r <= rows; ++r)
    ASSERT_EQ(f.s->Cell(Addr{1, r - 1})->Input, fmt::format("=VLOOKUP(A{},Table!$A$1:$B$101,2,FALSE)", r)) << r;
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);

  ASSERT_TRUE(f.wb->DeleteSheet(lookup));
  EXPECT_EQ(f.val("B1"), "#REF!");
  testing::ExpectEvaluatorAgrees(*f.wb);
}

TEST(CompiledCode, AFilledColumnSharesOneCodeThatFollowsMovedCells) {
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= 50; ++r) {
    cells.emplace_back(fmt::format("A{}", r), std::to_string(r));
    cells.emplace_back(fmt::format("B{}", r), fmt::format("=A{}*2+$A$1", r));
  }
  f.fill(cells);
  const formula::Code* first = f.s->cells().richAt(A("B1"))->code.get();
  ASSERT_NE(first, nullptr);
  for (int r = 2; r <= 50; ++r) EXPECT_EQ(f.s->cells().richAt(Addr{1, r - 1})->code.get(), first) << r;

  // Rows inserted between a formula and what it reads move the cell without changing its tree.
  f.fill({{"C1", "=A1*3"}});
  ASSERT_TRUE(f.s->InsertRows(0, 1));
  ASSERT_TRUE(f.s->InsertCols(2, 1));
  f.wb->recalcAll();
  EXPECT_EQ(f.val("B2"), "3");     // =A2*2+$A$2
  EXPECT_EQ(f.val("B51"), "101");  // =A51*2+$A$2
  EXPECT_EQ(f.val("D2"), "3");     // =A2*3
  ASSERT_TRUE(f.s->Set(A("A2"), "10"));
  EXPECT_EQ(f.val("B2"), "30");
  EXPECT_EQ(f.val("D2"), "30");
  testing::ExpectEvaluatorAgrees(*f.wb);
}

TEST(CompiledCode, ALargeSheetComputedByLevelsAgreesWithTheEvaluator) {
  // Large enough to be computed level by level on all cores: a column of operands of every kind, two levels of
  // arithmetic over it, a running total the levels leave to the sweeps, and a cycle.
  constexpr int N = 40000;
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= N; ++r) {
    std::string a = r % 7 == 0 ? "x" : r % 13 == 0 ? "=1/0" : r % 17 == 0 ? "TRUE" : std::to_string(r % 97);
    if (r % 11 != 0) cells.emplace_back(fmt::format("A{}", r), a);
    cells.emplace_back(fmt::format("B{}", r), fmt::format("=A{}*2+1", r));
    cells.emplace_back(fmt::format("C{}", r), fmt::format("=B{}-A{}/4", r, r));
    cells.emplace_back(fmt::format("D{}", r), r == 1 ? "=C1" : fmt::format("=D{}+C{}", r - 1, r));
    // A count down the column, passing every thousandth row through a function the code does not cover.
    std::string e = r == 1 ? "1" : r % 1000 == 0 ? fmt::format("=SUM(E{})+1", r - 1) : fmt::format("=E{}+1", r - 1);
    cells.emplace_back(fmt::format("E{}", r), e);
  }
  cells.insert(cells.end(), {{"F1", "=F2+1"}, {"F2", "=F1+1"}, {"G1", "=F1*2"}});
  f.fill(cells);
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.val("B1"), "3");
  EXPECT_EQ(f.val("C1"), "2.75");
  EXPECT_EQ(f.val("B7"), "#VALUE!");
  EXPECT_EQ(f.val("B13"), "#DIV/0!");
  EXPECT_EQ(f.val("C11"), "1");  // a blank operand reads as zero
  EXPECT_EQ(f.val("G1"), "#REF!");
  EXPECT_EQ(f.val(fmt::format("E{}", N)), std::to_string(N));
  EXPECT_TRUE(f.wb->Circular());

  // A format on an operand, a change feeding the whole running total, its undo, and a full pass again.
  f.s->SetFormat(A("A5"), A("A5"), value::Format{value::FormatKind::Percent, 1});
  f.s->SetFormat(A("E2"), A("E2"), value::Format{value::FormatKind::Percent, 1});
  // The running total turns to "#VALUE!" at row 7 and stays so.
  std::string before = f.val("D6");
  EXPECT_EQ(f.val(fmt::format("D{}", N)), "#VALUE!");
  ASSERT_TRUE(f.s->Set(A("A2"), "1000"));
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.val("C2"), "1751");
  EXPECT_NE(f.val("D6"), before);
  ASSERT_TRUE(f.wb->Undo());
  EXPECT_EQ(f.val("C2"), "4.5");
  EXPECT_EQ(f.val("D6"), before);
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.s->Cell(A("B5"))->Auto.get().Kind, value::FormatKind::Percent);
  EXPECT_EQ(f.s->Cell(A("E3"))->Auto.get().Kind, value::FormatKind::Percent);
  EXPECT_EQ(f.val("D6"), before);
}

TEST(CompiledCode, ColumnsComputedManyCellsAtATimeAgreeWithTheEvaluator) {
  // Once the cells hold their code, a full pass computes the formulas over packed numbers many at a time: operands
  // of every kind (a formatted number, texts, booleans, blanks, formulas) leave a cell to the general road, and so
  // do division by zero and overflow, at any lane of a run. Then the same as shaped slots, which keep no record.
  constexpr int N = 40000;
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= N; ++r) {
    std::string a = r % 7 == 0 ? "x" : r % 17 == 0 ? "TRUE" : r % 19 == 0 ? "0" : r % 23 == 0 ? "1E308"
                    : r % 29 == 0 ? "=1/0" : std::to_string(r % 97 - 40) + ".25";
    if (r % 11 != 0) cells.emplace_back(fmt::format("A{}", r), a);
    cells.emplace_back(fmt::format("B{}", r), fmt::format("=A{}*2+1", r));
    cells.emplace_back(fmt::format("C{}", r), fmt::format("=-A{}%/(A{}-3)", r, r));
    cells.emplace_back(fmt::format("D{}", r), fmt::format("=A{}*10-$A$1", r));
    cells.emplace_back(fmt::format("E{}", r), fmt::format("=$A$2/A{}", r));
    cells.emplace_back(fmt::format("F{}", r), fmt::format("=B{}+A{}", r, r));
    // Two codes taking turns down one column.
    cells.emplace_back(fmt::format("G{}", r), r % 3 == 0 ? fmt::format("=A{}+1", r) : fmt::format("=A{}-1", r));
  }
  f.fill(cells);
  f.s->SetFormat(A("A5"), A("A5"), value::Format{value::FormatKind::Percent, 1});
  f.wb->recalcAll();
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.val("B1"), "-77.5");
  EXPECT_EQ(f.val("E19"), "#DIV/0!");
  EXPECT_EQ(f.val("D23"), "#NUM!");
  EXPECT_EQ(f.s->Cell(A("B5"))->Auto.get().Kind, value::FormatKind::Percent);

  ASSERT_TRUE(f.s->Set(A("A5"), "7"));
  for (int r = 1; r <= N; ++r)
    for (std::int64_t c = 1; c <= 6; ++c) (void)f.s->cells().reshape(Addr{c, r - 1});
  ASSERT_GT(f.s->cells().shapedLive(), std::size_t(N));
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.val("B5"), "15");
  EXPECT_EQ(f.val("E19"), "#DIV/0!");
}

TEST(CompiledCode, AFilledColumnBecomesShapedSlotsThatAFullPassComputesAsTheEvaluatorDoes) {
  // Formulas put one by one keep a record until a large pass computes them; those their shape rebuilds then go
  // into shaped slots, which the next full pass computes block by block. A fully filled column of numbers with
  // an odd cell here and there (text, a boolean, a formatted number, overflow, zero), read at its own row, a few
  // rows below (across blocks and past its end), at a fixed cell, by formulas over formulas, by a column where a
  // second shape interrupts the first, and by formulas carrying a note, which keep their records.
  constexpr int N = 8000;
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= N; ++r) {
    std::string a = r % 3001 == 0 ? "x" : r == 5003 ? "TRUE" : r == 7777 ? "1E308" : r % 4099 == 0 ? "0"
                    : std::to_string(r % 97 - 40) + ".5";
    cells.emplace_back(fmt::format("A{}", r), a);
    cells.emplace_back(fmt::format("B{}", r), fmt::format("=A{}*2+1", r));
    cells.emplace_back(fmt::format("C{}", r), fmt::format("=A{}/A{}", r + 3, r));
    cells.emplace_back(fmt::format("D{}", r), fmt::format("=$A$1-A{}", r));
    cells.emplace_back(fmt::format("E{}", r), fmt::format("=B{}-A{}*C{}", r, r, r));
    cells.emplace_back(fmt::format("F{}", r), r % 500 == 0 ? fmt::format("=A{}+7", r) : fmt::format("=A{}*3", r));
    if (r <= 1000) cells.emplace_back(fmt::format("G{}", r), fmt::format("=A{}-1", r));
  }
  f.fill(cells);
  for (int r = 1; r <= 1000; ++r) ASSERT_TRUE(f.s->SetNote(Addr{6, r - 1}, "kept"));
  f.s->SetFormat(A("A50"), A("A50"), value::Format{value::FormatKind::Percent, 1});
  f.wb->recalcAll();
  const CellStore& st = f.s->cells();
  // Only results that are errors keep a record.
  EXPECT_GT(st.shapedLive(), std::size_t(5 * N - 100));
  EXPECT_LT(st.richLive(), std::size_t(1100));
  EXPECT_TRUE(st.check().empty()) << st.check();

  auto check = [&](std::string_view b5) {
    testing::ExpectEvaluatorAgrees(*f.wb);
    EXPECT_EQ(f.val("B5"), b5);
    EXPECT_EQ(f.val("B6002"), "#VALUE!");
    EXPECT_EQ(f.val("B7777"), "#NUM!");
    EXPECT_EQ(f.val("C4099"), "#DIV/0!");
    EXPECT_EQ(f.val(fmt::format("C{}", N)), "0");
    EXPECT_EQ(f.val("G7"), "-34.5");
    EXPECT_EQ(f.s->Cell(A("B50"))->Auto.get().Kind, value::FormatKind::Percent);
  };
  f.wb->recalcAll();
  check("-70");
  // An edit feeds its readers, a full pass follows, and the undo of the edit.
  ASSERT_TRUE(f.s->Set(A("A5"), "7"));
  check("15");
  f.wb->recalcAll();
  check("15");
  ASSERT_TRUE(f.wb->Undo());
  check("-70");
  f.wb->recalcAll();
  check("-70");
  EXPECT_TRUE(st.check().empty()) << st.check();
}

TEST(CompiledCode, ALargeSheetOfChainsAgreesWithTheEvaluator) {
  // Nearly every formula waits for another, so the pass walks the chains without a first level once the cells hold
  // their code: a running total over numbers, texts and blanks outside the pass; a count up a column passing every
  // 3,000th row through a function the code does not cover; a count down a column with a cycle in its middle.
  constexpr int N = 40000;
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= N; ++r) {
    if (r % 11 != 0) cells.emplace_back(fmt::format("A{}", r), r % 5000 == 0 ? "x" : std::to_string(r % 13));
    cells.emplace_back(fmt::format("B{}", r), r == 1 ? "=A1" : fmt::format("=B{}+A{}", r - 1, r));
    std::string c = r == N ? "1" : r % 3000 == 0 ? fmt::format("=SUM(C{})+1", r + 1) : fmt::format("=C{}*1+1", r + 1);
    cells.emplace_back(fmt::format("C{}", r), c);
    std::string d = r == 1 ? "1" : r == N / 2 ? fmt::format("=D{}+D{}", r - 1, r + 1) : fmt::format("=D{}+1", r - 1);
    cells.emplace_back(fmt::format("D{}", r), d);
  }
  f.fill(cells);
  auto check = [&](std::string_view total) {
    testing::ExpectEvaluatorAgrees(*f.wb);
    EXPECT_EQ(f.val("B4999"), total);
    EXPECT_EQ(f.val(fmt::format("B{}", N)), "#VALUE!");
    EXPECT_EQ(f.val("C1"), std::to_string(N));
    EXPECT_EQ(f.val(fmt::format("D{}", N / 2 - 1)), std::to_string(N / 2 - 1));
    EXPECT_EQ(f.val(fmt::format("D{}", N)), "#REF!");
  };
  std::string total = f.val("B4999");
  f.wb->recalcAll();
  check(total);
  EXPECT_TRUE(f.wb->Circular());

  // A format on an operand, a change feeding the running total, its undo, and a full pass again.
  f.s->SetFormat(A("A5"), A("A5"), value::Format{value::FormatKind::Percent, 1});
  ASSERT_TRUE(f.s->Set(A("A2"), "1002"));
  check(std::to_string(std::stoll(total) + 1000));
  EXPECT_EQ(f.s->Cell(A("B5"))->Auto.get().Kind, value::FormatKind::Percent);
  ASSERT_TRUE(f.wb->Undo());
  check(total);
  f.wb->recalcAll();
  check(total);
  EXPECT_TRUE(f.wb->Circular());

  // A formula turned into a number leaves its record's place free, so the full pass finds records by address.
  ASSERT_TRUE(f.s->Set(A("C100"), "5"));
  f.wb->recalcAll();
  testing::ExpectEvaluatorAgrees(*f.wb);
  EXPECT_EQ(f.val("C1"), "104");
  EXPECT_EQ(f.val(fmt::format("D{}", N)), "#REF!");
}

}  // namespace
}  // namespace qel::sheet
