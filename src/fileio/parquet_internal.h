#pragma once
// Parquet files as workbooks: the whole-file importer that walks the row groups in batches of rows, and the
// classification of a leaf column that the import and the linked Parquet sources share. Values become cells
// through the typed source cells (typed_internal.h).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/ctx.h"
#include "fileio/builder_internal.h"
#include "fileio/fileio.h"
#include "fileio/typed_internal.h"
#include "parquet/parquet.h"

namespace qel::fileio {

// The classification of a leaf; repeated stays false (the importer joins whatever a row holds).
parquetColumn parquetColumnOf(const parquet::Column& c);

// The header row: each leaf's path joined with "." in bold in row 0; one classification per leaf.
std::vector<parquetColumn> parquetHeader(builder& b, const parquet::File& f);

// Calls fn(column index, values) once per run of adjacent values with the same column index (-1 for values that
// carry none).
template <class Fn>
void eachParquetColumn(std::span<const parquet::Value> row, Fn&& fn) {
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t j = i + 1;
    while (j < row.size() && row[j].ColumnIndex == row[i].ColumnIndex) j++;
    fn(row[i].ColumnIndex < 0 ? -1 : row[i].ColumnIndex, row.subspan(i, j - i));
    i = j;
  }
}

// Values whose cells are not what the file holds: DECIMALs rounded to the digits a number keeps, dates and times
// outside the calendar a cell shows (years 1 to 9999: a database's infinite date). Counted with the first
// cell, for the import's notes.
struct parquetChanges {
  std::int64_t rounded = 0, farDates = 0;
  formula::Addr firstRounded{-1, -1}, firstFarDate{-1, -1};
  void notes(std::vector<std::string>& out) const;
};

// Puts one row at the sheet row; true when some column's values were joined. With changes, counts those.
bool putParquetRow(builder& b, std::int64_t row, std::span<const parquet::Value> vals,
                   std::span<const parquetColumn> cols, parquetChanges* changes = nullptr);

// The importer of the format table.
qel::Result<Result> importParquet(const Ctx& ctx, const std::string& path, const Options& opts);

}  // namespace qel::fileio
