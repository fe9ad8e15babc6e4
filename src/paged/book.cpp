// The paged book: the evaluator's reads of linked sources, streamed.
//
// Workload: a streamed call (SUMIFS over ten million rows, say) scans its ranges in pieces of 1,024 cells, so a
// range is read front to back once. Each range's columns get a cursor whose thread reads batches of 4,096 rows
// ahead of the evaluator; at most two batches wait, one is being filled and one read, and up to three spare
// buffers come back for reuse, so memory stays at a few batches whatever the source's size. Aggregates fold
// through one direct scan and keep nothing. Single cells are rare (a lookup's hit, a header) and come from the
// cells of the last scan or from one fetched row.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>

#include "base/unicode.h"
#include "functions/stream.h"
#include "paged/paged_internal.h"
#include "sheet/pivot/calc.h"
#include "sheet/pivot/pivot.h"

namespace qel::paged {

namespace {

// Scans that build a range answer take this many cells at a time.
constexpr std::size_t rangeChunk = 1024;

bool before(Addr a, Addr b) { return a.Row < b.Row || (a.Row == b.Row && a.Col < b.Col); }

// Whether a cell's own format may differ from its column's, so that it shows in its own: a number in a text column
// (a date there), a time of day in a date column, a whole day in a date-and-time column. The same rule for a
// range's cells and a single cell's, so that a formula shows a cell as the tab does.
bool mayOwn(const SourceShape& sh, std::int64_t col, const Value& v) {
  using K = value::FormatKind;
  if (v.Kind != value::KindNumber || col < 0) return false;
  auto k = std::size_t(col);
  K kind = k < sh.Formats.size() ? sh.Formats[k].Kind : K::Auto;
  bool whole = v.Num == std::floor(v.Num);
  if (kind == K::Auto) return k < sh.Numeric.size() && !sh.Numeric[k];
  return (kind == K::Date && !whole) || (kind == K::DateTime && whole);
}

std::vector<std::int64_t> colsOf(const Rect& clip) {
  std::vector<std::int64_t> cols(static_cast<std::size_t>(clip.To.Col - clip.From.Col + 1));
  std::iota(cols.begin(), cols.end(), clip.From.Col);
  return cols;
}

}  // namespace

book::book(const Ctx& ctx, const std::map<std::string, snapshot>& srcs) : ctx_(ctx), srcs_(srcs) {}

book::~book() { close(); }

const snapshot* book::find(std::string_view name) {
  if (last_ && name == lastName_) return last_;
  auto it = srcs_.find(unicode::ToLower(name));
  if (it == srcs_.end()) return nullptr;
  lastName_.assign(name);
  return last_ = &it->second;
}

std::optional<Rect> book::clip(const snapshot& s, const Rect& r) {
  std::int64_t cols = std::int64_t(s.shape.Cols.size());
  if (cols == 0) return std::nullopt;
  Rect c{{std::max<std::int64_t>(r.From.Col, 0), std::max<std::int64_t>(r.From.Row, 0)},
         {std::min(r.To.Col, cols - 1), std::min(r.To.Row, s.shape.Rows)}};
  if (c.From.Col > c.To.Col || c.From.Row > c.To.Row) return std::nullopt;
  return c;
}

void book::record(const Error& e) {
  if (!err_ && !ctx_.Done()) err_ = e;
}

// --- Book ------------------------------------------------------------------------------------------------------

std::pair<functions::RemoteAnswer, Value> book::Ask(const functions::RemoteCall&) {
  // Judgement functions do not run inside source jobs.
  return {functions::RemoteAnswer{}, value::ErrNA};
}

functions::Book::Used book::Bounds(std::string_view name, const Rect& r) {
  const snapshot* s = find(name);
  if (!s) return Used{};
  Used u;
  u.ok = true;
  if (auto c = clip(*s, r)) {
    u.used = *c;
    u.any = true;
  }
  return u;
}

bool book::Paged(std::string_view) { return false; }

std::pair<Value, functions::ArrayRef> book::Stream(const functions::StreamCall&) { return {value::ErrValue, nullptr}; }

namespace {

class sortedNums final : public functions::Sorted {
 public:
  explicit sortedNums(fileio::SortedNumbers s) : s_(std::move(s)) {}
  Status Close() override { return s_.Close(); }
  Status Err() override { return s_.Err(); }
  std::int64_t Len() override { return s_.Len(); }
  std::optional<functions::PosNum> Next() override {
    auto n = s_.Next();
    if (!n) return std::nullopt;
    return functions::PosNum{n->first, n->second};
  }

 private:
  fileio::SortedNumbers s_;
};

}  // namespace

std::pair<std::unique_ptr<functions::Sorted>, std::optional<Value>> book::SortedNums(std::string_view name,
                                                                                     const Rect& r) {
  const snapshot* s = find(name);
  if (!s) return {nullptr, functions::ErrRef};
  std::string dir = s->dir;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec) dir = "/tmp";
  }
  fileio::NumberSort ns(dir);
  auto c = clip(*s, r);
  if (c && c->From.Row == 0) c->From.Row = 1;
  if (c && c->From.Row <= c->To.Row) {
    if (auto err = sortRows(*c, ns, *s)) {
      ns.Close();
      return {nullptr, err};
    }
  }
  auto sorted = std::move(ns).Sorted();
  if (!sorted) {
    record(sorted.error());
    return {nullptr, functions::ErrRef};
  }
  return {std::make_unique<sortedNums>(std::move(*sorted)), std::nullopt};
}

std::optional<Value> book::sortRows(const Rect& c, fileio::NumberSort& ns, const snapshot& s) {
  std::vector<std::int64_t> cols(static_cast<std::size_t>(c.To.Col - c.From.Col + 1));
  std::iota(cols.begin(), cols.end(), c.From.Col);
  const std::int64_t w = std::int64_t(cols.size());
  const std::int64_t first = c.From.Row - 1, last = c.To.Row - 1;
  std::optional<Value> stop;
  Status added;
  Status scan = s.h->Scan(ctx_, first, cols, [&](std::int64_t row, std::span<const fileio::LiveCell> cells) {
    if (row > last) return false;
    for (std::int64_t k = 0; k < w; k++) {
      const Value& v = cells[static_cast<std::size_t>(k)].V;
      if (v.Kind == value::KindError) {
        stop = v;
        return false;
      }
      if (v.Kind != value::KindNumber) continue;
      added = ns.Add(v.Num, (row - first) * w + k);
      if (!added) return false;
    }
    return row < last;
  });
  if (stop) return stop;
  if (!scan || !added) {
    record(!scan ? scan.error() : added.error());
    return functions::ErrRef;
  }
  return std::nullopt;
}

const fileio::LiveRow* book::fetch(std::int64_t row, const snapshot& s) {
  rowKey key{&s, row};
  if (auto it = rows_.find(key); it != rows_.end()) return &it->second;
  std::int64_t want[1] = {row};
  auto got = s.h->Fetch(ctx_, want, std::nullopt);
  if (!got) {
    record(got.error());
    return nullptr;
  }
  if (got->empty()) return nullptr;
  if (rows_.size() >= fetchCache) rows_.clear();
  return &rows_.emplace(std::move(key), std::move(got->front())).first->second;
}

Value book::Cell(std::string_view name, Addr a) {
  const snapshot* s = find(name);
  if (!s || ctx_.Done()) return functions::ErrRef;
  std::int64_t cols = std::int64_t(s->shape.Cols.size());
  if (a.Col < 0 || a.Col >= cols || a.Row < 0 || a.Row > s->shape.Rows) return Value{};
  if (a.Row == 0) return functions::str(s->shape.Cols[static_cast<std::size_t>(a.Col)]);
  if (!chunk_.empty() && chunkOf_ == s) {
    auto it = std::lower_bound(chunk_.begin(), chunk_.end(), a, before);
    if (it != chunk_.end() && *it == a) return chunkV_[static_cast<std::size_t>(it - chunk_.begin())];
  }
  const fileio::LiveRow* row = fetch(a.Row - 1, *s);
  if (!row || a.Col >= std::int64_t(row->size())) return Value{};
  return (*row)[static_cast<std::size_t>(a.Col)].V;
}

SourceAnswer book::cellValue(std::string_view name, Addr a) {
  SourceAnswer out{Cell(name, a), nullptr, {}};
  const snapshot* s = find(name);
  if (!s || a.Row < 1 || a.Col < 0 || a.Row > s->shape.Rows || out.V.Kind == value::KindEmpty) return out;
  // The row was fetched for the value, so its cells' own formats come with it; a cell read from the chunk of a
  // range has its row fetched here.
  if (!mayOwn(s->shape, a.Col, out.V)) return out;
  const fileio::LiveRow* row = fetch(a.Row - 1, *s);
  if (row && a.Col < std::int64_t(row->size()) && !(*row)[std::size_t(a.Col)].F.IsZero())
    out.F = std::make_shared<const std::vector<value::Format>>(1, (*row)[std::size_t(a.Col)].F);
  return out;
}

std::int64_t book::Scan(std::string_view name, const Rect& r, Addr start, std::span<Addr> addrs,
                        std::span<Value> vals) {
  const snapshot* s = find(name);
  // Once the job is cancelled its answer is thrown away: the source reads as missing, so that the evaluator ends
  // at once instead of walking the rest of the range window by window.
  if (!s || ctx_.Done()) return -1;
  auto c = clip(*s, r);
  if (!c || start.Row > c->To.Row || addrs.empty()) return 0;
  if (before(start, c->From)) start = c->From;
  if (start.Col < c->From.Col) start.Col = c->From.Col;
  if (start.Col > c->To.Col) start = Addr{c->From.Col, start.Row + 1};
  chunk_.clear();
  chunkV_.clear();
  chunkOf_ = s;
  const bool wantVals = !vals.empty();
  std::size_t n = 0;

  if (start.Row == 0) {
    for (std::int64_t col = start.Col; col <= c->To.Col; ++col) {
      Addr a{col, 0};
      Value v = functions::str(s->shape.Cols[static_cast<std::size_t>(col)]);
      addrs[n] = a;
      if (wantVals) vals[n] = v;
      chunk_.push_back(a);
      chunkV_.push_back(std::move(v));
      if (++n == addrs.size()) return std::int64_t(n);
    }
    start = Addr{c->From.Col, 1};
  }
  if (start.Row > c->To.Row) return std::int64_t(n);

  cursor& cur = take(*s, *c, start);
  read(cur, c->From, c->To, [&](Addr a, const fileio::RunCell& v) {
    if (v.Kind == value::KindEmpty) return true;
    addrs[n] = a;
    if (wantVals) {
      Value& out = vals[n];
      out.Kind = v.Kind;
      out.Num = v.Num;
      out.Str.assign(v.Str);
    }
    chunk_.push_back(a);
    chunkV_.push_back(v.value());
    ++n;
    if (n == addrs.size()) return false;
    return !(wantVals && v.Kind == value::KindError);
  });
  if (cur.ended && cur.err) record(*cur.err);
  return std::int64_t(n);
}

std::optional<Value> book::Fold(std::string_view name, const Rect& r, functions::Agg& agg) {
  const snapshot* s = find(name);
  if (!s) return functions::ErrRef;
  auto c = clip(*s, r);
  if (!c) return std::nullopt;
  std::int64_t from = c->From.Row;
  if (from == 0) {
    for (std::int64_t col = c->From.Col; col <= c->To.Col; ++col) {
      if (auto stop = agg.Add(functions::str(s->shape.Cols[static_cast<std::size_t>(col)]), false)) return stop;
    }
    from = 1;
  }
  if (from > c->To.Row) return std::nullopt;
  return foldRows(*s, *c, from, agg);
}

std::optional<Value> book::foldRows(const snapshot& s, const Rect& c, std::int64_t from, functions::Agg& agg) {
  std::vector<std::int64_t> cols = colsOf(c);
  const auto w = static_cast<std::int64_t>(cols.size());
  std::optional<Value> stop;
  const std::int64_t lastData = c.To.Row - 1;
  // Numbers, nearly every cell of a fold, go in without a Value of their own.
  Status st = s.h->ScanRuns(ctx_, from - 1, lastData - (from - 1) + 1, std::span<const std::int64_t>(cols),
                            [&](const fileio::CellRun& run) {
                              const fileio::RunCell* cell = run.Cells.data();
                              const fileio::RunCell* end = cell + run.Rows * w;
                              for (; cell < end; ++cell) {
                                if (cell->Kind == value::KindNumber) {
                                  agg.AddNumber(cell->Num);
                                } else if (cell->Kind != value::KindEmpty && (stop = agg.Add(cell->value(), false))) {
                                  return false;
                                }
                              }
                              return true;
                            });
  if (!st) record(st.error());
  return stop;
}

bool book::RangeAgg(std::string_view name, const Rect& r, functions::Agg& agg, std::optional<Value>& err) {
  const snapshot* s = find(name);
  if (!s || !s->folds || ctx_.Done()) return false;
  auto c = clip(*s, r);
  if (!c) return false;
  foldShare& share = *s->folds;
  const foldShare::key k{c->From, c->To};
  {
    std::unique_lock lk(share.mu);
    for (;;) {
      auto it = share.folds.find(k);
      if (it == share.folds.end()) {
        if (share.folds.size() >= foldShare::most) return false;
        share.folds.emplace(k, foldShare::result{});
        break;
      }
      if (it->second.done) {
        agg = it->second.agg;
        err = it->second.stop;
        return true;
      }
      share.cv.wait(lk);
    }
  }
  // This job folds for every job that asks meanwhile.
  functions::Agg folded = functions::SummingStart();
  bool hadErr = err_.has_value();
  std::optional<Value> stop = Fold(name, *c, folded);
  bool good = !ctx_.Done() && err_.has_value() == hadErr;
  {
    std::lock_guard lk(share.mu);
    if (good) {
      share.folds[k] = foldShare::result{folded, stop, true};
    } else {
      share.folds.erase(k);
    }
  }
  share.cv.notify_all();
  agg = folded;
  err = stop;
  return true;
}

// --- Cursors ---------------------------------------------------------------------------------------------------

cursor& book::take(const snapshot& s, const Rect& c, Addr start) {
  cursorKey key{&s, c.From.Col, c.To.Col};
  auto it = cursors_.find(key);
  if (it != cursors_.end()) {
    // A scan that resumes where the last one stopped continues the same stream.
    if (it->second->at == start) return *it->second;
    stopCursor(*it->second);
    cursors_.erase(it);
  }
  return *cursors_.emplace(std::move(key), startCursor(start, c, s)).first->second;
}

std::unique_ptr<cursor> book::startCursor(Addr start, const Rect& clip, const snapshot& s) {
  auto c = std::make_unique<cursor>();
  c->at = start;
  c->width = clip.To.Col - clip.From.Col + 1;
  cursor* raw = c.get();
  c->thread = std::jthread(
      [raw, h = s.h, cols = colsOf(clip), first = start.Row - 1, deadline = ctx_.deadline, parent = ctx_.stop] {
        // The job's cancellation reaches the cursor's own, which stopCursor also pulls.
        std::stop_callback follow(parent, [raw] { raw->stop.request_stop(); });
        Ctx cx;
        cx.stop = raw->stop.get_token();
        cx.deadline = deadline;
        const std::size_t full = static_cast<std::size_t>(raw->width * batchRows);
        auto fresh = [&] {
          if (auto b = raw->free.TryRecv()) return std::move(*b);
          Batch b;
          b.cells.reserve(full);
          return b;
        };
        // A run is at most a batch's rows: each becomes one batch, its texts copied into the batch's bytes.
        Status st = h->ScanRuns(cx, first, std::numeric_limits<std::int64_t>::max(),
                                std::span<const std::int64_t>(cols), [&](const fileio::CellRun& run) {
                                  if (cx.stop.stop_requested()) return false;
                                  Batch buf = fresh();
                                  buf.cells.assign(run.Cells.begin(), run.Cells.end());
                                  std::size_t bytes = 0;
                                  for (const fileio::RunCell& cell : run.Cells) bytes += cell.Str.size();
                                  buf.texts.clear();
                                  buf.texts.reserve(bytes);
                                  // Cells that view the same bytes of the run (a dictionary entry's text, shown
                                  // by many rows) share one copy.
                                  struct copied {
                                    const char* from = nullptr;
                                    std::size_t len = 0, at = 0;
                                  };
                                  std::array<copied, 64> seen{};
                                  for (fileio::RunCell& cell : buf.cells) {
                                    if (cell.Str.empty()) continue;
                                    copied& c = seen[(reinterpret_cast<std::uintptr_t>(cell.Str.data()) *
                                                      0x9e3779b97f4a7c15ULL) >> 58];
                                    if (c.from != cell.Str.data() || c.len != cell.Str.size()) {
                                      c = copied{cell.Str.data(), cell.Str.size(), buf.texts.size()};
                                      buf.texts.insert(buf.texts.end(), cell.Str.begin(), cell.Str.end());
                                    }
                                    cell.Str = std::string_view(buf.texts.data() + c.at, cell.Str.size());
                                  }
                                  return !cx.stop.stop_requested() && raw->batches.Send(std::move(buf));
                                });
        if (!st && !cx.stop.stop_requested()) raw->err = st.error();
        raw->batches.Close();
      });
  return c;
}

void book::stopCursor(cursor& c) {
  c.stop.request_stop();
  // Draining frees a producer blocked on a full queue; the close says its thread is done with the channels.
  while (c.batches.Recv()) {
  }
  c.thread = {};
  // A failure the reader never reached lies past the rows it read, in what the thread read ahead (a damaged later
  // row group, say): it fails no read. One that was reached was recorded when the stream ended.
}

const fileio::RunCell* book::nextRow(cursor& c, std::vector<Batch>* keep) {
  const std::size_t w = static_cast<std::size_t>(c.width);
  if (!c.hasCur || c.i * w >= c.cur.cells.size()) {
    if (c.hasCur) {
      if (keep) {
        keep->push_back(std::move(c.cur));
      } else {
        (void)c.free.TrySend(std::move(c.cur));
      }
    }
    c.hasCur = false;
    auto b = c.batches.Recv();
    if (!b) {
      c.ended = true;
      return nullptr;
    }
    c.cur = std::move(*b);
    c.hasCur = true;
    c.i = 0;
  }
  c.rowAt = c.i * w;
  c.i++;
  return c.cur.cells.data() + c.rowAt;
}

template <typename Visit>
void book::read(cursor& c, Addr first, Addr last, Visit&& visit) {
  while (c.at.Row <= last.Row) {
    if (!c.have) {
      if (!nextRow(c, nullptr)) {
        c.at = Addr{first.Col, last.Row + 1};
        return;
      }
      c.have = true;
    }
    bool stop = false;
    while (c.at.Col <= last.Col) {
      Addr a = c.at;
      c.at.Col++;
      if (!visit(a, c.cur.cells[c.rowAt + static_cast<std::size_t>(a.Col - first.Col)])) {
        stop = true;
        break;
      }
    }
    if (c.at.Col > last.Col) {
      c.at = Addr{first.Col, c.at.Row + 1};
      c.have = false;
    }
    if (stop) return;
  }
}

// The rows of a range for the streamed walks: the header row's names, then the data rows from a cursor of their
// own. A window's cells view the cursor's batches, which are kept until the next window and then handed back.
class bookRows final : public functions::RangeRows {
 public:
  bookRows(book& b, const snapshot& s, const Rect& want, std::optional<Rect> clip)
      : b_(b), s_(s), want_(want), clip_(clip), next_(want.From.Row) {}
  ~bookRows() override {
    if (cur_) b_.stopCursor(*cur_);
  }
  bookRows(const bookRows&) = delete;
  bookRows& operator=(const bookRows&) = delete;

  std::span<const value::ValueView> Next(std::int64_t n) override {
    if (cur_) {
      for (Batch& used : kept_) (void)cur_->free.TrySend(std::move(used));
    }
    kept_.clear();
    const std::int64_t w = want_.To.Col - want_.From.Col + 1;
    const std::int64_t rows = std::min(n, want_.To.Row - next_ + 1);
    if (rows <= 0) return {};
    if (auto whole = inBatch(rows, w); !whole.empty()) return whole;
    out_.assign(static_cast<std::size_t>(rows * w), value::ValueView{});
    for (std::int64_t i = 0; i < rows; ++i, ++next_) {
      if (!clip_ || ended_ || next_ < clip_->From.Row || next_ > clip_->To.Row) continue;
      value::ValueView* row = out_.data() + i * w + (clip_->From.Col - want_.From.Col);
      const std::int64_t cw = clip_->To.Col - clip_->From.Col + 1;
      if (next_ == 0) {
        for (std::int64_t k = 0; k < cw; ++k) {
          row[k] = value::ValueView{value::KindText, 0, s_.shape.Cols[static_cast<std::size_t>(clip_->From.Col + k)]};
        }
        continue;
      }
      if (!cur_) cur_ = b_.startCursor(Addr{clip_->From.Col, next_}, *clip_, s_);
      const fileio::RunCell* cells = b_.nextRow(*cur_, &kept_);
      if (!cells) {
        ended_ = true;
        if (cur_->err) b_.record(*cur_->err);
        continue;
      }
      for (std::int64_t k = 0; k < cw; ++k) row[k] = cells[k];
    }
    return out_;
  }

 private:
  // The window itself when all its rows are data rows of the batch in hand, over exactly the range's columns:
  // the batch's cells as they are, with nothing copied. Empty otherwise.
  std::span<const value::ValueView> inBatch(std::int64_t rows, std::int64_t w) {
    if (!cur_ || !cur_->hasCur || ended_ || !clip_ || clip_->From.Col != want_.From.Col ||
        clip_->To.Col != want_.To.Col || next_ < 1 || next_ + rows - 1 > clip_->To.Row) {
      return {};
    }
    const auto from = cur_->i * static_cast<std::size_t>(w), len = static_cast<std::size_t>(rows * w);
    if (from + len > cur_->cur.cells.size()) return {};
    cur_->i += static_cast<std::size_t>(rows);
    next_ += rows;
    return std::span<const value::ValueView>(cur_->cur.cells.data() + from, len);
  }

  book& b_;
  const snapshot& s_;
  Rect want_;
  std::optional<Rect> clip_;
  std::int64_t next_;
  bool ended_ = false;
  std::unique_ptr<cursor> cur_;
  std::vector<Batch> kept_;
  std::vector<value::ValueView> out_;
};

std::unique_ptr<functions::RangeRows> book::Rows(std::string_view name, const Rect& r) {
  const snapshot* s = find(name);
  if (!s || ctx_.Done()) return nullptr;
  return std::make_unique<bookRows>(*this, *s, r, clip(*s, r));
}

void book::close() {
  for (auto& [key, c] : cursors_) stopCursor(*c);
  cursors_.clear();
}

// --- Range answers ---------------------------------------------------------------------------------------------

namespace {

// One scanned row as the pivot gatherer reads it: by source column, through the scan's list of columns.
class scannedRow final : public sheet::pivot::SourceRow {
 public:
  explicit scannedRow(const std::vector<int>& at) : at_(at) {}
  const Value& value(std::int64_t col) const override {
    static const Value blank;
    int i = index(col);
    return i < 0 ? blank : cells[std::size_t(i)].V;
  }
  value::Format format(std::int64_t col) const override {
    int i = index(col);
    return i < 0 ? value::Format{} : cells[std::size_t(i)].F;
  }
  std::span<const fileio::LiveCell> cells;

 private:
  int index(std::int64_t col) const {
    if (col < 0 || std::size_t(col) >= at_.size()) return -1;
    int i = at_[std::size_t(col)];
    return i < int(cells.size()) ? i : -1;
  }
  const std::vector<int>& at_;
};

}  // namespace

SourceAnswer book::pivot(std::string_view name, const sheet::Pivot& p, bool decimal) {
  const snapshot* s = find(name);
  if (!s) return SourceAnswer{functions::ErrRef, nullptr, {}};
  std::int64_t width = std::int64_t(s->shape.Cols.size());
  std::vector<std::int64_t> cols;
  for (std::int64_t c : sheet::fieldCols(p)) {
    if (c < 0 || c >= width)
      return SourceAnswer{functions::ErrRef, nullptr, fmt::format("{} has no column {}", s->name, formula::ColName(c))};
    if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
  }
  std::sort(cols.begin(), cols.end());
  std::vector<int> at(std::size_t(width), -1);
  for (std::size_t i = 0; i < cols.size(); ++i) at[std::size_t(cols[i])] = int(i);
  scannedRow row(at);
  // Only the records of the pivot's range are read: a pivot over a few rows of a long source stops early.
  sheet::RecordSpan span = sheet::pivotRecords(p, s->shape);
  auto scan = [&](const sheet::RecordFn& fn) -> Status {
    if (cols.empty() || span.last < span.first) return {};
    return s->h->Scan(ctx_, span.first, cols, [&](std::int64_t r, std::span<const fileio::LiveCell> cells) {
      row.cells = cells;
      fn(r, row);
      return r < span.last;
    });
  };
  Result<std::shared_ptr<const sheet::PivotGroups>> g = sheet::GatherPivot(scan, p, s->shape, decimal);
  if (!g) {
    record(g.error());
    return SourceAnswer{functions::ErrRef, nullptr, {}};
  }
  SourceAnswer a;
  a.Pivot = std::move(*g);
  return a;
}

namespace {

// The refusal of a read that would have to stop at a sheet's last row, short of its source's end.
SourceAnswer longerThanASheet(const snapshot& s) {
  return SourceAnswer{value::ErrValue, nullptr,
                      fmt::format("{} has {} rows, more than a sheet holds, so its values can't be handed back "
                                  "whole; SUM, COUNTIFS, XLOOKUP and the like read a source of any size.",
                                  s.name, functions::grouped(s.shape.Rows))};
}

}  // namespace

SourceAnswer book::call(const functions::StreamCall& c, std::int64_t budget) {
  // A whole column stands for its source down to the end, which may lie far below a sheet's last row; any other
  // range, even one ending on that row, is just its rows.
  std::vector<functions::StreamArg> args = c.Args;
  const snapshot* stretched = nullptr;
  for (functions::StreamArg& a : args) {
    if (a.Sheet.empty() || !a.R.AllRows()) continue;
    if (const snapshot* s = find(a.Sheet); s && s->shape.Rows > a.R.To.Row) {
      a.R.To.Row = s->shape.Rows;
      stretched = s;
    }
  }
  functions::StreamResult r = functions::EvalStream(c.Fn, c.Dec, args, *this, budget, c.Lift);
  if (stretched && r.array && r.array->Rows > formula::MaxRows) return longerThanASheet(*stretched);
  return SourceAnswer{std::move(r.value), std::move(r.array), std::move(r.message)};
}

SourceAnswer book::rangeValues(std::string_view name, Addr first, Addr last, std::int64_t budget) {
  const snapshot* s = find(name);
  if (!s) return SourceAnswer{functions::ErrRef, nullptr, {}};
  // A range from the header row down to a sheet's last row is the whole column, which stands for the source down to
  // its end; any range inside the grid is just its rows.
  if (first.Row == 0 && last.Row >= formula::MaxRows - 1 && s->shape.Rows > formula::MaxRows - 1)
    return longerThanASheet(*s);
  auto c = clip(*s, Rect{first, last});
  if (!c) {
    // One empty cell.
    auto a = std::make_shared<functions::Array>();
    a->Rows = 1;
    a->Cols = 1;
    return SourceAnswer{Value{}, a, {}};
  }
  std::int64_t w = c->To.Col - c->From.Col + 1, h = c->To.Row - c->From.Row + 1;
  if (budget / w < h) {
    return SourceAnswer{value::ErrValue, nullptr,
                        fmt::format("Raise max-cells to {} to read {} whole. It is {}; SUM, COUNTIFS, XLOOKUP and "
                                    "the like read a source of any size.",
                                    functions::grouped(w * h), s->name, functions::grouped(budget))};
  }
  // Within the budget, which may allow more than the evaluator's own arrays hold.
  auto arr = std::make_shared<functions::Array>();
  arr->Rows = arr->DRows = h;
  arr->Cols = arr->DCols = w;
  arr->V.resize(static_cast<std::size_t>(w * h));
  std::vector<Addr> addrs(rangeChunk);
  std::vector<Value> vals(rangeChunk);
  Addr start = c->From;
  for (;;) {
    std::int64_t n = Scan(name, *c, start, addrs, vals);
    if (n <= 0) break;
    for (std::int64_t i = 0; i < n; ++i) {
      const Addr& a = addrs[static_cast<std::size_t>(i)];
      arr->Set(a.Row - c->From.Row, a.Col - c->From.Col, std::move(vals[static_cast<std::size_t>(i)]));
    }
    const Addr& lastGot = addrs[static_cast<std::size_t>(n - 1)];
    bool errStop = arr->At(lastGot.Row - c->From.Row, lastGot.Col - c->From.Col).Kind == value::KindError;
    if (std::size_t(n) < rangeChunk && !errStop) break;
    start = lastGot.Col < c->To.Col ? Addr{lastGot.Col + 1, lastGot.Row} : Addr{c->From.Col, lastGot.Row + 1};
    if (start.Row > c->To.Row) break;
  }
  SourceAnswer out{Value{}, arr, {}};
  out.F = ownFormats(*s, *c, *arr);
  return out;
}

std::shared_ptr<const std::vector<value::Format>> book::ownFormats(const snapshot& s, const Rect& c,
                                                                    const functions::Array& arr) {
  // A cell shows in the format the source's screen gives it: its own when it has one, else its column's. A text
  // column's cell that reads as a date has a date format of its own, and a date column's cell may have a time of
  // day (or a date-and-time column's none); only the rows holding numbers in such columns are fetched again.
  using K = value::FormatKind;
  std::vector<std::int64_t> cols;
  for (std::int64_t col = c.From.Col; col <= c.To.Col; ++col) {
    auto k = std::size_t(col);
    K kind = k < s.shape.Formats.size() ? s.shape.Formats[k].Kind : K::Auto;
    bool text = kind == K::Auto && k < s.shape.Numeric.size() && !s.shape.Numeric[k];
    if (text || kind == K::Date || kind == K::DateTime) cols.push_back(col);
  }
  std::shared_ptr<std::vector<value::Format>> out;
  if (cols.empty()) return out;
  auto maybeOwn = [&](std::int64_t r, std::size_t i) {
    return mayOwn(s.shape, cols[i], arr.At(r - c.From.Row, cols[i] - c.From.Col));
  };
  std::vector<std::int64_t> rows;
  for (std::int64_t r = std::max<std::int64_t>(c.From.Row, 1); r <= c.To.Row; ++r)
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (maybeOwn(r, i)) {
        rows.push_back(r - 1);
        break;
      }
  std::int64_t w = c.To.Col - c.From.Col + 1;
  constexpr std::size_t batch = 4096;
  for (std::size_t from = 0; from < rows.size(); from += batch) {
    std::span<const std::int64_t> want(rows.data() + from, std::min(batch, rows.size() - from));
    auto got = s.h->Fetch(ctx_, want, std::nullopt);
    if (!got) {
      record(got.error());
      return out;
    }
    for (std::size_t i = 0; i < got->size() && i < want.size(); ++i) {
      const fileio::LiveRow& row = (*got)[i];
      std::int64_t r = want[i] + 1;
      for (std::size_t ci = 0; ci < cols.size(); ++ci) {
        std::int64_t col = cols[ci];
        if (std::size_t(col) >= row.size() || row[std::size_t(col)].F.IsZero() || !maybeOwn(r, ci)) continue;
        if (!out) out = std::make_shared<std::vector<value::Format>>(std::size_t(w * (c.To.Row - c.From.Row + 1)));
        (*out)[std::size_t((r - c.From.Row) * w + (col - c.From.Col))] = row[std::size_t(col)].F;
      }
    }
  }
  return out;
}

}  // namespace qel::paged
