#include <gtest/gtest.h>

#include "sheet/calc/recalc.h"
#include "sheet/store/limits.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *formula::ParseAddr(s); }
Rect R(std::string_view from, std::string_view to) { return Rect{A(from), A(to)}; }

struct Fixture {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);

  void set(std::string_view ref, std::string_view text) { ASSERT_TRUE(s->Set(A(ref), text)) << ref; }
  // Many entries as one step, so one recalculation sees them all.
  void fill(const std::vector<std::pair<std::string, std::string>>& cells) {
    wb->change(s, "fill", Rect{}, [&] {
      for (const auto& [ref, text] : cells) ASSERT_TRUE(s->put(A(ref), text));
    });
  }
  std::string val(std::string_view ref) const { return s->Value(A(ref)).String(); }
  std::string why(std::string_view anchor) const {
    auto it = s->spills().find(A(anchor));
    return it == s->spills().end() ? "(no record)" : it->second.why;
  }
  bool spilledAt(std::string_view ref) const { return (s->cells().derivedAt(A(ref)) & SlotSpilled) != 0; }
};

const std::string kNot = "Array result was not expanded because it would ";
const std::string kInto = "Circular dependency: the array would spill into ";

TEST(Spill, PlacesAnArrayAndGuardsItsCells) {
  Fixture f;
  f.set("A1", "=SEQUENCE(3,2)");
  EXPECT_EQ(f.val("A1"), "1");
  EXPECT_EQ(f.val("B1"), "2");
  EXPECT_EQ(f.val("A3"), "5");
  EXPECT_EQ(f.val("B3"), "6");
  EXPECT_TRUE(f.spilledAt("B3"));
  EXPECT_EQ(f.s->SpillArea(A("A1")), R("A1", "B3"));
  EXPECT_EQ(f.s->SpillAnchor(A("B2")), A("A1"));
  EXPECT_FALSE(f.s->SpillAnchor(A("A1")));
  EXPECT_FALSE(f.s->SpillAnchor(A("C1")));
  EXPECT_TRUE(f.s->HasSpills());
  EXPECT_EQ(f.s->InSpill(A("B2"), A("C5")), A("B2"));
  EXPECT_FALSE(f.s->InSpill(A("A1"), A("C5")));  // holds the anchor
  auto st = f.s->Set(A("B2"), "7");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "That cell holds part of an array result: edit the formula it spills from");

  // A reader of a spilled cell follows the array.
  f.set("D1", "=B3*10");
  EXPECT_EQ(f.val("D1"), "60");
  f.set("A1", "=SEQUENCE(3,2,10)");
  EXPECT_EQ(f.val("D1"), "150");
}

TEST(Spill, OneByOneWritesOnlyTheAnchor) {
  Fixture f;
  f.set("A1", "=B1+1");
  auto one = functions::NewArray(1, 1);
  one->Set(0, 0, value::Value{value::KindNumber, 4, {}});
  value::Value top{value::KindNumber, 4, {}};
  SpillApplied r = f.s->applySpill(A("A1"), one, f.s->Value(A("A1")), top);
  EXPECT_TRUE(r.touched.empty());
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(f.s->SpillArea(A("A1")), R("A1", "A1"));
  EXPECT_EQ(f.val("A1"), "4");
  EXPECT_EQ(f.s->cells().len(), 1);
  // Reading B1, which an area of one cell never covers, is no cycle; nor is a one-cell area at all.
  EXPECT_TRUE(f.s->spillsIntoItself(A("A1"), A("A1"), A("A1")).why.empty());
}

TEST(Spill, EmptyFillOccupiesTheStoredPartOnly) {
  Fixture f;
  f.fill({{"B1", "1"}, {"B2", "2"}, {"B3", "3"}, {"A1", "=B1:B1000"}});
  EXPECT_EQ(f.s->SpillArea(A("A1")), R("A1", "A3"));
  EXPECT_EQ(f.val("A3"), "3");
  EXPECT_FALSE(f.s->cells().has(A("A4")));
}

// Every refusal with what stands in the way; the anchor shows "#REF!" and the record keeps the reason and area.
TEST(Spill, Refusals) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cells;
    std::string anchor;
    std::string why;
    Rect area;
    std::int64_t maxCells = 0;
    std::optional<Rect> merge;
  };
  const std::vector<Case> cases = {
      {"last row fits", {{"A1048575", "=SEQUENCE(2)"}}, "A1048575", "", R("A1048575", "A1048576")},
      {"past the last row", {{"A1048575", "=SEQUENCE(3)"}}, "A1048575", kNot + "go past the edge of the sheet",
       R("A1048575", "A1048576")},
      {"past the last column", {{"XFC1", "=SEQUENCE(1,3)"}}, "XFC1", kNot + "go past the edge of the sheet",
       R("XFC1", "XFD1")},
      {"exactly max-cells", {{"A1", "=SEQUENCE(2,2)"}}, "A1", "", R("A1", "B2"), 4},
      {"over max-cells", {{"A1", "=SEQUENCE(5)"}}, "A1", kNot + "write more cells than max-cells allows (4)",
       R("A1", "A5"), 4},
      {"merged cells", {{"A1", "=SEQUENCE(3,3)"}}, "A1", kNot + "overwrite merged cells in B2:C2", R("A1", "C3"), 0,
       R("B2", "C2")},
      {"typed value", {{"A3", "5"}, {"A1", "=SEQUENCE(3)"}}, "A1", kNot + "overwrite data in A3", R("A1", "A3")},
      {"formula", {{"A2", "=1+1"}, {"A1", "=SEQUENCE(3)"}}, "A1", kNot + "overwrite data in A2", R("A1", "A3")},
      {"first blocker column by column", {{"B1", "x"}, {"A3", "y"}, {"A1", "=SEQUENCE(3,2)"}}, "A1",
       kNot + "overwrite data in A3", R("A1", "B3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.maxCells) SetMaxCells(c.maxCells);
    if (c.merge) {
      ASSERT_TRUE(f.s->Merge(c.merge->From, c.merge->To, 0));
    }
    f.fill(c.cells);
    SetMaxCells(0);
    EXPECT_EQ(f.why(c.anchor), c.why);
    ASSERT_TRUE(f.s->spills().contains(A(c.anchor)));
    EXPECT_EQ(f.s->spills().at(A(c.anchor)).area, c.area);
    if (c.why.empty()) {
      EXPECT_EQ(f.val(c.anchor), "1");
    } else {
      EXPECT_EQ(f.val(c.anchor), "#REF!");
      EXPECT_FALSE(f.s->SpillArea(A(c.anchor)));
      EXPECT_FALSE(f.s->SpillAnchor(c.area.To));
    }
  }
}

TEST(Spill, FormatsAndNotesDoNotBlockAndStay) {
  Fixture f;
  f.s->SetFormat(A("A2"), A("A2"), value::Format{value::FormatKind::Percent, 1, {}});
  ASSERT_TRUE(f.s->SetNote(A("A3"), "keep me"));
  f.set("A1", "=SEQUENCE(3)");
  EXPECT_EQ(f.why("A1"), "");
  EXPECT_EQ(f.s->Value(A("A2")).Num, 2);
  EXPECT_EQ(f.s->Value(A("A3")).Num, 3);
  EXPECT_EQ(f.s->Note(A("A3")), "keep me");
  // Replacing the formula by a constant clears the spilled values and keeps the rest.
  f.set("A1", "7");
  EXPECT_FALSE(f.s->spills().contains(A("A1")));
  EXPECT_FALSE(f.s->Filled(A("A2")));
  EXPECT_FALSE(f.s->Filled(A("A3")));
  EXPECT_FALSE(f.spilledAt("A2"));
  EXPECT_EQ(f.s->CellFormat(A("A2")).Kind, value::FormatKind::Percent);
  EXPECT_EQ(f.s->Note(A("A3")), "keep me");
}

TEST(Spill, MergingInsideAPlacedArrayRefusesIt) {
  Fixture f;
  f.set("A1", "=SEQUENCE(3,2)");
  ASSERT_TRUE(f.s->Merge(A("A3"), A("B3"), 0));
  EXPECT_EQ(f.why("A1"), kNot + "overwrite merged cells in A3:B3");
  EXPECT_EQ(f.val("A1"), "#REF!");
  EXPECT_FALSE(f.spilledAt("B2"));
}

TEST(Spill, ClearingTheBlockerLetsTheArraySpill) {
  Fixture f;
  f.fill({{"A3", "5"}, {"A1", "=SEQUENCE(3)"}});
  EXPECT_EQ(f.val("A1"), "#REF!");
  f.s->EraseRange(R("A3", "A3"));
  EXPECT_EQ(f.why("A1"), "");
  EXPECT_EQ(f.val("A1"), "1");
  EXPECT_EQ(f.val("A3"), "3");
  // Undo brings the blocker back, and the array gives way again.
  f.s->Undo();
  EXPECT_EQ(f.val("A3"), "5");
  EXPECT_EQ(f.val("A1"), "#REF!");
  EXPECT_FALSE(f.spilledAt("A2"));
}

TEST(Spill, EarlierAnchorKeepsTheCells) {
  // C1 comes before B2 in reading order; whichever is entered first, C1 holds C2 and B2 names it.
  for (bool laterFirst : {true, false}) {
    SCOPED_TRACE(laterFirst);
    Fixture f;
    if (laterFirst) {
      f.set("B2", "=SEQUENCE(1,3)");  // B2:D2
      EXPECT_EQ(f.val("D2"), "3");
      f.set("C1", "=SEQUENCE(2)");  // C1:C2
    } else {
      f.set("C1", "=SEQUENCE(2)");
      f.set("B2", "=SEQUENCE(1,3)");
    }
    EXPECT_EQ(f.why("C1"), "");
    EXPECT_EQ(f.val("C2"), "2");
    EXPECT_EQ(f.val("B2"), "#REF!");
    EXPECT_EQ(f.why("B2"), kNot + "overwrite data in C2");
    EXPECT_FALSE(f.s->Filled(A("D2")));
    // The winner shrinks: the loser tries again and spills.
    f.set("C1", "=SEQUENCE(1)");
    EXPECT_EQ(f.why("B2"), "");
    EXPECT_EQ(f.val("D2"), "3");
  }
}

TEST(Spill, ShrinkingEmptiesTheOldRowsAndWakesBlockedArrays) {
  Fixture f;
  f.fill({{"C1", "5"}, {"B1", "=SEQUENCE(C1)"}, {"A4", "=SEQUENCE(1,2)"}});
  EXPECT_EQ(f.val("B5"), "5");
  EXPECT_EQ(f.why("A4"), kNot + "overwrite data in B4");
  f.set("C1", "3");
  EXPECT_EQ(f.s->SpillArea(A("B1")), R("B1", "B3"));
  EXPECT_FALSE(f.s->cells().has(A("B5")));
  EXPECT_EQ(f.why("A4"), "");
  EXPECT_EQ(f.val("B4"), "2");
}

TEST(Spill, UnchangedArrayWritesNothing) {
  Fixture f;
  f.set("A1", "=SEQUENCE(3)");
  std::uint64_t v = f.s->Version();
  // The same values in a new array object: nothing to write, nothing to mark.
  auto same = std::make_shared<functions::Array>(*f.s->spills().at(A("A1")).arr);
  value::Value top = f.s->Value(A("A1"));
  SpillApplied r = f.s->applySpill(A("A1"), same, top, top);
  EXPECT_TRUE(r.touched.empty());
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(f.s->Version(), v);
  // A changed element writes that cell only.
  auto other = std::make_shared<functions::Array>(*same);
  other->Set(2, 0, value::Value{value::KindNumber, 9, {}});
  r = f.s->applySpill(A("A1"), other, top, top);
  ASSERT_EQ(r.touched.size(), 1u);
  EXPECT_EQ(r.touched[0].a, A("A3"));
  EXPECT_EQ(f.val("A3"), "9");
}

TEST(Spill, FormulaThatStopsGivingAnArrayForgetsItsSpill) {
  Fixture f;
  f.fill({{"C1", "1"}, {"A1", "=IF(C1=1,SEQUENCE(3),5)"}});
  EXPECT_EQ(f.val("A3"), "3");
  f.set("C1", "2");
  EXPECT_EQ(f.val("A1"), "5");
  EXPECT_FALSE(f.s->spills().contains(A("A1")));
  EXPECT_FALSE(f.s->cells().has(A("A3")));
}

TEST(Spill, DisplacingArraysStopAtTheIterationLimit) {
  // B1 grows over A2's spill while C2 is blank and shrinks once A2 fills it: no settling point.
  Fixture f;
  f.fill({{"B1", "=SEQUENCE(IF(ISBLANK(C2),1,2))"}, {"A2", "=SEQUENCE(1,3)"}});
  EXPECT_TRUE(f.wb->Circular());
  EXPECT_TRUE(f.wb->spillBook().spillCycles.empty());
  EXPECT_FALSE(f.wb->spillBook().spillWork);
}

// --- Circular spills ---

TEST(SpillCycle, Reasons) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cells;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"reads its own area", {{"A1", "=SEQUENCE(3)+A3*0"}}, kInto + "A3, which its formula reads"},
      {"through another cell", {{"B5", "=A2+1"}, {"A1", "=SEQUENCE(3)+B5*0"}}, kInto + "A2, which its formula reads"},
      {"reads beside its area", {{"A1", "=SEQUENCE(3)+A4*0"}}, ""},
      {"through a range", {{"B5", "=SUM(A2:A9)"}, {"A1", "=SEQUENCE(2)+B5*0"}}, kInto + "A2, which its formula reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.fill(c.cells);
    EXPECT_EQ(f.why("A1"), c.why);
    EXPECT_EQ(f.val("A1"), c.why.empty() ? "1" : "#REF!");
    EXPECT_EQ(f.s->spills().at(A("A1")).circular, !c.why.empty());
    EXPECT_EQ(f.wb->spillBook().circArrays, c.why.empty() ? 0 : 1);
  }
}

TEST(SpillCycle, TwoArraysReadingEachOther) {
  Fixture f;
  f.set("A1", "=SEQUENCE(3)+C2*0");
  EXPECT_EQ(f.why("A1"), "");
  f.set("C1", "=SEQUENCE(3)+A2*0");
  EXPECT_EQ(f.val("A1"), "#REF!");
  EXPECT_EQ(f.val("C1"), "#REF!");
  EXPECT_EQ(f.why("A1"), kInto + "A2, which its formula reads");
  EXPECT_EQ(f.why("C1"), kInto + "C2, which its formula reads");
  EXPECT_EQ(f.wb->spillBook().circArrays, 2);
  EXPECT_FALSE(f.s->Filled(A("A2")));
  // Breaking one side lets both spill.
  f.set("C1", "=SEQUENCE(3)");
  EXPECT_EQ(f.why("A1"), "");
  EXPECT_EQ(f.why("C1"), "");
  EXPECT_EQ(f.val("A3"), "3");
  EXPECT_EQ(f.val("C3"), "3");
  EXPECT_EQ(f.wb->spillBook().circArrays, 0);
}

}  // namespace
}  // namespace qel::sheet
