/*
 * Drives defined names through a new workbook and checks refusals, undo labels, rewritten formula
 * text, recalculated values and the range text. The first test tries one name per workbook against
 * the naming rules. The second takes one formula through defining, respelling, renaming and
 * deleting its name, each step building on the cells and names left by the one before. The third
 * follows names on two sheets through a range mapping and the deletion of a sheet.
 */
#include "sheet/calc/names.h"

#include <gtest/gtest.h>

#include "sheet/formulaops.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *ParseAddr(s); }
// Success gives an empty string, so the table of cases can write "" for an accepted name.
std::string errorOf(const Status& st) { return st ? "" : st.error().Message(); }

TEST(Names, Rules) {
  struct Case {
    std::string name;
    std::string err;
  };
  // The cases sit on both sides of each limit: 250 bytes pass and 251 fail, A1B and R2D2 pass
  // while A1, R and C12 read as references.
  const Case cases[] = {
      {"A1B", ""},
      {"R2D2", ""},
      {"_x", ""},
      {"x.y", ""},
      {std::string(250, 'n'), ""},
      {"", "Enter a name"},
      {std::string(251, 'n'), "A name can be at most 250 characters"},
      {"1abc", "A name must start with a letter or _"},
      {".abc", "A name must start with a letter or _"},
      {"a b", "A name can only have letters, digits, _ and ."},
      {"true", "TRUE and FALSE can't be names"},
      {"FALSE", "TRUE and FALSE can't be names"},
      {"A1", "A name can't look like a cell reference, e.g. A1 or R1C1"},
      {"xfd1048576", "A name can't look like a cell reference, e.g. A1 or R1C1"},
      {"R1C1", "A name can't look like a cell reference, e.g. A1 or R1C1"},
      {"R", "A name can't look like a cell reference, e.g. A1 or R1C1"},
      {"C12", "A name can't look like a cell reference, e.g. A1 or R1C1"},
  };
  for (const Case& c : cases) {
    // A fresh workbook for each case, so the count of names shows whether this one name was
    // stored.
    auto wb = NewBook();
    EXPECT_EQ(errorOf(wb->Sheet(0)->DefineName(c.name, A("A1"), A("B2"))), c.err) << c.name;
    EXPECT_EQ(wb->Names().size(), c.err.empty() ? 1u : 0u) << c.name;
  }
}

TEST(Names, DefineEditDelete) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->Set(A("A1"), "2"));
  ASSERT_TRUE(s->Set(A("A2"), "3"));
  ASSERT_TRUE(s->Set(A("C1"), "=SUM(sales)"));
  EXPECT_EQ(s->Value(A("C1")).String(), "#NAME?");  // not defined yet
  ASSERT_TRUE(s->DefineName("sales", A("A2"), A("A1")));
  EXPECT_EQ(wb->UndoLabel(), "name A1:A2 sales");
  EXPECT_EQ(s->Value(A("C1")).String(), "5");  // its users recalculate
  EXPECT_EQ(wb->LookupName("SALES")->Ref(), "A1:A2");
  EXPECT_EQ(s->NameUsers("Sales"), 1);
  // The clash is found by key, but the message shows the name as first spelled.
  EXPECT_EQ(errorOf(s->DefineName("SALES", A("B1"), A("B1"))), "sales already names A1:A2");

  // A new spelling rewrites the formulas; the name keeps its users.
  ASSERT_TRUE(s->EditName("Sales", "SALES", A("A1"), A("A1")));
  EXPECT_EQ(wb->UndoLabel(), "edit SALES");
  // The key is the same, yet the text of the formula takes the new spelling.
  EXPECT_EQ(s->Cell(A("C1"))->Input, "=SUM(SALES)");
  EXPECT_EQ(s->NameUsers("sales"), 1);
  // The edit also cut the range to A1, so the 3 in A2 no longer counts.
  EXPECT_EQ(s->Value(A("C1")).String(), "2");
  ASSERT_TRUE(s->Set(A("A1"), "7"));
  EXPECT_EQ(s->Value(A("C1")).String(), "7");

  // Renaming to another key moves the users with it.
  ASSERT_TRUE(s->EditName("sales", "Revenue", A("A1"), A("A2")));
  EXPECT_EQ(s->Cell(A("C1"))->Input, "=SUM(Revenue)");
  EXPECT_EQ(s->LookupName("sales"), nullptr);
  EXPECT_EQ(s->NameUsers("REVENUE"), 1);
  // The range is A1:A2 again, now 7 + 3.
  EXPECT_EQ(s->Value(A("C1")).String(), "10");
  ASSERT_TRUE(s->DefineName("other", A("B1"), A("B1")));
  EXPECT_EQ(errorOf(s->EditName("other", "revenue", A("B1"), A("B1"))), "Revenue already names A1:A2");
  EXPECT_EQ(errorOf(s->EditName("nope", "x", A("B1"), A("B1"))), "There's no range named nope");

  ASSERT_TRUE(s->DeleteName("REVENUE"));
  EXPECT_EQ(wb->UndoLabel(), "delete Revenue");
  EXPECT_EQ(s->Value(A("C1")).String(), "#NAME?");
  EXPECT_EQ(errorOf(s->DeleteName("Revenue")), "There's no range named Revenue");
  // Only "other" is left.
  EXPECT_EQ(wb->Names().size(), 1u);
}

TEST(Names, RangeTextAndLostNames) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  ASSERT_TRUE(s->DefineName("b", A("B2"), A("C3")));
  ASSERT_TRUE(s->DefineName("a", A("A1"), A("A1")));
  // With a single sheet the text has no sheet prefix; the second sheet added below brings it in.
  EXPECT_EQ(wb->LookupName("b")->Ref(), "B2:C3");
  Sheet* s2 = *wb->AddSheet("My data", 1);
  EXPECT_EQ(wb->LookupName("b")->Ref(), "Sheet1!B2:C3");
  ASSERT_TRUE(s2->DefineName("d", A("A1"), A("A1")));
  EXPECT_EQ(wb->LookupName("d")->Ref(), "'My data'!A1");
  std::vector<std::string> order;
  for (const Name& n : wb->Names()) order.push_back(n.Name);
  // Defined in the order b, a, d, but listed by key.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d"}));

  // A mapping that moves one range and removes another.
  wb->change(s, "delete rows", Rect{}, [&] {
    s->remapNames([](const Rect& r) -> std::optional<Rect> {
      // Rows count from 0, so this acts as deleting the first row: a at A1 is lost, and b moves
      // from B2:C3 to B1:C2.
      if (r.From.Row == 0) return std::nullopt;
      return Rect{{r.From.Col, r.From.Row - 1}, {r.To.Col, r.To.Row - 1}};
    });
  });
  EXPECT_TRUE(wb->LookupName("a")->Lost);
  EXPECT_EQ(wb->LookupName("a")->Ref(), "#REF!");
  EXPECT_EQ(wb->LookupName("b")->Ref(), "Sheet1!B1:C2");
  // This range also starts in row 0, but it belongs to the other sheet, so the mapping is not
  // asked about it.
  EXPECT_EQ(wb->LookupName("d")->Ref(), "'My data'!A1");
  ASSERT_TRUE(wb->DeleteSheet(s2));
  EXPECT_TRUE(wb->LookupName("d")->Gone());
  EXPECT_EQ(wb->LookupName("d")->Ref(), "#REF!");
}

}  // namespace
}  // namespace qel::sheet
