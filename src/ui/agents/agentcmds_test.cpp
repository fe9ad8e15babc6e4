// The person's side of attached agents, driven as a user drives it, with an agent on a seat of the program's own
// room: inviting, the count of waiting suggestions, reviewing them, direct edits and the agents' questions.
#include "ui/agents/agentcmds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "cowork/agent.h"
#include "headless/edit.h"
#include "room/room.h"
#include "sheet/workbook.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/commands.h"
#include "ui/files/crash.h"
#include "ui/links/followcmds.h"
#include "ui/links/linkstate.h"
#include "ui/widgets/picker/picker.h"
#include "ui/share/shared.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

struct Bot : room::Agent {
  std::string Name() override { return "bot"; }
  void Notify() override {}
};

mcp::WorkbookFn sets(std::string ref, std::string input) {
  return [ref, input](sheet::Workbook& wb) -> Status {
    auto w = headless::Set(wb, {headless::Entry{ref, input, {}, ""}}, false);
    QEL_TRY(w);
    return Ok();
  };
}

// The program as the terminal drives it, through the room wrapper, so that once it sits in its own room every
// update and frame is a turn of its seat.
struct agentFixture {
  explicit agentFixture(int w = 80, std::string file = "book.qel", bool confined = false)
      : wb(SampleBook(6, 3, 1)), width(w) {
    char tmpl[] = "/tmp/qel-ui-agents-XXXXXX";
    run = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    auto model = Model::New(wb->Sheet(0), file);
    if (confined) {
      std::filesystem::create_directories(run + "/root");
      model->root = std::filesystem::canonical(run + "/root").string();
    }
    m = model.get();
    s = std::make_unique<Shared>(std::make_shared<Guarded>(std::move(model)));
    send(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    send(tui::Msg(tui::WindowSizeMsg{w, 24}));
  }
  ~agentFixture() {
    if (seat) seat->Leave();
    StopListening(*m);
    s.reset();
    std::error_code ec;  // a listener still closing may be removing its endpoint files meanwhile
    std::filesystem::remove_all(run, ec);
  }
  void send(const tui::Msg& msg) { s->Update(msg); }
  void keys(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) send(tui::Msg(keyPress(n)));
  }
  void type(std::string_view text) {
    for (char ch : text) send(tui::Msg(keyPress(ch == ' ' ? std::string("space") : std::string(1, ch))));
  }
  std::string view() { return s->View().Content; }
  // --listen: the program joins its own room after the update that follows.
  void listen() {
    Listen(*m);
    send(tui::Msg(tui::WindowSizeMsg{width, 24}));
  }
  // A command run as the palette runs it, in the seat's turn when the program has a seat.
  void runCommand(const std::string& id) {
    if (m->share && m->share->seat) {
      m->share->seat->Do([&](sheet::Workbook&) { m->runCommand(id); });
    } else {
      m->runCommand(id);
    }
  }
  // An agent joins the program's room.
  void attach() {
    auto reg = agentRooms(m->share);
    ASSERT_TRUE(reg);
    ASSERT_TRUE(m->share && m->share->seat);
    seat = reg->JoinOpen(m->share->seat->Key(), bot);
    ASSERT_TRUE(seat);
    agent = cowork::Agent::NewAgent(seat);
  }
  bool visible(std::string_view id) {
    const command* c = pkg().find(id);
    return c && !(c->hidden && c->hidden(*m));
  }
  std::shared_ptr<sheet::Workbook> wb;
  int width;
  std::string run;
  std::unique_ptr<Shared> s;
  Model* m = nullptr;
  Bot bot;
  std::shared_ptr<room::Seat> seat;
  std::shared_ptr<cowork::Agent> agent;
};

TEST(AgentCommands, InvitingMakesARoomWhereSuggestionsAreReviewed) {
  agentFixture f;
  EXPECT_TRUE(f.visible("agent.invite"));
  EXPECT_FALSE(f.visible("agent.review"));
  EXPECT_FALSE(f.visible("agent.stop"));
  f.listen();
  EXPECT_EQ(f.m->note, "Agents may change the whole workbook: attach with qel mcp --attach book");
  EXPECT_TRUE(f.visible("agent.review"));
  EXPECT_TRUE(f.visible("agent.stop"));
  f.attach();

  auto made = f.agent->Make(Ctx::Background(), mcp::Making{"set", "why", false, sets("B2", "42")});
  ASSERT_TRUE(made) << made.error().Message();
  f.keys({"right"});  // any update catches up with the room
  f.view();  // the frame counts what waits on the board
  EXPECT_NE(plain(f.m->statusState()).find("◇ 1 suggestion"), std::string::npos);
  // The suggested cell carries the mark in its first column; a column one wide has no room for it.
  std::string grid = plainLines(f.view(), 3, 6, true);
  EXPECT_NE(grid.find("◇"), std::string::npos) << grid;
  f.wb->Sheet(0)->SetColWidth(1, 1);
  grid = plainLines(f.view(), 3, 6, true);
  EXPECT_EQ(grid.find("◇"), std::string::npos) << grid;
  f.wb->Sheet(0)->SetColWidth(1, 10);
  // On the cell, the context line says what the agent suggests and how to review it.
  f.m->cur = {1, 1};
  std::string screen = plain(f.view());
  EXPECT_NE(screen.find("◇  ◆ bot  suggests 42, now 4: why"), std::string::npos) << screen;
  EXPECT_NE(screen.find("review"), std::string::npos) << screen;
  f.keys({"ctrl+alt+a"});
  EXPECT_EQ(f.m->indicator(), "REVIEW");
  f.keys({"a"});
  EXPECT_EQ(f.m->note, "Accepted all of bot's suggestion: set (bot's to undo)");
  EXPECT_EQ(f.wb->Sheet(0)->ShownText({1, 1}), "42");
  f.view();
  EXPECT_EQ(plain(f.m->statusState()).find("suggestion"), std::string::npos);
  // The accepted change is the agent's own step.
  EXPECT_EQ(*f.agent->Undo(Ctx::Background()), "set");
}

TEST(AgentCommands, DirectEditsToggleWithTheirNotes) {
  agentFixture f;
  f.listen();
  f.runCommand("agent.direct");
  EXPECT_EQ(f.m->note, "Agents' changes are made at once, as their own steps: their undo takes them back");
  f.attach();
  auto made = f.agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets("A1", "7")});
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->Applied);
  f.runCommand("agent.direct");
  EXPECT_EQ(f.m->note, "Agents' changes are suggestions for you to accept");
  f.runCommand("agent.stop");
  EXPECT_EQ(f.m->note, "Stopped inviting agents");
  EXPECT_FALSE(f.visible("agent.stop"));
}

// The person's steps from before the invitation are theirs: their undo and redo pass over the direct changes of
// the agent, whose undo takes back only its own, and an entry typed while the agent writes its cell stands.
TEST(AgentCommands, UndoAndRedoBesideDirectEditsTakeOnlyOwnSteps) {
  agentFixture f;
  f.m->cur = {4, 7};
  f.type("1");
  f.keys({"enter"});
  f.listen();
  f.runCommand("agent.direct");
  f.attach();
  auto cell = [&](const char* a) { return f.wb->Sheet(0)->ShownText(*formula::ParseAddr(a)); };
  ASSERT_TRUE(f.agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets("G1", "7")})->Applied);
  f.keys({"ctrl+z"});
  EXPECT_EQ(f.m->warn, "");
  EXPECT_EQ(cell("E8"), "");
  EXPECT_EQ(cell("G1"), "7");
  f.keys({"ctrl+y"});
  EXPECT_EQ(cell("E8"), "1");
  EXPECT_EQ(*f.agent->Undo(Ctx::Background()), "set");
  EXPECT_EQ(cell("G1"), "");
  EXPECT_EQ(cell("E8"), "1");

  f.m->cur = {5, 7};
  f.type("9");
  ASSERT_TRUE(f.agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets("F8", "8")})->Applied);
  EXPECT_EQ(f.m->entry.line.Text(), "9");
  f.keys({"enter"});
  EXPECT_EQ(cell("F8"), "9");
  EXPECT_EQ(f.m->warn, "Your entry replaced bot's change to F8, made while you typed");
  f.keys({"ctrl+z"});
  EXPECT_EQ(cell("F8"), "8");
}

TEST(AgentCommands, AQuestionIsABarCutToTheScreen) {
  agentFixture f(60);
  f.listen();
  f.attach();
  Result<mcpkit::ElicitResult> got = std::unexpected(Error("not asked"));
  std::thread asker([&] {
    got = f.agent->Ask(Ctx::Background(), mcpkit::ElicitRequest{"Overwrite the totals in column B?", nullptr});
  });
  const choicebar::Bar* bar = nullptr;
  for (int i = 0; i < 500 && !bar; ++i) {
    f.send(tui::Msg(tui::WindowSizeMsg{60, 24}));
    bar = dynamic_cast<const choicebar::Bar*>(f.m->overlay.get());
    if (!bar) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Msg, "◆ bot asks: Overwrite t…");  // 24 columns, the least a question keeps
  f.keys({"n"});
  asker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->action, "decline");
  EXPECT_EQ(f.m->note, "Told bot no");
}

TEST(AgentCommands, AnotherWorkbookOnTheScreenEndsTheInvitation) {
  agentFixture f;
  f.listen();
  f.attach();
  f.runCommand("file.new");
  f.keys({"right"});
  EXPECT_EQ(f.m->note, "Stopped inviting agents: they work on the workbook they were invited to");
  EXPECT_FALSE(f.visible("agent.review"));
  EXPECT_FALSE(f.visible("agent.stop"));
  // The agent still works on the workbook it was invited to, never on the one now shown.
  auto made = f.agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets("A1", "1")});
  EXPECT_TRUE(made);
}

// Restoring kept changes waits until the agents have left; alone, the restored workbook takes the room's place and
// the invitation ends with it.
TEST(AgentCommands, KeptChangesAreRestoredOnceTheAgentsHaveLeft) {
  agentFixture f;
  f.listen();
  f.attach();
  std::shared_ptr<sheet::Workbook> kept = sheet::NewBook();
  ASSERT_TRUE(kept->Sheet(0)->Set({0, 0}, "kept"));
  restoredMsg msg{"book.qel", f.run + "/book-1.qel", std::shared_ptr<sheet::Sheet>(kept, kept->Sheet(0)), ""};
  f.send(tui::Msg(msg));
  EXPECT_EQ(f.m->warn, "bot have book.qel open: restore the kept changes once you're the only one here");
  EXPECT_NE(f.m->sheet->ShownText({0, 0}), "kept");
  f.seat->Leave();
  f.send(tui::Msg(msg));
  EXPECT_EQ(f.m->sheet->ShownText({0, 0}), "kept");
  EXPECT_TRUE(f.m->changed);
  EXPECT_EQ(f.m->note, "Stopped inviting agents: they work on the workbook they were invited to");
  EXPECT_FALSE(f.visible("agent.stop"));
  EXPECT_TRUE(f.visible("agent.invite"));
}

// The selection row offers the selection grown over the merged cells it cuts; inviting again from inside the room
// only changes what agents may change.
TEST(AgentCommands, TheSelectionCoversItsMergedCellsAndANewScopeReachesTheAgents) {
  agentFixture f;
  sheet::Sheet* s = f.wb->Sheet(0);
  ASSERT_TRUE(s->Merge({1, 1}, {2, 2}, 0));  // B2:C3
  f.listen();
  f.attach();
  f.m->cur = {0, 0};
  f.m->ext = {1, 1};
  f.m->selecting = true;
  f.runCommand("agent.invite");
  auto* p = dynamic_cast<picker::Picker*>(f.m->overlay.get());
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Items().size(), 4u);
  EXPECT_EQ(p->Items()[1].Detail, s->Name());
  EXPECT_EQ(p->Items()[2].Title, "The selection");
  EXPECT_EQ(p->Items()[2].Detail, "A1:C3");
  EXPECT_EQ(p->Items()[2].Desc, "It may change the cells of A1:C3 only");
  f.type("selection");
  f.keys({"enter"});
  EXPECT_FALSE(f.m->overlay);
  EXPECT_EQ(f.m->note, "Agents may change " + s->Name() + "!A1:C3");
  auto inside = f.agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets("C3", "1")});
  EXPECT_TRUE(inside) << inside.error().Message();
  auto outside = f.agent->Make(Ctx::Background(), mcp::Making{"set", "", false, sets("D4", "1")});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().Message().find("D4"), std::string::npos) << outside.error().Message();
}

// The person trusted the workbook's links before inviting agents: the first agent in, before the person's screen
// takes another turn, finds on the board that its copies follow them as the screen does; once the screen no
// longer trusts them, its next turn says so on the board.
TEST(AgentCommands, TheFirstAgentInFollowsTheLinksThePersonTrusted) {
  agentFixture f;
  links(f.m->linked).trusted = true;
  f.listen();
  f.attach();
  bool follows = false;
  f.seat->Do([&](sheet::Workbook&) { follows = cowork::BoardOf(*f.seat).Follow; });
  EXPECT_TRUE(follows);
  links(f.m->linked).trusted = false;
  f.keys({"right"});
  f.seat->Do([&](sheet::Workbook&) { follows = cowork::BoardOf(*f.seat).Follow; });
  EXPECT_FALSE(follows);
}

// The room of a named workbook stands under the file's path inside the confinement root; a name the root refuses
// leaves the workbook's own room unnamed and says why.
TEST(AgentCommands, TheRoomKeyIsTheConfinedPathOfTheFile) {
  {
    agentFixture f(80, "book.qel", true);
    f.listen();
    ASSERT_TRUE(f.m->share && f.m->share->seat);
    EXPECT_EQ(f.m->share->seat->Key(), f.m->root + "/book.qel");
    EXPECT_EQ(f.m->note, "Agents may change the whole workbook: attach with qel mcp --attach book");
  }
  {
    agentFixture f(80, "../outside.qel", true);
    f.listen();
    ASSERT_TRUE(f.m->share && f.m->share->seat);
    EXPECT_EQ(f.m->share->seat->Key(), "@local");
    EXPECT_EQ(f.m->mode_, ModeError);
    EXPECT_NE(f.m->errMsg.find("Couldn't open ../outside.qel"), std::string::npos) << f.m->errMsg;
  }
  {
    agentFixture f(80, "");
    f.listen();
    ASSERT_TRUE(f.m->share && f.m->share->seat);
    EXPECT_EQ(f.m->share->seat->Key(), "@local");
    EXPECT_EQ(f.m->note, "Agents may change the whole workbook: attach with qel mcp --attach Untitled");
  }
}

}  // namespace
}  // namespace qel::ui
