// links: qel_qjson
// The JSON layer under the workbook file: scanning a 100 MB file of cell lines the way the reader walks it (in
// memory, through a descriptor and through a stream), the same with every object record decoded, and writing
// cell lines with the string escaping and the record encoder. Figures are bytes of JSON text per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "qjson/qjson.h"
#include "qjson/scanner.h"

namespace {

using qel::Ok;
using qel::Status;
using namespace qel::qjson;

// A single-sheet file in the writer's layout: a mix of plain numbers, texts, formulas and formatted objects.
const std::string& fileText() {
  static const std::string text = [] {
    std::string s = "{\n  \"version\": 2,\n  \"widths\": {\"A\": 12, \"C\": 30},\n  \"cells\": {";
    s.reserve(105u << 20);
    const char* cols[] = {"A", "B", "C", "D", "E", "F"};
    bool first = true;
    for (int row = 1; s.size() < (100u << 20); ++row) {
      for (int c = 0; c < 6; ++c) {
        s += first ? "\n    \"" : ",\n    \"";
        first = false;
        s += cols[c];
        s += std::to_string(row);
        s += "\": ";
        switch (c) {
          case 0: s += "\"" + std::to_string(row * 37 % 100000) + "\""; break;
          case 1: s += "\"" + std::to_string(row) + ".25\""; break;
          case 2: AppendString(s, "Item name " + std::to_string(row) + " \"quoted\" & more"); break;
          case 3: s += "\"=A" + std::to_string(row) + "*B" + std::to_string(row) + "\""; break;
          case 4:
            s += "{\"input\":\"" + std::to_string(row % 977) + "\",\"format\":\"number\",\"decimals\":2,\"bold\":true}";
            break;
          default: s += "{\"input\":\"note here\",\"borders\":{\"top\":\"thin\",\"topColor\":\"red\"},\"note\":\"n\"}";
        }
      }
    }
    s += "\n  }\n}\n";
    return s;
  }();
  return text;
}

const std::string& filePath() {
  static const std::string path = [] {
    std::string p = "/tmp/qjson_bench_" + std::to_string(getpid()) + ".qel";
    std::ofstream out(p, std::ios::binary);
    out.write(fileText().data(), static_cast<std::streamsize>(fileText().size()));
    return p;
  }();
  return path;
}

struct Counts {
  std::size_t cells = 0, records = 0;
};

// The reader's walk: the top object's members; under "cells" one member per cell, a bare string read as text
// (unquoted when it is not plain), any other record read raw and, with decode, decoded as the record decoder would.
Status walkFile(Reader& r, bool decode, Counts& n) {
  scanner s(r);
  auto isNull = s.null();
  if (!isNull) return std::unexpected(isNull.error());
  return s.members([&](std::string_view key) -> Status {
    if (key != "cells") {
      auto v = s.raw();
      if (!v) return std::unexpected(v.error());
      return Ok();
    }
    return s.fields([&](std::string_view, bool) -> Status {
      ++n.cells;
      auto c = s.peek();
      if (!c) return std::unexpected(c.error());
      if (*c == '"') {
        auto t = s.text();
        if (!t) return std::unexpected(t.error());
        if (!t->Plain) {
          auto text = scanner::unquote(t->Bytes, false);
          if (!text) return std::unexpected(text.error());
          benchmark::DoNotOptimize(text->data());
        }
        benchmark::DoNotOptimize(t->Bytes.data());
        return Ok();
      }
      auto raw = s.raw();
      if (!raw) return std::unexpected(raw.error());
      ++n.records;
      if (decode) {
        auto v = Decode(*raw);
        if (!v) return std::unexpected(v.error());
        benchmark::DoNotOptimize(v->Members.data());
      }
      return Ok();
    });
  });
}

void report(benchmark::State& state, const Counts& n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileText().size()));
  state.counters["cells"] = static_cast<double>(n.cells);
}

void BM_ScanMemory(benchmark::State& state) {
  Counts n;
  for (auto _ : state) {
    n = {};
    Reader r(fileText());
    if (!walkFile(r, state.range(0) != 0, n)) state.SkipWithError("scan failed");
  }
  report(state, n);
}
BENCHMARK(BM_ScanMemory)->ArgName("decode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanFile(benchmark::State& state) {
  const std::string& path = filePath();
  Counts n;
  for (auto _ : state) {
    n = {};
    int fd = open(path.c_str(), O_RDONLY);
    Reader r(fd);
    if (!walkFile(r, state.range(0) != 0, n)) state.SkipWithError("scan failed");
    close(fd);
  }
  report(state, n);
}
BENCHMARK(BM_ScanFile)->ArgName("decode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanStream(benchmark::State& state) {
  const std::string& path = filePath();
  Counts n;
  for (auto _ : state) {
    n = {};
    std::ifstream in(path, std::ios::binary);
    Reader r(in);
    if (!walkFile(r, false, n)) state.SkipWithError("scan failed");
  }
  report(state, n);
}
BENCHMARK(BM_ScanStream)->Unit(benchmark::kMillisecond);

// Skipping whole values: the cells object taken as one raw nested value.
void BM_RawNested(benchmark::State& state) {
  for (auto _ : state) {
    Reader r(fileText());
    scanner s(r);
    auto st = s.fields([&](std::string_view, bool) -> Status {
      auto v = s.raw();
      if (!v) return std::unexpected(v.error());
      benchmark::DoNotOptimize(v->size());
      return Ok();
    });
    if (!st) state.SkipWithError("scan failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileText().size()));
}
BENCHMARK(BM_RawNested)->Unit(benchmark::kMillisecond);

void BM_Compact(benchmark::State& state) {
  const std::string_view record = R"j({ "input": "=SUM(A1:A9)", "format": "number", "decimals": 2, "bold": true,
    "borders": { "top": "thin", "topColor": "red" }, "note": "checked \u00e9" })j";
  for (auto _ : state) benchmark::DoNotOptimize(Compact(record));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_Compact);

// Writing: one cell line per iteration into a reused buffer, as the writer's cell walk does.
void BM_WriteCellLines(benchmark::State& state) {
  std::string line;
  std::size_t bytes = 0;
  int row = 0;
  for (auto _ : state) {
    line.assign("\n    \"C");
    line += std::to_string(++row % 1000000);
    line += "\": ";
    if (row % 2 == 0) {
      AppendString(line, "Item name <b> & \"quoted\" \xC3\xA9");
    } else {
      Encoder enc(line);
      enc.BeginObject()
          .OmitEmpty("input", "=A1*B1")
          .OmitEmpty("format", "number")
          .OmitZero("decimals", 2)
          .OmitFalse("bold", true)
          .OmitFalse("italic", false)
          .Key("borders")
          .BeginObject()
          .OmitEmpty("top", "thin")
          .EndObject()
          .EndObject();
    }
    bytes += line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteCellLines);

struct RemoveFile {
  ~RemoveFile() { std::remove(("/tmp/qjson_bench_" + std::to_string(getpid()) + ".qel").c_str()); }
} removeFile;

}  // namespace
