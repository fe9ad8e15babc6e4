#pragma once
// Reading a workbook without the grid. ReadRange reads a range into a Range record (typed values, shown text,
// formulas) under a cell limit, a linked source's tab through the workbook's source host as formulas read it; Get
// writes a cell or a range to a stream as aligned text, CSV, TSV, JSON or NUON; Encode writes any headless record
// as indented JSON or as NUON. None of them changes the workbook.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fileio/fileio.h"
#include "fileio/parts.h"
#include "fileio/snapshot.h"
#include "headless/ref.h"
#include "headless/value.h"

namespace qel::headless {

// "range", "rows", "cols", "values", "text" (left out when empty), "formulas", "truncated".
struct Range {
  std::string Range;  // sheet-qualified, after trimming to the filled cells
  std::int64_t Rows = 0;
  std::int64_t Cols = 0;
  std::vector<std::vector<headless::Value>> Values;  // null for an empty cell
  std::vector<std::vector<std::string>> Text;        // absent when values only were asked for
  std::map<std::string, std::string> Formulas;       // A1 address to formula input
  bool Truncated = false;
};
// The compact JSON of the record.
std::string JSON(const Range& r);

// How Get writes.
struct GetOptions {
  std::string Format;  // "text" (also when empty), "csv", "tsv", "json" or "nuon"
  bool Input = false;  // what was typed instead of what shows
  bool NoHeader = false;  // JSON and NUON of a range: the first row is data, columns are named by their letters
};

// The target's cells from its top-left to the last filled row and column inside it (a whole sheet: its used
// range), at most `limit` cells (below 1: 10,000) by cutting rows. A linked source's tab keeps no cells: its
// file's rows are read instead, the header row at row 1, typed as formulas read them, as far as the source's table
// reaches. A source that can't be read fails, naming its file: "%s is the tab of the linked source %s, which can't
// be read: %s", or "…, which is still being read: read it again in a moment" while another reader has it in hand;
// a read the source host refuses (a read error, more rows than a sheet holds) fails with "%s is the tab of the
// linked source %s: %s" and the host's reason.
Result<Range> ReadRange(const Target& t, std::int64_t limit, bool valuesOnly);
// Writes one cell or a range, a linked source's tab as ReadRange reads it. "--format %s: qel get writes text, csv,
// tsv, json, nuon" for another format. A range larger than CheckReadSize allows fails before anything is read or
// written.
Status Get(std::ostream& w, const Target& t, const GetOptions& o);
// Refuses a read or an export whose area (as Get covers it) holds more cells than max-cells allows, so that two
// far-apart cells do not make one write every empty cell between them: "%s holds %d cells, more than max-cells
// allows (%d)".
Status CheckReadSize(const Target& t);
// Refuses an export that would write more cells than max-cells allows. The formats that write only the cells that
// hold something (XLSX, SQLite rows) count those, so one far cell exports; the others (CSV, TSV, HTML, and the
// JSON and NUON records, which give every column of every row) write the whole area, bounded as CheckReadSize.
Status CheckExportSize(const Target& t, fileio::Kind kind);
// A snapshot of a linked source's tab for the writers (exports, the HTML view), holding the rows ReadRange reads
// over the target (a whole tab: its table), at most `rows` of them and never past a sheet's last row; when the
// source's rows are cut at a sheet's last row, notes gets a sentence saying how many were left out. Refused as
// ReadRange refuses a source that can't be read.
// fileio's Snap (SnapSheet) and SnapBook, with the looks of conditional formats over linked sources as a screen shows them once
// their answers are in: when taking the looks asked a source, its answers are read and the snapshot taken again.
std::shared_ptr<fileio::Snapshot> SnapSheet(const sheet::Sheet& s, formula::Addr from, formula::Addr to, std::string name);
std::shared_ptr<fileio::Snapshot> SnapBook(const sheet::Sheet& s);
Result<std::shared_ptr<fileio::Snapshot>> SnapSource(const Target& t, std::int64_t rows,
                                                    std::vector<std::string>* notes);
// The rows SnapSource reads over the whole target, a part at a time, each with the values and formats alone (no
// inputs) as the source answers them: what a delimited file writes of them, with no more than one part held at
// once. Next gives none after the last part, and then puts the note of rows left out into notes; a part it
// can't read yet is read by the next call.
class SourceParts {
 public:
  SourceParts(const Target& t, std::vector<std::string>* notes);
  Result<std::optional<fileio::RowsPart>> Next();

 private:
  Target t_;
  formula::Rect area_;
  std::int64_t from_ = 0, left_ = 0;
  std::vector<std::string>* notes_;
};
// Writes a record's compact JSON as JSON indented by two spaces ("json") or as its canonical NUON ("nuon"), with a
// newline; "can't write %s" for another format, after the JSON is read.
Status EncodeJSON(std::ostream& w, std::string_view format, std::string_view json);
// Encode of any record with a JSON overload.
template <typename T>
Status Encode(std::ostream& w, std::string_view format, const T& record) {
  return EncodeJSON(w, format, JSON(record));
}

}  // namespace qel::headless
