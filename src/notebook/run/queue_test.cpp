// The run queue driven as a host drives it: Next, the job through the real nu (QEL_NU), Finish.
#include "notebook/run/queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "notebook/book.h"
#include "notebook/run/testing_internal.h"
#include "sheet/regions/regions.h"
#include "sheet/testing_internal.h"

namespace qel::notebook {
namespace {

using sheet::testing::A;

using testing::nuPath;

struct QueueTest : ::testing::Test {
  QueueTest() {
    sheet::AttachRegions();
    AttachNotebooks();
    nb = *AddNotebook(*wb, "NB", wb->Sheet(0));
  }
  ~QueueTest() override {
    DetachNotebooks();
    sheet::DetachRegions();
  }

  std::vector<std::int64_t> cells(const std::vector<std::pair<Kind, std::string>>& list) {
    std::vector<Cell> cs;
    for (const auto& [k, s] : list) cs.push_back({0, k, s});
    SetNotebookCells(*nb, "cells", cs);
    std::vector<std::int64_t> ids;
    for (const Cell& c : NotebookCells(*nb)) ids.push_back(c.ID);
    return ids;
  }
  // The started cell's job through nu, under its run's context.
  static Ran exec(const Start& s) {
    nushell::Nu nu(nuPath());
    return Execute(s.Run->Context(), nu, std::chrono::seconds(30), s.Job);
  }
  // Runs the queue dry as a host would; the IDs in the order they started.
  std::vector<std::int64_t> drain() {
    std::vector<std::int64_t> started;
    while (auto s = runs.Next(*wb, Place{}, false)) {
      started.push_back(s->Run->At.ID);
      runs.Finish(*wb, s->Run, exec(*s));
    }
    return started;
  }
  void queue(const std::vector<std::int64_t>& positions) { runs.Append(*nb, Plan(*nb, positions)); }
  std::string out(std::int64_t id) {
    OutputRef o = OutputOf(*wb, id);
    if (!o) return "(none)";
    return o->NUON ? *o->NUON : "error: " + o->Err;
  }

  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  sheet::Sheet* nb = nullptr;
  Runs runs;
};

TEST_F(QueueTest, ABlockRunsItsCodeCellsInDependencyOrder) {
  NEED_NU();
  auto ids = cells({{Kind::Code, "b = $a + 1"}, {Kind::Note, "# about a"}, {Kind::Code, "a = 1"}});
  queue(Between(*nb, 0, -1));
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{ids[2], ids[0]}));
  EXPECT_EQ(out(ids[0]), "2");
  EXPECT_EQ(OutputOf(*wb, ids[0])->Count, 2);
  EXPECT_EQ(OutputOf(*wb, ids[0])->Reads.at("a"), OutputOf(*wb, ids[2])->Seq);
}

TEST_F(QueueTest, OneCellBringsWhatItReadsAndReactiveReaders) {
  NEED_NU();
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = $a * 10"}, {Kind::Code, "c = $b + 1"}});
  // b needs a, which has not run; c reads b but the sheet is not reactive.
  EXPECT_EQ(CellAndNeeds(*wb, *nb, 1), (std::vector<std::int64_t>{0, 1}));
  SetReactive(*nb, true);
  EXPECT_EQ(CellAndNeeds(*wb, *nb, 1), (std::vector<std::int64_t>{0, 1, 2}));
  queue(CellAndNeeds(*wb, *nb, 1));
  queue(CellAndNeeds(*wb, *nb, 1));  // not twice
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(out(ids[2]), "11");
  // Reactive: running a alone reruns its readers.
  queue({0});
  EXPECT_EQ(drain().size(), 3u);
}

TEST_F(QueueTest, AFailureEmptiesTheQueue) {
  NEED_NU();
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = nosuchcommand"}, {Kind::Code, "c = 3"}});
  queue({0, 2});
  drain();
  queue({0, 1, 2});
  ASSERT_EQ(runs.Waiting().size(), 3u);
  // c ran before; the failure of b keeps that old output and runs nothing after it.
  std::int64_t seqC = OutputOf(*wb, ids[2])->Seq;
  drain();
  EXPECT_TRUE(runs.Waiting().empty());
  EXPECT_EQ(out(ids[1]).rfind("error: ", 0), 0u);
  EXPECT_EQ(OutputOf(*wb, ids[2])->Seq, seqC);
}

// A cell started as a stream leaves the queue while the cells around it stay; the stream's count is the next
// run's, and a refusal counts as well and empties the queue without touching a running cell.
TEST_F(QueueTest, AStreamTakesItsCellOffTheQueueAndCountsARun) {
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = 2"}, {Kind::Code, "c = 3"}});
  queue({0, 1, 2, 1});
  runs.Take({nb, ids[1]});
  EXPECT_EQ(runs.Waiting(), (std::deque<Queued>{{nb, ids[0]}, {nb, ids[2]}}));
  runs.Take({nb, ids[1]});  // not queued: nothing changes
  EXPECT_EQ(runs.Waiting().size(), 2u);
  EXPECT_EQ(runs.CountStream(), 1);
  EXPECT_EQ(runs.CountStream(), 2);

  auto started = runs.Next(*wb, Place{}, false);
  ASSERT_TRUE(started);
  runs.Refuse(*wb, ids[1], "b = 2", "cell 1 is already named b: rename one");
  EXPECT_TRUE(runs.Waiting().empty());
  EXPECT_EQ(runs.Running(), started->Run);
  EXPECT_FALSE(started->Run->Cancel.stop_requested());
  EXPECT_EQ(OutputOf(*wb, ids[1])->Count, 3);
  EXPECT_EQ(out(ids[1]), "error: cell 1 is already named b: rename one");
  runs.Restart();
  EXPECT_EQ(runs.CountStream(), 1);
}

TEST_F(QueueTest, RefusalsAreStoredAsOutputs) {
  auto ids = cells({{Kind::Code, "Total = 1"},
                    {Kind::Code, "total = 2"},
                    {Kind::Code, "x = $missing_input"},
                    {Kind::Code, "y = $x"}});
  queue({1, 3});
  EXPECT_FALSE(runs.Next(*wb, Place{}, false));
  EXPECT_EQ(out(ids[1]), "error: cell 1 is already named Total: rename one");
  EXPECT_TRUE(runs.Waiting().empty());  // y never got its turn
  EXPECT_EQ(out(ids[3]), "(none)");
  EXPECT_EQ(OutputOf(*wb, ids[1])->Count, 1);
}

TEST_F(QueueTest, CellsThatReadThemselvesAreNamed) {
  cells({{Kind::Code, "a = $b"}, {Kind::Code, "b = $a"}, {Kind::Code, "c = 1"}});
  Planned p = Plan(*nb, {0, 1, 2});
  EXPECT_EQ(p.IDs.size(), 1u);
  EXPECT_EQ(p.Errors, (std::vector<std::string>{"Cell 1 reads itself, through the cells it reads: it doesn't run",
                                                "Cell 2 reads itself, through the cells it reads: it doesn't run"}));
}

TEST_F(QueueTest, RestartDropsTheLateResultAndCountsFromOne) {
  NEED_NU();
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = 2"}});
  queue({0, 1});
  auto first = runs.Next(*wb, Place{}, false);
  ASSERT_TRUE(first);
  Ran late = exec(*first);
  runs.Restart();
  EXPECT_TRUE(first->Run->Cancel.stop_requested());
  EXPECT_TRUE(runs.Finish(*wb, first->Run, late).Dropped);
  EXPECT_EQ(out(ids[0]), "(none)");
  EXPECT_FALSE(runs.Busy());
  queue({0});
  drain();
  EXPECT_EQ(OutputOf(*wb, ids[0])->Count, 1);
}

TEST_F(QueueTest, StopFinishesTheCellAsStopped) {
  NEED_NU();
  auto ids = cells({{Kind::Code, "a = sleep 10sec; 1"}, {Kind::Code, "b = 2"}});
  queue({0, 1});
  auto s = runs.Next(*wb, Place{}, false);
  ASSERT_TRUE(s);
  // Stopped while nu runs: the process ends and the run finishes as stopped.
  Ran r;
  {
    std::jthread task([&] { r = exec(*s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runs.Stop();
  }
  EXPECT_FALSE(runs.Finish(*wb, s->Run, r).Dropped);
  EXPECT_EQ(out(ids[0]), "error: stopped");
  EXPECT_FALSE(runs.Next(*wb, Place{}, false));
}

TEST_F(QueueTest, ADeletedRunningCellIsDroppedAndTheNextStarts) {
  NEED_NU();
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = 2"}});
  queue({0, 1});
  auto s = runs.Next(*wb, Place{}, false);
  ASSERT_TRUE(s);
  SetNotebookCells(*nb, "delete", {{ids[1], Kind::Code, "b = 2"}});
  EXPECT_TRUE(runs.Finish(*wb, s->Run, exec(*s)).Dropped);
  EXPECT_EQ(drain(), std::vector<std::int64_t>{ids[1]});
}

TEST_F(QueueTest, OnlyALongLastCellNotifies) {
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = 2"}});
  // What nu handed back is data here: only its duration matters.
  auto finish = [&](std::int64_t seconds) {
    auto s = runs.Next(*wb, Place{}, false);
    EXPECT_TRUE(s);
    Ran r;
    r.NUON = "1";
    r.Took = seconds * 1'000'000'000;
    return runs.Finish(*wb, s->Run, r).Notify;
  };
  queue({0, 1});
  EXPECT_FALSE(finish(9));  // another cell still waits
  EXPECT_TRUE(finish(6));
  queue({0});
  EXPECT_FALSE(finish(5));
  EXPECT_EQ(OutputOf(*wb, ids[1])->Took, 6'000'000'000);
}

TEST_F(QueueTest, ARunRecordsTheSelectionItRead) {
  NEED_NU();
  sheet::Sheet* data = wb->Sheet(0);
  ASSERT_TRUE(data->Set(A("A1"), "n"));
  ASSERT_TRUE(data->Set(A("A2"), "4"));
  ASSERT_TRUE(data->Set(A("A3"), "6"));
  auto ids = cells({{Kind::Code, "s = $selection | get n | math sum"}});
  Place at;
  at.Screen = true;
  at.SelSheet = data;
  at.Sel = formula::Rect{A("A1"), A("A2")};
  queue({0});
  auto s = runs.Next(*wb, at, false);
  ASSERT_TRUE(s);
  runs.Finish(*wb, s->Run, exec(*s));
  EXPECT_EQ(out(ids[0]), "4");
  EXPECT_EQ(OutputOf(*wb, ids[0])->Selection, "Sheet1!A1:A2");
  // The next run reads the selection as it is then.
  at.Sel = formula::Rect{A("A1"), A("A3")};
  queue({0});
  s = runs.Next(*wb, at, false);
  ASSERT_TRUE(s);
  runs.Finish(*wb, s->Run, exec(*s));
  EXPECT_EQ(out(ids[0]), "10");
  EXPECT_EQ(OutputOf(*wb, ids[0])->Selection, "Sheet1!A1:A3");
}

TEST_F(QueueTest, StateAndStaleness) {
  auto ids = cells({{Kind::Code, "a = 1"}, {Kind::Code, "b = $a"}});
  Output o;
  o.NUON = MakeBytes("1");
  o.Source = "a = 0";  // the cell changed since
  SetOutput(*wb, ids[0], o);
  queue({1});
  State st = runs.CellState(*wb, *nb, ids[1]);
  EXPECT_TRUE(st.Waiting);
  EXPECT_FALSE(st.Running);
  EXPECT_TRUE(runs.CellState(*wb, *nb, ids[0]).Stale);
  ClearOutputs(*wb, *nb);
  EXPECT_FALSE(runs.CellState(*wb, *nb, ids[0]).Stale);
}

TEST(TrustTest, ShellAndMark) {
  struct Case {
    bool served, serveShell;
    std::string shell, off;
  };
  const Case cases[] = {
      {false, false, "ask", ""},
      {false, false, "off", "Notebook cells don't run (shell = off in your config)"},
      {true, false, "on", "Notebook cells don't run in qel serve (serve-shell in the server's config)"},
      {true, true, "on", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellOff(c.served, c.serveShell, c.shell), c.off) << c.shell;
  auto wb = sheet::NewBook();
  // No trust attached: nothing carries a mark, so only shell = on or the program's own trust runs.
  EXPECT_EQ(TrustVerdict(*wb, "ask", false), Verdict::Ask);
  EXPECT_EQ(TrustVerdict(*wb, "ask", true), Verdict::Run);
  EXPECT_EQ(TrustVerdict(*wb, "on", false), Verdict::Run);
}

}  // namespace
}  // namespace qel::notebook
