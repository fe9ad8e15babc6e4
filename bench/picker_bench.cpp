// links: qel_ui
// One typed key in the searchable lists: the function list's picker re-ranking every function of the registry and
// drawing its box, the same over a list of 10,000 items, the command palette opened over the whole registry, and the key help table built for the shortcuts view, which
// is made afresh on every frame it is open.

#include <benchmark/benchmark.h>

#include "ui/keys/helpcmds.h"
#include "ui/model.h"
#include "ui/keys/palettecmds.h"
#include "ui/pickers.h"
#include "ui/widgets/picker/picker.h"
#include "ui/sample.h"
#include "world.h"

namespace qel::ui {
namespace {

world& small() {
  static world w = openWorld(SampleBook(20, 5, 1), "book.qel", std::pair{120, 40});
  return w;
}

// The typed text's Changed over the function list, then a box drawn, as one key does.
void BM_FunctionListKey(benchmark::State& state) {
  world& w = small();
  w.m->runCommand("help.functions");
  auto* p = dynamic_cast<picker::Picker*>(w.m->overlay.get());
  const char* texts[] = {"s", "su", "sum", "countif", "xlk"};
  std::size_t i = 0;
  for (auto _ : state) {
    w.m->entry.line.Set(texts[i++ % 5]);
    p->Changed();
    benchmark::DoNotOptimize(p->Layout());
  }
  state.counters["items"] = double(p->Items().size());
  closeOverlay(*w.m, w.m->entry, w.m->mode_);
}
BENCHMARK(BM_FunctionListKey);

// A list of 10,000 items of two words and a detail, as long lists of names will be; the typed text has 3 letters.
void BM_PickerRank10k(benchmark::State& state) {
  world& w = small();
  std::vector<picker::Item> items;
  for (int i = 0; i < 10000; ++i) {
    picker::Item it;
    it.Title = "Region " + std::to_string(i) + (i % 3 ? " sales" : " costs");
    it.Name = int(it.Title.size());
    it.Detail = "Sheet" + std::to_string(i % 7) + "!A1:C" + std::to_string(i + 2);
    items.push_back(std::move(it));
  }
  picker::Picker& p = openPicker(*w.m, "Names", "", 76, std::move(items));
  const char* texts[] = {"rsa", "co9", "s3!"};
  std::size_t i = 0;
  for (auto _ : state) {
    w.m->entry.line.Set(texts[i++ % 3]);
    p.Changed();
    benchmark::DoNotOptimize(p.Layout());
  }
  closeOverlay(*w.m, w.m->entry, w.m->mode_);
}
BENCHMARK(BM_PickerRank10k);

void BM_PaletteOpen(benchmark::State& state) {
  world& w = small();
  std::size_t n = 0;
  for (auto _ : state) n = paletteItems(*w.m).size();
  state.counters["items"] = double(n);
}
BENCHMARK(BM_PaletteOpen);

void BM_KeyHelpTable(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) n = keyHelpRows(false).size();
  state.counters["rows"] = double(n);
}
BENCHMARK(BM_KeyHelpTable);

}  // namespace
}  // namespace qel::ui
