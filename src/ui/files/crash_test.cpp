// The crash guard around a real model, and the crash reports it leads to.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "base/file.h"
#include "ui/files/crash.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

// Drives a Guarded around the fixture's model with keys, messages and signals, then checks frames,
// Finish, Keep and the files on disk. Typing a letter and Enter is how the tests make unsaved
// work. Commands don't run by themselves here: a test calls them or passes them to runAll, and
// gives their messages to Update where that matters. Settings such as RecoveryDir are put on the
// model before it moves into the guard, since the fixture's pointer is empty afterwards.
tui::Cmd faulty() {
  return []() -> tui::Msg { throw std::runtime_error("boom"); };
}

// Runs a command and, for a batch, each command inside it, until a crash message or nothing remains.
std::vector<tui::Msg> runAll(const tui::Cmd& c) {
  std::vector<tui::Msg> out;
  if (!c) return out;
  tui::Msg m = c();
  // The nested commands run one after another on this thread, and m must outlive the loop because
  // nested points to its commands.
  if (auto* nested = tui::NestedCmds(m)) {
    for (const tui::Cmd& inner : *nested)
      for (tui::Msg& got : runAll(inner)) out.push_back(std::move(got));
  } else {
    out.push_back(std::move(m));
  }
  return out;
}

TEST(Guard, AFaultInUpdateQuitsAndKeepsTheLastFrame) {
  fixture f;
  // Makes the f2 key throw inside the model's own Update.
  f.m->testFault = "f2";
  // The guard owns the model after the move; this pointer lets the test look at it later.
  auto* m = f.m.get();
  Guarded g(std::move(f.m));
  g.Update(tui::Msg(keyPress("x")));
  g.Update(tui::Msg(keyPress("enter")));
  tui::Frame good = g.View();
  tui::Step step = g.Update(tui::Msg(keyPress("f2")));
  ASSERT_TRUE(step.cmd);
  EXPECT_TRUE(step.cmd().Is<tui::QuitMsg>());
  EXPECT_EQ(g.View().Content, good.Content) << "the screen keeps the last good frame";
  EXPECT_FALSE(g.Update(tui::Msg(keyPress("y"))).cmd) << "keys after a crash do nothing";
  // A "y" that reached the model would have begun an entry, so the ready mode shows that the guard
  // held it back.
  EXPECT_EQ(m->mode_, ModeReady);
  // The run is passed as ended well, so the crash can only come from the guard's own record.
  auto crash = g.Finish(Ok());
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->Where, "update");
  EXPECT_EQ(crash->Value, "a fault injected for a test");
  EXPECT_FALSE(crash->Stack.empty());
}

TEST(Guard, FaultsOfCommandsInNestedBatchesBecomeTheFirstCrash) {
  fixture f;
  Guarded g(std::move(f.m));
  int ran = 0;
  tui::Cmd fine = [&ran]() -> tui::Msg {
    ++ran;
    return {};
  };
  // Only the outer batch is wrapped by hand. The fault sits one batch deeper, so it would escape
  // from runAll if guard didn't wrap what a batch returns.
  tui::Cmd cmd = Guarded::guard(tui::Batch({fine, tui::Batch({fine, faulty()})}));
  std::vector<tui::Msg> msgs = runAll(cmd);
  // One fine command stands in each batch, and the one beside the fault runs as well.
  EXPECT_EQ(ran, 2) << "the other commands run normally";
  std::vector<const crashMsg*> crashes;
  for (const tui::Msg& m : msgs)
    if (auto* c = m.As<crashMsg>()) crashes.push_back(c);
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0]->crash.Where, "a command");
  EXPECT_EQ(crashes[0]->crash.Value, "boom");

  crashMsg second{Crash{"a command", "later", ""}};
  EXPECT_TRUE(g.Update(tui::Msg(*crashes[0])).cmd().Is<tui::QuitMsg>());
  EXPECT_TRUE(g.Update(tui::Msg(second)).cmd().Is<tui::QuitMsg>()) << "another crash only quits again";
  // The first crash stands: "later" came second and didn't replace it.
  EXPECT_EQ(g.Finish(Ok())->Value, "boom");
  // The returned command is empty because fn itself is not called.
  EXPECT_FALSE(g.Do([](Model&) { return faulty(); })) << "nothing runs once crashed";
}

TEST(Guard, TheRuntimesOwnPanicHasNoStack) {
  fixture f;
  Guarded g(std::move(f.m));
  // Neither a good end nor an ordinary error makes a crash; only the code kProgramPanicked does,
  // so one guard can be asked three times here.
  EXPECT_FALSE(g.Finish(Ok()));
  EXPECT_FALSE(g.Finish(Fail("an ordinary error")));
  auto crash = g.Finish(FailCode(tui::kProgramPanicked, "program panicked"));
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->Where, "a command");
  EXPECT_TRUE(crash->Stack.empty());
}

TEST(Guard, KeepWritesOnlyUnsavedWork) {
  fixture f;
  // mkdtemp writes the name it chose into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/qel-guard-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  f.m->prefs.RecoveryDir = dir + "/recovery";
  Guarded g(std::move(f.m));
  // With nothing unsaved, an empty path and a good status together mean that there was nothing to
  // do, not that keeping failed.
  auto [none, st] = g.Keep(std::chrono::system_clock::now());
  EXPECT_TRUE(st);
  EXPECT_EQ(none, "") << "nothing unsaved";
  g.Update(tui::Msg(keyPress("x")));
  g.Update(tui::Msg(keyPress("enter")));
  auto [kept, st2] = g.Keep(std::chrono::system_clock::now());
  ASSERT_TRUE(st2) << st2.error().Message();
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(dir);
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  // With an error code a missing folder gives an empty list instead of an exception, which the
  // checks for "no files" rely on.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The snapshot a fault no handler catches leaves behind: one file at a time, written only when the workbook changed
// since, gone once the work is saved or the session ends in order.
TEST(Guard, SnapshotsOfUnsavedWork) {
  fixture f;
  char tmpl[] = "/tmp/qel-guard-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  f.m->prefs.RecoveryDir = dir + "/recovery";
  f.m->filename = dir + "/book.qel";
  Guarded g(std::move(f.m));
  // Init is never called here, so no tick runs; the test calls snapshot itself and passes the
  // times by hand.
  g.Snapshots(std::chrono::minutes(1));
  auto t = std::chrono::system_clock::now();
  g.snapshot(t);
  EXPECT_EQ(g.snapshotPath(), "") << "nothing unsaved, nothing kept";
  g.Update(tui::Msg(keyPress("x")));
  g.Update(tui::Msg(keyPress("enter")));
  g.snapshot(t);
  std::string first = g.snapshotPath();
  ASSERT_NE(first, "");
  // The recovery folder wasn't made by the test, so writing the snapshot had to make it.
  EXPECT_EQ(filesIn(dir + "/recovery"), std::vector<std::string>{first});
  // The time alone has moved on; the StateID is the same, so snapshot returns before it writes.
  g.snapshot(t + std::chrono::seconds(60));
  EXPECT_EQ(g.snapshotPath(), first) << "no change since: no new copy";
  g.Update(tui::Msg(keyPress("y")));
  g.Update(tui::Msg(keyPress("enter")));
  // The entry changed the state, so a new file is written and the first one is removed after it.
  g.snapshot(t + std::chrono::seconds(120));
  std::string second = g.snapshotPath();
  EXPECT_NE(second, first);
  EXPECT_EQ(filesIn(dir + "/recovery"), std::vector<std::string>{second}) << "the newer copy replaces the older";

  // Saved: the copy goes.
  for (tui::Msg& m : runAll(g.Update(tui::Msg(keyPress("ctrl+s"))).cmd)) g.Update(m);
  ASSERT_FALSE(g.model().changed) << g.model().note;
  // No snapshot call was needed: Update drops the copy as soon as the model is no longer changed.
  EXPECT_EQ(g.snapshotPath(), "");
  EXPECT_TRUE(filesIn(dir + "/recovery").empty());

  // An orderly end lets the copy go; an end by a signal keeps the work in a file of its own.
  g.Update(tui::Msg(keyPress("z")));
  g.Update(tui::Msg(keyPress("enter")));
  g.snapshot(t + std::chrono::seconds(180));
  ASSERT_NE(g.snapshotPath(), "");
  // The signal's Keep writes the work to a new file and then drops the snapshot, which leaves one
  // file in the folder.
  g.Update(tui::Msg(tui::SignalMsg{SIGTERM}));
  ASSERT_TRUE(g.ending());
  EXPECT_EQ(g.ending()->signal, SIGTERM);
  ASSERT_TRUE(g.ending()->keepErr) << g.ending()->keepErr.error().Message();
  EXPECT_EQ(filesIn(dir + "/recovery"), std::vector<std::string>{g.ending()->kept}) << "the fresh copy alone";
  // This status is not a panic, so there is no crash, and as ending_ is set Finish removes
  // nothing.
  EXPECT_FALSE(g.Finish(FailCode(tui::kProgramSignalled, "ended")));
  EXPECT_TRUE(fs::exists(g.ending()->kept));
  fs::remove_all(dir);
}

// A signal that comes while a save is under way: the save completes first, and what is kept is decided after it,
// for every signal that ends the session.
TEST(Guard, ASignalDuringASaveKeepsOnlyWhatTheSaveLeftUnsaved) {
  // Update keeps the work for whatever number the SignalMsg carries, so signals beyond the usual
  // three are tried too; with both states of the rename that makes 14 runs.
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    for (bool renamed : {false, true}) {
      fixture f;
      char tmpl[] = "/tmp/qel-guard-XXXXXX";
      std::string dir = mkdtemp(tmpl);
      f.m->prefs.RecoveryDir = dir + "/recovery";
      f.m->filename = dir + "/book.qel";
      Guarded g(std::move(f.m));
      g.Update(tui::Msg(keyPress("x")));
      g.Update(tui::Msg(keyPress("enter")));
      // The save's temporary is written; its rename runs in the background, already done or not yet begun.
      tui::Cmd save = g.Update(tui::Msg(keyPress("ctrl+s"))).cmd;
      ASSERT_TRUE(save);
      std::vector<tui::Msg> late;
      // The rename is done, but its messages are held back from Update, so the model still takes
      // the save to be under way when the signal comes.
      if (renamed) late = runAll(save);
      g.Update(tui::Msg(tui::SignalMsg{sig}));
      ASSERT_TRUE(g.ending()) << sig;
      EXPECT_TRUE(g.ending()->keepErr) << sig;
      EXPECT_EQ(g.ending()->kept, "") << sig << (renamed ? " after" : " before") << " the rename: nothing unsaved";
      EXPECT_TRUE(filesIn(dir + "/recovery").empty()) << sig;
      // In the case without the rename the command hasn't run yet, so only the FinishSaves inside
      // Keep can have put the file in place.
      auto saved = ReadFile(dir + "/book.qel");
      ASSERT_TRUE(saved) << sig;
      EXPECT_NE(saved->find("\"x\""), std::string::npos) << *saved;
      if (!renamed) late = runAll(save);  // the command's own run, once the session took the result, adds nothing
      fs::remove_all(dir);
    }
  }
}

TEST(Guard, AnOrderlyEndDropsTheSnapshot) {
  fixture f;
  char tmpl[] = "/tmp/qel-guard-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  f.m->prefs.RecoveryDir = dir + "/recovery";
  Guarded g(std::move(f.m));
  g.Update(tui::Msg(keyPress("x")));
  g.Update(tui::Msg(keyPress("enter")));
  g.snapshot(std::chrono::system_clock::now());
  ASSERT_NE(g.snapshotPath(), "");
  // The model still has unsaved work here, but with no crash and no signal Finish treats the end
  // as wanted and removes the copy.
  EXPECT_FALSE(g.Finish(Ok()));
  EXPECT_TRUE(filesIn(dir + "/recovery").empty()) << "a quit that discarded the changes keeps no copy";
  fs::remove_all(dir);
}

// Gives each test a fresh folder. Reports go to "crashes" below it, which SetUp leaves unmade so
// that Report has to make it.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-reports-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Without an error code this throws when the folder is missing, so names() may be called only
    // once "crashes" exists.
    for (const auto& e : fs::directory_iterator(dir_ + "/crashes")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(Reports, TheTextLineByLine) {
  Crash c{"update", "boom", "  frame one\n  frame two\n"};
  // The time lies far from the turn of a year, so the "2026-" checked below holds in every time
  // zone.
  auto t = std::chrono::system_clock::from_time_t(1790000000);
  auto [path, st] = Report(c, dir_ + "/crashes", "1.2.3", "linux/amd64, g++ 12.2.0", "", "", Ok(), t);
  ASSERT_TRUE(st) << st.error().Message();
  struct stat info{};
  ASSERT_EQ(::stat((dir_ + "/crashes").c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string text = *ReadFile(path);
  std::vector<std::string> lines;
  // Each line ends at its newline: "a\nb\n" gives "a" from 0 and "b" from 2. Text after the last
  // newline would be left out.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  // An assertion, since the checks below index up to lines[10]. The report has exactly 12 lines:
  // seven up to Kept, a blank, Panic, a blank and two frames.
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "qel stopped on an internal error (a panic in update)");
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(lines[2].starts_with("Time:    2026-")) << lines[2];
  EXPECT_EQ(lines[3], "Version: 1.2.3");
  EXPECT_EQ(lines[4], "System:  linux/amd64, g++ 12.2.0");
  EXPECT_EQ(lines[5], "File:    (untitled)");
  EXPECT_EQ(lines[6], "Kept:    nothing unsaved");
  EXPECT_EQ(lines[8], "Panic: boom");
  EXPECT_EQ(lines[10], "  frame one");
  EXPECT_TRUE(text.ends_with("frame two\n")) << "the stack as it is";

  // The failed keeping goes into the text only; the report itself is written, so its status is
  // good.
  auto [p2, st2] = Report(Crash{"a command", "x", ""}, dir_ + "/crashes", "v", "s", "b.qel", "", Fail("disk full"), t);
  ASSERT_TRUE(st2);
  std::string second = *ReadFile(p2);
  EXPECT_NE(second.find("File:    b.qel\nKept:    couldn't keep the unsaved changes: disk full\n"), std::string::npos);
  EXPECT_TRUE(second.ends_with("Panic: x\n")) << "no stack section without a stack";
}

TEST_F(Reports, NamesInOneSecondAndPruning) {
  auto t = std::chrono::system_clock::from_time_t(1790000000);
  Crash c{"update", "boom", ""};
  std::vector<std::string> paths;
  // The same time for all three gives the same stamp, so only the suffix can tell the files apart.
  for (int i = 0; i < 3; ++i) paths.push_back(Report(c, dir_ + "/crashes", "v", "s", "", "", Ok(), t).first);
  // "crash-" takes 6 characters and the stamp 15: eight for the date, a dash and six for the time.
  std::string stamp = fs::path(paths[0]).filename().string().substr(6, 15);
  EXPECT_EQ(fs::path(paths[0]).filename(), "crash-" + stamp + ".txt");
  EXPECT_EQ(fs::path(paths[1]).filename(), "crash-" + stamp + "-2.txt");
  EXPECT_EQ(fs::path(paths[2]).filename(), "crash-" + stamp + "-3.txt");

  // The plain name, "-2" and "-3" exist already, so 4 to 99 use up every name Report tries.
  for (int n = 4; n <= 99; ++n) ASSERT_TRUE(WriteFileAtomic(fmt::format("{}/crashes/crash-{}-{}.txt", dir_, stamp, n), ""));
  auto [none, st] = Report(c, dir_ + "/crashes", "v", "s", "", "", Ok(), t);
  EXPECT_FALSE(st) << "every name of that second exists";
  EXPECT_EQ(none, "");

  fs::remove_all(dir_ + "/crashes");
  ASSERT_TRUE(MakeDirs(dir_ + "/crashes", 0700));
  // Days 10 to 19 make ten reports, just the number that is kept, so the first pruning removes
  // nothing; notes.txt is the eleventh name.
  for (int day = 10; day < 20; ++day)
    ASSERT_TRUE(WriteFileAtomic(fmt::format("{}/crashes/crash-202601{}-000000.txt", dir_, day), ""));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/crashes/notes.txt", ""));
  pruneReports(dir_ + "/crashes");
  EXPECT_EQ(names().size(), 11u) << "ten reports stay untouched";
  // Report prunes after writing: eleven reports are one too many, the oldest stamp goes, and ten
  // with notes.txt make 11 again.
  Report(c, dir_ + "/crashes", "v", "s", "", "", Ok(), t);
  std::vector<std::string> left = names();
  EXPECT_EQ(left.size(), 11u);
  EXPECT_EQ(std::count(left.begin(), left.end(), "crash-20260110-000000.txt"), 0) << "the first in byte order goes";
  EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1);
}

}  // namespace
}  // namespace qel::ui
