// links: qel_sheet_tables qel_sheet
// Tables: a full recalculation of a column of row formulas written as structured references (Sales[@Price]*2),
// against the same column written with plain references, with tables attached in both; and one entry typed just
// below a table of many rows, which grows it, against one typed on a sheet without tables.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "sheet/tables/tables.h"

namespace {

using qel::sheet::Addr;
using qel::sheet::Rect;
namespace tables = qel::sheet::tables;

struct attached {
  attached() { tables::Attach(); }
  ~attached() { tables::Detach(); }
};

// A table Sales over A1:B(n+1) (Item, Price) and, in column D, one formula per data row.
std::shared_ptr<qel::sheet::Workbook> book(std::int64_t n, bool structured) {
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      wb->markStructural();
      (void)s->put(Addr{0, 0}, "Item");
      (void)s->put(Addr{1, 0}, "Price");
      for (std::int64_t r = 1; r <= n; ++r) {
        (void)s->put(Addr{0, r}, fmt::format("item{}", r));
        (void)s->put(Addr{1, r}, std::to_string(r % 97));
      }
    });
  });
  (void)tables::CreateTable(*s, "Sales", Addr{0, 0}, Addr{1, n});
  wb->WithoutUndo([&] {
    wb->change(s, "formulas", Rect{}, [&] {
      wb->markStructural();
      for (std::int64_t r = 1; r <= n; ++r)
        (void)s->put(Addr{3, r}, structured ? std::string("=Sales[@Price]*2") : fmt::format("=B{}*2", r + 1));
    });
  });
  return wb;
}

void BM_RowFormulas(benchmark::State& st) {
  attached a;
  const std::int64_t n = st.range(0);
  const bool structured = st.range(1) != 0;
  auto wb = book(n, structured);
  for (auto _ : st) wb->recalcAll();
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(structured ? "Sales[@Price]*2" : "B2*2");
  st.counters["D_last"] = wb->Sheet(0)->Value(Addr{3, n}).Num;
}
BENCHMARK(BM_RowFormulas)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// One entry and its undo: just below a table of n rows (the table grows and shrinks back), or on a sheet of the
// same cells with no table.
void BM_EntryBelow(benchmark::State& st) {
  attached a;
  const std::int64_t n = st.range(0);
  const bool table = st.range(1) != 0;
  auto wb = qel::sheet::NewBook();
  qel::sheet::Sheet* s = wb->Sheet(0);
  wb->WithoutUndo([&] {
    wb->change(s, "fill", Rect{}, [&] {
      for (std::int64_t r = 0; r <= n; ++r) (void)s->put(Addr{0, r}, r == 0 ? "Amount" : std::to_string(r));
    });
  });
  if (table) (void)tables::CreateTable(*s, "Sales", Addr{0, 0}, Addr{0, n});
  for (auto _ : st) {
    (void)s->Set(Addr{0, n + 1}, "7");
    s->Undo();
  }
  st.SetItemsProcessed(st.iterations());
  st.SetLabel(table ? "below a table" : "no table");
}
BENCHMARK(BM_EntryBelow)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
