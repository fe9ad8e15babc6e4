// links: qel_parquet
// Reading a 1,000,000-row, 10-column file of plain numbers (INT64, DOUBLE, INT32; PLAIN, uncompressed, two row
// groups of 64K-value pages). The file is written at start into a temporary folder by a minimal writer below.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "parquet/parquet.h"

namespace {

using namespace qel::parquet;

constexpr std::int64_t kRows = 1'000'000;
constexpr int kCols = 10;
constexpr std::int64_t kPageValues = 65'536;
constexpr std::int64_t kGroupRows = 500'000;

// Just enough of the compact protocol to write a footer and page headers.
class Compact {
 public:
  std::string out;
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out += static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    out += static_cast<char>(v);
  }
  void zigzag(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void field(int id, int type) {
    int delta = id - last_.back();
    if (delta > 0 && delta <= 15) {
      out += static_cast<char>(delta << 4 | type);
    } else {
      out += static_cast<char>(type);
      zigzag(id);
    }
    last_.back() = id;
  }
  void i32(int id, std::int64_t v) {
    field(id, 5);
    zigzag(v);
  }
  void i64(int id, std::int64_t v) {
    field(id, 6);
    zigzag(v);
  }
  void str(int id, const std::string& s) {
    field(id, 8);
    varint(s.size());
    out += s;
  }
  void list(int id, int elemType, std::size_t n) {
    field(id, 9);
    if (n < 15) {
      out += static_cast<char>(n << 4 | elemType);
    } else {
      out += static_cast<char>(0xf0 | elemType);
      varint(n);
    }
  }
  void begin(int id) {
    field(id, 12);
    begin();
  }
  void begin() { last_.push_back(0); }  // a struct as a list element
  void end() {
    out += '\0';
    last_.pop_back();
  }

 private:
  std::vector<int> last_{0};
};

Type typeOf(int c) { return c < 5 ? Type::Int64 : c < 8 ? Type::Double : Type::Int32; }
int widthOf(int c) { return typeOf(c) == Type::Int32 ? 4 : 8; }

std::string writeFile() {
  std::string file = "PAR1";
  struct Chunk {
    std::int64_t offset, size;
  };
  std::vector<std::vector<Chunk>> groups;
  std::string page;
  for (std::int64_t g0 = 0; g0 < kRows; g0 += kGroupRows) {
    std::vector<Chunk> chunks;
    for (int c = 0; c < kCols; c++) {
      std::int64_t start = static_cast<std::int64_t>(file.size());
      for (std::int64_t p0 = g0; p0 < g0 + kGroupRows; p0 += kPageValues) {
        std::int64_t n = std::min(kPageValues, g0 + kGroupRows - p0);
        page.resize(static_cast<std::size_t>(n * widthOf(c)));
        for (std::int64_t i = 0; i < n; i++) {
          std::int64_t r = p0 + i;
          if (typeOf(c) == Type::Int64) {
            std::int64_t v = r * 31 + c;
            std::memcpy(&page[i * 8], &v, 8);
          } else if (typeOf(c) == Type::Double) {
            double v = static_cast<double>(r) * 0.5 + c;
            std::memcpy(&page[i * 8], &v, 8);
          } else {
            auto v = static_cast<std::int32_t>(r ^ c);
            std::memcpy(&page[i * 4], &v, 4);
          }
        }
        Compact h;
        h.i32(1, 0);
        h.i32(2, static_cast<std::int64_t>(page.size()));
        h.i32(3, static_cast<std::int64_t>(page.size()));
        h.begin(5);
        h.i32(1, n);
        h.i32(2, 0);
        h.i32(3, 3);
        h.i32(4, 3);
        h.end();
        h.end();
        file += h.out;
        file += page;
      }
      chunks.push_back({start, static_cast<std::int64_t>(file.size()) - start});
    }
    groups.push_back(std::move(chunks));
  }
  Compact m;
  m.i32(1, 1);
  m.list(2, 12, kCols + 1);
  m.begin();
  m.str(4, "schema");
  m.i32(5, kCols);
  m.end();
  for (int c = 0; c < kCols; c++) {
    m.begin();
    m.i32(1, static_cast<int>(typeOf(c)));
    m.i32(3, 0);
    m.str(4, "c" + std::to_string(c));
    m.end();
  }
  m.i64(3, kRows);
  m.list(4, 12, groups.size());
  for (const auto& chunks : groups) {
    m.begin();
    m.list(1, 12, kCols);
    std::int64_t total = 0;
    for (int c = 0; c < kCols; c++) {
      const Chunk& ch = chunks[c];
      total += ch.size;
      m.begin();
      m.i64(2, ch.offset);
      m.begin(3);
      m.i32(1, static_cast<int>(typeOf(c)));
      m.list(2, 5, 1);
      m.zigzag(0);
      m.list(3, 8, 1);
      m.varint(2 + (c >= 10));
      m.out += "c" + std::to_string(c);
      m.i32(4, 0);
      m.i64(5, kGroupRows);
      m.i64(6, ch.size);
      m.i64(7, ch.size);
      m.i64(9, ch.offset);
      m.end();
      m.end();
    }
    m.i64(2, total);
    m.i64(3, kGroupRows);
    m.end();
  }
  m.out += '\0';
  file += m.out;
  auto len = static_cast<std::uint32_t>(m.out.size());
  file.append(reinterpret_cast<const char*>(&len), 4);
  file += "PAR1";
  return file;
}

const std::string& benchPath() {
  static const std::string path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("qel-parquet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string p = (dir / "plain.parquet").string();
    if (!qel::WriteFileAtomic(p, writeFile())) std::abort();
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(benchPath()).parent_path()); });
    return p;
  }();
  return path;
}

// Every column of every row group through column readers, 1,024 values a call.
void BM_ReadColumns(benchmark::State& state) {
  auto f = File::OpenPath(benchPath());
  if (!f) {
    state.SkipWithError(f.error().Message().c_str());
    return;
  }
  std::vector<Value> buf(1024);
  double sum = 0;
  for (auto _ : state) {
    for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
      for (int c = 0; c < kCols; c++) {
        auto cr = f->ReadColumn(g, c);
        while (true) {
          auto n = cr->Read(buf);
          if (!n) {
            state.SkipWithError(n.error().Message().c_str());
            return;
          }
          if (*n == 0) break;
          sum += buf[0].Real();
        }
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(kRows * kCols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadColumns)->Unit(benchmark::kMillisecond);

// Whole rows, 256 at a time, as a whole-file import reads them.
void BM_ReadRows(benchmark::State& state) {
  auto f = File::OpenPath(benchPath());
  if (!f) {
    state.SkipWithError(f.error().Message().c_str());
    return;
  }
  std::vector<Row> rows(256);
  std::size_t count = 0;
  for (auto _ : state) {
    for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
      auto rr = f->ReadRows(g);
      while (true) {
        auto n = rr->Read(rows);
        if (!n || *n == 0) break;
        count += *n;
      }
    }
  }
  benchmark::DoNotOptimize(count);
  state.counters["values/s"] =
      benchmark::Counter(static_cast<double>(kRows * kCols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond);

// Seeks to scattered rows of one column and one value read at each.
void BM_SeekColumn(benchmark::State& state) {
  auto f = File::OpenPath(benchPath());
  if (!f) {
    state.SkipWithError(f.error().Message().c_str());
    return;
  }
  auto cr = f->ReadColumn(0, 0);
  Value one[1];
  std::int64_t row = 0;
  for (auto _ : state) {
    row = (row + 104'729) % kGroupRows;
    if (!cr->Seek(row) || !cr->Read(one)) {
      state.SkipWithError("seek failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeekColumn);

}  // namespace
