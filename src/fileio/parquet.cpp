// Parquet import: the file's columns as a header and its row groups as rows of typed cells.

#include <algorithm>

#include "fileio/parquet_internal.h"
#include "formula/ref.h"

namespace qel::fileio {

namespace {

constexpr std::int64_t kLastRow = formula::MaxRows - 1;

}  // namespace

parquetColumn parquetColumnOf(const parquet::Column& c) {
  parquetColumn pc;
  pc.logical = c.Logical;
  pc.kind = c.Physical;
  pc.interval = c.Converted && *c.Converted == parquet::ConvertedType::INTERVAL;
  return pc;
}

// ---- Import ----

std::vector<parquetColumn> parquetHeader(builder& b, const parquet::File& f) {
  std::vector<parquetColumn> cols;
  sheet::Style bold;
  bold.Bold = true;
  const auto& leaves = f.Columns();
  cols.reserve(leaves.size());
  for (std::size_t i = 0; i < leaves.size(); i++) {
    b.text({static_cast<std::int64_t>(i), 0}, leaves[i].Name(), {}, bold);
    const parquet::Column* leaf = f.Find(leaves[i].Path);
    cols.push_back(leaf ? parquetColumnOf(*leaf) : parquetColumn{});
  }
  return cols;
}

bool putParquetRow(builder& b, std::int64_t row, std::span<const parquet::Value> vals,
                   std::span<const parquetColumn> cols) {
  if (row > kLastRow) {
    b.sawRow(row);
    return false;
  }
  bool joined = false;
  eachParquetColumn(vals, [&](std::int32_t col, std::span<const parquet::Value> run) {
    if (col < 0 || static_cast<std::size_t>(col) >= cols.size()) return;
    auto [cell, j] = parquetCells(run, cols[static_cast<std::size_t>(col)]);
    joined |= j;
    cell.put(b, {col, row});
  });
  return joined;
}

namespace {

constexpr std::size_t kBatch = 256;

struct parquetReader {
  builder& b;
  std::vector<parquetColumn> cols;
  Progress* progress = nullptr;
  std::int64_t next = 1;
  std::int64_t total = 0;
  std::int64_t joined = 0;
  std::vector<parquet::Row> buf = std::vector<parquet::Row>(kBatch);

  Status group(const Ctx& ctx, const parquet::File& f, int g) {
    auto rr = f.ReadRows(g);
    if (!rr) return std::unexpected(rr.error());
    while (next <= kLastRow && !b.isFull()) {
      QEL_TRY(ctx.Err());
      auto n = rr->Read(buf);
      if (!n) return std::unexpected(n.error());
      for (std::size_t i = 0; i < *n; i++) {
        if (putParquetRow(b, next, buf[i], cols)) joined++;
        next++;
      }
      Report(progress, next, next - 1, total);
      if (*n == 0) break;
    }
    return Ok();
  }
};

}  // namespace

qel::Result<Result> importParquet(const Ctx& ctx, const std::string& path, const Options& opts) {
  auto src = parquet::OpenFileSource(path);
  if (!src) return std::unexpected(src.error());
  auto f = parquet::File::Open(src->Source, src->Size);
  if (!f) return std::unexpected(f.error());
  builder b(ctx, opts.MaxCells);
  parquetReader r{b, parquetHeader(b, *f), opts.Progress};
  r.total = f->NumRows();
  for (int g = 0; g < static_cast<int>(f->RowGroups().size()); g++) {
    if (r.next > kLastRow || b.isFull()) break;
    QEL_TRY(r.group(ctx, *f, g));
  }
  r.next = std::max(r.next, r.total + 1);
  b.sawRow(r.next - 1);
  if (opts.Progress) opts.Progress->rows.store(r.next, std::memory_order_relaxed);
  std::vector<std::string> notes;
  if (r.joined > 0) notes.emplace_back("repeated values joined with commas");
  return b.result(r.next, std::move(notes));
}

}  // namespace qel::fileio
