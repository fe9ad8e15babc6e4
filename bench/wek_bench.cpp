// links: qel_ui qel_wek
// The judgement runner's costs on the update thread: the send after every update when nothing waits, and a burst
// of answers folded into one recalculation over a sheet of 1,000 judgement cells; and keeping a 100,000-cell
// workbook in the recovery folder after a crash.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "sheet/workbook.h"
#include "ui/model.h"
#include "ui/sample.h"
#include "ui/settings/settings.h"
#include "ui/settings/wekrun.h"
#include "wek/wek.h"

namespace qel::ui {
namespace {

std::unique_ptr<Model> judged(std::shared_ptr<sheet::Workbook>& wb, int cells) {
  wb = sheet::NewBook();
  auto m = Model::New(wb->Sheet(0), "");
  for (int i = 0; i < cells; ++i) (void)set(*m, {0, i}, fmt::format("=WEK.TEST(\"claim {}\",\"Is it true?\")", i));
  m->EnableWEK(nullptr, std::make_shared<wek::Cache>());
  m->wek->gather = std::chrono::nanoseconds(0);
  return m;
}

void sendIdle(benchmark::State& state) {
  std::shared_ptr<sheet::Workbook> wb;
  auto m = judged(wb, 10);
  // Everything answered: the queue is empty, as it is after almost every update.
  std::vector<RemoteCall> all = m->wek->cache->Take(100);
  for (const RemoteCall& c : all) m->wek->cache->Store(c, {});
  for (auto _ : state) benchmark::DoNotOptimize(sendWEK(m->wek, {}));
}
BENCHMARK(sendIdle);

void answerBurst(benchmark::State& state) {
  std::shared_ptr<sheet::Workbook> wb;
  auto m = judged(wb, 1000);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<RemoteCall> taken = m->wek->cache->Take(8);
    if (taken.empty()) {
      state.ResumeTiming();
      break;
    }
    state.ResumeTiming();
    for (RemoteCall& c : taken) m->Update(tui::Msg(wekAnswerMsg{c, RemoteAnswer{0.9, "", 0, 0, ""}}));
    m->Update(tui::Msg(wekRecalcMsg{}));
  }
}
BENCHMARK(answerBurst)->Unit(benchmark::kMicrosecond)->Iterations(100);

void keep100k(benchmark::State& state) {
  char tmpl[] = "/tmp/qel-keep-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto wb = SampleBook(10000, 10, 1);
  auto m = Model::New(wb->Sheet(0), "big.qel");
  m->prefs.RecoveryDir = dir;
  m->changed = true;
  auto t = std::chrono::system_clock::now();
  for (auto _ : state) {
    t += std::chrono::seconds(1);
    auto kept = m->Recover(t);
    if (!kept) state.SkipWithError(kept.error().Message().c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(keep100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel::ui
