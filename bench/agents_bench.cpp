// links: qel_ui qel_cowork qel_headless
// The person's program in its own room with an agent attached: what a frame (120 × 30) and a cursor key cost
// while the agent's suggestions wait on the board. Every frame and every update is a turn of the person's seat,
// and the frame looks up the suggested cells of the shown sheet; the argument is the number of pending
// suggestions, each of 100 cells.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cowork/agent.h"
#include "headless/edit.h"
#include "room/room.h"
#include "sheet/workbook.h"
#include "tui/program.h"
#include "ui/agents/agentcmds.h"
#include "ui/files/crash.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "ui/share/shared.h"

namespace qel::ui {
namespace {

struct bot : room::Agent {
  std::string Name() override { return "bot"; }
  void Notify() override {}
};

struct world {
  explicit world(int suggestions) : wb(SampleBook(2000, 8, 1)) {
    char tmpl[] = "/tmp/qel-agents-bench-XXXXXX";
    run = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    auto model = Model::New(wb->Sheet(0), "book.qel");
    m = model.get();
    s = std::make_unique<Shared>(std::make_shared<Guarded>(std::move(model)));
    s->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    Listen(*m);
    s->Update(tui::Msg(tui::WindowSizeMsg{120, 30}));
    seat = agentRooms(m->share)->JoinOpen(m->share->seat->Key(), b);
    agent = cowork::Agent::NewAgent(seat);
    const std::string sheet = wb->Sheet(0)->Name();
    for (int i = 0; i < suggestions; ++i) {
      // 100 cells in rows 1 to 100 of a column each time, the later suggestions over the earlier ones' cells.
      std::vector<headless::Entry> entries;
      for (int r = 1; r <= 100; ++r)
        entries.push_back({sheet + "!" + std::string(1, char('A' + i % 8)) + std::to_string(r), std::to_string(i), {}, ""});
      auto made = agent->Make(Ctx::Background(), mcp::Making{"set", "", false, [entries](sheet::Workbook& w) -> Status {
                                                              auto done = headless::Set(w, entries, false);
                                                              QEL_TRY(done);
                                                              return Ok();
                                                            }});
      if (!made || !made->Suggestion) std::abort();
    }
    s->Update(tui::Msg(roomMsg{}));
  }
  ~world() {
    seat->Leave();
    StopListening(*m);
    s.reset();
    std::error_code ec;
    std::filesystem::remove_all(run, ec);
  }
  std::shared_ptr<sheet::Workbook> wb;
  std::string run;
  std::unique_ptr<Shared> s;
  Model* m = nullptr;
  bot b;
  std::shared_ptr<room::Seat> seat;
  std::shared_ptr<cowork::Agent> agent;
};

void BM_FrameWithSuggestionsWaiting(benchmark::State& state) {
  world w(int(state.range(0)));
  for (auto _ : state) {
    tui::Frame f = w.s->View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}
BENCHMARK(BM_FrameWithSuggestionsWaiting)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_KeyAndFrameWithSuggestionsWaiting(benchmark::State& state) {
  world w(int(state.range(0)));
  bool down = true;
  tui::KeyPressMsg keys[2];
  keys[0].Code = tui::KeyDown;
  keys[1].Code = tui::KeyUp;
  for (auto _ : state) {
    w.s->Update(tui::Msg(keys[down ? 0 : 1]));
    down = !down;
    tui::Frame f = w.s->View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}
BENCHMARK(BM_KeyAndFrameWithSuggestionsWaiting)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
