#include <gtest/gtest.h>

#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

Rect R(std::string_view s) { return *formula::ParseRange(s); }

// A1 spills =SEQUENCE(3) into A1:A3.
struct spilled : fixture {
  spilled() : fixture(0, 0, 1) { EXPECT_TRUE(wb->Sheet(0)->Set({0, 0}, "=SEQUENCE(3)")); }
};

TEST(Refuse, SpillMembersNameTheirAnchor) {
  struct row {
    std::string rect;
    bool keepsSpills;
    std::string note;  // empty: allowed
  };
  std::vector<row> rows = {
      {"A2", false, "A2 shows part of the array A1 spills: edit the formula in A1"},
      {"A3:B9", false, "A3 shows part of the array A1 spills: edit the formula in A1"},
      {"A1:A3", false, ""},
      {"A1", false, ""},
      {"A2", true, ""},
      {"B1:C9", false, ""},
  };
  for (const row& r : rows) {
    spilled f;
    f.m->note = "earlier";
    bool refused = f.m->refuseEdit(R(r.rect), r.keepsSpills);
    EXPECT_EQ(refused, !r.note.empty()) << r.rect;
    EXPECT_EQ(f.m->note, r.note.empty() ? "earlier" : r.note) << r.rect;
  }
}

TEST(Refuse, CommandsWithEditsAreStoppedBeforeTheyRun) {
  spilled f;
  f.m->gotoText("A2:A3");
  f.m->runCommand("clear");
  EXPECT_EQ(f.m->note, "A2 shows part of the array A1 spills: edit the formula in A1");
  EXPECT_EQ(f.wb->Sheet(0)->Value({0, 2}).Num, 3);
  f.m->gotoText("A1:A3");
  f.m->runCommand("clear");
  EXPECT_FALSE(f.wb->Sheet(0)->Filled({0, 0})) << "a rectangle holding the anchor may be changed";
}

TEST(Targets, Rectangles) {
  struct row {
    std::string sel;
    std::function<Rect(Model&)> target;
    std::string want;
  };
  std::vector<row> rows = {
      {"B3", cellTarget, "B3:B3"},
      {"B3:C5", rowsTarget, "A3:XFD1048576"},
      {"B3:C5", rowsBelowTarget, "A6:XFD1048576"},
      {"B1048570:C1048576", rowsBelowTarget, "A1048576:XFD1048576"},
      {"B3:C5", colsTarget, "B1:XFD1048576"},
      {"B3:C5", colsRightTarget, "D1:XFD1048576"},
      {"XFA3:XFD5", colsRightTarget, "XFD1:XFD1048576"},
      {"B3:C5", pasteTarget, "B3:C5"},
  };
  for (const row& r : rows) {
    fixture f(0, 0, 1);
    f.m->gotoText(r.sel);
    EXPECT_EQ(r.target(*f.m), R(r.want)) << r.sel << " → " << r.want;
  }
  fixture f(0, 0, 1);
  f.m->gotoText("B3:C5");
  EXPECT_EQ(selectedRowsTarget(*f.m), (std::pair{R("A3:XFD5"), true}));
  EXPECT_EQ(selectedColsTarget(*f.m), (std::pair{R("B1:C1048576"), true}));
  EXPECT_FALSE(noCells(*f.m).second);
}

TEST(Targets, PasteWidensToTheCopiedBlockAndStopsAtTheEdge) {
  using extent = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct row {
    std::string sel;
    extent copied;
    std::string want;
  };
  std::vector<row> rows = {
      {"B2", std::nullopt, "B2:B2"},
      {"B2", extent{{3, 2}}, "B2:D3"},
      {"B2:F9", extent{{3, 2}}, "B2:F9"},
      {"B2:B9", extent{{3, 2}}, "B2:D9"},
      {"XFD1048576", extent{{3, 2}}, "XFD1048576:XFD1048576"},
  };
  for (const row& r : rows) EXPECT_EQ(pasteInto(R(r.sel), r.copied), R(r.want)) << r.sel;
}

}  // namespace
}  // namespace qel::ui
