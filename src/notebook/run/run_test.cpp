// Jobs, output regions and sending, against the real model and, where a cell runs, the real nu (QEL_NU).
#include "notebook/run/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "notebook/book.h"
#include "notebook/run/testing_internal.h"
#include "sheet/regions/regions.h"
#include "sheet/testing_internal.h"

namespace qel::notebook {
namespace {

using sheet::testing::A;

using testing::nuPath;

// Each test starts from its own workbook: the first sheet holds the table A1:B3 (headings name and
// n over pen 3 and ink 4), followed by an empty notebook NB. Several expectations are worked out
// from these values, such as the sum 7, so changing them breaks tests further down.
struct RunTest : ::testing::Test {
  RunTest() {
    sheet::AttachRegions();
    AttachNotebooks();
    // The member initializers run before this body, so wb already holds a book here although it is
    // declared at the end of the struct.
    data = wb->Sheet(0);
    nb = *AddNotebook(*wb, "NB", data);
    EXPECT_TRUE(data->Set(A("A1"), "name"));
    EXPECT_TRUE(data->Set(A("B1"), "n"));
    EXPECT_TRUE(data->Set(A("A2"), "pen"));
    EXPECT_TRUE(data->Set(A("B2"), "3"));
    EXPECT_TRUE(data->Set(A("A3"), "ink"));
    EXPECT_TRUE(data->Set(A("B3"), "4"));
  }
  ~RunTest() override {
    DetachNotebooks();
    sheet::DetachRegions();
  }

  // The cells, each a code cell; gives their IDs.
  std::vector<std::int64_t> cells(const std::vector<std::string>& sources) {
    // The cells go in with ID 0 and come back from the notebook with the IDs they were given, so
    // tests must use the returned list. Its order is the order of the sources.
    std::vector<Cell> list;
    for (const std::string& s : sources) list.push_back({0, Kind::Code, s});
    SetNotebookCells(*nb, "cells", list);
    std::vector<std::int64_t> ids;
    for (const Cell& c : NotebookCells(*nb)) ids.push_back(c.ID);
    return ids;
  }
  // Stores an output as if the cell had run, which lets most tests work without nu. The source is
  // taken from the notebook's first cell whatever the id, so it matches only when the first cell's
  // ID is passed, and the notebook must not be empty.
  void stored(std::int64_t id, std::string nuon) {
    Output o;
    o.NUON = MakeBytes(std::move(nuon));
    o.Source = NotebookCells(*nb)[0].Source;
    SetOutput(*wb, id, std::move(o));
  }
  Ran run(const nushell::Job& job) {
    nushell::Nu nu(nuPath());
    return Execute(Ctx{}, nu, std::chrono::seconds(30), job);
  }
  std::string shown(std::string_view a) { return data->ShownText(A(a)); }

  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* data = nullptr;
  sheet::Sheet* nb = nullptr;
};

TEST_F(RunTest, SheetReferencesBindOneTableEach) {
  auto ids = cells({"t = $sheet.A1:B3 | get n | math sum; $sheet.A1:B3 | length"});
  auto job = JobFor(*wb, *nb, ids[0], false, Place{}, false);
  ASSERT_TRUE(job) << job.error().Message();
  // The same text twice is one variable; a bare range reads the first ordinary sheet while nothing else is known.
  ASSERT_EQ(job->Job.Tables.size(), 1u);
  EXPECT_NE(job->Job.Tables.at("__sheet1").find("pen"), std::string::npos);
  // The reference itself must be gone from the command, because nu would read $sheet as a
  // variable; the variable __sheet1 carries the rows instead.
  EXPECT_EQ(job->Job.Command.find("$sheet."), std::string::npos);
}

TEST_F(RunTest, RangeRefFindsItsSheet) {
  auto other = wb->AddSheet("Other", 2);
  ASSERT_TRUE(other);
  Place at;
  at.Grid = *other;
  struct Case {
    std::string text;
    const sheet::Sheet* sheet;  // null: refused
  };
  // With Other as the remembered sheet, an unqualified range goes there, while a name that is
  // missing or belongs to a notebook is refused and does not fall back on Other. A whole column
  // counts as a range, a range with only one end does not.
  const Case cases[] = {
      {"A1:C9", *other},                                // the remembered sheet
      {"Sheet1!A1:B2", data},                           // a named one
      {"sheet1!$A$1:B2", data},                         // without case, "$" allowed
      {"'Other'!A:A", *other},  {"NB!A1:B2", nullptr},  // a notebook is never a range's sheet
      {"Gone!A1", nullptr},     {"A1:", nullptr},
  };
  for (const Case& c : cases) {
    auto r = RangeRef(*wb, at, c.text);
    if (c.sheet == nullptr) {
      ASSERT_FALSE(r) << c.text;
      // The refusal repeats the reference exactly as written, quotes and all.
      EXPECT_EQ(r.error().Message(), "$sheet." + c.text + " isn't a range of a sheet");
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
      EXPECT_EQ(r->Sheet, c.sheet) << c.text;
    }
  }
  // The notebook as the remembered sheet falls back on the first ordinary sheet.
  at.Grid = nb;
  EXPECT_EQ(RangeRef(*wb, at, "A1")->Sheet, data);
}

TEST_F(RunTest, SelectionNeedsAScreenAndARange) {
  auto ids = cells({"s = $selection | length"});
  auto none = JobFor(*wb, *nb, ids[0], false, Place{}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "it reads $selection, which only the screen has");
  Place at;
  // A screen alone is not enough: SelSheet is still null, so the second refusal applies, which
  // asks for a selection.
  at.Screen = true;
  auto unset = JobFor(*wb, *nb, ids[0], false, at, false);
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().Message(), "it reads $selection: select a range on a sheet first");
  at.SelSheet = data;
  at.Sel = formula::Rect{A("A1"), A("B3")};
  auto job = JobFor(*wb, *nb, ids[0], false, at, false);
  ASSERT_TRUE(job) << job.error().Message();
  EXPECT_EQ(job->Selection, "Sheet1!A1:B3");
  // The rows are bound under the name selection, while the job's Selection field keeps only the
  // qualified range as text.
  EXPECT_NE(job->Job.Tables.at("selection").find("ink"), std::string::npos);
}

TEST_F(RunTest, StreamsTakeTheSameTablesAndHandBackNothing) {
  auto ids = cells({"a = 1", "t = $sheet.A1:B3 | where n > $a; $a"});
  // The second cell reads $a, so without this stored output both jobs below would be refused and
  // there would be nothing to compare.
  stored(ids[0], "1");
  auto run = JobFor(*wb, *nb, ids[1], false, Place{}, true);
  auto stream = JobFor(*wb, *nb, ids[1], true, Place{}, true);
  ASSERT_TRUE(run && stream);
  EXPECT_TRUE(stream->Job.Config);
  // A stream hands no variables back, so its command differs from the run's while the bound tables
  // stay equal.
  EXPECT_TRUE(stream->Job.Vars.empty());
  EXPECT_EQ(stream->Job.Tables, run->Job.Tables);
  EXPECT_NE(stream->Job.Command, run->Job.Command);
}

TEST_F(RunTest, EarlierOutputsAndTheirSeqs) {
  auto ids = cells({"a = 1", "b = $a + 1"});
  auto before = JobFor(*wb, *nb, ids[1], false, Place{}, false);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Message(), "it reads $a, which hasn't run");
  stored(ids[0], "1");
  auto job = JobFor(*wb, *nb, ids[1], false, Place{}, false);
  ASSERT_TRUE(job) << job.error().Message();
  EXPECT_EQ(job->Job.Tables.at("a"), "1");
  // Reads keeps the sequence number of the output that was bound, not its value, so a later output
  // of a can be told apart from the one this job used.
  EXPECT_EQ(job->Reads.at("a"), OutputOf(*wb, ids[0])->Seq);
}

TEST_F(RunTest, LinkedFileRegionsBindByTheirExactName) {
  sheet::Region r;
  r.Name = "Prices";
  r.At = A("E1");
  r.File.Path = "prices.csv";
  ASSERT_TRUE(sheet::AddRegion(*data, r));
  sheet::LiveOp op;
  op.Region = "Prices";
  op.Reset = true;
  op.Header = sheet::LiveRow{{value::Value{value::KindText, 0, "item"}, {}}};
  op.Rows = {sheet::LiveRow{{value::Value{value::KindText, 0, "tea"}, {}}},
             sheet::LiveRow{{value::Value{value::KindText, 0, "jam"}, {}}}};
  ASSERT_TRUE(sheet::ApplyLive(*wb, op));
  // A filter over the region hides tea from the grid and from a range read, not from the file's own table.
  data->CreateFilter(formula::Rect{A("E1"), A("E3")});
  // Column 4 is E, counted from 0 at A, and the set holds the values to hide. The region fills E1
  // to E3 with item, tea and jam, so the range read keeps only jam below its heading.
  data->FilterColumn(4, {"tea"}, sheet::CondNone, "");
  auto ids = cells({"x = $Prices | length", "y = $prices | length", "z = $sheet.E1:E3"});
  auto exact = JobFor(*wb, *nb, ids[0], false, Place{}, false);
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_NE(exact->Job.Tables.at("Prices").find("jam"), std::string::npos);
  EXPECT_NE(exact->Job.Tables.at("Prices").find("tea"), std::string::npos);
  auto range = JobFor(*wb, *nb, ids[2], false, Place{}, false);
  ASSERT_TRUE(range) << range.error().Message();
  EXPECT_EQ(range->Job.Tables.at("__sheet1").find("tea"), std::string::npos) << range->Job.Tables.at("__sheet1");
  auto other = JobFor(*wb, *nb, ids[1], false, Place{}, false);
  ASSERT_TRUE(other) << other.error().Message();
  // Region names match by case here: $prices finds no region, yet the job is still built, only
  // without a table for it.
  EXPECT_TRUE(other->Job.Tables.empty());
}

TEST_F(RunTest, BlankHeadingsTakeTheColumnLetters) {
  ASSERT_TRUE(data->Set(A("A1"), ""));
  auto t = RangeNUON(*data, formula::Rect{A("A1"), A("B3")});
  ASSERT_TRUE(t) << t.error().Message();
  // The fixture's texts hold no capital A (n, pen, ink), so a match can only come from the column
  // letter that replaces the blank heading.
  EXPECT_NE(t->find("A"), std::string::npos);
  EXPECT_NE(t->find("pen"), std::string::npos);
}

TEST_F(RunTest, FeedFollowsTheCellsOutput) {
  auto ids = cells({"sales = 1"});
  ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"sales", A("D1"), {}, true}));
  stored(ids[0], "[[k, v]; [a, 1], [b, 2]]");
  ASSERT_TRUE(FeedOutput(*wb, "sales"));
  EXPECT_EQ(shown("D1"), "k");
  // The heading takes the region's first row, so with the anchor at D1 the second record lands in
  // row 3 and its v in column E.
  EXPECT_EQ(shown("E3"), "2");

  // A failure keeps the rows and says why.
  Output failed;
  failed.Err = "boom";
  SetOutput(*wb, ids[0], failed);
  // Feeding a failed output still succeeds: the cell's error goes into the region's status, and
  // only a refusal to apply the rows would come back from the call.
  ASSERT_TRUE(FeedOutput(*wb, "sales"));
  EXPECT_EQ(shown("E3"), "2");
  EXPECT_EQ(sheet::StatusOf(*data, "sales")->Err, "boom");

  // A single value is a table of one row.
  stored(ids[0], "42");
  ASSERT_TRUE(FeedOutput(*wb, "sales"));
  EXPECT_EQ(shown("D2"), "42");
  // The new table has one column and one row, so the cells the larger table had filled must be
  // emptied as well.
  EXPECT_EQ(shown("E3"), "");

  // Cleared: no rows.
  SetOutput(*wb, ids[0], std::nullopt);
  ASSERT_TRUE(FeedOutput(*wb, "sales"));
  EXPECT_EQ(shown("D2"), "");
  EXPECT_EQ(MissingOutputs(*wb, *data), std::vector<std::string>{"sales"});

  // The cell renamed: the region keeps its rows and tells why it no longer updates.
  stored(ids[0], "[[k]; [z]]");
  ASSERT_TRUE(FeedOutput(*wb, "sales"));
  // The ID stays the same and only the assigned name changes. The region looks its cell up by
  // name, so it loses the cell even though the output is still stored under that ID.
  SetNotebookCells(*nb, "rename", {{ids[0], Kind::Code, "other = 1"}});
  ASSERT_TRUE(FeedOutput(*wb, "sales"));
  EXPECT_EQ(shown("D2"), "z");
  EXPECT_EQ(sheet::StatusOf(*data, "sales")->Err, "its cell is gone");
}

TEST_F(RunTest, OutputColumnsKeepTheFormatsTheyRead) {
  data->SetFormat(A("B2"), A("B3"), value::Format{value::FormatKind::Percent, 1, ""});
  auto ids = cells({"t = $sheet.A1:B3"});
  ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"t", A("D1"), {}, true}));
  Output o;
  o.NUON = MakeBytes("[[name, n]; [pen, 0.5]]");
  o.Source = "t = $sheet.A1:B3";
  SetOutput(*wb, ids[0], o);
  ASSERT_TRUE(FeedOutput(*wb, "t"));
  // Column n of the output lands in E and takes the percent format of the n column in the range
  // that the cell's source reads, so 0.5 shows as 50.0% with one decimal.
  EXPECT_EQ(shown("E2"), "50.0%");
}

TEST_F(RunTest, SendMakesARegionThatFollowsTheCell) {
  auto ids = cells({"sales = 1"});
  stored(ids[0], "[[k]; [a]]");
  auto note = SendTo(*wb, "sales", *data, A("D5"));
  ASSERT_TRUE(note) << note.error().Message();
  EXPECT_EQ(*note, "Sent sales to Sheet1!D5: =SUM(nu.sales) reads it");
  EXPECT_EQ(shown("D6"), "a");
  // A filled anchor is refused.
  auto filled = SendTo(*wb, "sales2", *data, A("A1"));
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().Message(), "An output region needs an empty cell to start in");
}

TEST_F(RunTest, SendingNamesAnUnnamedCellAndFindsAnEarlierSend) {
  auto ids = cells({"a = 1", "ls", "$a + 1"});
  EXPECT_EQ(NameForSend(*wb, *nb, 0).Name, "a");
  EXPECT_EQ(NameForSend(*wb, *nb, 0).Source, "");
  SendName third = NameForSend(*wb, *nb, 2);
  EXPECT_EQ(third.Name, "cell3");
  // The rewritten source is checked by parsing its name back, which proves that it really assigns
  // cell3 and not only that a name was proposed.
  EXPECT_EQ(Name(Cell{ids[2], Kind::Code, third.Source}), "cell3");
  // A taken name takes a suffix.
  ASSERT_TRUE(sheet::AddRegion(*data, sheet::Region{"cell2", A("H1"), {}, true}));
  // The cell at position 1 would become cell2, but a region already has that name although no cell
  // does, so region names count as taken too.
  EXPECT_EQ(NameForSend(*wb, *nb, 1).Name, "cell2_2");

  EXPECT_EQ(SentWhere(*wb, "a"), "");
  // The lookup ignores case, and the answer spells the name as it was asked for, not as the region
  // stores it.
  EXPECT_EQ(SentWhere(*wb, "CELL2"), "CELL2 is on Sheet1 at H1: nu.CELL2 reads it");
}

TEST_F(RunTest, AnOutputRegionIsFrozenRemovedAndNamedInTheContextLine) {
  auto ids = cells({"sales = 1"});
  stored(ids[0], "[[k]; [a], [b]]");
  ASSERT_TRUE(SendTo(*wb, "sales", *data, A("D1")));
  EXPECT_EQ(RegionLine(*wb, *data, A("D3")), "Output of sales from NB, sales[column] in formulas");
  EXPECT_EQ(RegionLine(*wb, *data, A("A1")), "");
  EXPECT_FALSE(FreezeOutput(*data, A("A1")));
  // The last notebook with a cell of that name is the one named; with none, "a notebook".
  auto later = AddNotebook(*wb, "Later", nb);
  ASSERT_TRUE(later);
  SetNotebookCells(**later, "cells", {{0, Kind::Code, "sales = 2"}});
  EXPECT_EQ(RegionLine(*wb, *data, A("D1")), "Output of sales from Later, sales[column] in formulas");
  SetNotebookCells(*nb, "rename", {{ids[0], Kind::Code, "x = 1"}});
  // An empty list removes the cells of Later, so after the rename in NB no notebook has a cell
  // called sales.
  SetNotebookCells(**later, "rename", {});
  EXPECT_EQ(RegionLine(*wb, *data, A("D1")), "Output of sales from a notebook, sales[column] in formulas");

  auto frozen = FreezeOutput(*data, A("D2"));
  ASSERT_TRUE(frozen) << frozen.error().Message();
  EXPECT_EQ(*frozen, "Froze sales into values: the cell no longer updates them");
  EXPECT_EQ(shown("D3"), "b");
  EXPECT_FALSE(OutputRegionAt(*data, A("D3")));

  // No cell is called again, yet the region is added with nothing to fill it, and its anchor cell
  // alone is enough for DeleteOutput to find it.
  ASSERT_TRUE(SendTo(*wb, "again", *data, A("H1")));
  auto removed = DeleteOutput(*data, A("H1"));
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(*removed, "Removed again from Sheet1");
  // The frozen region has to be gone too: freezing keeps the values but removes the region.
  EXPECT_TRUE(sheet::Regions(*data).empty());
}

// Removing an output takes the values it wrote off the sheet.
TEST_F(RunTest, ARemovedOutputTakesItsValuesAlong) {
  auto ids = cells({"t = 1"});
  stored(ids[0], "[[k]; [a], [b]]");
  ASSERT_TRUE(SendTo(*wb, "t", *data, A("D1")));
  ASSERT_EQ(shown("D3"), "b");
  auto removed = DeleteOutput(*data, A("D2"));
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(shown("D1"), "");
  EXPECT_EQ(shown("D3"), "");
  // Undo brings the region back; the next feed of the stored outputs fills it again.
  ASSERT_TRUE(data->Undo());
  // Undo restores the region but not necessarily its rows; the output is still stored in the
  // workbook, so a sync can fill them without running the cell again.
  ASSERT_TRUE(SyncOutputs(*wb));
  EXPECT_EQ(shown("D3"), "b");
}

TEST_F(RunTest, RunsThroughNu) {
  NEED_NU();
  auto ids = cells({"total = $sheet.A1:B3 | get n | math sum"});
  auto job = JobFor(*wb, *nb, ids[0], false, Place{}, false);
  ASSERT_TRUE(job) << job.error().Message();
  Ran r = run(job->Job);
  // A Status is true when there is no error, so this asserts success, and the failing run further
  // down expects false.
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.NUON, "7");
  Output o = Stored(r, Ctx{});
  ASSERT_TRUE(o.NUON);
  EXPECT_EQ(*o.NUON, "7");

  // nu's own failure: its message is the error, its help line the detail.
  Ran bad = run(nushell::Job{"nosuchcommand", {}, false, {}, {}});
  ASSERT_FALSE(bad.Err);
  Output f = Stored(bad, Ctx{});
  // A failed run stores no NUON at all, only the error text, which is how later readers tell a
  // failure from an empty result.
  EXPECT_FALSE(f.NUON);
  EXPECT_FALSE(f.Err.empty());
}

}  // namespace
}  // namespace qel::notebook
