// links: qel_sheet_links qel_sheet_regions qel_paged qel_sheet
// Formula reads of a linked source: a SUM and a COUNTIFS over a generated 1,000,000-row source settled on the
// caller's thread (the host's jobs stream the source), and 1,000 cells that each read one source cell again once
// every answer is cached, which must cost about as much as ordinary cell reads.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "paged/host.h"
#include "paged/linkedbook.h"
#include "paged/testsource.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"

namespace {

using namespace qel;

constexpr std::int64_t SourceRows = 1000000;

struct Fixture {
  std::shared_ptr<sheet::Workbook> wb = sheet::NewBook();
  paged::Host host;
  paged::LinkedBook book{*wb};

  Fixture() {
    sheet::AttachRegions();
    sheet::AttachLinks();
    host.Open = [](const Ctx&, const fileio::SourceSpec&) -> Result<std::unique_ptr<fileio::Source>> {
      std::vector<fileio::SourceColumn> cols{{.Name = "k", .Numeric = false}, {.Name = "n", .Numeric = true}};
      return std::unique_ptr<fileio::Source>(std::make_unique<paged::testing::TestSource>(
          cols, SourceRows, [](std::int64_t row, std::span<fileio::LiveCell> out) {
            out[0].V = value::Value{value::KindText, 0, row % 3 == 0 ? "x" : "y"};
            out[1].V = value::Value{value::KindNumber, double(row % 100), ""};
          }));
    };
    (void)sheet::AddSource(*wb, "big", wb->Sheet(0), sheet::LinkSource{.Path = "/dev/null"});
  }
  ~Fixture() {
    sheet::DropSources(*wb);
    host.Close();
  }
  void settle() {
    auto links = paged::Links(book, [](std::string_view p) { return std::string(p); }, "");
    host.Settle(Ctx{}, book, links);
  }
};

void BM_SettleStreamedCallsOverMillionRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Fixture>();
    sheet::Sheet* s = f->wb->Sheet(0);
    (void)s->Set({0, 0}, "=SUM(big!B:B)");
    (void)s->Set({0, 1}, "=COUNTIFS(big!A:A,\"x\",big!B:B,\">50\")");
    state.ResumeTiming();
    f->settle();
    benchmark::DoNotOptimize(s->Value({0, 0}));
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * SourceRows);
}
BENCHMARK(BM_SettleStreamedCallsOverMillionRows)->Unit(benchmark::kMillisecond);

void BM_RecalcThousandCachedCellReads(benchmark::State& state) {
  Fixture f;
  sheet::Sheet* s = f.wb->Sheet(0);
  for (std::int64_t i = 0; i < 1000; ++i) (void)s->Set({0, i}, "=big!B" + std::to_string(i + 2));
  f.settle();
  for (auto _ : state) {
    f.wb->recalcAll();
    benchmark::DoNotOptimize(s->Value({0, 999}));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RecalcThousandCachedCellReads)->Unit(benchmark::kMicrosecond);

}  // namespace
