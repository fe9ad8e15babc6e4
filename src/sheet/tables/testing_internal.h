#pragma once
// What the tables tests share: the subsystem attached for a test's duration, and the table Sales over A1:C10 of
// Sheet1 with the columns Item, Price and Amount (Price 2 to 10 and Amount ten times Price on rows 2 to 10).

#include <gtest/gtest.h>

#include <string>

#include "formula/formula.h"
#include "sheet/tables/tables.h"
#include "sheet/testing_internal.h"

namespace qel::sheet::tables::testing {

using sheet::testing::A;
using sheet::testing::BookFixture;
using sheet::testing::Cells;

struct Attached {
  Attached() { Attach(); }
  ~Attached() { Detach(); }
};

inline Rect R(std::string_view s) { return *formula::ParseRange(s); }

struct SalesBook : BookFixture {
  Attached attached;
  SalesBook() {
    Cells cells{{"A1", "Item"}, {"B1", "Price"}, {"C1", "Amount"}};
    for (int row = 2; row <= 10; ++row) {
      std::string n = std::to_string(row);
      cells.push_back({"A" + n, "item" + n});
      cells.push_back({"B" + n, n});
      cells.push_back({"C" + n, std::to_string(row * 10)});
    }
    fill(cells);
    EXPECT_TRUE(CreateTable(*s, "Sales", A("A1"), A("C10")));
  }
  Table sales() const { return TableNamed(*wb, "Sales")->Table; }
  // The value a formula shows once entered at the cell (Sheet1 unless another sheet is given), as text.
  std::string eval(std::string_view at, std::string_view formula, Sheet* on = nullptr) {
    Sheet* t = on ? on : s;
    EXPECT_TRUE(t->Set(A(at), formula)) << formula;
    return t->Value(A(at)).String();
  }
};

}  // namespace qel::sheet::tables::testing
