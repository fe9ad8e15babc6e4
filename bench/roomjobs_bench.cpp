// links: qel_ui
// A background result in a shared room, from the seat that started the work to every seat's screen: a seat starts a
// notebook cell and its finished run is posted to the room; the keeper takes it in its turn and stores the output;
// every other seat takes the room's notice and draws its frame. Without nu: the run's result is made here, so what
// is timed is the room's share (planning the run, the post, the keeper's turn, the others' turns and frames), for
// rooms of 2 and of 8 seats (the served session limit).

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>

#include "notebook/book.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "ui/files/crash.h"
#include "ui/model.h"
#include "ui/notebook/nbrun.h"
#include "ui/notebook/nbstate.h"
#include "ui/notebook/notebook.h"
#include "ui/share/roomjobs.h"
#include "ui/share/shared.h"

namespace {

using namespace qel;

struct Room {
  explicit Room(int seats) {
    sheet::AttachRegions();
    notebook::AttachNotebooks();
    reg = room::NewRegistry(room::Mode::Edit);
    for (int i = 0; i < seats; ++i) open("seat" + std::to_string(i));
    ui::Model& first = programs.front()->model();
    first.share->seat->Do([&](sheet::Workbook& wb) {
      nb = *notebook::AddNotebook(wb, "NB", nullptr);
      notebook::SetNotebookCells(*nb, "cells", {{0, notebook::Kind::Code, "6 * 7"}});
    });
    notice();
  }
  ~Room() {
    for (auto& p : programs) p->LeaveRoom();
    programs.clear();
    notebook::DetachNotebooks();
    sheet::DetachRegions();
  }
  void open(const std::string& user) {
    std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
    std::shared_ptr<sheet::Sheet> shown(wb, wb->Sheet(0));
    auto m = ui::Model::New(shown.get(), "");
    m->keep = shown;
    ui::ShareRooms(*m, reg, user);
    ui::OpenOnStart(*m, "@bench");
    programs.push_back(std::make_unique<ui::Shared>(std::make_shared<ui::Guarded>(std::move(m))));
    ui::Shared& s = *programs.back();
    s.Init();
    s.Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    s.Update(tui::Msg(tui::WindowSizeMsg{120, 40}));
  }
  // Every seat takes the room's notice and draws.
  void notice() {
    for (auto& p : programs) {
      p->Update(tui::Msg(ui::roomMsg{}));
      benchmark::DoNotOptimize(p->View().Content.size());
    }
  }

  std::shared_ptr<room::Registry> reg;
  std::deque<std::unique_ptr<ui::Shared>> programs;
  sheet::Sheet* nb = nullptr;
};

void BM_ARunsResultReachesEverySeat(benchmark::State& state) {
  Room r(int(state.range(0)));
  ui::Shared& starter = *r.programs.back();
  ui::Model& m = starter.model();
  for (auto _ : state) {
    tui::Cmd post;
    m.share->seat->Do([&](sheet::Workbook&) {
      (void)ui::runCells(m, *r.nb, 0);
      ui::nbDoneMsg done{ui::runsOf(m).runs.Running(), notebook::Ran{.NUON = "42"}};
      post = ui::roomOwned(m.share, [done]() -> tui::Msg { return done; });
    });
    benchmark::DoNotOptimize(post().Empty());
    r.notice();
  }
  if (ui::runsOf(m).runs.Busy()) state.SkipWithError("the keeper didn't store the run");
}
BENCHMARK(BM_ARunsResultReachesEverySeat)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
