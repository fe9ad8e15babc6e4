#pragma once
// The paged book that answer jobs evaluate against, its cursors, and the small helpers the host and the jobs
// share.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/ctx.h"
#include "base/error.h"
#include "fileio/numsort.h"
#include "functions/eval.h"
#include "functions/sorter.h"
#include "paged/host.h"

namespace qel::paged {

inline constexpr std::string_view missingFile = "the file isn't there";
// The text with the path of the file opened given as the workbook names it.
std::string namedAs(std::string text, std::string_view path, std::string_view named);

// The stamp of a file, and the errno of a failed look (0 when it worked).
std::pair<stamp, int> stampOf(const std::string& path);
// How a read or open failure reads to the user: "the file isn't there" for a missing file, else its own text.
std::string readErrText(const Error& e);

// Rows per batch of a cursor, queued batches and spare buffers.
inline constexpr std::int64_t batchRows = 4096;
inline constexpr std::size_t queuedBatches = 2;
inline constexpr std::size_t spareBatches = 3;
// Rows fetched one by one and kept; the cache is dropped whole when full.
inline constexpr std::size_t fetchCache = 256;

// Whole rows of a cursor's columns, their texts in bytes of the batch's own (a vector's bytes stay where they are
// when the batch moves between threads, so the cells' views stay good).
struct Batch {
  std::vector<fileio::RunCell> cells;
  std::vector<char> texts;
};

// A forward-only stream of a source's rows over a range of columns, read ahead by a thread of its own. The
// producer and the job's thread share only the two channels: full batches go out on batches, used buffers come
// back on free, so a buffer belongs to one side at a time. The producer writes err before it closes batches, and
// the consumer reads err only after it has seen batches closed.
struct cursor {
  formula::Addr at;        // the next cell to deliver, in sheet coordinates
  std::int64_t width = 0;  // columns c0 to c1
  Chan<Batch> batches{queuedBatches};
  Chan<Batch> free{spareBatches};
  std::stop_source stop;
  std::optional<Error> err;
  Batch cur;
  bool hasCur = false;    // cur holds a batch; false before the first and once the stream has ended
  bool ended = false;     // batches was seen closed
  std::size_t i = 0;      // the next row within cur
  std::size_t rowAt = 0;  // where the row in hand starts within cur
  bool have = false;
  std::jthread thread;
};

// Sources are told apart by their snapshot, which stays in place for the book's life.
struct cursorKey {
  const snapshot* src = nullptr;
  std::int64_t c0 = 0, c1 = 0;
  auto operator<=>(const cursorKey&) const = default;
};
struct rowKey {
  const snapshot* src = nullptr;
  std::int64_t row = 0;
  bool operator==(const rowKey&) const = default;
};
struct rowKeyHash {
  std::size_t operator()(const rowKey& k) const {
    return std::hash<const snapshot*>()(k.src) ^ (std::hash<std::int64_t>()(k.row) * 0x9e3779b97f4a7c15ULL);
  }
};

// The evaluator's Book over snapshots of linked sources. Every sheet name is a source name; row 0 of a source is
// its header (the column names), row r ≥ 1 its data row r − 1. Ranges stream through cursors, folds through one
// direct scan, single cells come from the last scan's cells or a small cache of fetched rows. Made for one job
// run and used by that job's thread only; close stops every cursor, and the job calls it however the run ends.
// The sums, counts, minimum and maximum of ranges of one open source, folded from the summing start, shared by the
// jobs that read it: SUM and AVERAGE of one column read it once. A fold is claimed by the first job that asks;
// the others wait for it. One that failed or was cancelled leaves nothing, and the next asker folds again. The
// source cannot change under an open handle (a changed file opens anew, with a share of its own).
struct foldShare {
  struct result {
    functions::Agg agg;
    std::optional<Value> stop;
    bool done = false;
  };
  struct key {
    formula::Addr from, to;
    auto operator<=>(const key&) const = default;
  };
  // Ranges remembered at most; past them folds are not shared.
  static constexpr std::size_t most = 1024;
  std::mutex mu;
  std::condition_variable cv;
  std::map<key, result> folds;
};

class bookRows;

class book final : public functions::Book, public functions::Sorter {
 public:
  book(const Ctx& ctx, const std::map<std::string, snapshot>& srcs);
  ~book() override;
  book(const book&) = delete;
  book& operator=(const book&) = delete;

  std::pair<functions::RemoteAnswer, Value> Ask(const functions::RemoteCall& call) override;
  Used Bounds(std::string_view sheet, const Rect& r) override;
  Value Cell(std::string_view sheet, Addr a) override;
  std::optional<Value> Fold(std::string_view sheet, const Rect& r, functions::Agg& agg) override;
  bool Paged(std::string_view sheet) override;
  bool RangeAgg(std::string_view sheet, const Rect& r, functions::Agg& agg, std::optional<Value>& err) override;
  std::int64_t Scan(std::string_view sheet, const Rect& r, Addr start, std::span<Addr> addrs,
                    std::span<Value> vals) override;
  std::pair<Value, functions::ArrayRef> Stream(const functions::StreamCall& call) override;
  std::unique_ptr<functions::RangeRows> Rows(std::string_view sheet, const Rect& r) override;
  // The numbers of a source range below its header, sorted on disk when they outgrow the number sort's budget.
  std::pair<std::unique_ptr<functions::Sorted>, std::optional<Value>> SortedNums(std::string_view sheet,
                                                                              const Rect& r) override;

  // The answer of a streamed call. Its ranges that reach a sheet's last row read their source to its end, which
  // may lie below a sheet's last row: a whole column of a source stands for all of it. An array answer taller
  // than a sheet is refused, saying why.
  SourceAnswer call(const functions::StreamCall& c, std::int64_t budget);
  // The values of a rectangle within the budget, as a range answer; a rectangle that reaches a sheet's last row
  // over a source longer than a sheet is refused, since its values would stop short of the source's end.
  SourceAnswer rangeValues(std::string_view name, Addr first, Addr last, std::int64_t budget);
  // One cell as a cell answer: its value, and its own format when it has one (a date in a text column).
  SourceAnswer cellValue(std::string_view name, Addr a);
  // The pivot gathered over every data row of the source in one scan of the columns it reads.
  SourceAnswer pivot(std::string_view name, const sheet::Pivot& p, bool decimal);
  void close();
  // The first read error met while the context was live.
  const std::optional<Error>& err() const { return err_; }

 private:
  friend class bookRows;
  // The snapshot a sheet name names (without case), or null.
  const snapshot* find(std::string_view name);
  // The rectangle clipped to the snapshot's table, or nothing.
  static std::optional<Rect> clip(const snapshot& s, const Rect& r);
  const fileio::LiveRow* fetch(std::int64_t row, const snapshot& s);
  // The formats of the range's cells that carry one of their own, beside the values read; none when no cell does.
  std::shared_ptr<const std::vector<value::Format>> ownFormats(const snapshot& s, const Rect& c,
                                                               const functions::Array& arr);
  cursor& take(const snapshot& s, const Rect& clip, Addr start);
  std::unique_ptr<cursor> startCursor(Addr start, const Rect& clip, const snapshot& s);
  void stopCursor(cursor& c);
  // The next row of width cells of a cursor, or null once its stream has ended; the batch it lies in is kept
  // (in keep when given, else until the next row) so that the row's texts stay good.
  const fileio::RunCell* nextRow(cursor& c, std::vector<Batch>* keep);
  // Folds the data rows from book row from to the clip's last row into agg through the source's runs.
  std::optional<Value> foldRows(const snapshot& s, const Rect& clip, std::int64_t from, functions::Agg& agg);
  // Delivers cells from c.at to last to visit until it says stop or the range ends.
  template <typename Visit>
  void read(cursor& c, Addr first, Addr last, Visit&& visit);
  void record(const Error& e);
  // Feeds the numbers of the data rows of clip (book rows, so row 1 is the source's row 0) to ns, each with its
  // row-major position in clip; an error value met stops and is the result.
  std::optional<Value> sortRows(const Rect& clip, fileio::NumberSort& ns, const snapshot& s);

  Ctx ctx_;
  const std::map<std::string, snapshot>& srcs_;
  std::optional<Error> err_;
  std::map<cursorKey, std::unique_ptr<cursor>> cursors_;
  std::vector<Addr> chunk_;
  std::vector<Value> chunkV_;
  const snapshot* chunkOf_ = nullptr;
  std::unordered_map<rowKey, fileio::LiveRow, rowKeyHash> rows_;
  // The last lookup, so that a range read in pieces looks its name up once.
  std::string lastName_;
  const snapshot* last_ = nullptr;
};

}  // namespace qel::paged
