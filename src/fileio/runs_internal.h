#pragma once
// Runs read side by side: a bulk scan cut into parts of at most spreadPartRows rows (pieces of the row groups of a
// Parquet file, ranges of a table's rows), each part read into runs by a helper thread, the runs handed on in row
// order on the caller's thread. A helper queues at most one part's runs, so that it reads its next part while the
// caller takes the parts before; the runs come back to it for reuse, so memory stays at a few parts' runs per
// helper whatever the scan's length.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/source.h"

namespace qel::fileio {

// A run with storage of its own: its texts are bytes of a vector, which stay where they are when the run moves
// between threads, so the cells' views stay good.
struct ownedRun {
  std::int64_t first = 0, rows = 0;
  std::vector<RunCell> cells;
  std::vector<char> texts;
  CellRun view() const { return CellRun{first, rows, cells}; }
};

// Where a helper's reader puts its runs.
class runSink {
 public:
  virtual ~runSink() = default;
  // An empty run to fill, one handed back by the caller when there is one.
  virtual ownedRun& buffer() = 0;
  // Hands the filled buffer on; false when the scan is over and the reader should stop.
  virtual bool send() = 0;
};

// Reads part p of a scan into runs through the sink, in row order. One reader serves one helper.
using partReader = std::function<Status(std::size_t part, runSink& sink)>;

// Reads parts 0 … parts − 1 on up to helpers threads, each with a reader of its own from make (helper k reads parts
// k, k + helpers, …), and hands fn every run in part order until it says stop. A failed part ends the scan, with
// its failure, once every run before the failure has been handed on; a cancelled ctx ends it with ctx's error.
Status spreadRuns(const Ctx& ctx, std::size_t parts, std::size_t helpers, const std::function<partReader()>& make,
                  const Source::RunFn& fn);

// Helpers of a spread scan, the most rows of a part, and the rows a scan must cover for it to be spread at all.
inline constexpr std::size_t spreadHelpers = 3;
inline constexpr std::int64_t spreadPartRows = 16 * RunRows;
inline constexpr std::int64_t spreadRows = 65536;

}  // namespace qel::fileio
