// Cells run as streams beside the run queue, with the real nu (QEL_NU): a queued cell started as a stream leaves
// the queue while the others stay, and the stream takes the next run number.

#include <gtest/gtest.h>

#include <cstdlib>

#include "notebook/book.h"
#include "nushell/nushell.h"
#include "sheet/workbook.h"
#include "ui/commands.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/nbview/nbview.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

TEST(NotebookStreams, AQueuedCellStartedAsAStreamLeavesTheQueue) {
  const char* nu = std::getenv("QEL_NU");
  if (nu == nullptr || *nu == 0) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu";
  fixture f(0, 0, 1);
  OpenNotebook(*f.m);
  SetShellRunner(*f.m, std::make_shared<nushell::Nu>(nu));
  notebook::SetNotebookCells(
      *f.m->sheet, "cells",
      {{0, notebook::Kind::Code, "1"}, {0, notebook::Kind::Code, "[2 3]"}, {0, notebook::Kind::Code, "4"}});
  std::vector<std::int64_t> ids;
  for (const auto& c : notebook::NotebookCells(*f.m->sheet)) ids.push_back(c.ID);

  // The first cell starts; the other two wait. Streaming the second takes it alone off the queue.
  tui::Cmd runs = f.m->runCommand("nb.run_all");
  const notebook::Runs& q = runsOf(*f.m).runs;
  ASSERT_EQ(q.Waiting().size(), 2u);
  notebookView(*f.m)->Select(1, false);
  tui::Cmd stream = f.m->runCommand("nb.stream");
  ASSERT_EQ(q.Waiting().size(), 1u);
  EXPECT_EQ(q.Waiting().front().ID, ids[2]);
  ASSERT_TRUE(runsOf(*f.m).streams.contains(ids[1]));
  EXPECT_EQ(notebook::OutputOf(*f.wb, ids[1])->Count, 1);

  drive(*f.m, stream);
  drive(*f.m, runs);
  auto out = [&](std::size_t i) { return notebook::OutputOf(*f.wb, ids[i]); };
  ASSERT_TRUE(out(0) && out(1) && out(2));
  EXPECT_EQ(out(1)->Count, 1);
  EXPECT_EQ(*out(1)->NUON, "[2, 3]");
  EXPECT_EQ(out(0)->Count, 2);
  EXPECT_EQ(out(2)->Count, 3);
  EXPECT_EQ(*out(2)->NUON, "4");
}

}  // namespace
}  // namespace qel::ui
