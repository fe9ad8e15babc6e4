#include "sheet/calc/recalc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "sheet/calc/agree_testing.h"
#include "sheet/calc/cyclefind_internal.h"
#include "sheet/calc/evaluate_internal.h"
#include "sheet/calc/names.h"
#include "sheet/calc/reader.h"
#include "sheet/formulaops.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }

struct Fixture {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void set(std::string_view ref, std::string_view text, Sheet* on = nullptr) {
    ASSERT_TRUE((on ? on : s)->Set(A(ref), text)) << ref;
  }
  // Many entries as one step, so one recalculation sees them all.
  void fill(const std::vector<std::pair<std::string, std::string>>& cells, Sheet* on = nullptr) {
    Sheet* t = on ? on : s;
    wb->change(t, "fill", Rect{}, [&] {
      for (const auto& [ref, text] : cells) ASSERT_TRUE(t->put(A(ref), text));
    });
  }
  std::string val(std::string_view ref, Sheet* on = nullptr) const {
    return (on ? on : s)->Value(A(ref)).String();
  }
  // The marked addresses of a sheet as A1 texts, sorted.
  static std::set<std::string> marked(const Sheet* t) {
    std::set<std::string> out;
    if (!t->calc()) return out;
    for (std::size_t i = 0; i < t->calc()->size(); ++i)
      if (t->calc()->stateAt(i) == CalcPending) out.insert(t->calc()->addrAt(i).String());
    return out;
  }
  std::set<std::string> cycles() {
    std::set<std::string> out;
    if (auto m = wb->findCycles())
      for (const auto& [l, on] : *m) out.insert(l.s->Name() + "!" + l.a.String());
    return out;
  }
  // Marks everything the store keeps as a full record, as a full recalculation does before its pass.
  void markAll() {
    std::vector<Loc> all;
    for (Sheet* t : wb->Sheets())
      for (Addr a : t->cellsIn(Rect{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}}))
        if (t->cells().richAt(a)) all.push_back(Loc{t, a});
    wb->affectedBy(all, {}, false);
  }
  void dropCalc() { wb->evaluate(); }
};

// --- Values --------------------------------------------------------------------------------------------------------

TEST(Recalc, EditsFlowThroughReferencesRangesAndSheets) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Data", 1);
  f.set("A1", "2");
  f.set("B1", "=A1*3");
  f.set("C1", "=SUM(A1:B1)");
  f.set("A1", "5", s2);
  f.set("D1", "=Data!A1+C1");
  EXPECT_EQ(f.val("D1"), "13");
  f.set("A1", "4");
  EXPECT_EQ(f.val("B1"), "12");
  EXPECT_EQ(f.val("C1"), "16");
  EXPECT_EQ(f.val("D1"), "21");
  f.set("A1", "10", s2);
  EXPECT_EQ(f.val("D1"), "26");
  EXPECT_FALSE(f.wb->Circular());
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// An edit in a book without names reaches, column after column, readers of single cells and of ranges mixed.
TEST(Recalc, AnEditReachesDirectAndRangeReadersColumnAfterColumn) {
  Fixture f;
  f.fill({{"Z1", "1"},
          {"C1", "=$Z$1*1"},
          {"C2", "=$Z$1*2"},
          {"C3", "=$Z$1*3"},
          {"D1", "=SUM(C1:C3)"},
          {"D2", "=C2+1"},
          {"E1", "=D1+D2"},
          {"F1", "=SUM(E1:E2)*2"},
          {"G1", "=A1+1"}});
  f.set("Z1", "2");
  EXPECT_EQ(f.val("C3"), "6");
  EXPECT_EQ(f.val("D1"), "12");
  EXPECT_EQ(f.val("D2"), "5");
  EXPECT_EQ(f.val("E1"), "17");
  EXPECT_EQ(f.val("F1"), "34");
  EXPECT_EQ(f.val("G1"), "1");
  testing::ExpectEvaluatorAgrees(*f.wb);
}

TEST(Recalc, ConstantEntries) {
  Fixture f;
  f.set("A1", "'123");
  EXPECT_EQ(f.s->Value(A("A1")), (value::Value{value::KindText, 0, "123"}));
  // A cell formatted as text keeps its apostrophe.
  Cell typed;
  typed.Input = "'123";
  typed.Format = value::Format{value::FormatKind::Text};
  typed.Note = "kept rich";
  // Number literals that are not finite show "#NUM!".
  auto literal = [](double x) {
    Cell c;
    c.Input = "1e999";
    c.Note = "kept rich";
    setExpr(c, formula::Num{x});
    return c;
  };
  f.wb->change(f.s, "put", Rect{}, [&] {
    f.s->place(A("A2"), typed);
    f.s->place(A("A3"), literal(std::numeric_limits<double>::infinity()));
    f.s->place(A("A4"), literal(std::nan("")));
    f.s->place(A("A5"), literal(7));
  });
  EXPECT_EQ(f.val("A2"), "'123");
  EXPECT_EQ(f.val("A3"), "#NUM!");
  EXPECT_EQ(f.val("A4"), "#NUM!");
  EXPECT_EQ(f.val("A5"), "7");
  for (Sheet* t : f.wb->Sheets()) {
    EXPECT_EQ(t->calc(), nullptr);
    EXPECT_EQ(t->calcGet(), nullptr);
  }
}

TEST(Recalc, PivotOutputAndSpillMembersAreNotEvaluated) {
  Fixture f;
  Cell c;
  c.Input = "=1+1";
  setExpr(c, *Parse("=1+1"));
  c.Value = value::Value{value::KindNumber, 41, {}};
  c.derived = true;
  f.wb->change(f.s, "put", Rect{}, [&] { f.s->place(A("A1"), c); });
  f.wb->recalcAll();
  EXPECT_EQ(f.val("A1"), "41");
}

// --- Cycles ----------------------------------------------------------------------------------------------------

TEST(Recalc, CyclesShowRefAndFlagTheWorkbook) {
  Fixture f;
  f.fill({{"A1", "=B1"}, {"B1", "=A1"}, {"C1", "=A1+1"}, {"D1", "=IFERROR(A1,7)"}, {"E1", "=5"}});
  EXPECT_EQ(f.val("A1"), "#REF!");
  EXPECT_EQ(f.val("B1"), "#REF!");
  EXPECT_EQ(f.val("C1"), "#REF!");
  EXPECT_EQ(f.val("D1"), "7");
  EXPECT_EQ(f.val("E1"), "5");
  EXPECT_TRUE(f.wb->Circular());
  f.set("B1", "3");
  EXPECT_EQ(f.val("A1"), "3");
  EXPECT_EQ(f.val("C1"), "4");
  EXPECT_FALSE(f.wb->Circular());
  testing::ExpectEvaluatorAgrees(*f.wb);
}

TEST(CycleSearch, Cases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cells;
    std::set<std::string> want;
  };
  std::vector<Case> cases = {
      {"self", {{"A1", "=A1"}}, {"Sheet1!A1"}},
      {"pair", {{"A1", "=B1"}, {"B1", "=A1"}}, {"Sheet1!A1", "Sheet1!B1"}},
      {"range through formulas",
       {{"A1", "=SUM(A1:A10)"}, {"A2", "=B1"}, {"A3", "=B1"}, {"A4", "=B1"}, {"A5", "=B1"}, {"A6", "=B1"},
        {"A7", "=B1"}, {"A8", "=B1"}, {"A9", "=B1"}, {"A10", "=B1"}},
       {"Sheet1!A1"}},
      {"range over constants", {{"A1", "=SUM(A1:A10)"}, {"A2", "1"}, {"A5", "2"}}, {"Sheet1!A1"}},
      {"column reading upwards", {{"A1", "1"}, {"A2", "=A1"}, {"A3", "=A2"}, {"A4", "=A3"}}, {}},
      {"reads after, no cycle", {{"A1", "=A2"}, {"A2", "=B2"}, {"B2", "4"}}, {}},
      {"range below, no cycle", {{"A1", "=SUM(A2:A9)"}, {"A3", "=B1"}, {"A9", "=C3"}}, {}},
      {"long cycle", {{"A1", "=A2"}, {"A2", "=A3"}, {"A3", "=A4"}, {"A4", "=A1"}, {"B1", "=A1"}},
       {"Sheet1!A1", "Sheet1!A2", "Sheet1!A3", "Sheet1!A4"}},
      // Readers before and after the cell they read, none reading another: no graph is needed.
      {"readers on both sides", {{"C1", "=Z1*2"}, {"C2", "=Z1*3"}, {"Y1", "=$Z$1"}, {"Z1", "5"}}, {}},
      {"readers on both sides, one reading another",
       {{"C1", "=Z1*2"}, {"C2", "=Z1*3+C1"}, {"Y1", "=C2"}, {"Z1", "5"}}, {}},
      {"pair in both directions through a range", {{"C1", "=SUM(B5:B6)"}, {"B6", "=D1+C1"}},
       {"Sheet1!B6", "Sheet1!C1"}},
      {"pair in both directions through single cells", {{"C1", "=B6"}, {"B6", "=D1+C1"}},
       {"Sheet1!B6", "Sheet1!C1"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.fill(c.cells);
    f.markAll();
    EXPECT_EQ(f.cycles(), c.want) << c.name;
    f.dropCalc();
  }
}

// One edit read by formulas on both sides of it, with and without a cycle among them, through every road a
// small pass takes.
TEST(Recalc, SmallPassesOnBothSidesOfTheEditedCell) {
  Fixture f;
  f.fill({{"C1", "=Z1*2"}, {"C2", "=Z1*3"}, {"Y1", "=$Z$1+C2"}, {"Z1", "5"}, {"AA1", "=SUM(C1:C2)"}});
  EXPECT_EQ(f.val("C1"), "10");
  EXPECT_EQ(f.val("Y1"), "20");
  EXPECT_EQ(f.val("AA1"), "25");
  f.set("Z1", "7");
  EXPECT_EQ(f.val("C1"), "14");
  EXPECT_EQ(f.val("C2"), "21");
  EXPECT_EQ(f.val("Y1"), "28");
  EXPECT_EQ(f.val("AA1"), "35");
  EXPECT_FALSE(f.wb->Circular());
  // A cycle closed through a range by the next edit, the edited cell between its members.
  f.set("C2", "=Z1*3+SUM(Y1:Y2)");
  EXPECT_EQ(f.val("C2"), "#REF!");
  EXPECT_EQ(f.val("Y1"), "#REF!");
  EXPECT_TRUE(f.wb->Circular());
  f.set("Z1", "1");
  EXPECT_EQ(f.val("C1"), "2");
  EXPECT_EQ(f.val("C2"), "#REF!");
  EXPECT_TRUE(f.wb->Circular());
  f.set("Y1", "4");
  EXPECT_EQ(f.val("C2"), "7");
  EXPECT_EQ(f.val("AA1"), "9");
  EXPECT_FALSE(f.wb->Circular());
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// An edit's pass computes first the readers whose operands are settled; those that wait on another reader, need the
// evaluator, or lie on a cycle the edit closes go on to the cycle search and the sweeps, with the same values.
TEST(Recalc, SmallPassesComputeSettledReadersFirst) {
  Fixture f;
  f.fill({{"Z1", "1"},
          {"C1", "=Z1+C2"},
          {"C2", "=Z1*2"},
          {"C3", "=IF(Z1>1,\"big\",\"small\")"},
          {"C4", "=C1+C3"},
          {"D1", "=D2"},
          {"D2", "=D1"}});
  EXPECT_EQ(f.val("C1"), "3");
  EXPECT_TRUE(f.wb->Circular());
  const struct {
    const char* z;
    const char* c1;
    const char* c3;
    const char* c4;
  } cases[] = {{"5", "15", "big", "#VALUE!"}, {"0", "0", "small", "#VALUE!"}, {"-2", "-6", "small", "#VALUE!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    f.set("Z1", c.z);
    EXPECT_EQ(f.val("C1"), c.c1);
    EXPECT_EQ(f.val("C3"), c.c3);
    EXPECT_EQ(f.val("C4"), c.c4);
    EXPECT_EQ(f.val("D1"), "#REF!");
    // The edit's pass reads no cycle: as before, it leaves the workbook unflagged.
    EXPECT_FALSE(f.wb->Circular());
    testing::ExpectEvaluatorAgrees(*f.wb);
  }
  // A reader closing a cycle through the edited cell's readers.
  f.set("C2", "=Z1*2+C1");
  EXPECT_EQ(f.val("C1"), "#REF!");
  EXPECT_EQ(f.val("C2"), "#REF!");
  EXPECT_TRUE(f.wb->Circular());
  f.set("Z1", "3");
  EXPECT_EQ(f.val("C2"), "#REF!");
  EXPECT_TRUE(f.wb->Circular());
  f.set("C2", "=Z1*2");
  EXPECT_EQ(f.val("C1"), "9");
  EXPECT_FALSE(f.wb->Circular());
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// The readers of an edited cell, one operation on it and a number or longer code, a range and a chain, through
// every value the edit can leave there: each reader gives what the evaluator gives, format and all; then a cycle
// among them.
TEST(Recalc, AnEditsReadersAgreeWithTheEvaluatorWhateverTheEditLeaves) {
  Fixture f;
  f.fill({{"Z1", "5"},           {"C1", "=Z1+1"},      {"C2", "=Z1-1.5"},    {"C3", "=Z1*3"},
          {"C4", "=Z1/4"},       {"C5", "=Z1/0"},      {"C6", "=$Z$1*1E300"}, {"C7", "=Z1*2+1"},
          {"C8", "=-Z1"},        {"C9", "=Z1%"},       {"C10", "=Z1+Z1*Y1"}, {"Y1", "2"},
          {"D1", "=C3*2"},       {"D2", "=SUM(C1:C4)"}});
  const struct {
    const char* z;
    const char* c3;
    const char* c5;
    const char* d1;
  } cases[] = {{"7", "21", "#DIV/0!", "42"},         {"0", "0", "#DIV/0!", "0"},
               {"-2.5", "-7.5", "#DIV/0!", "-15"},   {"1E308", "#NUM!", "#DIV/0!", "#NUM!"},
               {"abc", "#VALUE!", "#VALUE!", "#VALUE!"}, {"'12", "36", "#DIV/0!", "72"},
               {"TRUE", "3", "#DIV/0!", "6"},        {"=1/0", "#DIV/0!", "#DIV/0!", "#DIV/0!"},
               {"", "0", "#DIV/0!", "0"},            {"50%", "1.5", "#DIV/0!", "3"},
               {"4", "12", "#DIV/0!", "24"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    f.set("Z1", c.z);
    EXPECT_EQ(f.val("C3"), c.c3);
    EXPECT_EQ(f.val("C5"), c.c5);
    EXPECT_EQ(f.val("D1"), c.d1);
    testing::ExpectEvaluatorAgrees(*f.wb);
  }
  // A look on the edited cell is inferred onto its readers as the evaluator infers it.
  f.s->SetFormat(A("Z1"), A("Z1"), value::Format{value::FormatKind::Percent, 1});
  f.set("Z1", "0.25");
  EXPECT_EQ(f.s->Cell(A("C3"))->Auto.get().Kind, value::FormatKind::Percent);
  testing::ExpectEvaluatorAgrees(*f.wb);
  // A reader on a cycle is left to the cycle search; the others are computed as before.
  f.fill({{"D3", "=Z1+D4"}, {"D4", "=D3*1"}});
  f.set("Z1", "2");
  EXPECT_EQ(f.val("D3"), "#REF!");
  EXPECT_EQ(f.val("D4"), "#REF!");
  EXPECT_EQ(f.val("C3"), "6");
  EXPECT_EQ(f.val("D1"), "12");
  EXPECT_TRUE(f.wb->Circular());
}

// One step editing a cell at the same address on two sheets: each sheet's readers read their own sheet's cells.
TEST(Recalc, ReadersOfTheSameAddressOnTwoSheetsInOnePass) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Two", 1);
  f.fill({{"Z1", "5"}, {"C1", "=Z1*2"}, {"C2", "=Z1+Y1"}, {"Y1", "1"}});
  f.fill({{"Z1", "100"}, {"C1", "=Y1*Z1"}, {"C2", "=Z1+Y1"}, {"Y1", "1"}}, s2);
  f.wb->change(f.s, "both", Rect{}, [&] {
    ASSERT_TRUE(f.s->put(A("Z1"), "6"));
    ASSERT_TRUE(s2->put(A("Y1"), "3"));
  });
  EXPECT_EQ(f.val("C1"), "12");
  EXPECT_EQ(f.val("C2"), "7");
  EXPECT_EQ(f.val("C1", s2), "300");
  EXPECT_EQ(f.val("C2", s2), "103");
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// A map emptied for the next pass keeps none of its entries, however many it held.
TEST(CalcMap, ClearedMapStartsEmpty) {
  CalcMap m;
  for (std::int64_t r = 0; r < 100; ++r) m.set(Addr{0, r}, CalcPending);
  EXPECT_EQ(m.get(Addr{0, 50}), CalcPending);
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  for (std::int64_t r = 0; r < 100; r += 7) EXPECT_EQ(m.get(Addr{0, r}), CalcAbsent) << r;
  m.set(Addr{1, 3}, CalcDone);
  EXPECT_EQ(m.get(Addr{1, 3}), CalcDone);
  EXPECT_EQ(m.position(Addr{1, 3}), 0u);
  EXPECT_EQ(m.get(Addr{0, 0}), CalcAbsent);
  EXPECT_FALSE(m.richOrder());
}

// A small map finds every entry it holds, however they came (one by one, in bulk, appended) and however near
// their addresses lie, and tells absent the addresses it lacks.
TEST(CalcMap, SmallMapFindsWhatItHolds) {
  const std::vector<Addr> held = {{0, 0}, {0, 1}, {1, 0}, {25, 0}, {2, 9}, {16383, 1048575}, {3, 64}};
  auto check = [&](const CalcMap& m, const char* how) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(m.get(held[i]), CalcPending) << how << " " << i;
      EXPECT_EQ(m.position(held[i]), i) << how << " " << i;
    }
    for (Addr a : {Addr{0, 2}, Addr{2, 0}, Addr{25, 1}, Addr{3, 63}, Addr{16383, 0}})
      EXPECT_EQ(m.get(a), CalcAbsent) << how << " " << a.String();
  };
  CalcMap one;
  for (Addr a : held) EXPECT_TRUE(one.addAbsent(a, CalcPending));
  for (Addr a : held) EXPECT_FALSE(one.addAbsent(a, CalcDone));
  check(one, "one by one");
  CalcMap bulk;
  bulk.fill(held.size(), CalcPending, [&](auto add) {
    for (Addr a : held) add(a);
  });
  check(bulk, "filled");
  CalcMap appended;
  appended.add(held[0], CalcPending);
  appended.append(held.size() - 1, CalcPending, [&](std::uint64_t* keys, std::size_t) {
    for (std::size_t i = 1; i < held.size(); ++i) keys[i - 1] = CalcMap::pack(held[i]);
  });
  check(appended, "appended");
  appended.clear();
  for (Addr a : held) EXPECT_EQ(appended.get(a), CalcAbsent);
}

// Stretches of rows taken first find their positions from their rows; whatever comes after them (a cell between
// two stretches, one below or left of the last, a stretch out of order) is found in the table, and a map emptied
// and filled again holds only its new entries.
TEST(CalcMap, StretchesAndWhatFollowsThem) {
  CalcMap m;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<Addr> held;
    auto rows = [&](std::int64_t col, std::int64_t lo, std::int64_t hi) {
      m.appendRows(col, lo, hi, CalcPending);
      for (std::int64_t r = lo; r <= hi; ++r) held.push_back(Addr{col, r});
    };
    rows(1, 5, 104);
    rows(1, 200, 299);
    rows(3, 0, 63);
    for (Addr a : {Addr{1, 150}, Addr{0, 7}, Addr{3, 64}, Addr{1, 104}}) {
      const bool fresh = std::find(held.begin(), held.end(), a) == held.end();
      EXPECT_EQ(m.addAbsent(a, CalcPending), fresh) << a.String();
      if (fresh) held.push_back(a);
    }
    rows(0, 10, 20);  // left of the stretches before it
    rows(5, 0, 9);
    ASSERT_EQ(m.size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(m.position(held[i]), i) << held[i].String();
      EXPECT_EQ(m.addrAt(i), held[i]);
    }
    for (Addr a : {Addr{1, 4}, Addr{1, 105}, Addr{1, 199}, Addr{1, 300}, Addr{2, 50}, Addr{3, 65}, Addr{0, 21},
                   Addr{5, 10}})
      EXPECT_EQ(m.get(a), CalcAbsent) << a.String();
    m.set(Addr{1, 250}, CalcDone);
    EXPECT_EQ(m.stateAt(m.position(Addr{1, 250})), CalcDone);
    EXPECT_EQ(m.size(), held.size());
    m.clear();
    for (Addr a : held) EXPECT_EQ(m.get(a), CalcAbsent) << a.String();
  }
}

TEST(CycleSearch, AcrossSheetsAndThroughNames) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Sheet2", 1);
  f.set("A1", "=Sheet2!A1");
  f.set("A1", "=Sheet1!A1", s2);
  f.markAll();
  EXPECT_EQ(f.cycles(), (std::set<std::string>{"Sheet1!A1", "Sheet2!A1"}));
  f.dropCalc();
  EXPECT_EQ(f.val("A1"), "#REF!");
  EXPECT_EQ(f.val("A1", s2), "#REF!");

  Fixture g;
  ASSERT_TRUE(g.s->DefineName("total", A("A1"), A("A3")));
  g.fill({{"A1", "=SUM(total)"}, {"A2", "1"}, {"B1", "=SUM(total)"}});
  g.markAll();
  EXPECT_EQ(g.cycles(), std::set<std::string>{"Sheet1!A1"});
  g.dropCalc();
  EXPECT_EQ(g.val("A1"), "#REF!");
  EXPECT_EQ(g.val("B1"), "#REF!");
}

TEST(CycleSearch, ReadsBeforeOrAfter) {
  struct Case {
    const char* formula;
    const char* at;
    bool before, after;
  };
  const Case cases[] = {
      {"=A1", "A2", true, false},          {"=B1", "A2", true, false},         {"=A2", "B2", true, false},
      {"=B2", "A2", false, true},          {"=A2", "A2", false, false},        {"=SUM(A1:B1)", "A2", true, false},
      {"=SUM(A1:C2)", "B2", false, false}, {"=Sheet2!A1", "A2", false, false}, {"=total", "A2", false, false},
      {"=A3+B2", "A2", false, true},       {"=SUM(A2:A9)", "B1", false, true}, {"=SUM(A2:A9)", "A2", false, false},
      {"=A3+A1", "A2", false, false},
  };
  for (const Case& c : cases) {
    Cell cell;
    cell.Input = c.formula;
    setExpr(cell, *Parse(c.formula));
    EXPECT_EQ(CycleGraph::readsBefore(cell, A(c.at)), c.before) << c.formula << " at " << c.at;
    EXPECT_EQ(CycleGraph::readsAfter(cell, A(c.at)), c.after) << c.formula << " at " << c.at;
  }
}

// A formula reading a sheet of inputs (a rate, a lookup table) keeps the order of its own sheet's reads deciding:
// no cycle runs through such a sheet. One that holds a pending formula may close one, in either order.
TEST(CycleSearch, OtherSheetReadsCloseCyclesOnlyThroughFormulas) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> here, there;
    std::set<std::string> cycles;
    const char* a3;  // the value of A3 once computed
  };
  const Case cases[] = {
      {"inputs there", {{"A1", "1"}, {"A2", "=Two!A1+A1"}, {"A3", "=Two!B1*A2"}}, {{"A1", "0.25"}, {"B1", "4"}}, {}, "5"},
      {"inputs there, reading after",
       {{"A2", "=Two!A1+A3"}, {"A3", "=Two!B1*A4"}, {"A4", "2"}},
       {{"A1", "0.25"}, {"B1", "4"}},
       {},
       "8"},
      {"a formula there reading back",
       {{"A1", "1"}, {"A2", "=Two!A1+A1"}, {"A3", "=A2"}},
       {{"A1", "=Sheet1!A3"}},
       {"Sheet1!A2", "Sheet1!A3", "Two!A1"},
       "#REF!"},
      {"a formula there reading ahead",
       {{"A2", "=Two!A1+A3"}, {"A3", "2"}},
       {{"A1", "=Sheet1!A2*2"}},
       {"Sheet1!A2", "Two!A1"},
       "2"},
      {"a formula there outside any cycle",
       {{"A1", "1"}, {"A2", "=Two!A1+A1"}, {"A3", "=A2*3"}},
       {{"A1", "=B1*2"}, {"B1", "3"}},
       {},
       "21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Sheet* two = *f.wb->AddSheet("Two", 1);
    f.fill(c.there, two);
    f.fill(c.here);
    f.markAll();
    EXPECT_EQ(f.cycles(), c.cycles);
    f.markAll();
    f.dropCalc();
    EXPECT_EQ(f.val("A3"), c.a3);
    testing::ExpectEvaluatorAgrees(*f.wb);
  }
}

TEST(CycleSearch, OneNodeWithoutSelfEdgeIsNoCycle) {
  Fixture f;
  f.fill({{"B1", "=B2"}, {"B2", "=C9"}});  // reads after itself: the graph is built, finds nothing
  f.markAll();
  EXPECT_TRUE(f.cycles().empty());
  f.dropCalc();
}

TEST(CycleSearch, OrderPutsEachFormulaAfterWhatItReads) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> cells;
    // Pairs (reader, read) that must come in the order read first.
    std::vector<std::pair<std::string, std::string>> after;
  };
  std::vector<Case> cases = {
      {"chain downwards", {{"A1", "=A2+1"}, {"A2", "=A3+1"}, {"A3", "=A4+1"}, {"A4", "1"}},
       {{"A1", "A2"}, {"A2", "A3"}}},
      {"reading later rows and columns", {{"B1", "=A2+C1"}, {"C1", "=A2*2"}, {"A2", "=B3"}, {"B3", "=SUM(A4:C9)"},
                                          {"C9", "=D10"}, {"D10", "4"}},
       {{"B1", "A2"}, {"B1", "C1"}, {"C1", "A2"}, {"A2", "B3"}, {"B3", "C9"}}},
      {"zigzag across columns", {{"A1", "=B2"}, {"B2", "=A3"}, {"A3", "=B4"}, {"B4", "=C1"}, {"C1", "5"}},
       {{"A1", "B2"}, {"B2", "A3"}, {"A3", "B4"}}},
      {"through a range", {{"A1", "=SUM(B1:B9)"}, {"B5", "=C9"}, {"C9", "=D1+1"}, {"D1", "2"}},
       {{"A1", "B5"}, {"B5", "C9"}}},
      {"beside a cycle", {{"A1", "=A2"}, {"A2", "=A1"}, {"B1", "=A1+C1"}, {"C1", "=D1"}, {"D1", "1"}},
       {{"B1", "A1"}, {"B1", "A2"}, {"B1", "C1"}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.fill(c.cells);
    f.markAll();
    std::vector<Loc> order;
    (void)f.wb->findCycles(&order);
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_TRUE(at.emplace(order[i].a.String(), i).second) << c.name << ": twice " << order[i].a.String();
    }
    for (const auto& [reader, read] : c.after) {
      ASSERT_TRUE(at.contains(reader) && at.contains(read)) << c.name << ": " << reader << ", " << read;
      EXPECT_GT(at[reader], at[read]) << c.name << ": " << reader << " before " << read;
    }
    f.dropCalc();
  }
}

// --- Depth -------------------------------------------------------------------------------------------------------

TEST(Recalc, ChainDeeperThanTheDepthLimit) {
  constexpr int N = 200000;
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  cells.reserve(N);
  for (int i = 1; i < N; ++i) cells.emplace_back(fmt::format("A{}", i), fmt::format("=A{}+1", i + 1));
  cells.emplace_back(fmt::format("A{}", N), "1");
  f.fill(cells);
  EXPECT_EQ(f.val("A1"), std::to_string(N));
  EXPECT_EQ(f.val("A100000"), "100001");
  EXPECT_FALSE(f.wb->Circular());
  EXPECT_EQ(f.wb->depth(), 0);
  // A change at the bottom runs the whole chain again, deferring as it goes.
  f.set(fmt::format("A{}", N), "2");
  EXPECT_EQ(f.val("A1"), std::to_string(N + 1));
  f.wb->recalcAll();
  EXPECT_EQ(f.val("A1"), std::to_string(N + 1));
  EXPECT_FALSE(f.wb->Circular());
  testing::ExpectEvaluatorAgrees(*f.wb);
}

TEST(Recalc, DeepChainClosedIntoACycle) {
  constexpr int N = 100000;
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int i = 1; i < N; ++i) cells.emplace_back(fmt::format("A{}", i), fmt::format("=A{}+1", i + 1));
  cells.emplace_back(fmt::format("A{}", N), "=A1");
  f.fill(cells);
  EXPECT_EQ(f.val("A1"), "#REF!");
  EXPECT_EQ(f.val("A77777"), "#REF!");
  EXPECT_TRUE(f.wb->Circular());
}

// --- Marking -------------------------------------------------------------------------------------------------------

// A long stretch of changed cells down a column (as a paste or a sort gives) marks its readers as single cells
// do: by a reference, a range, a defined name, another sheet, the cell below it in the same column, and what
// reads those in turn; with names in use and without.
TEST(Marking, LongStretchOfChangedCells) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "names in use" : "no names");
    Fixture f;
    Sheet* s = f.s;
    Sheet* two = named ? *f.wb->AddSheet("Two", 1) : nullptr;
    std::vector<std::pair<std::string, std::string>> cells;
    for (int r = 1; r <= 100; ++r) cells.emplace_back(fmt::format("A{}", r), std::to_string(r));
    cells.insert(cells.end(), {{"A101", "=A100*2"}, {"B50", "=A50"}, {"C1", "=SUM(A90:A100)"}, {"E1", "=B50+C1"},
                               {"Z9", "4"}, {"Z10", "=Z9"}});
    f.fill(cells);
    std::set<std::string> want = {"A101", "B50", "C1", "E1", "Z9", "Z10"};
    if (named) {
      ASSERT_TRUE(s->DefineName("part", A("A10"), A("A20")));
      f.fill({{"D1", "=SUM(part)"}, {"D2", "=D1"}});
      f.fill({{"A1", "=Sheet1!A70"}, {"A2", "=A1"}}, two);
      want.insert({"D1", "D2"});
    }
    std::vector<Loc> changed;
    for (int r = 0; r < 100; ++r) changed.push_back(Loc{s, Addr{0, r}});
    changed.push_back(Loc{s, A("Z9")});
    for (int r = 1; r <= 100; ++r) want.insert(fmt::format("A{}", r));
    const std::int64_t n = f.wb->affectedBy(changed, {}, false);
    EXPECT_EQ(f.marked(s), want);
    if (named) {
      EXPECT_EQ(f.marked(two), (std::set<std::string>{"A1", "A2"}));
    }
    EXPECT_EQ(n, std::int64_t(want.size()) + (named ? 2 : 0));
    f.dropCalc();
  }
}

TEST(Marking, Cases) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Two", 1);
  f.fill({{"A1", "1"}, {"B1", "=A1+SUM(A1:A3)"}, {"C1", "=RAND()"}, {"D1", "=C1*2"}, {"E1", "=B1"}, {"Z9", "4"}});
  f.fill({{"A1", "=Sheet1!A2"}}, s2);
  Sheet* s = f.s;

  // An unread cell with volatile cells: the cell, the volatile cell and its reader.
  EXPECT_EQ(f.wb->affectedBy({Loc{s, A("Z9")}}, {}, true), 3);
  EXPECT_EQ(f.marked(s), (std::set<std::string>{"Z9", "C1", "D1"}));
  f.dropCalc();
  // Named twice: marked and counted once. A1 is read alone and through a range by B1: B1 once.
  EXPECT_EQ(f.wb->affectedBy({Loc{s, A("A1")}, Loc{s, A("A1")}}, {}, false), 3);
  EXPECT_EQ(f.marked(s), (std::set<std::string>{"A1", "B1", "E1"}));
  f.dropCalc();
  // Readers-of cells queue their readers without being marked themselves.
  EXPECT_EQ(f.wb->affectedBy({}, {Loc{s, A("B1")}}, false), 1);
  EXPECT_EQ(f.marked(s), std::set<std::string>{"E1"});
  f.dropCalc();
  // Another sheet's reader of A2.
  EXPECT_EQ(f.wb->affectedBy({Loc{s, A("A2")}}, {}, false), 4);
  EXPECT_EQ(f.marked(s), (std::set<std::string>{"A2", "B1", "E1"}));
  EXPECT_EQ(f.marked(s2), std::set<std::string>{"A1"});
  f.dropCalc();
  // A removed sheet's cell is neither marked nor counted.
  ASSERT_TRUE(f.wb->DeleteSheet(s2));
  EXPECT_EQ(f.wb->affectedBy({Loc{s2, A("A1")}}, {}, false), 0);
  f.dropCalc();
}

TEST(Marking, NamedAreasAndLostNames) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Two", 1);
  ASSERT_TRUE(f.s->DefineName("rate", A("B2"), A("B3")));
  f.set("A1", "=rate*2", s2);
  EXPECT_EQ(f.wb->affectedBy({Loc{f.s, A("B3")}}, {}, false), 2);
  EXPECT_EQ(f.marked(s2), std::set<std::string>{"A1"});
  f.dropCalc();
  // A line deletion inside a step takes the whole range: the name is lost and its users recalculate.
  f.wb->change(f.s, "delete rows", Rect{}, [&] { f.s->remapNames([](const Rect&) { return std::optional<Rect>(); }); });
  EXPECT_EQ(f.wb->LookupName("RATE")->Ref(), "#REF!");
  EXPECT_EQ(f.val("A1", s2), "#REF!");
  EXPECT_EQ(f.wb->affectedBy({Loc{f.s, A("B3")}}, {}, false), 1);
  f.dropCalc();
}

TEST(Marking, ReadersOfAWholeRow) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Two", 1);
  ASSERT_TRUE(f.s->DefineName("band", A("C4"), A("D9")));
  f.fill({{"A1", "=B5"}, {"A2", "=band"}, {"A3", "=B7"}});
  f.set("A1", "=SUM(Sheet1!A1:Z100)", s2);
  f.set("A2", "=Sheet1!A1", s2);
  std::vector<Loc> got = f.s->readersIn(Addr{0, 4}, Addr{formula::MaxCols - 1, 4});
  std::set<std::string> names;
  for (const Loc& l : got) names.insert(l.s->Name() + "!" + l.a.String());
  EXPECT_EQ(names, (std::set<std::string>{"Sheet1!A1", "Sheet1!A2", "Two!A1"}));
  EXPECT_EQ(got.size(), 3u);
}

TEST(Recalc, HooksAndHistory) {
  struct Seen {
    int begins = 0;
    std::vector<std::tuple<bool, std::int64_t, std::int64_t, bool>> done;
  } seen;
  onStepBegin = [&](const std::any&, std::string_view step) { seen.begins += step == "recalc"; };
  onRecalc = [&](const std::any&, bool full, std::int64_t evaluated, std::int64_t cells, std::int64_t, bool circ,
                 Elapsed) { seen.done.emplace_back(full, evaluated, cells, circ); };
  Fixture f;
  f.set("A1", "1");
  f.set("A2", "=A1");
  EXPECT_TRUE(f.s->CanUndo());
  f.wb->recalcAll();
  EXPECT_TRUE(f.s->CanUndo());
  f.wb->RecalcAll();
  EXPECT_FALSE(f.s->CanUndo());
  onStepBegin = nullptr;
  onRecalc = nullptr;
  ASSERT_EQ(seen.done.size(), 4u);
  EXPECT_EQ(seen.begins, 4);
  EXPECT_EQ(seen.done[1], std::make_tuple(false, 1, 2, false));  // A2 alone: nothing reads it
  EXPECT_EQ(seen.done[2], std::make_tuple(true, 2, 2, false));   // full: evaluated equals cells
}

// --- The reader and the range memo -------------------------------------------------------------------------------

TEST(Reader, SheetNamesScansAndFolds) {
  Fixture f;
  Sheet* s2 = *f.wb->AddSheet("Data", 1);
  f.fill({{"A1", "1"}, {"A2", "2"}, {"A3", "=1/0"}, {"A4", "4"}, {"B2", "x"}}, s2);
  auto rd = f.wb->values(f.s);
  EXPECT_EQ(rd->Cell("Nope", A("A1")), functions::ErrRef);
  Addr buf[8];
  value::Value vals[8];
  EXPECT_EQ(rd->Scan("Nope", Rect{A("A1"), A("A9")}, A("A1"), buf, vals), -1);
  EXPECT_EQ(rd->sheet("Data"), s2);
  EXPECT_EQ(rd->sheet("Data"), s2);  // the cache
  EXPECT_EQ(rd->sheet("DATA"), s2);  // other letters: looked up again, same sheet
  EXPECT_EQ(rd->Scan("data", Rect{A("A1"), A("A9")}, A("A1"), buf, vals), 3);  // stops after the error
  EXPECT_EQ(vals[2].String(), "#DIV/0!");
  EXPECT_EQ(rd->Scan("data", Rect{A("A1"), A("B9")}, A("A1"), std::span(buf, 8), {}), 5);
  EXPECT_EQ(buf[2], A("B2"));  // row-major
  functions::Agg agg;
  EXPECT_EQ(rd->Fold("Data", Rect{A("A1"), A("A2")}, agg), std::nullopt);
  EXPECT_EQ(agg.sum.Total(), 3);
  functions::Agg bad;
  EXPECT_EQ(rd->Fold("Nope", Rect{A("A1"), A("A2")}, bad), functions::ErrRef);
  // A count is answered too, not handed one error to count.
  functions::Agg counting = functions::CountingStart();
  EXPECT_EQ(rd->Fold("Nope", Rect{A("A1"), A("A2")}, counting), functions::ErrRef);
  EXPECT_EQ(counting.errs, 0);
  auto used = rd->Bounds("Data", Rect{A("A1"), A("Z99")});
  EXPECT_TRUE(used.ok && used.any);
  EXPECT_EQ(used.used, (Rect{A("A1"), A("B4")}));
  EXPECT_FALSE(rd->Bounds("Nope", Rect{A("A1"), A("Z99")}).ok);
}

// Whatever reads a range of a sheet that is deleted shows "#REF!" once recalculated, the counts and conditional
// functions as SUM does.
TEST(Recalc, RangesOfADeletedSheetGiveRef) {
  Fixture f;
  Sheet* data = *f.wb->AddSheet("Data", 1);
  f.fill({{"B2", "N"}, {"B3", "Y"}, {"B4", "N"}, {"C2", "1"}, {"C3", "2"}, {"C4", "3"}}, data);
  const std::vector<std::pair<std::string, std::string>> cells = {
      {"A1", "=SUM(Data!C2:C5)"},
      {"A2", "=COUNTIF(Data!B2:B5,\"N\")"},
      {"A3", "=COUNTIFS(Data!B2:B5,\"N\",Data!C2:C5,\">0\")"},
      {"A4", "=SUMIF(Data!B2:B5,\"N\",Data!C2:C5)"},
      {"A5", "=AVERAGEIF(Data!B2:B5,\"N\",Data!C2:C5)"},
      {"A6", "=COUNTBLANK(Data!B2:B5)"},
      {"A7", "=COUNTA(Data!B2:B5)"},
  };
  f.fill(cells);
  const std::vector<std::string> before = {"6", "2", "2", "4", "2", "1", "3"};
  for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(f.val(cells[i].first), before[i]) << cells[i].second;
  ASSERT_TRUE(f.wb->DeleteSheet(data));
  for (const auto& [ref, text] : cells) EXPECT_EQ(f.val(ref), "#REF!") << text;
}

TEST(Reader, ValuesReaderNeverEvaluates) {
  Fixture f;
  f.fill({{"A1", "1"}, {"A2", "=A1+1"}});
  f.wb->affectedBy({Loc{f.s, A("A1")}}, {}, false);
  f.s->cells().richAt(A("A2"))->Value = value::Value{value::KindNumber, 99, {}};
  auto rd = f.wb->values(f.s);
  EXPECT_EQ(rd->Cell("", A("A2")).String(), "99");
  f.dropCalc();
  EXPECT_EQ(f.val("A2"), "2");
}

TEST(RangeMemo, Rules) {
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 3; r <= 300; r += 1)
    if (r != 40) cells.emplace_back(fmt::format("A{}", r), std::to_string(r));
  cells.emplace_back("A40", "=NA()");
  f.fill(cells);
  Evaluator ev(*f.wb, std::nullopt, functions::MaxDepth);
  AggMemo memo;
  SheetReader rd(*f.wb, *f.s);
  rd.arm(&ev, &memo);
  functions::Agg agg;
  std::optional<value::Value> err;
  auto ask = [&](const char* from, const char* to) { return rd.RangeAgg("", Rect{A(from), A(to)}, agg, err); };
  // 15 rows: never served.
  EXPECT_FALSE(ask("A1", "A15"));
  EXPECT_FALSE(ask("A1", "A15"));
  // 16 rows: registered by the first request, served from the second.
  EXPECT_FALSE(ask("A1", "A16"));
  EXPECT_TRUE(ask("A1", "A16"));
  EXPECT_EQ(agg.sum.Total(), 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15 + 16);
  EXPECT_TRUE(ask("A1", "A39"));
  EXPECT_FALSE(err);
  EXPECT_EQ(agg.nums, 37);
  // At or below the error row: the error.
  EXPECT_TRUE(ask("A1", "A200"));
  EXPECT_EQ(err, value::ErrNA);
  EXPECT_TRUE(ask("A1", "A40"));
  EXPECT_EQ(err, value::ErrNA);
  EXPECT_TRUE(ask("A1", "A20"));
  EXPECT_FALSE(err);
  EXPECT_EQ(agg.nums, 18);

  // A request answered from a snapshot reads no cell: a changed stored value does not show.
  EXPECT_FALSE(ask("A50", "A99"));
  EXPECT_TRUE(ask("A50", "A200"));
  double whole = agg.sum.Total();
  f.s->cells().set(A("A60"), Cell{"1000", value::Value{value::KindNumber, 1000, {}}});
  EXPECT_TRUE(ask("A50", "A100"));
  double part = 0;
  for (int r = 50; r <= 100; ++r) part += r;
  EXPECT_EQ(agg.sum.Total(), part);
  EXPECT_GT(whole, part);
  // Ending above the first row holding a stored cell (D30): the neutral aggregate.
  for (int r = 30; r <= 35; ++r) f.s->cells().set(Addr{3, r - 1}, Cell{"1", value::Value{value::KindNumber, 1, {}}});
  EXPECT_FALSE(ask("D1", "D40"));
  EXPECT_TRUE(ask("D1", "D40"));
  EXPECT_EQ(agg.count, 6);
  EXPECT_TRUE(ask("D1", "D20"));
  EXPECT_EQ(agg.count, 0);
  EXPECT_EQ(agg.prod, 1);
  EXPECT_EQ(agg.min, std::numeric_limits<double>::infinity());

  // Circular: nothing is served.
  f.wb->setCircular(true);
  EXPECT_FALSE(ask("A50", "A100"));
  f.wb->setCircular(false);
  rd.detach();
  EXPECT_FALSE(ask("A50", "A100"));  // outside a pass
}

TEST(RangeMemo, RunningTotalsInAPass) {
  Fixture f;
  std::vector<std::pair<std::string, std::string>> cells;
  for (int r = 1; r <= 500; ++r) {
    cells.emplace_back(fmt::format("A{}", r), std::to_string(r));
    cells.emplace_back(fmt::format("B{}", r), fmt::format("=SUM(A$1:A{})", r));
    cells.emplace_back(fmt::format("C{}", r), fmt::format("=SUM(B$1:B{})", r));
  }
  f.fill(cells);
  EXPECT_EQ(f.val("B500"), "125250");
  EXPECT_EQ(f.val("B17"), "153");
  double c = 0;
  for (int r = 1; r <= 500; ++r) c += r * (r + 1) / 2.0;
  EXPECT_EQ(f.val("C500"), value::Value({value::KindNumber, c, {}}).String());
  f.set("A1", "101");
  EXPECT_EQ(f.val("B500"), "125350");
  EXPECT_EQ(f.val("C500"), value::Value({value::KindNumber, c + 50000, {}}).String());
  testing::ExpectEvaluatorAgrees(*f.wb);
}

// A stopped recalculation leaves the formulas it didn't reach showing so, also when the loop that was running is
// one inside a function that calls nothing (a search, a sort, a join over a large array); a recalculation after
// the stop computes them.
TEST(Stopping, CellsLeftByAStopSaySoAndTheNextRecalculationComputesThem) {
  struct Case {
    std::string formula, value;
  };
  const std::vector<Case> cases = {
      {"=REDUCE(0,SEQUENCE(100000),LAMBDA(a,b,a+b))", "5000050000"},
      {"=MATCH(-1,SEQUENCE(2000000),0)", "#N/A"},
      {"=SUM(MATCH(SEQUENCE(3000),SEQUENCE(3000),0))", "4501500"},
      {"=INDEX(SORT(SEQUENCE(200000),1,FALSE),1)", "200000"},
      {"=LEN(TEXTJOIN(\",\",TRUE,SEQUENCE(10000)))", "48893"},
      {"=SUM(LARGE(SEQUENCE(3000),SEQUENCE(3000)))", "4501500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    Fixture f;
    f.set("A1", "=1");
    std::stop_source stop;
    stop.request_stop();
    f.wb->StopWhen(stop.get_token());
    f.fill({{"A1", c.formula}, {"B1", "=A1"}});
    EXPECT_EQ(f.val("A1"), "#STOPPED!");
    EXPECT_EQ(f.val("B1"), "#STOPPED!");
    EXPECT_NE(f.s->ExplainError(A("B1")).find("stopped"), std::string::npos) << f.s->ExplainError(A("B1"));
    f.wb->StopWhen({});
    f.wb->recalcAll();
    EXPECT_EQ(f.val("A1"), c.value);
    EXPECT_EQ(f.val("B1"), c.value);
  }
}

}  // namespace
}  // namespace qel::sheet
