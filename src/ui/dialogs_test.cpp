/*
 * Follows the question about unsaved changes from Ctrl+Q to each of its outcomes, by key and by
 * mouse, and checks that one question may open another. Keys and clicks go through the model's
 * update loop, which hands back a command; the tests look at whether that command quits. A save
 * reports back by message, so the save tests run its command themselves and feed the results to
 * the model. Until that is done, or a quit finishes the save, the workbook still counts as
 * changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sheet/workbook.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

tui::Msg click(int x, int y) {
  tui::MouseClickMsg c;
  c.X = x;
  c.Y = y;
  c.Button = tui::MouseLeft;
  return tui::Msg(c);
}

// A changed workbook with the quit question open.
struct asked : fixture {
  asked() {
    type("5");
    keys({"enter"});
    EXPECT_TRUE(m->changed);
    EXPECT_FALSE(quits(keys({"ctrl+q"})));
  }
};

TEST(Quit, UnchangedQuitsAtOnce) {
  fixture f;
  EXPECT_TRUE(quits(f.keys({"ctrl+q"})));
  EXPECT_EQ(f.m->overlay, nullptr);
}

TEST(Quit, ChangedAsksOnTheContextLine) {
  asked f;
  EXPECT_EQ(f.m->mode_, ModeMenu);
  EXPECT_EQ(f.m->indicator(), "MENU");
  EXPECT_EQ(plain(f.m->contextLineText()),
            "You have unsaved changes.    Enter  Save and quit    D  Discard    Esc  Cancel");
}

// Each answer gets its own fixture, since the one before may have closed the question.
TEST(Quit, AnswersByKey) {
  struct row {
    std::string key;
    bool quit;
  };
  for (const row& r : std::vector<row>{{"d", true}, {"D", true}, {"esc", false}, {"x", false}}) {
    asked f;
    tui::Cmd c = f.keys({r.key});
    EXPECT_EQ(quits(c), r.quit) << r.key;
    if (r.key == "x") {
      EXPECT_EQ(f.m->mode_, ModeMenu) << "a key that is no choice leaves the question open";
      continue;
    }
    EXPECT_EQ(f.m->overlay, nullptr) << r.key;
    EXPECT_EQ(f.m->mode_, ModeReady) << r.key;
    // Holds for Discard as well: it leaves through exit() and does not clear the flag.
    EXPECT_TRUE(f.m->changed) << "nothing was saved or lost";
  }
}

// The messages a command gives, batches opened.
std::vector<tui::Msg> results(const tui::Cmd& c) {
  // Calling this runs the command, so a second call would run it again. Nested batches are
  // flattened in order; other messages, sequences included, are returned as they are.
  if (!c) return {};
  tui::Msg msg = c();
  std::vector<tui::Msg> out;
  if (auto* b = msg.As<tui::BatchMsg>()) {
    for (const tui::Cmd& each : b->Cmds)
      for (tui::Msg& m : results(each)) out.push_back(std::move(m));
  } else {
    out.push_back(std::move(msg));
  }
  return out;
}

TEST(Quit, SaveAndQuitWritesTheFileThenQuits) {
  asked f;
  // The process id keeps test processes that run at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qel-quit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  f.m->filename = (dir / "book.qel").string();
  tui::Cmd save = f.keys({"enter"});
  EXPECT_EQ(f.m->overlay, nullptr);
  // Set by the answer before the save starts; the save's result reads it to decide whether to
  // quit.
  EXPECT_TRUE(f.m->quitAfterSave);
  bool quit = false;
  // Update stands left of the || on purpose: the other way round, messages after the one that
  // quits would never reach the model.
  for (const tui::Msg& r : results(save)) quit = quits(f.m->Update(r).cmd) || quit;
  EXPECT_TRUE(quit) << "the save's result quits";
  EXPECT_TRUE(std::filesystem::exists(dir / "book.qel"));
  EXPECT_FALSE(f.m->changed);
  EXPECT_FALSE(f.m->quitAfterSave);
  std::filesystem::remove_all(dir);
}

// Ctrl+S and Ctrl+Q typed together: the quit comes before the save's answer, and finds nothing unsaved.
TEST(Quit, ASaveUnderWayCountsAsSaved) {
  fixture f;
  f.type("5");
  f.keys({"enter"});
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qel-quitsave-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  f.m->filename = (dir / "book.qel").string();
  // The command is kept but not run yet, which stands for an answer still on its way.
  tui::Cmd save = f.keys({"ctrl+s"});
  EXPECT_TRUE(f.m->changed) << "the save's answer has not come yet";
  // quit() finishes pending saves before it looks at the changed flag, so it finds nothing to ask
  // about.
  EXPECT_TRUE(quits(f.keys({"ctrl+q"})));
  EXPECT_EQ(f.m->overlay, nullptr) << "no question about unsaved changes";
  EXPECT_TRUE(std::filesystem::exists(dir / "book.qel"));
  // The answer that comes late changes nothing.
  for (const tui::Msg& r : results(save)) (void)f.m->Update(r);
  EXPECT_FALSE(f.m->changed);
  EXPECT_EQ(f.m->overlay, nullptr);
  std::filesystem::remove_all(dir);
}

TEST(Quit, ClicksOnTheBar) {
  // The question is 28 columns with its gap, " Enter " and " Save and quit" follow; " D " starts at 52.
  {
    asked f;
    // " D " covers x 52 to 54, so this is the last column of the key's label, still part of the
    // choice.
    EXPECT_TRUE(quits(f.m->Update(click(54, 2)).cmd)) << "a click on Discard";
  }
  {
    asked f;
    // " Enter " starts at 28 and " Save and quit" ends at 48, so 50 falls in the gap of 49 to 51.
    EXPECT_FALSE(quits(f.m->Update(click(50, 2)).cmd));
    EXPECT_EQ(f.m->overlay, nullptr) << "a click between the choices closes the question";
    EXPECT_EQ(f.m->mode_, ModeReady);
  }
  {
    asked f;
    f.m->Update(click(10, 10));
    EXPECT_EQ(f.m->overlay, nullptr) << "a click on the grid closes it too, choosing nothing";
    // The edit is still there: closing the question by a click discards nothing.
    EXPECT_EQ(f.wb->Sheet(0)->Value({0, 0}).Num, 5);
  }
}

TEST(Ask, AChoiceMayAskAgain) {
  fixture f;
  int second = 0;
  // The second question opens while the first one's answer runs. Closing takes whatever overlay is
  // open, so the first must be closed before its answer runs, or the second would go with it.
  ask(*f.m, f.m->mode_, "First?", false, "Why it asks", {{"y", "Yes", [&](Model& m) -> tui::Cmd {
                                               ask(m, m.mode_, "Second?", false, "", {{"y", "Yes", [&](Model&) -> tui::Cmd {
                                                                               ++second;
                                                                               return {};
                                                                             }}});
                                               return {};
                                             }}});
  // The description goes to the status line, while the question itself is on the context line.
  EXPECT_EQ(plain(f.m->statusLayout().first).substr(0, 11), "Why it asks");
  f.keys({"y"});
  ASSERT_NE(f.m->overlay, nullptr);
  EXPECT_EQ(f.m->mode_, ModeMenu);
  EXPECT_EQ(plain(f.m->contextLineText()).substr(0, 7), "Second?");
  f.keys({"y"});
  EXPECT_EQ(second, 1);
  EXPECT_EQ(f.m->mode_, ModeReady);
}

}  // namespace
}  // namespace qel::ui
