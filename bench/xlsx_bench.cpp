// links: qel_fileio_xlsx qel_fileio qel_sheet
// Opening a 1,000,000-cell XLSX package (100,000 rows by 10 mixed columns: numbers, shared strings, booleans,
// dates and a formula; and the same size with inline texts as openpyxl writes them) from a file, the whole import to the workbook ready to show: package, shared strings,
// styles, rows parsed on all cores, recalculation; and
// writing the same workbook back out from its snapshot.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fileio/sheetdiff_test.h"
#include "fileio/snapshot.h"
#include "fileio/xlsx/testpkg_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "sheet/workbook.h"

namespace {

using namespace qel;
using namespace qel::fileio;

std::string makeBook(int rows) {
  testing::BookSpec b;
  std::string items;
  for (int i = 0; i < 1000; i++) items += "<si><t>name " + std::to_string(i) + "</t></si>";
  b.sst = testing::sst(items);
  b.styles = testing::styleSheet(R"(<fonts><font/><font><b/></font></fonts><cellXfs><xf/><xf numFmtId="14"/><xf fontId="1"/></cellXfs>)");
  std::string data = "<dimension ref=\"A1:J" + std::to_string(rows) + "\"/><sheetData>";
  data.reserve(std::size_t(rows) * 330);
  for (int r = 1; r <= rows; r++) {
    std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\">";
    data += "<c r=\"A" + n + "\"><v>" + n + "</v></c>";
    data += "<c r=\"B" + n + "\"><v>" + std::to_string(r * 0.25) + "</v></c>";
    data += "<c r=\"C" + n + "\" t=\"s\"><v>" + std::to_string(r % 1000) + "</v></c>";
    data += "<c r=\"D" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r % 5000) + "</v></c>";
    data += "<c r=\"E" + n + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
    data += "<c r=\"F" + n + "\"><v>-" + std::to_string(r * 3) + ".5</v></c>";
    data += "<c r=\"G" + n + "\" t=\"s\" s=\"2\"><v>" + std::to_string((r * 7) % 1000) + "</v></c>";
    data += "<c r=\"H" + n + "\"><v>" + std::to_string(r % 97) + "</v></c>";
    data += "<c r=\"I" + n + "\" t=\"s\"><v>" + std::to_string((r * 13) % 1000) + "</v></c>";
    data += "<c r=\"J" + n + "\"><f>A" + n + "+H" + n + "</f><v>0</v></c>";
    data += "</row>";
  }
  data += "</sheetData>";
  b.sheets.push_back({"Data", testing::worksheet(data)});
  return testing::bookBytes(b);
}

// Written once per process, since the benchmark library calls each function more than once.
struct tempBook {
  std::filesystem::path path;
  explicit tempBook(int rows)
      : path(std::filesystem::temp_directory_path() / ("qel-bench-" + std::to_string(::getpid()) + ".xlsx")) {
    std::ofstream(path, std::ios::binary) << makeBook(rows);
  }
  ~tempBook() { std::filesystem::remove(path); }
};
const std::filesystem::path& bookFile() {
  static const tempBook book(100000);
  return book.path;
}

// The guarded reader alone: every token of the sheet part, inflated and parsed.
void BM_ReadSheetTokens(benchmark::State& state) {
  std::int64_t tokens = 0;
  const std::string path = bookFile().string();
  for (auto _ : state) {
    auto pkg = xlsxPackage::openFile(path, {});
    auto x = (*pkg)->open("xl/worksheets/sheet1.xml");
    tokens = 0;
    for (;;) {
      auto t = (*x)->next();
      if (!t || !*t) break;
      tokens++;
    }
  }
  state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_ReadSheetTokens)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportXLSX(benchmark::State& state) {
  const int rows = int(state.range(0));
  const std::filesystem::path& path = bookFile();

  const bool oneStream = state.range(1) != 0;
  for (auto _ : state) {
    auto r = [&]() -> qel::Result<fileio::Result> {
      if (!oneStream) return importXLSX(Ctx::Background(), path.string(), {.MaxCells = -1});
      auto pkg = xlsxPackage::openFile(path.string(), xlsxLimits{});
      if (!pkg) return std::unexpected(pkg.error());
      auto bk = openXLSX(std::move(*pkg), xlsxBook::kSerialRows);
      if (!bk) return std::unexpected(bk.error());
      return (*bk)->importBook(Ctx::Background(), {.MaxCells = -1});
    }();
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    // Every cell, and the last row's formula computed from the cells it reads.
    const sheet::Sheet& s = *r->Sheet;
    const formula::Addr last{9, rows - 1};
    if (s.Len() != std::int64_t(rows) * 10 || s.Value(last).Num != double(rows + rows % 97) ||
        s.Value({2, rows - 1}).Str != "name " + std::to_string(rows % 1000)) {
      state.SkipWithError("the workbook is not the file's");
      break;
    }
    benchmark::DoNotOptimize(r->Sheet);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["cells"] = double(rows) * 10;
  state.counters["maxRSS_MB"] = double(ru.ru_maxrss) / 1024;
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1048576;
}
// The rows parsed in pieces on all cores (0), and read by the one stream alone (1).
BENCHMARK(BM_ImportXLSX)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows as a writer without shared strings gives them (openpyxl's way): each cell's type written, numbers,
// dates under a style, and texts inline, mostly unique codes and a few repeated words.
const std::filesystem::path& inlineBookFile() {
  static const struct inlineBook {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qel-bench-inline-" + std::to_string(::getpid()) + ".xlsx");
    inlineBook() {
      testing::BookSpec b;
      b.styles = testing::styleSheet(R"(<cellXfs><xf/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs>)");
      static const char* const words[] = {"widget", "gadget", "bolt", "nut", "gear", "lever", "panel"};
      std::string data = "<sheetData>";
      for (int r = 1; r <= 100000; r++) {
        std::string n = std::to_string(r);
        auto cell = [&](char col, std::string_view attrs, std::string_view body) {
          data.append("<c r=\"").append(1, col).append(n).append("\"").append(attrs).append(">").append(body).append("</c>");
        };
        auto inl = [&](std::string_view t) { return "<is><t>" + std::string(t) + "</t></is>"; };
        data += "<row r=\"" + n + "\">";
        cell('A', " t=\"n\"", "<v>" + n + "</v>");
        cell('B', " s=\"1\" t=\"n\"", "<v>" + std::to_string(42000 + r % 3650) + "</v>");
        cell('C', " t=\"inlineStr\"", inl(std::string(1, char('A' + r % 26)) + char('A' + r / 26 % 26) + "-" + std::to_string(r % 10000)));
        cell('D', " t=\"inlineStr\"", inl(words[r % 7]));
        cell('E', " t=\"n\"", "<v>" + std::to_string(r % 500) + "</v>");
        cell('F', " t=\"n\"", "<v>" + std::to_string(r * 37 % 1000000 / 100.0) + "</v>");
        cell('G', " t=\"n\"", "<v>" + std::to_string(r % 10000 / 1000.0) + "</v>");
        cell('H', " t=\"inlineStr\"", inl(words[r % 5]));
        cell('I', " t=\"n\"", "<v>" + std::to_string(r % 100000 - 50000) + "</v>");
        cell('J', " t=\"n\"", "<v>" + std::to_string(r % 10000 / 10.0) + "</v>");
        data += "</row>";
      }
      data += "</sheetData>";
      b.sheets.push_back({"mixed", testing::worksheet(data)});
      std::ofstream(path, std::ios::binary) << testing::bookBytes(b);
    }
    ~inlineBook() { std::filesystem::remove(path); }
  } book;
  return book.path;
}

void BM_ImportInlineXLSX(benchmark::State& state) {
  const std::string path = inlineBookFile().string();
  for (auto _ : state) {
    auto r = importXLSX(Ctx::Background(), path, {.MaxCells = -1});
    if (!r || r->Sheet->Len() != 1000000 || r->Sheet->Value({3, 99999}).Str != "lever") {
      state.SkipWithError(r ? "the workbook is not the file's" : r.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->Sheet);
  }
  state.counters["cells"] = 1000000;
}
BENCHMARK(BM_ImportInlineXLSX)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first 100,000 rows of bench/firstframe.py's mixed CSV as two other programs write them: openpyxl (inline
// strings, a date style) and LibreOffice (shared strings, a style on every cell, rows with their attributes). Made
// by firstframe.py itself with the system's Python, so that the screen's benchmark opens the same files, and kept
// in the build folder's bench-data for the next run; empty, with why, when a maker is missing.
struct producerBook {
  std::string path, missing;
};
const producerBook& producerFile(int which) {
  static const std::array<producerBook, 2> books = [] {
    // This program is build/bench/xlsx_bench, the script is bench/firstframe.py beside the build folder.
    const std::filesystem::path build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
    const std::filesystem::path script = build.parent_path() / "bench" / "firstframe.py";
    const char* names[2] = {"mixed.xlsx", "mixed-lo.xlsx"};
    std::array<producerBook, 2> out;
    for (int k = 0; k < 2; k++) {
      const std::filesystem::path file = build / "bench-data" / names[k];
      const std::filesystem::path log = build / "bench-data" / (std::string(names[k]) + ".log");
      std::filesystem::create_directories(file.parent_path());
      // The script finds the build folder in its arguments, as when it is run.
      const std::string cmd = "/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" + script.parent_path().string() +
            "\"); sys.argv = [\"firstframe.py\", \"" + build.string() + "\"]; import firstframe; "
            "firstframe.ensure(\"" + names[k] + "\")' >" + log.string() + " 2>&1";
      if (std::system(cmd.c_str()) == 0 && std::filesystem::exists(file)) {
        out[k].path = file.string();
        continue;
      }
      std::ifstream in(log);
      std::string why((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      auto last = why.find_last_of('\n');
      out[k].missing = "no " + std::string(names[k]) + ": " + (last == std::string::npos ? why : why.substr(last + 1));
    }
    return out;
  }();
  return books[which];
}

qel::Result<fileio::Result> importWith(const std::string& path, std::size_t pieceBytes) {
  auto pkg = xlsxPackage::openFile(path, xlsxLimits{});
  if (!pkg) return std::unexpected(pkg.error());
  auto bk = openXLSX(std::move(*pkg), pieceBytes);
  if (!bk) return std::unexpected(bk.error());
  return (*bk)->importBook(Ctx::Background(), {.MaxCells = -1});
}

// The whole import of a producer's file, checked once against the one stream's reading of it: every cell's input,
// value, format and style, and the notes.
void BM_ImportProducerXLSX(benchmark::State& state) {
  const producerBook& book = producerFile(int(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "openpyxl" : "LibreOffice");
  if (book.path.empty()) {
    state.SkipWithError(book.missing.c_str());
    return;
  }
  auto want = importWith(book.path, xlsxBook::kSerialRows);
  if (!want) {
    state.SkipWithError(want.error().Message().c_str());
    return;
  }
  bool checked = false;
  for (auto _ : state) {
    auto r = importXLSX(Ctx::Background(), book.path, {.MaxCells = -1});
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    if (!checked) {
      state.PauseTiming();
      checked = true;
      std::string d = differs(*want->Sheet, *r->Sheet);
      if (d.empty() && r->Notes != want->Notes) d = "other notes";
      if (d.empty() && r->Sheet->Len() != 1000000) d = fmt::format("{} cells", r->Sheet->Len());
      state.ResumeTiming();
      if (!d.empty()) {
        state.SkipWithError(("not the one stream's reading: " + d).c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(r->Sheet);
  }
  state.counters["cells"] = 1000000;
  state.counters["file_MB"] = double(std::filesystem::file_size(book.path)) / 1048576;
}
BENCHMARK(BM_ImportProducerXLSX)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sheet of 70,000 merged areas, a row's two cells each: the areas are checked against those before them in time
// linear in their number (65,536 are kept, the rest noted).
void BM_ImportManyMerges(benchmark::State& state) {
  static const std::string bytes = [] {
    testing::BookSpec b;
    std::string merges = "<mergeCells count=\"70000\">";
    for (int r = 1; r <= 70000; r++) merges += "<mergeCell ref=\"A" + std::to_string(r) + ":B" + std::to_string(r) + "\"/>";
    merges += "</mergeCells>";
    b.sheets.push_back({"Sheet1", testing::worksheet("<sheetData/>" + merges)});
    return testing::bookBytes(b);
  }();
  for (auto _ : state) {
    auto r = importXLSXBytes(Ctx::Background(), bytes, {});
    if (!r || r->Sheet->Merges().size() != 65536) {
      state.SkipWithError("the merged areas are not the file's");
      break;
    }
  }
  state.counters["merges"] = 70000;
}
BENCHMARK(BM_ImportManyMerges)->Unit(benchmark::kMillisecond)->UseRealTime();

// A refusal comes as soon as a bound is crossed: a sheet that would unpack to 256 MiB of blanks at over 1,000 to 1
// stops at 16 MiB; a workbook part with entity declarations stops at its first token.
void BM_RefuseCrafted(benchmark::State& state) {
  static const std::string bomb = [] {
    testing::BookSpec b;
    b.sheets.push_back({"Sheet1", testing::worksheet("<sheetData>" + std::string(256 << 20, ' ') + "</sheetData>")});
    return testing::bookBytes(b);
  }();
  static const std::string laughs = [] {
    auto entries = testing::bookEntries({.sheets = {{"Sheet1", testing::worksheet("<sheetData/>")}}});
    std::string lol = R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">)";
    for (int i = 1; i < 10; i++) {
      std::string prev = i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
      std::string body;
      for (int k = 0; k < 10; k++) body += prev;
      lol += "<!ENTITY a" + std::to_string(i) + " \"" + body + "\">";
    }
    lol += "]><workbook><sheets><sheet name=\"&a9;\" sheetId=\"1\"/></sheets></workbook>";
    for (auto& e : entries) {
      if (e.name == "xl/workbook.xml") e.data = lol;
    }
    return testing::zipBytes(entries);
  }();
  const std::string& bytes = state.range(0) == 0 ? bomb : laughs;
  for (auto _ : state) {
    auto r = importXLSXBytes(Ctx::Background(), bytes, {});
    if (r) state.SkipWithError("the package was read");
  }
  state.SetLabel(state.range(0) == 0 ? "zip bomb" : "entity declarations");
}
BENCHMARK(BM_RefuseCrafted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export of the imported 1,000,000 cells: every cell, style lookup, escape and deflate, into a file.
void BM_ExportXLSX(benchmark::State& state) {
  auto r = importXLSX(Ctx::Background(), bookFile().string(), {.MaxCells = -1});
  if (!r) {
    state.SkipWithError(r.error().Message().c_str());
    return;
  }
  auto snap = SnapBook(*r->Sheet);
  const auto out = std::filesystem::temp_directory_path() / ("qel-bench-out-" + std::to_string(::getpid()) + ".xlsx");
  for (auto _ : state) {
    auto e = exportXLSX(Ctx::Background(), out.string(), *snap, "");
    if (!e) {
      state.SkipWithError(e.error().Message().c_str());
      break;
    }
  }
  state.counters["cells"] = double(snap->Cells.size());
  state.counters["file_MB"] = double(std::filesystem::file_size(out)) / 1048576;
  std::filesystem::remove(out);
}
BENCHMARK(BM_ExportXLSX)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cell in the grid's last corner: the cost follows the cells, not the area up to them.
void BM_ExportFarCell(benchmark::State& state) {
  Snapshot snap;
  snap.Name = "Sheet1";
  SnapCell c;
  c.Input = "1";
  c.Value = {value::KindNumber, 1, ""};
  snap.Range.To = {formula::MaxCols - 1, formula::MaxRows - 1};
  snap.Cells.Set(snap.Range.To, c);
  const auto out = std::filesystem::temp_directory_path() / ("qel-bench-far-" + std::to_string(::getpid()) + ".xlsx");
  for (auto _ : state) {
    auto e = exportXLSX(Ctx::Background(), out.string(), snap, "");
    if (!e) {
      state.SkipWithError(e.error().Message().c_str());
      break;
    }
  }
  std::filesystem::remove(out);
}
BENCHMARK(BM_ExportFarCell)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
