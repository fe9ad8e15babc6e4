// links: qel_ui qel_sheet_links qel_sheet_regions
// The source screen of the full-screen program over a linked Parquet file of 1,200,000 rows by 3 columns: one
// frame at 120 × 30, a page down with the page jobs it starts and the frame after them, and the context line's
// counts of a sorted and filtered source. Only the window's pages are read, so the time does not grow with the
// source.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parquet/testwriter.h"
#include "sheet/links/links.h"
#include "sheet/regions/regions.h"
#include "sheet/workbook.h"
#include "tui/program.h"
#include "ui/links/followcmds.h"
#include "ui/links/links.h"
#include "ui/links/linkstate.h"
#include "ui/links/srcscreen.h"
#include "ui/model.h"
#include "ui/sample.h"

namespace qel::ui {
namespace {

namespace pw = parquet::testwriter;

// Runs a command and the commands its messages give, as the program would (no timers are armed).
void drive(Model& m, const tui::Cmd& c) {
  if (!c) return;
  tui::Msg msg = c();
  if (auto* nested = tui::NestedCmds(msg)) {
    for (const tui::Cmd& inner : *nested) drive(m, inner);
    return;
  }
  if (msg.Empty() || msg.Is<tui::RawMsg>()) return;
  drive(m, m.Update(msg).cmd);
}

void writeSales(const std::string& path, std::int64_t rows) {
  pw::Writer w({{.name = "id", .type = parquet::Type::Int64},
                {.name = "amount", .type = parquet::Type::Int64},
                {.name = "country", .type = parquet::Type::ByteArray, .converted = parquet::ConvertedType::UTF8}});
  const char* names[] = {"NL", "DE", "FR", "BE"};
  for (std::int64_t from = 0; from < rows; from += 100000) {
    std::int64_t n = std::min<std::int64_t>(100000, rows - from);
    std::vector<std::int64_t> id, amount;
    std::string text;
    for (std::int64_t i = from; i < from + n; ++i) {
      id.push_back(i);
      amount.push_back(i * 7 % 1000);
      std::uint32_t len = 2;
      text.append(reinterpret_cast<const char*>(&len), 4);
      text += names[i % 4];
    }
    w.group(n, {{pw::Page{.numValues = n, .values = pw::plain(id)}},
                {pw::Page{.numValues = n, .values = pw::plain(amount)}},
                {pw::Page{.numValues = n, .values = text}}});
  }
  std::ofstream(path, std::ios::binary) << w.finish();
}

struct screen {
  std::string dir;
  std::shared_ptr<sheet::Workbook> wb;
  std::unique_ptr<Model> m;
};

screen& linked() {
  static screen s = [] {
    sheet::AttachRegions();
    sheet::AttachLinks();
    screen s;
    char tmpl[] = "/tmp/qel-linkui-bench-XXXXXX";
    s.dir = mkdtemp(tmpl);
    writeSales(s.dir + "/sales.parquet", 1200000);
    s.wb = SampleBook(3, 2, 1);
    s.m = Model::New(s.wb->Sheet(0), "book.qel");
    s.m->root = s.dir;
    s.m->Update(tui::Msg(tui::BackgroundColorMsg{{0, 0, 0}}));
    s.m->Update(tui::Msg(tui::WindowSizeMsg{120, 30}));
    links(s.m->linked).ticking = true;  // no poll timer
    links(s.m->linked).trusted = true;
    sheet::AddSource(*s.m->book(), "", s.m->sheet, sheet::LinkSource{.Path = "sales.parquet", .Paged = true});
    s.m->showSheet(s.m->book()->Sheets().back());
    drive(*s.m, syncLinks(*s.m));
    return s;
  }();
  return s;
}

void frameTop(benchmark::State& state) {
  Model& m = *linked().m;
  srcView(m)->MoveTo(0, 0);
  drive(m, syncLinks(m));
  for (auto _ : state) {
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}
BENCHMARK(frameTop)->Unit(benchmark::kMicrosecond);

// Page Down through the source: each key, the page jobs it starts, and the frame.
void pageAndFrame(benchmark::State& state) {
  Model& m = *linked().m;
  srcView(m)->MoveTo(500000, 0);
  drive(m, syncLinks(m));
  tui::KeyPressMsg k;
  k.Code = tui::KeyPgDown;
  int n = 0;
  for (auto _ : state) {
    if (++n % 2000 == 0) srcView(m)->MoveTo(500000, 0);
    drive(m, m.Update(tui::Msg(k)).cmd);
    tui::Frame f = m.View();
    benchmark::DoNotOptimize(f.Content.data());
  }
}
BENCHMARK(pageAndFrame)->Unit(benchmark::kMicrosecond);

// The counts and order summary of a sorted and filtered source, as every frame of its context line asks them.
void countsOfAnOrderedSource(benchmark::State& state) {
  Model& m = *linked().m;
  auto info = sheet::SourceOf(*m.sheet);
  sheet::SourceOrder o;
  o.Sort = {{1, true}};
  sheet::Condition c;
  c.Op = sheet::CondExactly;
  c.Arg = "NL";
  o.Filter = {{2, c}};
  (void)sheet::SetSourceOrder(*m.book(), info->Name, std::make_shared<const sheet::SourceOrder>(o));
  drive(m, syncLinks(m));
  info = sheet::SourceOf(*m.sheet);
  for (auto _ : state) benchmark::DoNotOptimize(sourceCounts(m.linked, *info));
  (void)sheet::SetSourceOrder(*m.book(), info->Name, nullptr);
  drive(m, syncLinks(m));
}
BENCHMARK(countsOfAnOrderedSource)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qel::ui
