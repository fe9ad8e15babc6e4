// The source contract's shared parts: which kind a SourceSpec links, the one door that opens it, and the helpers every
// implementation uses to check columns, order fetches and serve the plain view.

#include "fileio/source.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "base/text.h"
#include "fileio/pqsource_internal.h"
#include "fileio/sqlsource_internal.h"

namespace qel::fileio {

namespace {

constexpr std::string_view notLinkable = "only Parquet files and SQLite tables or queries can be linked as sources";

class plainView final : public SourceView {
 public:
  explicit plainView(Source& s) : s_(s), rows_(s.Rows()) {}
  Status Close() override { return {}; }
  qel::Result<Paged> Page(const Ctx& ctx, std::int64_t first, std::int64_t count) override {
    Paged p;
    if (first < 0 || first >= rows_ || count < 1) return p;
    std::int64_t n = std::min(count, rows_ - first);
    p.Rows.resize(static_cast<std::size_t>(n));
    std::iota(p.Rows.begin(), p.Rows.end(), first);
    auto cells = s_.Fetch(ctx, p.Rows, std::nullopt);
    if (!cells) return std::unexpected(std::move(cells.error()));
    p.Cells = std::move(*cells);
    return p;
  }
  std::int64_t Rows() override { return rows_; }

 private:
  Source& s_;
  std::int64_t rows_;
};

}  // namespace

qel::Result<Kind> SourceKind(const SourceSpec& spec) {
  Kind k;
  if (!spec.Format.empty()) {
    for (std::int64_t i = KindCSV; i <= KindHTML; ++i) {
      if (EqualFoldASCII(Kind(i).String(), spec.Format)) {
        k = i;
        break;
      }
    }
  } else if (auto [byExt, ok] = KindOf(spec.Path); ok) {
    k = byExt;
  }
  if (k != KindSQLite && k != KindParquet) return Fail("{}", notLinkable);
  return k;
}

qel::Result<std::unique_ptr<Source>> OpenSource(const Ctx& ctx, const SourceSpec& spec) {
  auto k = SourceKind(spec);
  if (!k) return std::unexpected(std::move(k.error()));
  SourceSpec s = spec;
  if (s.TempDir.empty()) {
    std::error_code ec;
    s.TempDir = std::filesystem::temp_directory_path(ec).string();
    if (ec) s.TempDir = "/tmp";
  }
  if (*k == KindParquet) return openParquetSource(s);
  return openSQLiteSource(ctx, s);
}

Status checkCols(ColList cols, std::int64_t count) {
  if (!cols) return {};
  for (std::int64_t c : *cols) {
    if (c < 0 || c >= count) return Fail("the source has no column {}", c + 1);
  }
  return {};
}

std::vector<std::size_t> fetchOrder(std::span<const std::int64_t> rows) {
  std::vector<std::size_t> pos(rows.size());
  std::iota(pos.begin(), pos.end(), std::size_t{0});
  std::sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
  return pos;
}

std::unique_ptr<SourceView> PlainView(Source& s) { return std::make_unique<plainView>(s); }

Status Source::ScanRuns(const Ctx& ctx, std::int64_t first, std::int64_t count, ColList cols, const RunFn& fn) {
  std::vector<value::Value> held;
  std::vector<RunCell> cells;
  std::int64_t at = 0, rows = 0;
  std::int64_t left = count;
  bool stopped = false;
  // The views are taken once the run is whole, so that the values no longer move.
  auto flush = [&] {
    cells.resize(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) cells[i] = RunCell{held[i].Kind, held[i].Num, held[i].Str};
    bool go = fn(CellRun{at, rows, cells});
    held.clear();
    rows = 0;
    return go;
  };
  if (left <= 0) return {};
  Status st = Scan(ctx, first, cols, [&](std::int64_t r, std::span<const LiveCell> row) {
    if (rows == 0) at = r;
    for (const LiveCell& c : row) held.push_back(c.V);
    ++rows;
    if (--left > 0 && rows < RunRows) return true;
    stopped = !flush() || left == 0;
    return !stopped;
  });
  if (!st) return st;
  if (!stopped && rows > 0) flush();
  return {};
}

}  // namespace qel::fileio
