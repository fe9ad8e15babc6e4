#pragma once
// Formula reads of linked-source sheets. A source sheet stores no cells: its rows lie in a file too large to load,
// and what a formula reads of it is asked of the workbook's source host by the linked-data subsystem
// (src/sheet/links), which attaches here. The workbook's reader hands every read of a sheet that IsSource to the
// attached implementation instead of the cell store: cells, scans, folds, bounds, the format of a cell and the
// streamed calls; error explanation asks it why a read failed. Without one attached a source sheet reads as
// empty and nothing streams.
//
// Implementations run inside a recalculation, on the thread that owns the workbook, and never wait. Attached
// once at start (the program's entry wires it); tests attach theirs for their own duration. Only the first
// attached is asked.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ref.h"
#include "functions/eval.h"
#include "functions/stream.h"
#include "sheet/features.h"
#include "sheet/sourcequestion.h"
#include "value/format.h"
#include "value/value.h"

namespace qel::sheet {

class Sheet;
class Workbook;

class SourceReads {
 public:
  virtual value::Value Cell(Sheet& s, formula::Addr a) = 0;
  // The clipped rectangle in used, any when it holds a cell; ok is set by the reader.
  virtual functions::Book::Used Bounds(Sheet& s, const formula::Rect& r) = 0;
  virtual std::int64_t Scan(Sheet& s, const formula::Rect& r, formula::Addr start, std::span<formula::Addr> addrs,
                            std::span<value::Value> vals) = 0;
  virtual std::optional<value::Value> Fold(Sheet& s, const formula::Rect& r, functions::Agg& agg) = 0;
  virtual value::Format Format(const Sheet& s, formula::Addr a) = 0;
  // Whether the source marks the column as numeric in the shape it reported; false while none is known.
  virtual bool Numeric(const Sheet& s, std::int64_t col);
  // The source's table, its header row included, as the shape it reported gives it (its last row may lie below a
  // sheet's); none while the open is pending or failed.
  virtual std::optional<formula::Rect> Table(const Sheet& s);
  // Why the cell's read of a source failed, for the explanation of its error; empty when nothing is known.
  virtual std::string Failure(const Sheet& s, formula::Addr a) = 0;
  // The range read whole for an array argument, as PagedRanges gives it; none: it is scanned instead. With
  // own, the formats of the cells that carry one of their own (row by row as the data; none when no cell does).
  virtual std::optional<functions::PagedRead> Range(
      Sheet& s, const formula::Rect& r, std::shared_ptr<const std::vector<value::Format>>* own = nullptr) {
    (void)s;
    (void)r;
    (void)own;
    return std::nullopt;
  }
  // A streamed call whose range arguments lie on source sheets, named as the formula names them.
  virtual std::pair<value::Value, functions::ArrayRef> Stream(Workbook& wb, const functions::StreamCall& call) = 0;
  // A pivot table over the source sheet: the question of kind pivot about the sheet's paged region, put straight
  // to the host; while it is not ready the pivot sheet waits under the question's key. Without a host: ready, no
  // groups, and the reason "Nothing reads linked sources here".
  virtual std::pair<SourceAnswer, bool> AskPivot(Sheet& pivotSheet, Sheet& source, const Pivot& p);

 protected:
  ~SourceReads() = default;
};

void AttachSourceReads(SourceReads& r);
void DetachSourceReads(SourceReads& r);
// The implementation asked, or null.
SourceReads* SourceReadsHooked();

}  // namespace qel::sheet
