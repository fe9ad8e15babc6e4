// Programs in a room, driven message by message without a terminal: two full-screen models over one shared
// workbook, the room's notices handed over as the forwarder would.

#include "ui/share/shared.h"
#include "ui/share/sharedraw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "base/renamein_testing.h"
#include "cowork/agent.h"
#include "cowork/board.h"
#include "headless/edit.h"
#include "headless/file.h"
#include "macro/store.h"
#include "sheet/rules/rules.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"
#include "ui/agents/agentcmds.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/commands.h"
#include "ui/format/localecmds.h"
#include "ui/model.h"
#include "ui/share/share_testing.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

struct program {
  std::unique_ptr<Shared> s;
  Model& m() { return s->model(); }
  void send(const tui::Msg& msg) { s->Update(msg); }
  void keys(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) send(tui::Msg(keyPress(n)));
  }
  void type(std::string_view text) {
    for (char ch : text) send(tui::Msg(keyPress(std::string(1, ch))));
  }
  std::string screen() { return plain(s->View().Content); }
  bool visible(std::string_view id) {
    const command* c = pkg().find(id);
    return c && !(c->hidden && c->hidden(m()));
  }
  // Drags the right border of column A six cells to the right.
  void widenA() {
    const int edge = m().hdrW() + 10 - 1;
    send(tui::Msg(tui::MouseClickMsg{{edge, 3, tui::MouseLeft}}));
    send(tui::Msg(tui::MouseMotionMsg{{edge + 6, 3, tui::MouseLeft}}));
    send(tui::Msg(tui::MouseReleaseMsg{{edge + 6, 3, tui::MouseLeft}}));
  }
  // Runs a command and every command its results lead to, as the program's loop would.
  void drive(tui::Cmd first) {
    std::vector<tui::Cmd> todo{std::move(first)};
    while (!todo.empty()) {
      tui::Cmd c = std::move(todo.front());
      todo.erase(todo.begin());
      if (!c) continue;
      tui::Msg msg = c();
      if (auto* nested = tui::NestedCmds(msg)) {
        todo.insert(todo.begin(), nested->begin(), nested->end());
        continue;
      }
      if (!msg.Empty()) todo.push_back(s->Update(msg).cmd);
    }
  }
  std::string cell(const char* a) {
    auto addr = formula::ParseAddr(a);
    return m().sheet->Value(*addr).String();
  }
};

// An agent in a served room, joined as the server's agent socket joins it.
struct servedAgent : room::Agent {
  std::string Name() override { return "bot"; }
  void Notify() override {}
  void join(room::Registry& reg, const Model& m) {
    seat = reg.JoinOpen(m.share->seat->Key(), *this);
    ASSERT_TRUE(seat);
    agent = cowork::Agent::NewAgent(seat);
  }
  Result<mcp::Made> set(const std::string& ref, const std::string& input) {
    return agent->Make(Ctx::Background(), mcp::Making{"set " + ref, "", false, [=](sheet::Workbook& wb) -> Status {
                                                        auto w = headless::Set(wb, {{ref, input, {}, ""}}, false);
                                                        QEL_TRY(w);
                                                        return Ok();
                                                      }});
  }
  ~servedAgent() {
    if (seat) seat->Leave();
  }
  std::shared_ptr<room::Seat> seat;
  std::shared_ptr<cowork::Agent> agent;
};

class Rooms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/qel-rooms-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    for (program& p : programs_) p.s->LeaveRoom();
    programs_.clear();
    fs::remove_all(dir_);
  }
  void makeRegistry(room::Mode mode) { reg_ = room::NewRegistry(mode); }
  // A program of the user name that opens the word at start, as a served session does.
  program& open(const std::string& user, const std::string& word) {
    programs_.push_back({roomProgram(reg_, user, word, fs::canonical(dir_).string())});
    return programs_.back();
  }
  struct twoPeople {
    program& ann;
    program& bob;
  };
  // ann and bob with the book open in a room where everyone writes.
  twoPeople twoInOneBook() {
    makeRegistry(room::Mode::Edit);
    program& ann = open("ann", "book");
    program& bob = open("bob", "book");
    return {ann, bob};
  }
  // The same, and bot beside them, let to edit directly.
  twoPeople withDirectAgent(servedAgent& bot) {
    auto [ann, bob] = twoInOneBook();
    bot.join(*reg_, ann.m());
    ann.m().share->seat->Do([&](sheet::Workbook&) { cowork::BoardOf(*bot.seat).Direct = true; });
    return {ann, bob};
  }
  // The room's notice for every program, as each forwarder hands it over.
  void notifyAll() {
    for (program& p : programs_) p.send(tui::Msg(roomMsg{}));
  }

  std::string dir_;
  std::shared_ptr<room::Registry> reg_;
  std::deque<program> programs_;  // references to its programs stay valid as more open
};

TEST_F(Rooms, OpeningAFileSomeoneHasOpenJoinsItsRoom) {
  makeRegistry(room::Mode::Edit);
  program& ann = open("ann", "book");
  program& bob = open("bob", "sub/../book.qel");
  EXPECT_EQ(reg_->Rooms(), 1);
  EXPECT_EQ(bob.m().book(), ann.m().book());
  EXPECT_EQ(bob.m().note, "Sharing book.qel with ann");
  EXPECT_FALSE(fs::exists(dir_ + "/book.qel"));  // a missing file starts an empty room under its path

  ann.type("42");
  ann.keys({"enter"});
  EXPECT_EQ(bob.cell("A1"), "42");
  notifyAll();
  EXPECT_EQ(bob.m().note, "ann changed A1");
  // Who is where: ann's cursor went to A2, bob sees her tag in row 2 and her name in the status line.
  std::string s = bob.screen();
  EXPECT_THAT(s, ::testing::HasSubstr("a   2"));
  EXPECT_THAT(s, ::testing::HasSubstr(" ann "));
}

TEST_F(Rooms, InputIsHeldWhileAnotherSeatsStepIsOpen) {
  makeRegistry(room::Mode::Edit);
  program& ann = open("ann", "@team");
  program& bob = open("bob", "@team");
  ASSERT_EQ(ann.m().book(), bob.m().book());
  // ann's macro keeps its step open across turns.
  std::function<void()> close;
  ann.m().share->seat->Do([&](sheet::Workbook& wb) {
    close = macro::Begin(wb, {.Label = "macro run", .Sheet = wb.Sheet(0)});
    ASSERT_TRUE(wb.Sheet(0)->Set({0, 0}, "1"));
  });
  bob.keys({"right"});
  bob.type("5");
  bob.keys({"enter"});
  bob.send(tui::Msg(tui::WindowSizeMsg{90, 14}));  // never held
  EXPECT_EQ(bob.m().width, 90);
  EXPECT_EQ(bob.cell("B1"), "");
  EXPECT_EQ(bob.m().cur, (formula::Addr{0, 0}));
  ann.m().share->seat->Do([&](sheet::Workbook&) { close(); });
  bob.send(tui::Msg(roomMsg{}));
  EXPECT_EQ(bob.cell("B1"), "5");
  EXPECT_EQ(bob.m().cur, (formula::Addr{1, 1}));
}

TEST_F(Rooms, AFollowerNeverChangesTheWorkbook) {
  makeRegistry(room::Mode::View);
  program& ann = open("ann", "book");
  program& bob = open("bob", "book");
  bob.type("9");
  EXPECT_EQ(bob.m().warn, "ann writes here and you follow: they can hand writing to you");
  bob.keys({"esc"});
  // Dragging a column border is a road without the check: the follower's width is taken back within its turn.
  bob.widenA();
  EXPECT_EQ(bob.m().colWidth(0), 10);
  EXPECT_EQ(bob.m().warn, "ann writes here and you follow: they can hand writing to you");
  // The same drag by the writer stands.
  ann.widenA();
  EXPECT_EQ(bob.m().colWidth(0), 16);
  EXPECT_EQ(ann.cell("A1"), "");
  ann.type("1");
  ann.keys({"enter"});
  EXPECT_EQ(bob.cell("A1"), "1");
}

// The rules editor and the list of tables open for a follower to read, but removing a rule or a table there is
// refused with the writer's name.
TEST_F(Rooms, AFollowerReadsTheRulesAndTablesButChangesNone) {
  makeRegistry(room::Mode::View);
  program& ann = open("ann", "book");
  program& bob = open("bob", "book");
  ann.m().share->seat->Do([&](sheet::Workbook& wb) {
    auto f = sheet::rules::ParseCondFormat(R"({"ranges":"B2:B9","condition":"gt","values":["100"],"fill":"green"})");
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(sheet::rules::AddCondFormat(*wb.Sheet(0), *f));
  });
  bob.m().share->seat->Do([&](sheet::Workbook&) { bob.m().runCommand("format.conditional"); });
  ASSERT_TRUE(bob.m().overlay);
  bob.keys({"down", "x"});
  EXPECT_EQ(bob.m().warn, "ann writes here and you follow: they can hand writing to you");
  ann.m().share->seat->Do([&](sheet::Workbook& wb) { EXPECT_EQ(sheet::rules::CondFormats(*wb.Sheet(0)).size(), 1u); });
  bob.keys({"esc"});

  // The same for the list of tables: removing one is refused.
  ann.m().share->seat->Do([&](sheet::Workbook& wb) {
    ASSERT_TRUE(wb.Sheet(0)->Set({0, 0}, "Item"));
    ASSERT_TRUE(wb.Sheet(0)->Set({0, 1}, "pen"));
    ASSERT_TRUE(sheet::tables::CreateTable(*wb.Sheet(0), "Stock", {0, 0}, {0, 1}));
  });
  bob.m().warn.clear();
  bob.m().share->seat->Do([&](sheet::Workbook&) { bob.m().runCommand("data.tables"); });
  ASSERT_TRUE(bob.m().overlay);
  bob.keys({"ctrl+d"});
  EXPECT_EQ(bob.m().warn, "ann writes here and you follow: they can hand writing to you");
  ann.m().share->seat->Do([&](sheet::Workbook& wb) { EXPECT_TRUE(sheet::tables::TableNamed(wb, "Stock")); });
}

TEST_F(Rooms, UndoOfAStepAnotherBuiltOnIsRefusedByName) {
  auto [ann, bob] = twoInOneBook();
  ann.type("1");
  ann.keys({"enter"});
  bob.type("2");
  bob.keys({"enter"});
  ann.keys({"ctrl+z"});
  EXPECT_EQ(ann.m().warn, "Can't undo edit A1: bob has changed it since, and undo takes back only your own changes");
  EXPECT_EQ(ann.cell("A1"), "2");
  bob.s->LeaveRoom();
  ann.keys({"ctrl+z"});
  EXPECT_THAT(ann.m().warn, ::testing::HasSubstr(": someone who left has changed it since"));
}

TEST_F(Rooms, KeptChangesAreRestoredOnlyWhenAlone) {
  auto [ann, bob] = twoInOneBook();
  std::shared_ptr<sheet::Workbook> kept = sheet::NewBook();
  ASSERT_TRUE(kept->Sheet(0)->Set({0, 0}, "kept"));
  restoredMsg msg{"book.qel", dir_ + "/.qel-recovery/book-1.qel", std::shared_ptr<sheet::Sheet>(kept, kept->Sheet(0)),
                  ""};
  bob.send(tui::Msg(msg));
  EXPECT_EQ(bob.m().warn, "ann have book.qel open: restore the kept changes once you're the only one here");
  EXPECT_EQ(bob.cell("A1"), "");
  ann.s->LeaveRoom();
  bob.send(tui::Msg(msg));
  EXPECT_EQ(bob.cell("A1"), "kept");
  EXPECT_EQ(bob.m().note, "Restored the kept changes; save to keep them");
  EXPECT_TRUE(bob.m().changed);
  EXPECT_EQ(reg_->Rooms(), 1);
  program& cid = open("cid", "book");
  EXPECT_EQ(cid.cell("A1"), "kept");
  EXPECT_TRUE(cid.m().changed);  // the room's save state says no file has these changes
}

// A save under a new name renames the file for everyone and registers the room under it; opening another file
// leaves the room for that file's.
TEST_F(Rooms, SavesAndOpensMoveBetweenRooms) {
  auto [ann, bob] = twoInOneBook();
  // A saved file is read in the background; its room starts around what was read.
  ann.type("3");
  ann.keys({"enter"});
  ann.drive(saveAs(ann.m(), "kept.qel", false));
  ASSERT_TRUE(fs::exists(dir_ + "/kept.qel"));
  notifyAll();
  EXPECT_FALSE(bob.m().changed);  // ann's save is the room's
  EXPECT_EQ(bob.m().Filename(), "kept.qel");
  EXPECT_TRUE(reg_->Has(fs::canonical(dir_).string() + "/kept.qel"));
  program& cid = open("cid", "@elsewhere");
  EXPECT_FALSE(openFile(cid.m(), "kept"));  // the room stands under the saved name: nothing is read
  cid.send(tui::Msg(roomMsg{}));
  EXPECT_EQ(cid.m().book(), ann.m().book());
  // A file nobody has open is read in the background and starts a room of its own.
  fs::copy_file(dir_ + "/kept.qel", dir_ + "/copy.qel");
  tui::Cmd load = openFile(cid.m(), "copy");
  ASSERT_TRUE(load);
  cid.send(load());
  EXPECT_NE(cid.m().book(), ann.m().book());
  EXPECT_EQ(cid.cell("A1"), "3");
  EXPECT_EQ(cid.m().Filename(), "copy.qel");
  // A missing file: a new room around an empty workbook.
  openFile(bob.m(), "fresh");
  bob.send(tui::Msg(roomMsg{}));
  EXPECT_NE(bob.m().book(), ann.m().book());
  EXPECT_EQ(bob.m().Filename(), "fresh.qel");
  EXPECT_EQ(reg_->Rooms(), 3);
}


// A workbook's own settings that one seat changes are the room's: the other seat types and reads by them, the room's
// agent computes and is checked by them, a seat that joins later has them, and the saved file holds them.
TEST_F(Rooms, AWorkbookSettingOneSeatChangesHoldsForEveryoneInTheRoom) {
  servedAgent bot;
  auto [ann, bob] = withDirectAgent(bot);
  ann.m().share->seat->Do([&](sheet::Workbook&) { setLocale(ann.m(), "de-DE"); });
  ann.m().runCommand("settings.decimal");
  ann.m().share->seat->Do(
      [&](sheet::Workbook&) { ann.m().sheet->Protect(Rect{{2, 0}, {2, 0}}, false, "totals"); });
  notifyAll();

  bob.type("0,1");
  bob.keys({"enter"});
  EXPECT_EQ(bob.m().sheet->Value({0, 0}).Num, 0.1);
  auto made = bot.set("B1", "=A1+0.2");
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(made->Applied);
  notifyAll();
  EXPECT_EQ(ann.m().sheet->Value({1, 0}).Num, 0.3);  // exact, as decimal arithmetic gives it
  EXPECT_THAT(bob.screen(), ::testing::HasSubstr("0,3"));
  auto refused = bot.set("C1", "9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Sheet1!C1 is protected (totals): --force sets it anyway");

  program& cid = open("cid", "book");
  cid.send(tui::Msg(roomMsg{}));
  EXPECT_EQ(cid.m().book()->LocaleTag(), "de-DE");
  EXPECT_TRUE(cid.m().book()->Decimal());

  ann.drive(saveAs(ann.m(), "book.qel", false));
  auto saved = headless::Open(dir_ + "/book.qel", false);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->Book->LocaleTag(), "de-DE");
  EXPECT_TRUE(saved->Book->Decimal());
  EXPECT_EQ(saved->Book->Sheet(0)->Protections().size(), 1u);
  EXPECT_EQ(saved->Book->Sheet(0)->Value({1, 0}).Num, 0.3);
}

// The room keeps the stamp of the file its save wrote: one another program renamed in right after it is a change on
// disk for whoever saves next, not the room's own file.
TEST_F(Rooms, AFileRenamedInRightAfterARoomsSaveIsAskedAboutByTheNextSaver) {
  auto [ann, bob] = twoInOneBook();
  ann.type("3");
  ann.keys({"enter"});
  const std::string theirs = "{\"version\": 2, \"cells\": {\"A1\": \"theirs, renamed in after the save\"}}\n";
  {
    RenameInAfterSave other(theirs);
    ann.drive(saveAs(ann.m(), "kept.qel", false));
    ASSERT_TRUE(other.Renamed());
  }
  notifyAll();
  bob.type("4");
  bob.keys({"enter"});
  bob.drive(save(bob.m()));
  EXPECT_EQ(ReadFile(dir_ + "/kept.qel").value_or(""), theirs);
  EXPECT_NE(bob.screen().find("kept.qel changed on disk since it was opened."), std::string::npos) << bob.screen();
}

// Nobody invites in a served room, but every person there reviews the agents' suggestions and answers their asks.
TEST_F(Rooms, AServedPersonReviewsAnAgentsSuggestionAndAnswersItsQuestion) {
  makeRegistry(room::Mode::Edit);
  program& ann = open("ann", "book");
  EXPECT_FALSE(ann.visible("agent.invite"));
  EXPECT_TRUE(ann.visible("agent.review"));
  EXPECT_TRUE(ann.visible("agent.direct"));
  servedAgent bot;
  bot.join(*reg_, ann.m());
  auto made = bot.set("B2", "42");
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(made->Suggestion);
  notifyAll();
  std::string s = ann.screen();
  EXPECT_THAT(s, ::testing::HasSubstr("◇ 1 suggestion"));
  EXPECT_THAT(s, ::testing::HasSubstr(" ◆ bot "));  // the agent's label among who is here
  ann.keys({"ctrl+alt+a"});
  EXPECT_EQ(ann.m().indicator(), "REVIEW");
  ann.keys({"a"});
  EXPECT_EQ(ann.m().note, "Accepted all of bot's suggestion: set B2 (bot's to undo)");
  EXPECT_EQ(ann.cell("B2"), "42");

  Result<mcpkit::ElicitResult> got = std::unexpected(Error("not asked"));
  std::thread asker([&] { got = bot.agent->Ask(Ctx::Background(), mcpkit::ElicitRequest{"Keep going?", nullptr}); });
  const choicebar::Bar* bar = nullptr;
  for (int i = 0; i < 500 && !bar; ++i) {
    ann.send(tui::Msg(roomMsg{}));
    bar = dynamic_cast<const choicebar::Bar*>(ann.m().overlay.get());
    if (!bar) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Msg, "◆ bot asks: Keep going?");
  ann.keys({"enter"});
  asker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->action, "accept");
  EXPECT_EQ(ann.m().note, "Answered bot");
}

// An accepted suggestion of cells apart marks those as changed, not the rectangle between them: two cells far
// apart, and the 72 black squares of a chessboard of 8 by 18.
TEST_F(Rooms, AnAcceptedSuggestionMarksOnlyTheCellsItChanged) {
  std::vector<headless::Entry> board;
  for (int r = 0; r < 18; ++r)
    for (int c = r % 2; c < 8; c += 2) board.push_back({formula::Addr{c, r}.String(), "1", {}, ""});
  for (const std::vector<headless::Entry>& cells :
       {std::vector<headless::Entry>{{"F2", "1", {}, ""}, {"H8", "2", {}, ""}}, board}) {
    makeRegistry(room::Mode::Edit);
    program& ann = open("ann", "book");
    ann.send(tui::Msg(tui::WindowSizeMsg{100, 40}));
    servedAgent bot;
    bot.join(*reg_, ann.m());
    auto made =
        bot.agent->Make(Ctx::Background(), mcp::Making{"set cells", "", false, [&](sheet::Workbook& wb) -> Status {
                                                         auto w = headless::Set(wb, cells, false);
                                                         QEL_TRY(w);
                                                         return Ok();
                                                       }});
    ASSERT_TRUE(made) << made.error().Message();
    notifyAll();
    ann.keys({"ctrl+alt+a"});
    ann.keys({"A"});
    ASSERT_EQ(ann.cell(cells.back().Ref.c_str()), cells.back().Input);
    notifyAll();
    std::string s = ann.screen();
    std::size_t marks = 0;
    for (std::size_t at = 0; (at = s.find("▘", at)) != std::string::npos; at += 3) ++marks;
    EXPECT_EQ(marks, cells.size()) << s;
  }
}

// An agent that edits directly has steps of its own in the room's history: each person's undo and redo pass over
// them, and the agent's undo takes back only its own. A direct write to the cell a person is typing in gives way to
// the entry, which warns of it, and stays beneath it in the history.
TEST_F(Rooms, UndoAndRedoBesideAnAgentsDirectWritesTakeOnlyTheirOwnSteps) {
  servedAgent bot;
  auto [ann, bob] = withDirectAgent(bot);

  ann.type("1");
  ann.keys({"enter"});
  auto made = bot.set("C1", "5");
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(made->Applied);
  notifyAll();
  ann.keys({"ctrl+z"});
  EXPECT_EQ(ann.m().warn, "");
  EXPECT_EQ(ann.cell("A1"), "");
  EXPECT_EQ(ann.cell("C1"), "5");
  ann.keys({"ctrl+y"});
  EXPECT_EQ(ann.cell("A1"), "1");
  EXPECT_EQ(ann.cell("C1"), "5");
  bob.keys({"ctrl+z"});  // bob has no step of his own: nothing of ann's or the agent's goes
  EXPECT_EQ(bob.cell("A1"), "1");
  EXPECT_EQ(bob.cell("C1"), "5");
  auto undone = bot.agent->Undo(Ctx::Background());
  ASSERT_TRUE(undone) << undone.error().Message();
  EXPECT_EQ(*undone, "set C1");
  EXPECT_EQ(bob.cell("C1"), "");
  EXPECT_EQ(bob.cell("A1"), "1");

  // ann types into A2 while the agent writes it.
  ann.m().cur = {0, 1};
  ann.type("7");
  ASSERT_TRUE(bot.set("A2", "5")->Applied);
  EXPECT_EQ(ann.m().entry.line.Text(), "7");
  notifyAll();
  ann.keys({"enter"});
  EXPECT_EQ(bob.cell("A2"), "7");
  EXPECT_EQ(ann.m().warn, "Your entry replaced bot's change to A2, made while you typed");
  auto refused = bot.agent->Undo(Ctx::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "ann has changed what your latest change (set A2) changed since: undo takes back only your own changes, "
            "never over theirs");
  ann.keys({"ctrl+z"});
  EXPECT_EQ(bob.cell("A2"), "5");
  // Once the agent writes the cell again, ann's redo would take its change away: refused with its name.
  ASSERT_TRUE(bot.set("A2", "6")->Applied);
  ann.keys({"ctrl+y"});
  EXPECT_EQ(ann.m().warn, "Can't redo: bot has changed it since, and undo takes back only your own changes");
  EXPECT_EQ(bob.cell("A2"), "6");
}

// The file saved holds a person's step but not the agent's direct change made after it: however the person then
// undoes and redoes their step, the workbook counts as changed for everyone until it is saved again.
TEST_F(Rooms, AnAgentsChangeAfterTheSaveKeepsTheWorkbookChangedThroughThePersonsUndoAndRedo) {
  servedAgent bot;
  auto [ann, bob] = withDirectAgent(bot);
  ann.type("1");
  ann.keys({"enter"});
  ann.drive(saveAs(ann.m(), "kept.qel", false));
  notifyAll();
  ASSERT_FALSE(ann.m().changed);
  ASSERT_TRUE(bot.set("C1", "5")->Applied);
  notifyAll();
  EXPECT_TRUE(ann.m().changed);
  for (const char* key : {"ctrl+z", "ctrl+y"}) {
    SCOPED_TRACE(key);
    ann.keys({key});
    notifyAll();
    EXPECT_TRUE(ann.m().changed);
    EXPECT_TRUE(bob.m().changed);
  }
  EXPECT_EQ(ann.cell("A1"), "1");
  EXPECT_EQ(ann.cell("C1"), "5");
}

// A suggestion accepted after its agent has gone still says who made the change.
TEST_F(Rooms, AChangeAcceptedAfterTheAgentLeftNamesTheAgent) {
  makeRegistry(room::Mode::Edit);
  program& ann = open("ann", "book");
  {
    servedAgent bot;
    bot.join(*reg_, ann.m());
    auto made = bot.set("A1", "42");
    ASSERT_TRUE(made) << made.error().Message();
    bot.agent->Leave();
    bot.seat.reset();
  }
  notifyAll();
  ann.keys({"ctrl+alt+a"});
  ann.keys({"a"});
  ASSERT_EQ(ann.cell("A1"), "42");
  notifyAll();
  ann.keys({"down", "up"});  // past the note of the change, back on the cell it changed
  EXPECT_THAT(ann.screen(), ::testing::HasSubstr("Changed by  bot "));
}

// In view mode only the writer changes the workbook: an agent that doesn't write is refused with the writer's
// name, and once writing is handed to the agent, a person who follows can't accept its suggestion either.
TEST_F(Rooms, InViewModeOnlyTheWriterChangesTheWorkbookAgentsAndAcceptsIncluded) {
  makeRegistry(room::Mode::View);
  program& ann = open("ann", "book");
  servedAgent bot;
  bot.join(*reg_, ann.m());
  auto refused = bot.set("A1", "1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "ann writes here and the others follow: nobody else can change the workbook");

  ann.m().share->seat->Do([&](sheet::Workbook&) { ASSERT_TRUE(ann.m().share->seat->HandTo(bot.seat->ID())); });
  auto made = bot.set("A1", "1");
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_TRUE(made->Suggestion);
  notifyAll();
  ann.keys({"ctrl+alt+a"});
  ann.keys({"a"});
  EXPECT_EQ(ann.m().warn, "bot writes here and you follow: they can hand writing to you");
  EXPECT_EQ(ann.cell("A1"), "");
  bool pending = false;
  ann.m().share->seat->Do([&](sheet::Workbook&) { pending = !cowork::BoardOf(*bot.seat).Pending().empty(); });
  EXPECT_TRUE(pending);
}

// A room named at start has no file: its key names the workbook in the title and the status line.
TEST_F(Rooms, ARoomWithoutAFileIsNamedByItsKey) {
  makeRegistry(room::Mode::Edit);
  program& ann = open("ann", "@team");
  tui::Frame f = ann.s->View();
  EXPECT_EQ(f.WindowTitle, "qel - @team");
  EXPECT_THAT(plainLines(f.Content, 15, 16, true), ::testing::HasSubstr("@team"));
  // A named file takes its place once saved.
  ann.m().filename = "plan.qel";
  EXPECT_EQ(ann.s->View().WindowTitle, "qel - plan.qel");
}

TEST(PeerLabel, CutsNamesAndMarksAgents) {
  struct {
    std::string name;
    bool agent;
    std::string want;
  } cases[] = {
      {"bot", true, "◆ bot"},
      {"claude-desktop", true, "◆ claude-de…"},
      {"  ann  ", false, "ann"},
      {"bartholomew", false, "bartholom…"},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(peerLabel(c.name, c.agent), c.want) << c.name;
}

TEST(PeerNames, JoinsTheNames) {
  auto p = [](std::vector<std::string> names) {
    std::vector<room::Peer> out;
    for (auto& n : names) out.push_back({.Name = n});
    return out;
  };
  EXPECT_EQ(peerNames(p({})), "");
  EXPECT_EQ(peerNames(p({"a"})), "a");
  EXPECT_EQ(peerNames(p({"a", "b"})), "a and b");
  EXPECT_EQ(peerNames(p({"a", "b", "c"})), "a, b and c");
}

TEST_F(Rooms, TheStatusLineNamesThreePeersThenCountsTheRest) {
  makeRegistry(room::Mode::View);
  program& ann = open("ann", "book");
  for (const char* n : {"bob", "cid", "dan", "eve", ""}) open(n, "book");
  std::string last = plainLines(ann.s->View().Content, 15, 16, true);
  EXPECT_THAT(last, ::testing::HasSubstr("  bob   cid   dan  +2  you write")) << last;
  std::string follower = plainLines(programs_[1].s->View().Content, 15, 16, true);
  EXPECT_THAT(follower, ::testing::HasSubstr("  ann writes")) << follower;
  // Two tags at most in a row; the one with no name is tagged "?" in the row of its cursor.
  EXPECT_THAT(plainLines(ann.s->View().Content, 4, 5, false), ::testing::StartsWith("bc  1 ")) << ann.screen();
  programs_.back().keys({"down", "down"});
  EXPECT_THAT(plainLines(ann.s->View().Content, 6, 7, false), ::testing::StartsWith("?   3 ")) << ann.screen();
}

}  // namespace
}  // namespace qel::ui
