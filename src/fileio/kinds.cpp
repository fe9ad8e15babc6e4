// The format table: one row per format (names, extensions, reader, writer, menu texts, flags), and finding a
// format by the extension of a path.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <new>
#include <cctype>
#include <span>
#include <tuple>

#include "base/utf8.h"
#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "fileio/html_internal.h"
#include "fileio/loaders_internal.h"
#include "fileio/parquet_internal.h"
#include "fileio/sqlite_internal.h"
#include "fileio/wk1_internal.h"
#include "fileio/stream_internal.h"
#include "fileio/table_internal.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

using importFn = Importer;
using exportFn = Exporter;

// Looks formats up in one shared table and runs the reader, writer or stream encoder found there.
// A row is found by its format number minus one, so the numbers must stay 1, 2, 3 and so on in row
// order. An import goes from the path's extension to a row and its importer, and then through
// steps common to the formats: naming the sheet, recording the kind, fitting widths and finishing
// the progress. AttachFormat changes rows in place with no lock, so it has to run before other
// threads use the table.
struct kindInfo {
  Kind kind;
  std::string_view name, noun, label;
  std::array<std::string_view, 3> exts;
  importFn importer;
  exportFn exporter;
  std::string_view menu, about;
  Encoder encoder;
  bool holdsSheets, hasTables, keepsWidths;
  bool grows;  // can be tailed as it grows
};

// Fixes the kind argument so that one delimited reader serves two table rows through the common
// importer signature.
qel::Result<Result> importCSV(const Ctx& ctx, const std::string& p, const Options& o) {
  return importDelimited(ctx, p, KindCSV, o);
}
qel::Result<Result> importTSV(const Ctx& ctx, const std::string& p, const Options& o) {
  return importDelimited(ctx, p, KindTSV, o);
}
// Passes on the context's stop token alone, so a cancel reaches the writer but a deadline in ctx
// does not. The table name is ignored, as it is by the three exporters below.
qel::Result<ExportResult> exportCSV(const Ctx& ctx, const std::string& p, const Snapshot& s, std::string_view) {
  return exportDelimited(p, KindCSV, s, ctx.stop);
}
qel::Result<ExportResult> exportTSV(const Ctx& ctx, const std::string& p, const Snapshot& s, std::string_view) {
  return exportDelimited(p, KindTSV, s, ctx.stop);
}
qel::Result<ExportResult> exportJSON(const Ctx& ctx, const std::string& p, const Snapshot& s, std::string_view) {
  return exportText(p, s, encodeJSON, ctx.stop);
}
qel::Result<ExportResult> exportNUON(const Ctx& ctx, const std::string& p, const Snapshot& s, std::string_view) {
  return exportText(p, s, encodeNUON, ctx.stop);
}

// The XLSX reader and writer live in a package of their own; its slots stay empty until that attaches, so the
// table refuses those transfers with its own words.
auto kinds = std::to_array<kindInfo>({
    {1, "CSV", "CSV", "Comma-separated values", {".csv"}, importCSV, exportCSV, "Comma-separated values",
     "Save the values as shown, as comma-separated values (.csv)", encodeCSV, false, false, false, true},
    {2, "TSV", "TSV", "Tab-separated values", {".tsv", ".tab"}, importTSV, exportTSV, "Tab-separated values",
     "Save the values as shown, as tab-separated values (.tsv)", encodeTSV, false, false, false, true},
    {3, "XLSX", "Excel", "Excel workbook", {".xlsx", ".xlsm"}, nullptr, nullptr, "Microsoft Excel",
     "Save as an Excel workbook (.xlsx) with formulas, formats and widths", nullptr, true, false, true, false},
    {4, "SQLite", "SQLite", "SQLite database", {".sqlite", ".sqlite3", ".db"}, importSQLite, exportSQLite, "SQLite database",
     "Save the sheet, or the selection, as a table in a SQLite database", nullptr, false, true, false, false},
    {5, "Parquet", "Parquet", "Parquet file", {".parquet"}, importParquet, nullptr, "", "", nullptr, false, false, false, false},
    {6, "WK1", "1-2-3", "Lotus 1-2-3 worksheet", {".wk1", ".wks"}, importWK1, nullptr, "", "", nullptr, false, false,
     true, false},
    {7, "JSON", "JSON", "JSON list of records", {".json", ".ndjson", ".jsonl"}, importTable, exportJSON,
     "JSON list of records", "Save the sheet as a JSON list of records, named by its first row", encodeJSON, false,
     false, false, true},
    {8, "NUON", "NUON", "Nushell table (NUON)", {".nuon"}, importTable, exportNUON, "Nushell table",
     "Save the sheet as a nushell table that keeps its types, named by its first row", encodeNUON, false, false,
     false, true},
    {9, "HTML", "HTML", "Web page", {".html", ".htm"}, nullptr, exportHTML, "Web page",
     "Save the sheet as a web page in qel's look, with its charts, to share with anyone", nullptr, false, false,
     false, false},
});

// Stands in for a number off the table, so that the Kind methods need no check of their own: the
// name is "unknown", the other texts are empty, and the null functions make CanImport and
// CanExport false.
const kindInfo fallback{0, "unknown", "", "", {""}, nullptr, nullptr, "", "", nullptr, false, false, false, false};

bool onTable(Kind k) { return k.v >= 1 && std::size_t(k.v) <= kinds.size(); }

// The numbers start at 1 and the array at 0: kind 4 reads kinds[3], the SQLite row. Kind 0 goes to
// the fallback.
const kindInfo& row(Kind k) { return onTable(k) ? kinds[std::size_t(k.v - 1)] : fallback; }

// Gives the extension with its dot, as a view into path. A dot before the last slash belongs to a
// folder, so "v1.2/data" has no extension, while "a.tar.gz" gives ".gz" and a file named just
// ".csv" gives ".csv".
std::string_view extOf(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

// A null argument keeps the function the row already has, so a reader and a writer can be attached
// in separate calls. A kind off the table is ignored.
void AttachFormat(Kind kind, Importer importer, Exporter exporter) {
  if (!onTable(kind)) return;
  kindInfo& k = kinds[std::size_t(kind.v - 1)];
  if (importer) k.importer = importer;
  if (exporter) k.exporter = exporter;
}

std::span<const Kind> Kinds() {
  // The span returned points into this array, so it must be static. Built once, it stays right
  // after AttachFormat, which never changes a row's kind.
  static const auto all = [] {
    std::array<Kind, std::tuple_size_v<decltype(kinds)>> out{};
    for (std::size_t i = 0; i < kinds.size(); ++i) out[i] = kinds[i].kind;
    return out;
  }();
  return all;
}

std::string_view Kind::String() const { return row(*this).name; }
std::string_view Kind::Noun() const { return row(*this).noun; }
std::string_view Kind::Label() const { return row(*this).label; }
std::string_view Kind::About() const { return row(*this).about; }
std::string_view Kind::Ext() const { return row(*this).exts[0]; }
std::string Kind::MenuTitle() const {
  // Formats that can't be written have an empty menu text, which would otherwise give a title such
  // as " (.parquet)". CSV gives "Comma-separated values (.csv)".
  if (!CanExport()) return "";
  return std::string(row(*this).menu) + " (" + std::string(Ext()) + ")";
}
bool Kind::CanImport() const { return row(*this).importer != nullptr; }
bool Kind::CanExport() const { return row(*this).exporter != nullptr; }
// Having an encoder is what makes a format text here, and it is the same condition under which
// Encode accepts it.
bool Kind::IsText() const { return row(*this).encoder != nullptr; }
bool Kind::HoldsSheets() const { return row(*this).holdsSheets; }
bool Kind::HasTables() const { return row(*this).hasTables; }
bool Kind::Grows() const { return row(*this).grows; }

// Matches any row, even one with no exporter: "x.parquet" gives Parquet and true, so callers that
// mean to write must still ask CanExport.
std::pair<Kind, bool> ExportKindOf(std::string_view path) {
  std::string ext(extOf(path));
  if (ext.empty()) return {Kind{}, false};
  // Makes "DATA.CSV" match ".csv". The cast matters because tolower is undefined for a negative
  // char, which a UTF-8 byte can be.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const kindInfo& k : kinds) {
    for (std::string_view e : k.exts) {
      if (!e.empty() && e == ext) return {k.kind, true};
    }
  }
  return {Kind{}, false};
}

// The same lookup, narrowed to formats with an importer at the time of the call: ".xlsx" is
// refused until a reader is attached to its row.
std::pair<Kind, bool> KindOf(std::string_view path) {
  auto [k, ok] = ExportKindOf(path);
  if (!ok || !k.CanImport()) return {Kind{}, false};
  return {k, true};
}

// The fraction is -1 while unknown, and permille 250 gives 0.25. The two loads are separate, so
// the pair may mix two reports; that suits a display, not a calculation.
std::pair<std::int64_t, double> Progress::Get() const {
  std::int64_t pm = permille.load(std::memory_order_relaxed);
  return {rows.load(std::memory_order_relaxed), pm < 0 ? -1.0 : double(pm) / 1000};
}

void Progress::Report(std::int64_t r, std::int64_t done, std::int64_t total) {
  rows.store(r, std::memory_order_relaxed);
  // 500 of 2000 stores 250. A total of 0 or less leaves the fraction as it was, and the cap keeps
  // a source that outgrew its expected total at 1000.
  if (total > 0) permille.store(std::min<std::int64_t>(done * 1000 / total, 1000), std::memory_order_relaxed);
}

std::pair<std::int64_t, double> Get(const Progress* p) { return p ? p->Get() : std::pair<std::int64_t, double>{0, -1}; }
void Report(Progress* p, std::int64_t rows, std::int64_t done, std::int64_t total) {
  if (p) p->Report(rows, done, total);
}

Error ErrNeedTable(std::vector<TableInfo> tables) {
  // Counted first, because the list is moved into the error's detail below.
  std::size_t n = tables.size();
  return Error(fmt::format("the database has {} tables; pick one", n), std::string(ErrNeedTableCode))
      .WithDetail(NeedTable{std::move(tables)});
}

// Makes a sheet name out of any text: forbidden characters become underscores, then outer blanks
// and after them outer quotes go. "'Q1/Q2'" becomes "Q1_Q2". A text with nothing left becomes
// "Sheet1".
std::string sheetName(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (std::string_view(":\\/?*[]").find(c) != std::string_view::npos) c = '_';
  }
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::string_view v(s);
  while (!v.empty() && ws(v.front())) v.remove_prefix(1);
  while (!v.empty() && ws(v.back())) v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  // Cuts by utf8's count rather than by bytes, so a multi-byte character is not split.
  if (utf8::Count(v) >= 32) v = utf8::Prefix(v, 31);
  if (v.empty()) return "Sheet1";
  return std::string(v);
}

// Names the only sheet of a one-sheet import; a refused name leaves "Sheet1".
void nameSheet(Result& res, std::string_view name) {
  sheet::Workbook* wb = res.Sheet ? res.Sheet->Book() : nullptr;
  // A result without a sheet, or a workbook with several, keeps the names it came with.
  if (!wb || wb->Len() != 1) return;
  if (wb->RenameSheet(res.Sheet, sheetName(name))) wb->ClearHistory();
}

qel::Result<Result> Import(const Ctx& ctx, const std::string& path, const Options& opts) {
  auto [kind, ok] = KindOf(path);
  if (!ok) return Fail("not a format qel can import");
  return Import(ctx, path, kind, opts);
}

qel::Result<Result> Import(const Ctx& ctx, const std::string& path, Kind kind, const Options& opts) {
  if (!kind.CanImport()) return Fail("not a format qel can import");
  // A FIFO or a device would hold the reader, and the thread it runs on, in its open or its reads for as long as
  // no one writes; only delimited text is read as a stream (a shell's `qel <(…)` hands one over), cancellably.
  if (kind != KindCSV && kind != KindTSV) {
    struct stat st{};
    // stat follows links, so a link to a regular file passes. When stat itself fails, as for a
    // missing path, the importer goes on to meet the failure.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return FailCode("not-regular", fmt::format("{} isn't a regular file", path));
  }
  // A table too large for the memory there is fails to import, as any other reason does.
  qel::Result<Result> res = Fail("not run");
  try {
    res = row(kind).importer(ctx, path, opts);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory().error());
  }
  if (!res) return res;
  // Formats that hold sheets bring their own names. For the others the chosen table's name wins,
  // then the file name without its folder and last extension: "/tmp/sales.2024.csv" gives
  // "sales.2024", and a file named just ".csv" leaves an empty name, which sheetName turns into
  // "Sheet1".
  if (!kind.HoldsSheets()) {
    std::string name = opts.Table;
    if (name.empty()) {
      std::string_view base(path);
      if (auto s = base.find_last_of("/\\"); s != std::string_view::npos) base.remove_prefix(s + 1);
      std::string_view ext = extOf(base);
      if (!ext.empty() && base.ends_with(ext)) base.remove_suffix(ext.size());
      name = std::string(base);
    }
    nameSheet(*res, name);
  }
  res->Kind = kind;
  // XLSX and WK1 rows are marked as keeping widths, so their columns are not refitted here.
  if (!row(kind).keepsWidths && res->Sheet) loadFitWidths(*res->Sheet);
  // An importer that never reported a fraction leaves permille negative, and it stays unknown
  // instead of jumping to 1000.
  if (opts.Progress && opts.Progress->permille.load() >= 0) opts.Progress->permille.store(1000);
  return res;
}

qel::Result<ExportResult> Export(const Ctx& ctx, const std::string& path, Kind kind, const Snapshot& snap,
                                 std::string_view table) {
  if (!kind.CanExport()) return Fail("can't export {} files", kind.String());
  return row(kind).exporter(ctx, path, snap, table);
}

qel::Result<ExportResult> Encode(ByteWriter& w, Kind kind, const Snapshot& snap) {
  Encoder enc = row(kind).encoder;
  // SQLite and HTML can be exported to a path but have no encoder, so they are refused here.
  if (!enc) return Fail("can't write {} to a stream", kind.String());
  auto n = enc(w, snap);
  if (!n) return std::unexpected(n.error());
  return ExportResult{*n, formulaNotes(snap)};
}

}  // namespace qel::fileio
