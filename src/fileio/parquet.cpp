// Parquet import: the file's columns as a header and its row groups as rows of typed cells.

#include <algorithm>

#include "fileio/parquet_internal.h"
#include "formula/ref.h"

namespace qel::fileio {

namespace {

// Reads a Parquet file into a sheet: leaf columns become a bold header in row 0, and row groups
// are read in batches from row 1 down. Reading stops at the grid's last row or when the builder is
// full, yet the result still reports the row count the file declares. Changes made to values on
// the way are counted and end up as notes.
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
    // A leaf that is not found still gets a default entry, so that cols stays aligned with the
    // leaf numbers used for the values.
    const parquet::Column* leaf = f.Find(leaves[i].Path);
    cols.push_back(leaf ? parquetColumnOf(*leaf) : parquetColumn{});
  }
  return cols;
}

void parquetChanges::notes(std::vector<std::string>& out) const {
  if (rounded > 0)
    out.push_back(fmt::format("{} rounded to the 15 digits a number keeps, e.g. {}",
                              plural(rounded, "decimal", "decimals"), firstRounded.String()));
  if (farDates > 0)
    out.push_back(fmt::format("{} outside the years 1 to 9999 that a cell shows, e.g. {}",
                              plural(farDates, "date", "dates"), firstFarDate.String()));
}

// Returns whether a column had several values joined into one cell. A row below the grid is told
// to the builder but places nothing.
bool putParquetRow(builder& b, std::int64_t row, std::span<const parquet::Value> vals,
                   std::span<const parquetColumn> cols, parquetChanges* changes) {
  if (row > kLastRow) {
    b.sawRow(row);
    return false;
  }
  bool joined = false;
  eachParquetColumn(vals, [&](std::int32_t col, std::span<const parquet::Value> run) {
    if (col < 0 || static_cast<std::size_t>(col) >= cols.size()) return;
    const parquetColumn& pc = cols[static_cast<std::size_t>(col)];
    auto [cell, j] = parquetCells(run, pc);
    joined |= j;
    // Joined runs are left out of the counts; rounding and date range are checked for a column's
    // lone value.
    if (changes && !j && run.size() == 1) {
      const formula::Addr at{col, row};
      // The counter is raised for each rounded value, but the address is kept just when it was 0,
      // so the note cites the first.
      if (parquetRounded(run[0], pc) && changes->rounded++ == 0) changes->firstRounded = at;
      using parquet::LogicalKind;
      bool dated = pc.logical.Kind == LogicalKind::Date || pc.logical.Kind == LogicalKind::Timestamp ||
                   pc.kind == parquet::Type::Int96;
      // Serial -693593 is 0001-01-01, 2958466 the day after 9999-12-31.
      if (dated && !run[0].Null &&
          (cell.V.Kind == value::KindError || cell.V.Num < -693593 || cell.V.Num >= 2958466) &&
          changes->farDates++ == 0)
        changes->firstFarDate = at;
    }
    cell.put(b, {col, row});
  });
  return joined;
}

namespace {

constexpr std::size_t kBatch = 256;

// Carries the position across row groups: next is the sheet row to fill, starting at 1 under the
// header, so next - 1 is the number of file rows read.
struct parquetReader {
  builder& b;
  std::vector<parquetColumn> cols;
  Progress* progress = nullptr;
  std::int64_t next = 1;
  std::int64_t total = 0;
  std::int64_t joined = 0;
  parquetChanges changes;
  std::vector<parquet::Row> buf = std::vector<parquet::Row>(kBatch);

  Status group(const Ctx& ctx, const parquet::File& f, int g) {
    auto rr = f.ReadRows(g);
    if (!rr) return std::unexpected(rr.error());
    // Tested between batches, so a batch may run past the last row; putParquetRow turns those rows
    // away while next goes on counting them.
    while (next <= kLastRow && !b.isFull()) {
      QEL_TRY(ctx.Err());
      auto n = rr->Read(buf);
      if (!n) return std::unexpected(n.error());
      for (std::size_t i = 0; i < *n; i++) {
        if (putParquetRow(b, next, buf[i], cols, &changes)) joined++;
        next++;
      }
      // The row count includes the header, while the fraction uses file rows alone: after 256 of
      // 1024 rows it reports 257 rows and 25 percent.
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
  // Restores the full length after an early stop: halted at next 501 in a file of 10000 rows, next
  // becomes 10001 and the builder hears of row 10000.
  r.next = std::max(r.next, r.total + 1);
  b.sawRow(r.next - 1);
  if (opts.Progress) opts.Progress->rows.store(r.next, std::memory_order_relaxed);
  std::vector<std::string> notes;
  if (r.joined > 0) notes.emplace_back("repeated values joined with commas");
  r.changes.notes(notes);
  return b.result(r.next, std::move(notes));
}

}  // namespace qel::fileio
