// A sent output on its sheet as the user works with it: the cell renamed, the region removed, and the context line
// that names where a region comes from. The outputs are stored directly, so nothing here needs nu.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notebook/book.h"
#include "notebook/run/run.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "tui/width.h"
#include "ui/commands.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

struct sentFixture : fixture {
  sentFixture() : fixture(3, 3, 1) {
    sheet::AttachRegions();
    notebook::AttachNotebooks();
    data = wb->Sheet(0);
    OpenNotebook(*m);
    nb = m->sheet;
    EXPECT_NE(nb, data);
    notebook::SetNotebookCells(*nb, "cells", {{0, notebook::Kind::Code, "t = 1"}, {0, notebook::Kind::Code, "2"}});
    id = notebook::NotebookCells(*nb)[0].ID;
    notebook::Output o;
    o.NUON = notebook::MakeBytes("[[a]; [1] [2]]");
    o.Source = "t = 1";
    notebook::SetOutput(*wb, id, std::move(o));
    auto sent = notebook::SendTo(*wb, "t", *data, {4, 0});
    EXPECT_TRUE(sent) << sent.error().Message();
  }
  ~sentFixture() {
    notebook::DetachNotebooks();
    sheet::DetachRegions();
  }
  std::string at(std::int64_t col, std::int64_t row) { return data->LocalText({col, row}); }
  void rename(std::string_view name) {
    m->showSheet(nb);
    notebookView(*m)->Select(0, false);
    keys({"n"});
    m->entry.line.Clear();
    type(name);
    drive(*m, keys({"enter"}));
    drive(*m, notebookSync(*m));
  }
  sheet::Sheet* data = nullptr;
  sheet::Sheet* nb = nullptr;
  std::int64_t id = 0;
};

TEST(SentOutput, RenamingTheCellRenamesItsRegion) {
  sentFixture f;
  ASSERT_EQ(f.at(4, 2), "2");
  f.rename("u");
  EXPECT_EQ(notebook::NotebookCells(*f.nb)[0].Source, "u = 1");
  EXPECT_EQ(f.m->warn, "");
  auto regions = sheet::Regions(*f.data);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].Name, "u");
  // The rows stay where they were, now read by the new name; nothing is left as a cell gone.
  EXPECT_EQ(f.at(4, 0), "a");
  EXPECT_EQ(f.at(4, 2), "2");
  auto st = sheet::StatusOf(*f.data, "u");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Err, "");
  EXPECT_EQ(notebook::StaleOutputs(*f.wb), std::vector<std::string>{});

  // The same name again changes nothing, and leaves no step to undo.
  std::string undo = f.wb->UndoLabel();
  f.rename("u");
  EXPECT_EQ(f.m->errMsg, "");
  EXPECT_EQ(f.wb->UndoLabel(), undo);

  // Removing the name leaves the region as it was: nothing to follow.
  f.rename("");
  EXPECT_EQ(notebook::NotebookCells(*f.nb)[0].Source, "1");
  EXPECT_EQ(sheet::Regions(*f.data)[0].Name, "u");
}

TEST(SentOutput, RemovingTheRegionClearsItsValues) {
  sentFixture f;
  f.m->showSheet(f.data);
  f.m->cur = {4, 1};
  ASSERT_TRUE(pkg().find("region.delete")->available(*f.m));
  drive(*f.m, f.m->runCommand("region.delete"));
  EXPECT_EQ(f.m->errMsg, "");
  EXPECT_EQ(f.m->note, "Removed t from " + f.data->Name());
  for (std::int64_t row : {0, 1, 2}) EXPECT_EQ(f.at(4, row), "") << row;
  drive(*f.m, notebookSync(*f.m));
  EXPECT_EQ(f.at(4, 2), "");
  // Undo brings the region back and the upkeep fills it from the stored output.
  drive(*f.m, f.m->runCommand("edit.undo"));
  drive(*f.m, notebookSync(*f.m));
  EXPECT_EQ(f.at(4, 2), "2");
}

TEST(SentOutput, TheContextLineNamesTheNotebook) {
  sentFixture f;
  f.m->showSheet(f.data);
  f.m->note.clear();
  f.m->cur = {4, 1};
  EXPECT_EQ(tui::Visible(f.m->readyContext().first), "Output of t from " + f.nb->Name() + ", t[column] in formulas");
  f.m->cur = {0, 0};
  EXPECT_EQ(f.m->readyContext().first, "");
}

// Sending to a sheet proposes the first free column beside what the sheet holds, one blank column apart; a filled
// anchor is refused in the output's own words.
TEST(SentOutput, SendingProposesAPlaceBesideTheData) {
  sentFixture f;
  auto send = [&](std::string typed) {
    f.m->showSheet(f.nb);
    notebookView(*f.m)->Select(1, false);
    drive(*f.m, f.m->runCommand("nb.send"));
    EXPECT_TRUE(f.m->overlay);
    f.keys({"down", "enter"});  // the data sheet, under "New sheet cell2"
    EXPECT_EQ(f.m->mode_, ModePrompt);
    std::string proposed = f.m->entry.line.Text();
    if (!typed.empty()) {
      f.m->entry.line.Clear();
      f.type(typed);
    }
    drive(*f.m, f.keys({"enter"}));
    return proposed;
  };
  // A1:C3 holds the sample, E1:E3 the sent t.
  EXPECT_EQ(send("A1"), "G1");
  EXPECT_EQ(f.m->errMsg, "An output region needs an empty cell to start in");
  f.keys({"esc"});
  EXPECT_EQ(send(""), "G1");
  EXPECT_EQ(f.m->errMsg, "");
  EXPECT_EQ(f.m->note, "Sent cell2 to " + f.data->Name() + "!G1: =SUM(nu.cell2) reads it");
}

}  // namespace
}  // namespace qel::ui
