// Lookups and criteria over indexed lines while the lines change: edits, formulas inside the line, many changes at
// once and undo all leave every result as a walk of the cells gives it.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sheet/calc/recalc.h"
#include "sheet/sort.h"
#include "sheet/workbook.h"

namespace qel::sheet {
namespace {

Addr A(std::string_view s) { return *formula::ParseAddr(s); }

constexpr int Rows = 300;

// Column A holds keys, B the numbers 1 to Rows; D to H search them for the keys 0 to 19.
struct Table {
  std::shared_ptr<Workbook> wb = NewBook();
  Sheet* s = wb->Sheet(0);
  std::vector<double> a = std::vector<double>(Rows);
  std::vector<double> b = std::vector<double>(Rows);

  Table() {
    wb->change(s, "fill", Rect{}, [&] {
      for (int i = 0; i < Rows; ++i) {
        a[i] = (i * 7) % 50;
        ASSERT_TRUE(s->put(Addr{0, i}, fmtNum(a[i])));
        b[i] = i + 1;
        ASSERT_TRUE(s->put(Addr{1, i}, std::to_string(i + 1)));
      }
      for (int k = 0; k < 20; ++k) {
        std::string key = std::to_string(k), row = std::to_string(k + 1);
        ASSERT_TRUE(s->put(A("D" + row), "=VLOOKUP(" + key + ",A:B,2,FALSE)"));
        ASSERT_TRUE(s->put(A("E" + row), "=SUMIFS(B:B,A:A," + key + ")"));
        ASSERT_TRUE(s->put(A("F" + row), "=COUNTIFS(A:A,\">\"&" + key + ",B:B,\"<100\")"));
        ASSERT_TRUE(s->put(A("G" + row), "=MATCH(" + key + ".5,A:A,1)"));
        ASSERT_TRUE(s->put(A("H" + row), "=XLOOKUP(" + key + ",A:A,B:B,\"none\",0,-1)"));
      }
    });
  }
  static std::string fmtNum(double x) { return value::Value{value::KindNumber, x, {}}.String(); }

  // Sets A of row i (0-based) to x in a step of its own.
  void setKey(int i, double x) {
    ASSERT_TRUE(s->Set(Addr{0, i}, fmtNum(x)));
    a[i] = x;
  }

  // What each formula gives by walking the keys, against what the sheet shows.
  void check() {
    for (int k = 0; k < 20; ++k) {
      std::string row = std::to_string(k + 1);
      std::string first = "#N/A", last = "none";
      double sum = 0, count = 0;
      std::int64_t best = -1, match = -1;
      bool stopped = false;
      for (int i = 0; i < Rows; ++i) {
        if (a[i] == k) {
          if (first == "#N/A") first = fmtNum(b[i]);
          last = fmtNum(b[i]);
          sum += b[i];
        }
        if (a[i] > k && b[i] < 100) ++count;
        if (!stopped && a[i] >= 0) {  // -1 stands for a blank cell, which the walk skips
          if (a[i] > k + 0.5) {
            stopped = true;
            match = best;
          } else {
            best = i;
          }
        }
      }
      if (!stopped) match = best;
      EXPECT_EQ(s->Value(A("D" + row)).String(), first) << k;
      EXPECT_EQ(s->Value(A("E" + row)).String(), fmtNum(sum)) << k;
      EXPECT_EQ(s->Value(A("F" + row)).String(), fmtNum(count)) << k;
      EXPECT_EQ(s->Value(A("G" + row)).String(), match < 0 ? "#N/A" : std::to_string(match + 1)) << k;
      EXPECT_EQ(s->Value(A("H" + row)).String(), last) << k;
    }
  }
};

TEST(LookupIndex, EditsOfTheSearchedLines) {
  Table t;
  t.check();
  EXPECT_GT(t.wb->IndexBytes(), 0u);
  // A key moved from one group to another, then a new first and a new last row of a group.
  t.setKey(7, 3);
  t.check();
  t.setKey(0, 5);
  t.setKey(Rows - 1, 5);
  t.check();
  // An emptied key cell and a key written into a row beyond the table.
  ASSERT_TRUE(t.s->Set(Addr{0, 20}, ""));
  t.a[20] = -1;
  t.check();
  // More changes in one step than an index answers beside.
  t.wb->change(t.s, "many", Rect{}, [&] {
    for (int i = 0; i < Rows; i += 1) {
      t.a[i] = (i * 11) % 23;
      ASSERT_TRUE(t.s->put(Addr{0, i}, Table::fmtNum(t.a[i])));
    }
  });
  t.check();
  ASSERT_TRUE(t.wb->Undo());
  for (int i = 0; i < Rows; ++i) {
    value::Value v = t.s->Value(Addr{0, i});
    t.a[i] = v.Kind == value::KindEmpty ? -1 : v.Num;
  }
  EXPECT_EQ(t.a[20], -1);
  t.check();
}

// A sort moves the cells of the table without marking them one by one.
TEST(LookupIndex, SortedTable) {
  Table t;
  t.check();
  t.s->SortRange(A("A1"), Addr{1, Rows - 1}, {SortKey{0, true}});
  for (int i = 0; i < Rows; ++i) {
    t.a[i] = t.s->Value(Addr{0, i}).Num;
    t.b[i] = t.s->Value(Addr{1, i}).Num;
  }
  ASSERT_GT(t.a[0], t.a[Rows - 1]);
  t.check();
}

TEST(LookupIndex, FormulasInsideTheSearchedLine) {
  Table t;
  // Key cells that compute from a cell elsewhere change when it does, unedited themselves.
  ASSERT_TRUE(t.s->Set(A("Z1"), "4"));
  t.wb->change(t.s, "formulas", Rect{}, [&] {
    for (int i : {3, 50, 120}) ASSERT_TRUE(t.s->put(Addr{0, i}, "=Z1*2"));
  });
  for (int i : {3, 50, 120}) t.a[i] = 8;
  t.check();
  ASSERT_TRUE(t.s->Set(A("Z1"), "6"));
  for (int i : {3, 50, 120}) t.a[i] = 12;
  t.check();
}

// Searches answered beside many changed cells of mixed kinds give what searches through freshly built indexes
// give (those agree with the walk, as the function tests show).
TEST(LookupIndex, ChangedCellsOfEveryKind) {
  auto wb = NewBook();
  Sheet* s = wb->Sheet(0);
  std::mt19937 rnd(7);
  const char* entries[] = {"1", "2", "3", "2.5", "apple", "APPLE", "pear", "TRUE", "FALSE", "=1/0", "", "'5", "x"};
  auto any = [&] { return std::string(entries[rnd() % std::size(entries)]); };
  wb->change(s, "fill", Rect{}, [&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(s->put(Addr{0, i}, any()));
      ASSERT_TRUE(s->put(Addr{1, i}, std::to_string(i)));
    }
  });
  std::vector<std::string> formulas;
  for (const char* key : {"2", "2.5", "\"apple\"", "TRUE", "\"5\"", "5", "\">1\"", "\"<=2\"", "\"=pear\""}) {
    for (std::string shape : {"=MATCH(@,A1:A200,0)", "=MATCH(@,A:A,1)", "=VLOOKUP(@,A:B,2,FALSE)", "=VLOOKUP(@,A:B,2)",
                              "=XLOOKUP(@,A:A,B:B,-1,0,-1)", "=XLOOKUP(@,A:A,B:B,-1,1)", "=COUNTIF(A:A,@)",
                              "=SUMIFS(B:B,A:A,@)", "=AVERAGEIF(A1:A200,@,B1:B200)"}) {
      shape.replace(shape.find('@'), 1, key);
      formulas.push_back(shape);
    }
  }
  wb->change(s, "formulas", Rect{}, [&] {
    for (std::size_t i = 0; i < formulas.size(); ++i) ASSERT_TRUE(s->put(Addr{3, std::int64_t(i)}, formulas[i]));
  });
  for (int round = 0; round < 4; ++round) {
    for (int edit = 0; edit < 25; ++edit) ASSERT_TRUE(s->Set(Addr{0, std::int64_t(rnd() % 200)}, any()));
    std::vector<std::string> beside;
    for (std::size_t i = 0; i < formulas.size(); ++i) beside.push_back(s->Value(Addr{3, std::int64_t(i)}).String());
    wb->recalcAll();
    for (std::size_t i = 0; i < formulas.size(); ++i) {
      EXPECT_EQ(beside[i], s->Value(Addr{3, std::int64_t(i)}).String()) << formulas[i] << " round " << round;
    }
  }
}

}  // namespace
}  // namespace qel::sheet
