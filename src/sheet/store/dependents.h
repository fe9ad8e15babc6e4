#pragma once
// The single-cell references of a sheet's formulas: which formula cells ("readers") read which cells ("targets").
//
// A column filled with one formula reads, row after row, the cell at the same distance from each reader: B1..B1000000
// each reading the cell one to the left. Such pairs are kept as runs: (reader column, column distance, row distance)
// with the reader rows as intervals, so the million pairs of a filled column cost a few words instead of a hash node
// each. Runs are found by their target column (reader column + column distance), which is where a changed cell
// looks. A pair with no neighbour of the same distance in the row above or below (a fixed $A$1 read by a whole
// column has a different distance from every reader) stays in a plain map from target to readers.
//
// The layout is a function of the set of pairs: runs hold the maximal stretches of two or more consecutive reader
// rows of one distance, the map holds the rest. Adding a pair joins it with its neighbours; removing one splits its
// run and moves a one-row remainder back to the map. `check` verifies that form.
//
// Finding the readers of one cell costs a lookup in the map plus one search per distinct (reader column, row
// distance) run registered on the cell's column: few for sheets of filled columns, many only for formulas that read
// many cells at fixed distances, such as =A1+A2+...+A50 filled down.
//
// Addresses are not validated. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/ref.h"
#include "sheet/store/colcounts.h"
#include "sheet/store/occupancy.h"
#include "sheet/store/rangeindex.h"

namespace qel::sheet {

class DependentsIndex {
 public:
  // --- Changes ---

  // Registers that the reader reads each target; a pair already present is kept once.
  void add(Addr reader, std::span<const Addr> targets);
  // Unregisters the reader from each target; a pair not present changes nothing.
  void remove(Addr reader, std::span<const Addr> targets);
  // add for the readers of column readerCol in rows r0..r1, each reading the cell at (targetCol, its row + dRow),
  // none of them registered as a reader yet: one interval where add would join a pair at a time.
  void addRows(std::int64_t readerCol, std::int64_t r0, std::int64_t r1, std::int64_t targetCol, std::int64_t dRow);

  // --- Queries ---

  // Each reader of the target once, in no particular order.
  void readers(Addr target, FnRef<void(Addr)> visit) const;
  // The reader of every pair whose target lies in r, once per such pair (a reader of several of its cells comes
  // several times), in no particular order, until visit returns false. False when stopped. With rowsTravel, the
  // pairs whose reader and target are cells of one row of r are left out: when r's rows move as wholes, such a
  // reader goes where what it reads goes.
  bool readersIn(const Rect& r, FnRef<bool(Addr)> visit, bool rowsTravel = false) const;
  // readersIn by stretches: the readers of a run come as rows lo..hi of one column (a lone pair's reader as a
  // stretch of one row), so that a column of running totals costs one call rather than a million.
  bool readerRunsIn(const Rect& r, FnRef<bool(std::int64_t col, std::int64_t lo, std::int64_t hi)> visit,
                    bool rowsTravel = false) const;
  // Whether the target has a reader.
  bool contains(Addr target) const;
  // Whether no cell of the column can have a reader: answered without hashing.
  bool noneIn(std::int64_t col) const { return singleCols_.none(col) && runCols_.none(col); }
  // Whether the pair is registered.
  bool reads(Addr reader, Addr target) const;
  bool empty() const { return pairs_ == 0; }
  // Pairs registered.
  std::size_t size() const { return pairs_; }
  // Every pair once, in no particular order.
  void pairs(FnRef<void(Addr reader, Addr target)> visit) const;

  // --- Inspection ---

  // Intervals of reader rows held as runs; for tests and measurements.
  std::size_t runs() const;
  // The layout's invariants; the first fault as text, empty when sound.
  std::string check() const;

 private:
  // One (reader column, row distance) on a target column: reader rows as disjoint, non-adjacent intervals of two
  // rows or more, first row to last.
  struct Run {
    std::int64_t readerCol = 0;
    std::int64_t dRow = 0;  // target row - reader row
    std::map<std::int64_t, std::int64_t> rows;
  };
  using Runs = std::vector<Run>;

  void addOne(Addr reader, Addr target);
  void removeOne(Addr reader, Addr target);
  Run* findRun(std::int64_t targetCol, std::int64_t readerCol, std::int64_t dRow);
  const Run* findRun(std::int64_t targetCol, std::int64_t readerCol, std::int64_t dRow) const;
  bool singleHas(Addr reader, Addr target) const;
  bool singleErase(Addr reader, Addr target);
  void singleInsert(Addr reader, Addr target);

  std::unordered_map<std::int64_t, Runs> byTargetCol_;
  std::unordered_map<Addr, CellReaders> single_;
  ColCounts runCols_;     // 1 for a column byTargetCol_ holds
  ColCounts singleCols_;  // the targets of single_ in the column
  std::size_t pairs_ = 0;
};

}  // namespace qel::sheet
