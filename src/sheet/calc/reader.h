#pragma once
// The workbook as the formula evaluator sees it: one reader per sheet, implementing functions::Book. Formulas
// without a sheet name read the reader's own sheet; other names are looked up without regard to case (the last
// lookup is cached byte for byte).
//
// Two kinds. A sheet's pass reader (made once, kept on the sheet and re-armed by every evaluation pass) reads a
// cell by computing it first when it is still pending, so formulas pull their inputs into the pass, and serves
// repeated aggregates over tall ranges from the pass's range memo. A reader made by Workbook::values reads
// stored values only and never evaluates; error explanation, step-by-step evaluation and the judgement
// questions of a formula use it.
//
// Answers by operation: a sheet that does not exist reads "#REF!" (Cell), gives -1 (Scan), not found (Bounds) or
// "#REF!" folded in (Fold). Scan and Fold visit stored cells only, row by row, columns ascending, through the
// occupancy index; an error value stops Scan right after it and Fold at it. RangeAgg serves only during a pass,
// for ranges of 16 rows or more, while the workbook is not Circular, from the second request on for the same
// sheet, columns and first row; otherwise the evaluator folds the range itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "functions/eval.h"
#include "functions/rangeindex.h"
#include "functions/resultfmt.h"
#include "functions/stream.h"
#include "sheet/workbook.h"

namespace qel::sheet {

class Evaluator;
class AggMemo;

class SheetReader final : public functions::Book, public functions::PagedRanges {
 public:
  // A reader of stored values; its evaluator state shares the workbook's depth counter.
  SheetReader(Workbook& w, sheet::Sheet& s);
  SheetReader(const SheetReader&) = delete;
  SheetReader& operator=(const SheetReader&) = delete;

  // --- functions::Book ---
  std::pair<functions::RemoteAnswer, value::Value> Ask(const functions::RemoteCall& call) override;
  std::optional<functions::PagedRead> PagedRange(std::string_view sheet, const Rect& r) override;
  Used Bounds(std::string_view sheet, const Rect& r) override;
  value::Value Cell(std::string_view sheet, Addr a) override;
  std::optional<value::Value> Fold(std::string_view sheet, const Rect& r, functions::Agg& agg) override;
  bool Paged(std::string_view sheet) override;
  bool RangeAgg(std::string_view sheet, const Rect& r, functions::Agg& agg,
                std::optional<value::Value>& err) override;
  std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<value::Value> vals) override;
  std::pair<value::Value, functions::ArrayRef> Stream(const functions::StreamCall& call) override;
  // The indexes of the sheet's pass reader, during a pass while the workbook is not Circular; none for a linked
  // source.
  functions::RangeIndexes* Indexes(std::string_view sheet) override;
  // Abandons the pass (DepthUnwind) once the workbook is stopped.
  void Poll() override;

  // --- For the workbook ---

  // The indexes over lines of this reader's own sheet, kept from pass to pass; the marking of a recalculation
  // tells them of every cell it marks.
  functions::RangeIndexes& indexes() { return indexes_; }

  // The sheet a formula's sheet name names (the empty name: this reader's own); null when none.
  sheet::Sheet* sheet(std::string_view name);
  sheet::Sheet& own() const { return s_; }
  // The evaluator state working on this reader.
  functions::Reader& lib() { return *lib_; }
  // The format a cell shows, for format inference: its own format, else the line format it inherits, else the
  // automatic format of its result; the zero format for a sheet that does not exist.
  value::Format formatFrom(std::string_view sheet, Addr a);
  const functions::FormatOf& formatLookup() const { return fmt_; }
  // The value of a cell as this reader reads it: computed first during a pass, stored otherwise.
  value::Value read(sheet::Sheet& s, Addr a);

  // Arms the reader for a pass (reads compute through ev, aggregates through memo) and empties its range cache;
  // detach returns it to reading stored values and empties the cache again.
  void arm(Evaluator* ev, AggMemo* memo);
  void detach();

 private:
  // Visits the stored cells of r row by row, columns ascending.
  template <typename F>
  bool visitRows(const sheet::Sheet& s, const Rect& r, F&& visit) const;

  Workbook& w_;
  sheet::Sheet& s_;
  Evaluator* ev_ = nullptr;
  AggMemo* memo_ = nullptr;
  std::string lastName_;
  sheet::Sheet* last_ = nullptr;
  bool lastSet_ = false;
  std::unique_ptr<functions::Reader> lib_;
  functions::FormatOf fmt_;
  functions::RangeIndexes indexes_;
};

}  // namespace qel::sheet
