/*
 * Runs precedent and dependent tracing on small workbooks that each test builds for itself. The
 * link lists are flattened to strings by show, so one comparison covers sheet, range, kind, name
 * and order together. Formulas are entered first and traced afterwards, because tracing works from
 * the stored formulas and the indexes of their readers. The last test asks the yes-or-no question,
 * whether a cell reads a range, instead of listing links.
 */
#include "sheet/trace.h"

#include <gtest/gtest.h>

#include "sheet/calc/recalc.h"
#include "sheet/testing_internal.h"

namespace qel::sheet {
namespace {

// The text must parse, since the result is dereferenced unchecked; a lone cell such as B7 gives a
// range from B7 to B7.
Rect R(std::string_view s) {
  auto r = formula::ParseRange(s);
  return Rect{r->From, r->To};
}

using testing::A;
using Fixture = testing::BookFixture;

// "Sheet!range kind name" for each link.
std::vector<std::string> show(const std::vector<Link>& links) {
  std::vector<std::string> out;
  // Kinds print as numbers: in the lists below 0 is a plain reference, 1 a defined name and 3 a
  // spill.
  for (const Link& l : links)
    out.push_back(l.Sheet->Name() + "!" + l.Range.String() + " " + std::to_string(int(l.Kind)) +
                  (l.Name.empty() ? "" : " " + l.Name));
  return out;
}

TEST(Trace, PrecedentLinks) {
  struct Case {
    std::string name;
    std::string formula;
    std::vector<std::string> want;
  };
  // A link is dropped as a duplicate when sheet, range and kind all match. A1 and A1:A1 therefore
  // give one link, while C1:C3 and the name Costs for the same cells give two, as their kinds
  // differ.
  const std::vector<Case> cases = {
      {"in formula order", "=B2+SUM(C1:C3)*Other!A1", {"Sheet1!B2 0", "Sheet1!C1:C3 0", "Other!A1 0"}},
      {"same range twice", "=SUM(C1:C3)+COUNT(C1:C3)", {"Sheet1!C1:C3 0"}},
      {"cell and identical range", "=A1+SUM(A1:A1)", {"Sheet1!A1 0"}},
      {"range and name of it", "=SUM(C1:C3)+SUM(Costs)", {"Sheet1!C1:C3 0", "Sheet1!C1:C3 1 Costs"}},
      {"name in any case", "=costs*2", {"Sheet1!C1:C3 1 Costs"}},
      {"missing sheet", "=Nowhere!A1+1", {}},
      {"unknown name", "=nosuch+1", {}},
      {"whole column", "=SUM(D:D)", {"Sheet1!D:D 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.wb->AddSheet("Other", 1));
    ASSERT_TRUE(f.wb->DefineName("Costs", f.s, A("C1"), A("C3")));
    f.fill({{"E1", c.formula}});
    EXPECT_EQ(show(f.s->PrecedentLinks(A("E1"))), c.want);
  }
}

TEST(Trace, LostNameAndConstants) {
  Fixture f;
  ASSERT_TRUE(f.wb->DefineName("Fifth", f.s, A("A5"), A("B5")));
  f.fill({{"D1", "=SUM(Fifth)+A1"}, {"D2", "7"}});
  // Rows count from 0 here, so 4 is row 5, the one row Fifth covers; A1 and the formulas lie above
  // it and stay put.
  f.s->DeleteRows(4, 1);
  EXPECT_TRUE(f.wb->LookupName("Fifth")->Lost);
  EXPECT_EQ(show(f.s->PrecedentLinks(A("D1"))), std::vector<std::string>{"Sheet1!A1 0"});
  EXPECT_TRUE(f.s->PrecedentLinks(A("D2")).empty());
  EXPECT_TRUE(f.s->PrecedentLinks(A("Z99")).empty());
}

TEST(Trace, Spills) {
  Fixture f;
  f.fill({{"A1", "=SEQUENCE(3)"}, {"B3", "=A3*2"}, {"C1", "=A1"}, {"D1", "=SEQUENCE(1)"}, {"E1", "=D1"}});
  ASSERT_EQ(f.s->SpillAnchor(A("A2")), A("A1"));
  EXPECT_EQ(show(f.s->PrecedentLinks(A("A2"))), std::vector<std::string>{"Sheet1!A1 3"});
  EXPECT_EQ(show(f.s->PrecedentLinks(A("A1"))), std::vector<std::string>{});
  // The question about A1 is widened to its spill area A1:A3, which is why B3 is found although it
  // reads A3 and never mentions A1.
  auto [deps, more] = f.s->DependentLinks(A("A1"), 0);
  EXPECT_EQ(show(deps), (std::vector<std::string>{"Sheet1!A1:A3 3", "Sheet1!C1 0", "Sheet1!B3 0"}));
  EXPECT_FALSE(more);
  // A one-cell result gives no spill link.
  EXPECT_EQ(show(f.s->DependentLinks(A("D1"), 0).first), std::vector<std::string>{"Sheet1!E1 0"});
}

TEST(Trace, DependentsOrderAndLimit) {
  Fixture f;
  // Both sheets go in at index 1, so Early pushes Later back and the order becomes Sheet1, Early,
  // Later.
  auto later = f.wb->AddSheet("Later", 1);
  auto early = f.wb->AddSheet("Early", 1);
  ASSERT_TRUE(later && early);
  ASSERT_TRUE(f.wb->DefineName("Base", f.s, A("A1"), A("A2")));
  f.fill({{"C5", "=A1"}, {"B5", "=SUM(A1:A9)"}, {"C2", "=Base"}});
  f.fill({{"A1", "=Sheet1!A1"}}, *later);
  f.fill({{"B2", "=SUM(Sheet1!A:A)"}, {"A3", "=Sheet1!B1"}}, *early);
  auto [deps, more] = f.s->DependentLinks(A("A1"), 0);
  // The asked sheet comes first, then the others by index, and within a sheet rows go before
  // columns: C2, then B5, then C5.
  EXPECT_EQ(show(deps), (std::vector<std::string>{"Sheet1!C2 0", "Sheet1!B5 0", "Sheet1!C5 0", "Early!B2 0",
                                                  "Later!A1 0"}));
  EXPECT_FALSE(more);
  EXPECT_EQ(f.s->Dependents(A("A1")).size(), 5u);

  auto [two, cut] = f.s->DependentLinks(A("A1"), 2);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_TRUE(cut);
  // The flag is set by a reader beyond the limit, not by reaching it: five readers fit a limit of
  // 5 exactly.
  auto [all, exact] = f.s->DependentLinks(A("A1"), 5);
  EXPECT_EQ(all.size(), 5u);
  EXPECT_FALSE(exact);
}

TEST(Trace, Reads) {
  Fixture f;
  auto other = f.wb->AddSheet("Other", 1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(f.wb->DefineName("Block", *other, A("B2"), A("C3")));
  f.fill({{"A1", "=B7+SUM(D1:D4)"}, {"A2", "=SUM(Block)"}, {"A3", "=Other!Z9"}, {"A4", "5"}});
  struct Case {
    std::string cell;
    Sheet* on;
    std::string range;
    bool want;
  };
  // One shared cell is enough: D3:E9 meets D1:D4 in D3:D4. The sheet must match too, so A1's plain
  // B7 does not count as reading Other!B7.
  const std::vector<Case> cases = {
      {"A1", f.s, "B7", true},         {"A1", f.s, "D3:E9", true},     {"A1", f.s, "E1:E9", false},
      {"A1", *other, "B7", false},     {"A2", *other, "C3:D4", true},  {"A2", f.s, "B2:C3", false},
      {"A3", *other, "Z1:Z10", true},  {"A3", f.s, "Z9", false},       {"A4", f.s, "A4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell + " " + c.on->Name() + "!" + c.range);
    EXPECT_EQ(f.s->Reads(A(c.cell), c.on, R(c.range)), c.want);
  }
}

}  // namespace
}  // namespace qel::sheet
