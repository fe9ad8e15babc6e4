#include "sheet/file/shown.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qjson/scanner.h"
#include "sheet/calc/recalc.h"
#include "sheet/file/file.h"

namespace qel::sheet {
namespace {

formula::Addr A(std::string_view s) { return *formula::ParseAddr(s); }

struct Counted {
  int full = 0;
  std::int64_t evaluated = 0;
  Counted() {
    onRecalc = [this](const std::any&, bool whole, std::int64_t n, std::int64_t, std::int64_t, bool, Elapsed) {
      full += whole;
      evaluated += n;
    };
  }
  ~Counted() { onRecalc = nullptr; }
};

// Every filled cell of every sheet as it shows, its value and its text.
std::string showing(const Workbook& wb) {
  std::string out;
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const Sheet& s = *wb.Sheet(i);
    for (formula::Addr a : s.cellsIn(formula::Rect{{0, 0}, {30, 200}})) {
      value::Value v = s.Value(a);
      out += s.Name() + "!" + formula::RefString(a, 0) + " " + std::to_string(int(v.Kind)) + " " + v.String() + " [" +
             s.ShownText(a) + "]\n";
    }
  }
  return out;
}

// A copy read with what the workbook shows shows the same without a recalculation, and a change to both later
// shows the same in both: the values put in are the ones the readers of a changed cell build on. Where the
// recalculation lays out more than cells' values the copy computes itself, and shows the same.
TEST(Shown, ACopyShowsWhatTheWorkbookShowsComputingNothing) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cells;  // "A1" on the first sheet, "Two!A1" on a second
    bool carried;
  };
  std::vector<Case> cases = {
      {"formulas of every result",
       {{"A1", "=REDUCE(0,SEQUENCE(2000),LAMBDA(a,b,a+b))"},
        {"A2", "=A1/0"},
        {"A3", "=\"x\"&A1"},
        {"A4", "=DATE(2026,12,30)"},
        {"A5", "=B1>2"},
        {"B1", "3"},
        {"B2", "$4.50"},
        {"B3", "'007"}},
       true},
      {"a filled column and its total",
       {{"C1", "=D1*2"},
        {"C2", "=D2*2"},
        {"C3", "=D3*2"},
        {"C4", "=D4*2"},
        {"C5", "=D5*2"},
        {"D1", "1"},
        {"D2", "2"},
        {"D3", "$3"},
        {"D4", "4"},
        {"D5", "5"},
        {"E1", "=SUM(C1:C5)"},
        {"B1", "1"}},
       true},
      {"another sheet reads this one", {{"A1", "=B1*10"}, {"B1", "2"}, {"Two!A1", "=Sheet1!A1+1"}}, true},
      {"a volatile formula keeps what it showed", {{"A1", "=RAND()"}, {"A2", "=A1*0+1"}, {"B1", "1"}}, true},
      {"spilled arrays, placed and blocked",
       {{"A1", "=SEQUENCE(B1)"},
        {"B1", "3"},
        {"C1", "=SUM(A1:A6)"},
        {"E2", "x"},
        {"D1", "=SEQUENCE(2,2)"},
        {"G1", "=SORT(H1:H3)*1%"},
        {"H1", "3"},
        {"H2", "1"},
        {"H3", "2"}},
       true},
      {"running totals carrying an error down",
       {{"C1", "=D1"},
        {"C2", "=C1+D2"},
        {"C3", "=C2+D3"},
        {"C4", "=C3+D4"},
        {"C5", "=C4+D5"},
        {"C6", "=C5+D6"},
        {"D1", "1"},
        {"D2", "x"},
        {"D3", "3"},
        {"D4", "4"},
        {"D5", "5"},
        {"D6", "6"},
        {"B1", "1"}},
       true},
      {"a cycle", {{"A1", "=B1+1"}, {"B1", "=A1+1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The workbook as an open shows it: its filled columns kept as shapes.
    auto built = NewBook();
    for (const auto& [ref, input] : c.cells) {
      std::string_view r = ref;
      Sheet* s = built->Sheet(0);
      if (r.starts_with("Two!")) {
        s = built->Lookup("Two");
        if (!s) s = *built->AddSheet("Two", 1);
        r.remove_prefix(4);
      }
      ASSERT_TRUE(s->Set(A(r), input));
    }
    std::string first;
    ASSERT_TRUE(Write(*built, first));
    qjson::Reader fin(first);
    auto live = readBook(fin);
    ASSERT_TRUE(live) << live.error().Message();

    std::string text;
    Shown shown;
    ASSERT_TRUE(WriteShown(**live, text, shown));
    EXPECT_EQ(shown.Kept, c.carried);
    Counted n;
    qjson::Reader in(text);
    auto copy = ReadShown(in, shown);
    ASSERT_TRUE(copy) << copy.error().Message();
    EXPECT_EQ(n.full, c.carried ? 0 : 1);
    EXPECT_EQ(showing(**copy), showing(**live));

    for (auto* wb : {live->get(), copy->get()}) ASSERT_TRUE(wb->Sheet(0)->Set(A("B1"), "5"));
    if (c.name.find("volatile") == std::string::npos) {
      EXPECT_EQ(showing(**copy), showing(**live));
    }
    if (c.carried) {
      EXPECT_EQ(n.full, 0);
    }
  }
}

// A workbook whose recalculation was stopped shows what its formulas did not compute: its copy computes them.
TEST(Shown, WhatAStoppedRecalculationLeftIsComputedInTheCopy) {
  auto live = NewBook();
  ASSERT_TRUE(live->Sheet(0)->Set(A("A1"), "2"));
  std::stop_source stop;
  stop.request_stop();
  live->StopWhen(stop.get_token());
  ASSERT_TRUE(live->Sheet(0)->Set(A("A2"), "=REDUCE(0,SEQUENCE(100000),LAMBDA(a,b,a+b))*A1"));
  live->StopWhen({});
  ASSERT_EQ(live->Sheet(0)->ShownText(A("A2")), "#STOPPED!");

  std::string text;
  Shown shown;
  ASSERT_TRUE(WriteShown(*live, text, shown));
  EXPECT_FALSE(shown.Kept);
  qjson::Reader in(text);
  auto copy = ReadShown(in, shown);
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ((*copy)->Sheet(0)->ShownText(A("A2")), "10000100000");
}

}  // namespace
}  // namespace qel::sheet
