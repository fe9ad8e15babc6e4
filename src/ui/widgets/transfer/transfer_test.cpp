/*
 * Checks the import widget without a running program or real files: jobs are begun with counting
 * callbacks or a stub importer, and messages are passed to Update by hand. Commands are called
 * directly on the test's thread, so no test waits for a tick. The screen texts are compared after
 * tui::Visible.
 */
#include "ui/widgets/transfer/transfer.h"

#include <gtest/gtest.h>

#include "tui/width.h"

namespace qel::ui::transfer {
namespace {

std::string plain(std::string_view s) { return tui::Visible(s); }

TEST(Thousands, Groups) {
  EXPECT_EQ(Thousands(0), "0");
  EXPECT_EQ(Thousands(100), "100");
  EXPECT_EQ(Thousands(999), "999");
  EXPECT_EQ(Thousands(1000), "1,000");
  EXPECT_EQ(Thousands(1234567), "1,234,567");
  EXPECT_EQ(Thousands(-1234), "-1,234");
}

TEST(Progress, ReportAndGet) {
  Progress p;
  EXPECT_EQ(p.Get().second, -1);
  // A total of 0 leaves the fraction unknown, so it stays at -1 while the row count is still
  // taken.
  p.Report(10, 5, 0);
  EXPECT_EQ(p.Get(), (std::pair<std::int64_t, double>{10, -1}));
  p.Report(20, 3, 2);
  EXPECT_EQ(p.Get().second, 1.0) << "at most 1,000 per mille";
}

TEST(Transfer, NewJobCancelsTheOldAndIgnoresItsMessages) {
  Transfer t;
  int cancelled = 0;
  int first = t.Begin("a.csv", std::make_shared<Progress>(), [&] { ++cancelled; }, 3);
  int second = t.Begin("dir/b.csv", std::make_shared<Progress>(), [&] { ++cancelled; }, 4);
  // Begin itself cancelled the first job; the second call counted at the end comes from Update
  // taking the result.
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(second, first + 1);
  auto late = t.Update(tui::Msg(ImportedMsg{.ID = first}));
  EXPECT_FALSE(late.Done);
  EXPECT_FALSE(t.Update(tui::Msg(TickMsg{first})).Cmd) << "ticks of the old job stop";
  EXPECT_TRUE(t.Update(tui::Msg(TickMsg{second})).Cmd);
  auto done = t.Update(tui::Msg(ImportedMsg{.ID = second, .Place = 4}));
  ASSERT_TRUE(done.Done);
  EXPECT_EQ(done.Done->Place, 4);
  EXPECT_FALSE(t.Busy());
  EXPECT_EQ(cancelled, 2) << "the context is released on every way out";
}

TEST(Transfer, StartRunsTheImportAndAnswers) {
  Transfer t;
  tui::Cmd c = t.Start("x.csv", 7, {}, [](std::stop_token, const Options& o) -> qel::Result<Result> {
    o.Progress->Report(5, 1, 2);
    return Result{.Kind = "CSV", .Rows = 5};
  });
  ASSERT_TRUE(c);
  tui::Msg batch = c();
  auto* b = batch.As<tui::BatchMsg>();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Cmds.size(), 2u);
  // Only the import is run; the second command of the batch is the 100 ms tick.
  tui::Msg answer = b->Cmds[0]();
  auto* m = answer.As<ImportedMsg>();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Place, 7);
  EXPECT_FALSE(m->Stream);
  ASSERT_TRUE(m->Res);
  EXPECT_EQ(m->Res->Rows, 5);
  ASSERT_TRUE(t.ProgressBar());
  // The stub reported 1 of 2, and the job is still current because its answer hasn't gone through
  // Update yet.
  EXPECT_EQ(t.ProgressBar()->Value, 50);
  EXPECT_TRUE(t.Update(answer).Done);
}

TEST(Transfer, StatusForms) {
  theme::Theme th = theme::New(true);
  Transfer t;
  auto prog = std::make_shared<Progress>();
  // The empty cancel callback is allowed: it is tested before each call.
  t.Begin("/tmp/data.csv", prog, {}, 1);
  EXPECT_EQ(plain(t.Line(th)), "Importing data.csv…    Esc  cancel");
  prog->Report(1, 0, 0);
  auto [l, r] = t.Status(th, 80);
  EXPECT_EQ(plain(l), "Importing data.csv");
  EXPECT_EQ(plain(r), "1 row read");
  EXPECT_EQ(t.ProgressBar()->State, tui::ProgressState::Indeterminate);
  prog->Report(1234, 1, 4);
  r = t.Status(th, 80).second;
  EXPECT_EQ(plain(r).substr(0, 17), "1,234 rows read  ");
  EXPECT_EQ(plain(r).substr(plain(r).size() - 5), "  25%");
  // 15 columns of rows text and two blanks, a bar of at most 30, then a blank, the number padded
  // to three and the percent sign.
  EXPECT_LE(tui::Width(r), 17 + 30 + 5);
  r = t.Status(th, 40).second;
  EXPECT_EQ(plain(r), "1,234 rows read  25%") << "too narrow for a bar";
}

}  // namespace
}  // namespace qel::ui::transfer
