// Feeds arbitrary bytes to the reader as a whole file: open, read every row group by rows, then seek and read
// each column. Any outcome but a crash, a hang or a leak is fine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parquet/parquet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::parquet;
  auto f = File::Open(MemorySource(std::string(reinterpret_cast<const char*>(data), size)),
                      static_cast<std::int64_t>(size));
  if (!f) return 0;
  std::vector<Row> rows(32);
  std::vector<Value> vals(64);
  for (int g = 0; g < static_cast<int>(f->RowGroups().size()) && g < 8; g++) {
    if (auto rr = f->ReadRows(g)) {
      for (int i = 0; i < 1000; i++) {
        auto n = rr->Read(rows);
        if (!n || *n == 0) break;
        for (std::size_t r = 0; r < *n; r++) {
          for (const Value& v : rows[r]) (void)Text(v);
        }
      }
    }
    std::int64_t groupRows = f->RowGroups()[g].NumRows;
    for (int c = 0; c < static_cast<int>(f->Columns().size()) && c < 16; c++) {
      auto cr = f->ReadColumn(g, c);
      if (!cr) continue;
      if (groupRows > 0 && !cr->Seek(groupRows / 2)) continue;
      for (int i = 0; i < 100; i++) {
        auto n = cr->Read(vals);
        if (!n || *n == 0) break;
      }
    }
  }
  return 0;
}
