// Background work in a shared room: two full-screen programs over one workbook share one run state and one source
// host, the room's keeper stores what the runs give whoever started them, a run outlives the seat that started it,
// a seat that moves on takes fresh records, only the keeper follows files, an agent's cell run reaches the person's
// screen, and a served program runs no cells. Runs that need nu use the real one (QEL_NU).

#include "ui/share/roomjobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cowork/agent.h"
#include "notebook/book.h"
#include "nushell/nushell.h"
#include "parquet/testwriter.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/rules/rules.h"
#include "sheet/workbook.h"
#include "ui/agents/agentcmds.h"
#include "ui/widgets/choicebar/choicebar.h"
#include "ui/widgets/picker/picker.h"
#include "ui/links/followcmds.h"
#include "ui/links/linkstate.h"
#include "ui/model.h"
#include "ui/notebook/nbcmds.h"
#include "ui/notebook/nbrun.h"
#include "ui/notebook/nbstate.h"
#include "ui/share/shared.h"
#include "ui/share/share_testing.h"
#include "ui/testing_internal.h"

namespace qel::ui {
namespace {

namespace fs = std::filesystem;

struct program {
  std::unique_ptr<Shared> s;
  Model& m() { return s->model(); }
  room::Seat& seat() { return *m().share->seat; }
  // Runs fn in a turn of the program's seat, as the program's own update would.
  template <class F>
  auto turn(F&& fn) {
    decltype(fn()) out{};
    seat().Do([&](sheet::Workbook&) { out = fn(); });
    return out;
  }
  // Runs the command and hands its messages to the program, as the runtime would, until nothing is left. The
  // running cell's clock ticks are dropped: they only redraw.
  void run(tui::Cmd c) {
    if (!c) return;
    tui::Msg msg = c();
    if (auto* nested = tui::NestedCmds(msg)) {
      for (const tui::Cmd& inner : *nested) run(inner);
      return;
    }
    if (msg.Is<nbTickMsg>()) ++ticks;
    if (msg.Empty() || msg.Is<nbTickMsg>() || msg.Is<tui::RawMsg>()) return;
    run(s->Update(msg).cmd);
  }
  // The room's notice, as the forwarder hands it over; what it starts is run.
  void notice() { run(s->Update(tui::Msg(roomMsg{})).cmd); }
  int ticks = 0;  // the running cell's clock ticks that came
};

// An agent's seat that posts to the room, as an attached agent does.
struct bot final : room::Agent {
  std::string Name() override { return "bot"; }
  void Notify() override {}
};

class RoomJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet::AttachRegions();
    sheet::AttachLinks();
    notebook::AttachNotebooks();
    std::string tmpl = "/tmp/qel-roomjobs-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    reg_ = room::NewRegistry(room::Mode::Edit);
    const char* nu = std::getenv("QEL_NU");
    if (nu != nullptr && *nu != 0) nu_ = nu;
  }
  void TearDown() override {
    for (program& p : programs_) p.s->LeaveRoom();
    programs_.clear();
    notebook::DetachNotebooks();
    sheet::DetachLinks();
    sheet::DetachRegions();
    fs::remove_all(dir_);
  }
  program& open(const std::string& user, const std::string& word) {
    programs_.push_back({roomProgram(reg_, user, word, fs::canonical(dir_).string())});
    program& p = programs_.back();
    if (!nu_.empty()) SetShellRunner(p.m(), std::make_shared<nushell::Nu>(nu_));
    return p;
  }
  // ann's room "@team" with a notebook "NB" of these cells, and bob in it.
  void team(const std::vector<std::string>& sources) {
    program& ann = open("ann", "@team");
    nb_ = ann.turn([&] {
      sheet::Sheet* s = *notebook::AddNotebook(*ann.m().book(), "NB", nullptr);
      std::vector<notebook::Cell> cells;
      for (const std::string& src : sources) cells.push_back({0, notebook::Kind::Code, src});
      notebook::SetNotebookCells(*s, "cells", cells);
      return s;
    });
    for (const notebook::Cell& c : notebook::NotebookCells(*nb_)) ids_.push_back(c.ID);
    open("bob", "@team");
  }
  program& ann() { return programs_[0]; }
  program& bob() { return programs_[1]; }
  std::string nuon(std::size_t i) {
    auto o = notebook::OutputOf(*nb_->Book(), ids_[i]);
    if (!o) return "<none>";
    return o->NUON ? *o->NUON : "<err " + o->Err + ">";
  }
  // The command that runs the cell at index, started in a turn of the program.
  tui::Cmd start(program& p, std::int64_t index) {
    return p.turn([&] { return runCells(p.m(), *nb_, index); });
  }

  std::string dir_;
  std::string nu_;
  std::shared_ptr<room::Registry> reg_;
  std::deque<program> programs_;
  sheet::Sheet* nb_ = nullptr;
  std::vector<std::int64_t> ids_;
};

#define NEED_NU() \
  if (nu_.empty()) GTEST_SKIP() << "QEL_NU is not set: these tests run the real nu"

TEST_F(RoomJobs, EverySeatHoldsTheRoomsRecords) {
  team({"1"});
  EXPECT_EQ(runsRecord(ann().m()), runsRecord(bob().m()));
  EXPECT_EQ(links((ann().m()).linked).run, links((bob().m()).linked).run);
  EXPECT_TRUE(ann().turn([&] { return linkingSeat(ann().m().share); }));
  EXPECT_FALSE(bob().turn([&] { return linkingSeat(bob().m().share); }));

  // bob's run is ann's to see: one queue for the room.
  tui::Cmd c = start(bob(), 0);
  ASSERT_TRUE(c);
  ASSERT_NE(runsOf(ann().m()).runs.Running(), nullptr);
  EXPECT_EQ(runsOf(ann().m()).runs.Running()->At.ID, ids_[0]);
  // ann's screen redraws the running cell's clock too, once per run however often the room has news.
  ann().notice();
  ann().notice();
  EXPECT_EQ(ann().ticks, 1);
}

TEST_F(RoomJobs, AStoredOutputLeavesTheFileChangedOnEverySeat) {
  team({"1"});
  ann().turn([&] {
    publishSaved(ann().m());
    return 0;
  });
  ann().notice();
  bob().notice();
  ASSERT_FALSE(ann().m().changed);
  ASSERT_FALSE(bob().m().changed);
  // The keeper stores a run's output: outside the undo history, yet unsaved for everyone.
  ann().turn([&] {
    notebook::Output o;
    o.NUON = std::make_shared<const std::string>("1");
    notebook::SetOutput(*ann().m().book(), ids_[0], std::move(o));
    return 0;
  });
  ann().notice();
  bob().notice();
  EXPECT_TRUE(ann().m().changed);
  EXPECT_TRUE(bob().m().changed);
}

TEST_F(RoomJobs, TheKeeperStoresTheResultOfARunAnotherSeatStarted) {
  NEED_NU();
  team({"a = 6 * 7", "$a + 1"});
  bob().run(start(bob(), 0));
  EXPECT_EQ(nuon(0), "<none>") << "the result waits in the room for its keeper";
  bob().notice();
  EXPECT_EQ(nuon(0), "<none>") << "only the keeper takes the room's inbox";
  ann().notice();
  EXPECT_EQ(nuon(0), "42");
  EXPECT_FALSE(runsOf(bob().m()).runs.Busy());

  // A cell that needs another: the keeper starts the next cell and its result comes back the same way.
  bob().run(start(bob(), 1));
  for (int i = 0; i < 4 && runsOf(ann().m()).runs.Busy(); ++i) ann().notice();
  EXPECT_EQ(nuon(1), "43");
}

TEST_F(RoomJobs, ARunGoesOnWhenTheSeatThatStartedItLeaves) {
  NEED_NU();
  team({"sleep 100ms; 5"});
  tui::Cmd c = start(bob(), 0);
  // bob's session ends while the cell runs: the room stays open with ann, so the run is not stopped.
  EXPECT_FALSE(bob().s->LeaveRoom());
  ASSERT_NE(runsOf(ann().m()).runs.Running(), nullptr);
  EXPECT_FALSE(runsOf(ann().m()).runs.Running()->Cancel.stop_requested());
  bob().run(std::move(c));
  ann().notice();
  EXPECT_EQ(nuon(0), "5");
}

TEST_F(RoomJobs, MovingToAnotherRoomTakesFreshRecordsAndTheLastOneOutStopsTheRuns) {
  team({"1"});
  tui::Cmd c = start(ann(), 0);
  std::shared_ptr<notebook::CellRun> running = runsOf(ann().m()).runs.Running();
  ASSERT_NE(running, nullptr);
  std::shared_ptr<nbRuns> room = runsRecord(ann().m());
  std::shared_ptr<sourceHost> host = links((ann().m()).linked).run;

  bob().m().share->want = joinReq{"@other", "", nullptr, std::nullopt, {}};
  bob().s->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  ASSERT_EQ(bob().seat().Key(), "@other");
  EXPECT_NE(runsRecord(bob().m()), room);
  EXPECT_NE(links((bob().m()).linked).run, host);
  EXPECT_FALSE(runsOf(bob().m()).runs.Busy());
  EXPECT_EQ(runsRecord(ann().m()), room);
  EXPECT_FALSE(running->Cancel.stop_requested()) << "ann is still in the room";

  // ann replaces the workbook on her screen while alone: the room closes and its cell stops.
  ann().turn([&] { return newBook(ann().m()); });
  ann().s->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  EXPECT_EQ(ann().m().share->seat, nullptr);
  EXPECT_TRUE(running->Cancel.stop_requested());
}

TEST_F(RoomJobs, ReplacingTheWorkbookLeavesTheRunsToThoseWhoStay) {
  team({"1"});
  (void)start(ann(), 0);
  std::shared_ptr<notebook::CellRun> running = runsOf(ann().m()).runs.Running();
  ASSERT_NE(running, nullptr);
  ann().turn([&] { return newBook(ann().m()); });
  // The records the new workbook started with stay its own when the seat is given up after the turn.
  std::shared_ptr<nbRuns> own = runsRecord(ann().m());
  ann().s->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  EXPECT_EQ(ann().m().share->seat, nullptr);
  EXPECT_EQ(runsRecord(ann().m()), own);
  EXPECT_FALSE(running->Cancel.stop_requested()) << "bob is still in the room";
  EXPECT_EQ(runsOf(bob().m()).runs.Running(), running);
  EXPECT_NE(runsRecord(ann().m()), runsRecord(bob().m()));
}

TEST_F(RoomJobs, OnlyTheKeeperFollowsFiles) {
  std::ofstream(dir_ + "/log.csv") << "step,value\n1,alpha\n";
  program& ann = open("ann", "book");
  ASSERT_TRUE(ann.turn([&] { return bool(sheet::AddLinked(*ann.m().sheet, {4, 0}, sheet::LinkSource{.Path = "log.csv"})); }));
  program& bob = open("bob", "book");
  ann.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  bob.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  ASSERT_EQ(links((ann.m()).linked).by.size(), 1u);
  EXPECT_TRUE(links((bob.m()).linked).by.empty());
  std::shared_ptr<follower> f = links((ann.m()).linked).by.begin()->second;

  // ann moves on: her follower goes, and bob, the keeper now, follows the file.
  ann.m().share->want = joinReq{"@other", "", nullptr, std::nullopt, {}};
  ann.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16}));
  EXPECT_TRUE(f->gone);
  EXPECT_TRUE(links((ann.m()).linked).by.empty());
  bob.s->Update(tui::Msg(roomMsg{}));
  EXPECT_EQ(links((bob.m()).linked).by.size(), 1u);
}

TEST_F(RoomJobs, OnlyTheKeeperRunsSourceJobsAndEverySeatReadsTheAnswers) {
  namespace pw = parquet::testwriter;
  pw::Writer w({{.name = "n", .type = parquet::Type::Int64}});
  std::vector<std::int64_t> n = {3, 1, 4, 1, 5};
  w.group(5, {{pw::Page{.numValues = 5, .values = pw::plain(n)}}});
  std::ofstream(dir_ + "/n.parquet", std::ios::binary) << w.finish();
  program& ann = open("ann", "book");
  program& bob = open("bob", "book");
  links((ann.m()).linked).ticking = true;  // no poll timer, so that running the commands ends
  ASSERT_TRUE(ann.turn([&] {
    return bool(sheet::AddSource(*ann.m().book(), "n", nullptr, sheet::LinkSource{.Path = "n.parquet"}));
  }));
  // bob's update comes first: he links nothing and starts no job.
  bob.run(bob.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16})).cmd);
  sourceHost& host = *links((bob.m()).linked).run;
  ASSERT_EQ(&host, links((ann.m()).linked).run.get());
  EXPECT_EQ(host.running, 0);
  EXPECT_TRUE(host.queue.empty());
  // ann's update links the source and starts its opening job, whose result the room hands back to her.
  ann.run(ann.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16})).cmd);
  EXPECT_EQ(host.running, 1) << "the job's result waits in the room";
  ann.notice();
  EXPECT_EQ(host.running, 0);
  ASSERT_TRUE(host.host);
  EXPECT_NE(host.host->Source("n").first, nullptr);
  bob.notice();
  EXPECT_NE(links((bob.m()).linked).run->host->Source("n").first, nullptr);
}

// In a room the first Alt+Down on a list from a linked source's column shows its items, though no seat had read
// those rows yet: on the keeper's seat, which runs the room's source jobs, as on another's. The source is a table
// sqlite3 made.
TEST_F(RoomJobs, TheFirstDropdownOverASourceShowsItsItems) {
  sheet::rules::AttachRules();
  for (bool keeper : {true, false}) {
    SCOPED_TRACE(keeper ? "the keeper" : "another seat");
    const std::string word = keeper ? "keeper" : "other";
    ASSERT_EQ(std::system(("sqlite3 " + dir_ + "/" + word +
                           ".db \"CREATE TABLE t(name TEXT); INSERT INTO t VALUES ('north'),('south'),('east');\"")
                              .c_str()),
              0);
    program& ann = open("ann", word);
    program& bob = open("bob", word);
    links((ann.m()).linked).ticking = true;  // no poll timer, so that running the commands ends
    ASSERT_TRUE(ann.turn([&] {
      return bool(
          sheet::AddSource(*ann.m().book(), "t", nullptr, sheet::LinkSource{.Path = word + ".db", .Table = "t"}));
    }));
    ann.run(ann.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16})).cmd);
    ann.notice();
    ASSERT_TRUE(ann.turn([&] { return sheet::LookupSource(*ann.m().book(), "t")->Known; })) << "the source is open";
    ASSERT_TRUE(ann.turn([&] {
      return bool(sheet::rules::AddValidation(*ann.m().sheet, {.Ranges = {formula::Rect{{1, 1}, {1, 3}}},
                                                               .Kind = sheet::rules::ValidRange,
                                                               .Source = "t!A2:A4"}));
    }));
    program& presser = keeper ? ann : bob;
    presser.run(presser.s->Update(tui::Msg(tui::WindowSizeMsg{100, 16})).cmd);
    presser.turn([&] { return presser.m().cur = formula::Addr{1, 1}; });
    presser.run(presser.s->Update(tui::Msg(keyPress("alt+down"))).cmd);
    auto* p = dynamic_cast<picker::Picker*>(presser.m().overlay.get());
    ASSERT_TRUE(p) << presser.m().note;
    ASSERT_EQ(p->Items().size(), 3u);
    EXPECT_EQ(p->Items()[1].Title, "south");
    // The rows one seat read are the room's: the other seat lists them without asking.
    program& other = keeper ? bob : ann;
    EXPECT_EQ(other.turn([&] { return sheet::rules::DropdownItems(*other.m().sheet, {1, 1}).size(); }), 3u);
  }
}

TEST_F(RoomJobs, AnAgentsCellRunReachesThePersonsScreen) {
  team({"1", "2"});
  bot agent;
  std::shared_ptr<room::Seat> seat = reg_->JoinOpen("@team", agent);
  ASSERT_NE(seat, nullptr);
  struct request {
    std::string notebook;
    std::int64_t cell;
    std::string note;  // empty: nothing runs
    std::int64_t runs;
  };
  for (const request& r : std::vector<request>{{"Sheet1", 0, "", 0},
                                               {"missing", 0, "", 0},
                                               {"NB", -1, "", 0},
                                               {"NB", 2, "", 0},
                                               {"nb", 1, "bot runs cell 2 of nb", 1}}) {
    ann().m().note.clear();
    seat->Post(cowork::RunCell{r.notebook, r.cell, "bot"});
    bob().s->Update(tui::Msg(roomMsg{}));
    EXPECT_FALSE(runsOf(bob().m()).runs.Busy()) << r.notebook << " " << r.cell << ": not bob's to take";
    ann().s->Update(tui::Msg(roomMsg{}));
    EXPECT_EQ(ann().m().note, r.note) << r.notebook << " " << r.cell;
    const auto& running = runsOf(ann().m()).runs.Running();
    EXPECT_EQ(running ? 1 : 0, r.runs) << r.notebook << " " << r.cell;
    if (running) {
      EXPECT_EQ(running->At.ID, ids_[1]);
    }
  }
  runsOf(ann().m()).runs.Restart();
  seat->Leave();
}

// The agent's own call, in the program's own room: the person allows it on the screen, and the request the agent
// posts starts the cell in the person's notebook runs when the room's news comes in.
TEST(AgentCellRuns, AnAttachedAgentsRunStartsOnThePersonsScreen) {
  notebook::AttachNotebooks();
  char tmpl[] = "/tmp/qel-roomjobs-agent-XXXXXX";
  std::string run = ::mkdtemp(tmpl);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  std::shared_ptr<sheet::Workbook> wb = SampleBook(3, 2, 1);
  sheet::Sheet* nb = *notebook::AddNotebook(*wb, "Notes", nullptr);
  notebook::SetNotebookCells(*nb, "cells", {{0, notebook::Kind::Code, "1"}, {0, notebook::Kind::Code, "2"}});
  std::int64_t second = notebook::NotebookCells(*nb)[1].ID;
  auto model = Model::New(wb->Sheet(0), "book.qel");
  Model& m = *model;
  Shared s(std::make_shared<Guarded>(std::move(model)));
  bot agent;
  std::shared_ptr<room::Seat> seat;
  struct cleanup {
    Model& m;
    std::shared_ptr<room::Seat>& seat;
    std::string dir;
    ~cleanup() {
      if (seat) seat->Leave();
      StopListening(m);
      std::error_code ec;
      fs::remove_all(dir, ec);
      notebook::DetachNotebooks();
    }
  } end{m, seat, run};
  auto update = [&] { s.Update(tui::Msg(tui::WindowSizeMsg{100, 24})); };
  update();
  Listen(m);
  update();
  ASSERT_TRUE(m.share && m.share->seat);
  seat = agentRooms(m.share)->JoinOpen(m.share->seat->Key(), agent);
  ASSERT_TRUE(seat);
  auto live = cowork::Agent::NewAgent(seat);
  Result<std::string> got = std::unexpected(Error("not asked"));
  std::thread caller([&] { got = live->RunCell(Ctx::Background(), "notes", 2); });
  const choicebar::Bar* bar = nullptr;
  for (int i = 0; i < 500 && !bar; ++i) {
    update();
    bar = dynamic_cast<const choicebar::Bar*>(m.overlay.get());
    if (!bar) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bar);
  EXPECT_THAT(bar->Msg, ::testing::HasSubstr("bot asks to run cell 2 of notes"));
  s.Update(tui::Msg(keyPress("enter")));
  caller.join();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(*got, ::testing::HasSubstr("runs on the person's screen"));
  EXPECT_FALSE(runsOf(m).runs.Busy()) << "the request waits for the person's program";

  s.Update(tui::Msg(roomMsg{}));
  EXPECT_EQ(m.note, "bot runs cell 2 of notes");
  ASSERT_NE(runsOf(m).runs.Running(), nullptr);
  EXPECT_EQ(runsOf(m).runs.Running()->At.ID, second);
  runsOf(m).runs.Restart();
  s.LeaveRoom();
}

TEST(ServedNotebooks, CellsDontRunInAServedProgram) {
  fixture f(0, 0, 1);
  OpenNotebook(*f.m);
  ServeNotebooks(*f.m);
  notebook::SetNotebookCells(*f.m->sheet, "cells", {{0, notebook::Kind::Code, "1"}});
  // The mark stays with the program when another workbook replaces the shown one.
  (void)newBook(*f.m);
  OpenNotebook(*f.m);
  notebook::SetNotebookCells(*f.m->sheet, "cells", {{0, notebook::Kind::Code, "1"}});
  EXPECT_FALSE(runCells(*f.m, *f.m->sheet, 0));
  EXPECT_EQ(f.m->errMsg, "Notebook cells don't run in qel serve (serve-shell in the server's config)");
  EXPECT_FALSE(runsOf(*f.m).runs.Busy());
}

}  // namespace
}  // namespace qel::ui
