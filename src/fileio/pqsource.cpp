// The Parquet source and its views.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>

#include "base/quote.h"
#include "fileio/extsort_internal.h"
#include "fileio/parquet_internal.h"
#include "fileio/pqsource_internal.h"
#include "fileio/runs_internal.h"
#include "locale/locale.h"
#include "sheet/display.h"

namespace qel::fileio {

namespace {

// How many values one Read decodes at most, for a cursor's own buffer and for the buffer the
// columns of a bulk read share.
constexpr std::size_t kCursorBuf = 1024;
// The longest forward gap, in rows, that a cursor reads through value by value; beyond it the
// cursor reopens the column chunk and seeks.
constexpr std::int64_t kReadThrough = 4096;
// Scan looks for cancellation at row numbers divisible by this, so a scan starting at row 1000
// first looks at row 1024.
constexpr std::int64_t kPoll = 1024;
// One mebibyte, room for 131,072 row numbers of 8 bytes between writes.
constexpr std::size_t kRowFileBuf = std::size_t(1) << 20;
// Readers of a Parquet bulk scan side by side: decompressing and decoding pages costs more per row than reading a
// table's, so one helper more than the shared count keeps the caller's fold fed; each holds at most a part's runs.
constexpr std::size_t pqHelpers = spreadHelpers + 1;

// The row numbers of one sorted or filtered view, in view order, 8 bytes each; deleted when closed.
struct rowFile {
  int fd = -1;
  std::string path;
  // Stays 0 while the file is being written; View sets it once every row number is in, and read
  // trusts it as the length.
  std::int64_t n = 0;

  // A range outside the view gives an empty list, not an error, and one running past the end is
  // cut: with n = 50, first = 10 and count = 100 it reads 40 numbers from byte 80 on.
  qel::Result<std::vector<std::int64_t>> read(std::int64_t first, std::int64_t count) const {
    std::vector<std::int64_t> rows;
    if (first < 0 || first >= n || count < 1) return rows;
    auto k = static_cast<std::size_t>(std::min(count, n - first));
    rows.resize(k);
    auto* dst = reinterpret_cast<char*>(rows.data());
    std::size_t want = k * 8, got = 0;
    while (got < want) {
      // pread takes its own offset and leaves the descriptor's position alone, so one page's read
      // doesn't disturb another's. It may return fewer bytes than asked for, hence the loop.
      ssize_t r = ::pread(fd, dst + got, want - got, static_cast<off_t>(first * 8 + static_cast<std::int64_t>(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail("read {}: {}", Quote(path), std::strerror(errno));
      // n promises these bytes, so an early end means the file was cut short behind the view's
      // back.
      if (r == 0) return Fail("read {}: unexpected end of the file", Quote(path));
      got += static_cast<std::size_t>(r);
    }
    // The file is little-endian, as are the machines this builds for.
    static_assert(std::endian::native == std::endian::little);
    return rows;
  }
  Status close() { return dropTemp(fd, path); }
};

// The open view files of a source. Shared with its views, so that a view closed after its source finds the list
// (now empty) rather than a source that is gone.
struct viewFiles {
  // Guards open. A file in the list still has to be closed, and whoever takes it out closes it, so
  // the source and a view can't both do so.
  std::mutex mu;
  std::vector<std::shared_ptr<rowFile>> open;
};

class parquetSource;

// A forward reader of one column, made per call and never shared.
class pqCursor {
 public:
  // Keeps a reference to the source, which must outlive the cursor; the methods are defined after
  // parquetSource because they call into it.
  pqCursor(const parquetSource& s, std::int64_t col, bool repeated) : s_(s), col_(col), repeated_(repeated) {}
  // The row's values of this column: in the cursor's buffer for a column of one value per row, else appended
  // to out. Valid until the cursor reads on.
  qel::Result<std::span<const parquet::Value>> row(std::int64_t r, std::vector<parquet::Value>& out);
  // Setting group_ to -1 makes the next seek open a reader again, whatever next_ says; the
  // buffered values go with the reader they came from.
  void close() {
    pages_.reset();
    group_ = -1;
    i_ = n_ = 0;
  }

 private:
  // Brings the cursor to where the values of row target begin: by staying put, by reading through
  // a short gap or by opening the chunk anew.
  Status seek(std::int64_t target);
  // False at the end of the chunk's data.
  qel::Result<bool> fill();

  const parquetSource& s_;
  std::int64_t col_;
  bool repeated_;
  std::int64_t group_ = -1;
  // The source row, counted over the whole file, whose values come next.
  std::int64_t next_ = 0;
  std::optional<parquet::ColumnReader> pages_;
  std::vector<parquet::Value> buf_;
  // buf_[i_] up to buf_[n_ - 1] are decoded but not yet handed out.
  std::size_t i_ = 0, n_ = 0;
  // Bytes of a repeated row's values, copied because a later fill overwrites the reader's buffers.
  std::deque<std::string> held_;
};

class parquetSource final : public Source {
 public:
  parquetSource(parquet::File pf, std::string dir) : pf_(std::move(pf)), dir_(std::move(dir)) {
    starts_.push_back(0);
    // starts_ gets one entry more than there are groups: groups of 3, 0 and 5 rows give 0, 3, 3,
    // 8, and the last entry is the file's row count. A negative count is taken as 0 so that the
    // list never descends, which the binary search in group needs.
    for (const auto& g : pf_.RowGroups()) starts_.push_back(starts_.back() + std::max<std::int64_t>(g.NumRows, 0));
    for (const parquet::Column& leaf : pf_.Columns()) {
      // A leaf that Find doesn't return keeps a default classification but still gets its entries,
      // so that cols_ and meta_ stay indexed by the file's column numbers.
      const parquet::Column* c = pf_.Find(leaf.Path);
      SourceColumn m;
      m.Name = leaf.Name();
      parquetColumn pc;
      if (c) {
        pc = parquetColumnOf(*c);
        // parquetColumnOf leaves this flag false; here it decides whether a cursor gathers several
        // values per row and whether ScanRuns may take its bulk path.
        pc.repeated = c->MaxRep > 0;
        classify(pc, m);
      }
      cols_.push_back(pc);
      meta_.push_back(std::move(m));
    }
  }

  Status Close() override {
    std::vector<std::shared_ptr<rowFile>> files;
    {
      std::lock_guard lk(views_->mu);
      // The list is emptied under the lock and the files are closed outside it. A view closed
      // later no longer finds its file and does nothing.
      files.swap(views_->open);
    }
    Status st;
    // A file that fails to close doesn't keep the others open; the failures are joined into one
    // status.
    for (auto& f : files) st = joinStatus(std::move(st), f->close());
    return st;
  }
  std::vector<SourceColumn> Columns() override { return meta_; }
  std::int64_t Rows() override { return starts_.back(); }

  // The same cells are refilled for every row, so fn must copy what it wants to keep. When fn
  // returns false the scan ends early and still counts as a success.
  Status Scan(const Ctx& ctx, std::int64_t first, ColList cols, const RowFn& fn) override {
    // Filled only when no columns were asked for; otherwise it stays empty and the caller's own
    // list is used.
    auto all = allCols(cols);
    if (auto st = checkCols(cols, ncols()); !st) return st;
    pqRows rd(*this, cols ? *cols : std::span<const std::int64_t>(all));
    LiveRow cells(rd.width());
    for (std::int64_t r = std::max<std::int64_t>(first, 0); r < Rows(); r++) {
      if (r % kPoll == 0) {
        if (auto st = ctx.Err(); !st) return st;
      }
      if (auto st = rd.read(r, cells); !st) return st;
      if (!fn(r, cells)) break;
    }
    return {};
  }

  qel::Result<std::vector<LiveRow>> Fetch(const Ctx& ctx, std::span<const std::int64_t> rows,
                                          ColList cols) override {
    auto all = allCols(cols);
    if (auto st = checkCols(cols, ncols()); !st) return std::unexpected(std::move(st.error()));
    pqRows rd(*this, cols ? *cols : std::span<const std::int64_t>(all));
    std::vector<LiveRow> out(rows.size());
    // fetchOrder decides the order of reading, while each row is stored at its own place p, so the
    // answer follows the caller's order whatever order was read.
    for (std::size_t p : fetchOrder(rows)) {
      if (auto st = ctx.Err(); !st) return std::unexpected(std::move(st.error()));
      std::int64_t r = rows[p];
      // Unlike Scan, which clamps its start, a row out of range fails the whole call.
      if (r < 0 || r >= Rows()) return Fail("no such row in the source");
      out[p].resize(rd.width());
      if (auto st = rd.read(r, out[p]); !st) return std::unexpected(std::move(st.error()));
    }
    return out;
  }

  qel::Result<std::unique_ptr<SourceView>> View(const Ctx& ctx, const SourceOrder& order) override;

  Status ScanRuns(const Ctx& ctx, std::int64_t first, std::int64_t count, ColList cols, const RunFn& fn) override {
    auto all = allCols(cols);
    if (auto st = checkCols(cols, ncols()); !st) return st;
    std::span<const std::int64_t> want = cols ? *cols : std::span<const std::int64_t>(all);
    // The bulk path counts on exactly one value per row and column, so a single repeated column
    // sends the whole request to the base class's row-by-row version, as does an empty column
    // list.
    bool bulk =
        !want.empty() && std::none_of(want.begin(), want.end(), [&](std::int64_t c) { return col(c).repeated; });
    if (!bulk) return Source::ScanRuns(ctx, first, count, cols, fn);
    first = std::max<std::int64_t>(first, 0);
    // Compares count with the rows left before adding, because first + count would overflow when a
    // caller passes a huge count to mean "to the end". A negative count gives an empty range.
    const std::int64_t end = count < Rows() - first ? first + std::max<std::int64_t>(count, 0) : Rows();
    if (first >= end) return {};
    // Helpers pay off only when the range reaches into at least two row groups and is long enough;
    // otherwise one reader does it here.
    if (group(end - 1) - group(first) + 1 >= 2 && end - first >= spreadRows) {
      return spreadGroups(ctx, first, end, want, fn);
    }
    pqRuns rd(*this, want);
    ownedRun run;
    for (std::int64_t r = first; r < end;) {
      if (auto st = ctx.Err(); !st) return st;
      std::int64_t g = group(r);
      // A run ends at the row group's edge even if it is short, because a column reader covers one
      // group's chunk: with groups starting at 0 and 1000, a run from row 900 has at most 100
      // rows.
      std::int64_t n = std::min({RunRows, start(g + 1) - r, end - r});
      if (auto st = rd.read(g, r, n, run); !st) return st;
      // The view points into run, which the next round overwrites, so it is good only during the
      // call.
      if (!fn(run.view())) break;
      r += n;
    }
    return {};
  }

  // The row group holding row r: a binary search over starts, where an empty group never holds a row.
  std::int64_t group(std::int64_t r) const {
    // Finds the first start beyond r and steps back one. With starts 0, 3, 3, 8, row 3 lands in
    // group 2 and passes over the empty group 1. r must be below Rows().
    auto it = std::upper_bound(starts_.begin(), starts_.end(), r);
    return static_cast<std::int64_t>(it - starts_.begin()) - 1;
  }
  std::int64_t start(std::int64_t g) const { return starts_[static_cast<std::size_t>(g)]; }
  const parquet::File& file() const { return pf_; }
  const parquetColumn& col(std::int64_t c) const { return cols_[static_cast<std::size_t>(c)]; }
  std::int64_t ncols() const { return static_cast<std::int64_t>(cols_.size()); }
  const std::string& dir() const { return dir_; }
  const std::shared_ptr<viewFiles>& views() const { return views_; }

 private:
  // The row reader of one Scan or Fetch: a cursor per requested column and one value list for all.
  class pqRows {
   public:
    pqRows(const parquetSource& s, std::span<const std::int64_t> cols) : s_(s) {
      cursors_.reserve(cols.size());
      for (std::int64_t c : cols) {
        cursors_.emplace_back(s, c, s.col(c).repeated);
        which_.push_back(c);
      }
    }
    std::size_t width() const { return cursors_.size(); }
    Status read(std::int64_t r, LiveRow& cells) {
      for (std::size_t k = 0; k < cursors_.size(); k++) {
        // Cleared for each column because a repeated column's cursor appends to it; by then the
        // previous column's values have already become a cell.
        vals_.clear();
        auto vals = cursors_[k].row(r, vals_);
        if (!vals) return std::unexpected(std::move(vals.error()));
        if (vals->empty()) {
          cells[k] = {};
          continue;
        }
        const parquetColumn& col = s_.col(which_[k]);
        // A single value that reads as a number is written in place; texts, lists and the rest
        // take the general reading.
        if (vals->size() == 1 && parquetNumberInto((*vals)[0], col, cells[k])) continue;
        cells[k] = parquetCells(*vals, col).first.typed();
      }
      return {};
    }

   private:
    const parquetSource& s_;
    std::vector<pqCursor> cursors_;
    std::vector<std::int64_t> which_;
    std::vector<parquet::Value> vals_;
  };

  // The bulk reader of ScanRuns: per column a reader of its chunk in the row group being read, whose values are
  // decoded a page at a time and written straight into the run's cells. Texts are copied into the run's own bytes
  // (a reader's bytes last only until it reads on), and their readings are remembered (textReadings); a value of a
  // dictionary-encoded page is read once per dictionary entry.
  class pqRuns {
   public:
    pqRuns(const parquetSource& s, std::span<const std::int64_t> cols) : s_(s) {
      for (std::int64_t c : cols) {
        const parquetColumn& pc = s.col(c);
        cols_.push_back(column{c, &pc, parquetPlainNumbers(pc), pc.logical.Kind == parquet::LogicalKind::Decimal});
      }
    }
    // Rows first … first + n − 1, all in row group g, into out.
    Status read(std::int64_t g, std::int64_t first, std::int64_t n, ownedRun& out) {
      const std::size_t w = cols_.size();
      // Point at the caller's run for the length of this call, so that the helpers below can write
      // to it.
      cells_ = &out.cells;
      texts_ = &out.texts;
      out.first = first;
      out.rows = n;
      // resize doesn't clear cells left from the previous run; each fill must therefore write
      // every cell of its column, nulls included.
      out.cells.resize(static_cast<std::size_t>(n) * w);
      out.texts.clear();
      pending_.clear();
      // Makes the text offsets remembered in dict stale, since texts was just emptied. Counting
      // starts at 1, so an entry's initial run of 0 never matches.
      ++run_;
      for (std::size_t k = 0; k < w; k++) {
        if (auto st = fill(cols_[k], g, first, n, k, w); !st) return st;
      }
      // The views are set only now because texts may move in memory as it grows; a view taken
      // while filling could be left pointing at freed bytes.
      for (const pendingText& p : pending_) out.cells[p.cell].Str = std::string_view(out.texts.data() + p.at, p.len);
      return {};
    }

   private:
    // What one dictionary entry reads as. It keeps its own copy of the text, since the entry is
    // used again in later runs, whose bytes start out empty.
    struct dictReading {
      bool known = false;
      value::Kind kind = value::KindEmpty;
      double num = 0;
      std::string str;
      std::uint64_t run = 0;  // the run whose bytes hold str at at
      std::size_t at = 0;
    };
    struct column {
      std::int64_t idx;
      const parquetColumn* pc;
      bool plain;
      bool decimal;
      std::int64_t group = -1;
      std::int64_t next = 0;
      std::optional<parquet::ColumnReader> rd;
      // Kept when the column moves to another row group, as readings go by the bytes themselves;
      // dict goes by entry number and is cleared then.
      textReadings texts = {};
      // The readings of the chunk's dictionary entries, each judged once, and where the run in hand holds its text.
      std::vector<dictReading> dict = {};
    };
    // Where in the run's texts a cell's text lies, as an offset and a length that hold even if the
    // buffer moves.
    struct pendingText {
      std::size_t cell, at, len;
    };

    static bool bytesKind(const parquet::Value& v) {
      return v.Kind == parquet::Type::ByteArray || v.Kind == parquet::Type::FixedLenByteArray;
    }
    // A text's reading, remembered by its bytes.
    static const textReadings::reading& textReading(column& c, const parquet::Value& v) {
      return c.texts.get(v.Bytes, [&](std::string_view) { return parquetCell(v, *c.pc).typed(); });
    }
    // A dictionary entry is judged once for the chunk, and its text goes into the run's bytes once, however many
    // of the run's cells show it.
    void fromDict(column& c, const parquet::Value& v, std::size_t cell) {
      const auto e = static_cast<std::size_t>(v.DictEntry);
      // Grown as higher entry numbers turn up. It must come before the reference d is taken, since
      // resizing moves the entries.
      if (e >= c.dict.size()) c.dict.resize(e + 1);
      dictReading& d = c.dict[e];
      if (!d.known) {
        if (bytesKind(v)) {
          const auto& r = textReading(c, v);
          d.kind = r.kind;
          d.num = r.num;
          d.str = r.str;
        } else {
          LiveCell lc = parquetCell(v, *c.pc).typed();
          d.kind = lc.V.Kind;
          d.num = lc.V.Num;
          d.str = std::move(lc.V.Str);
        }
        d.known = true;
      }
      (*cells_)[cell] = RunCell{d.kind, d.num, {}};
      if (d.str.empty()) return;
      // The first cell of a run to show the entry copies its text, and later ones reuse the
      // offset: a name shown by 500 cells is stored once and gets 500 pending entries.
      if (d.run != run_) {
        d.run = run_;
        d.at = texts_->size();
        texts_->insert(texts_->end(), d.str.begin(), d.str.end());
      }
      pending_.push_back(pendingText{cell, d.at, d.str.size()});
    }
    void text(std::size_t cell, std::string_view str) {
      // The offset has to be noted before the insert below, while the size of texts is still where
      // this text begins.
      pending_.push_back(pendingText{cell, texts_->size(), str.size()});
      texts_->insert(texts_->end(), str.begin(), str.end());
    }
    void other(column& c, const parquet::Value& v, std::size_t cell) {
      RunCell& out = (*cells_)[cell];
      if (v.Null) {
        out = RunCell{};
        return;
      }
      // A value from a dictionary page carries its entry number, otherwise DictEntry is negative.
      // The null test comes first, so nulls never reach the dictionary.
      if (v.DictEntry >= 0) return fromDict(c, v, cell);
      if (bytesKind(v)) {
        const auto& r = textReading(c, v);
        out = RunCell{r.kind, r.num, {}};
        if (!r.str.empty()) text(cell, r.str);
        return;
      }
      LiveCell lc = parquetCell(v, *c.pc).typed();
      out = RunCell{lc.V.Kind, lc.V.Num, {}};
      if (!lc.V.Str.empty()) text(cell, lc.V.Str);
    }
    // A DECIMAL as the number it reads as, without the cell a reading of its own would make.
    void decimalCell(column& c, const parquet::Value& v, std::size_t cell) {
      // Dictionary values skip the direct way because their reading is remembered per entry; those
      // that give no finite number get the general reading too.
      if (!v.Null && v.DictEntry < 0) {
        if (auto [x, ok] = decimal(v, c.pc->logical.Scale); ok && std::isfinite(x)) {
          (*cells_)[cell] = RunCell{value::KindNumber, x, {}};
          return;
        }
      }
      other(c, v, cell);
    }
    // Entries of a plain page of numbers or DECIMALs, from the bytes the page stores, with no Value between: a
    // DOUBLE as its bits, every other type through the Value a Read would have made of it, so that each cell is
    // the one the general reading gives.
    void stored(column& c, const parquet::StoredRun& sr, std::size_t m, std::size_t cell, std::size_t w) {
      const char* p = sr.Data;
      const parquet::Type kind = c.pc->kind;
      const bool doubles = c.plain && kind == parquet::Type::Double;
      // Byte DECIMALs are read a page's window at a time, into numbers for the cells.
      const bool bytes = c.decimal && kind == parquet::Type::FixedLenByteArray && sr.Width >= 1 && sr.Width <= 16;
      std::size_t j = 0;
      if (bytes) {
        std::size_t present = m;
        // Nulls take up definition levels but no bytes: levels 1, 0, 1 with MaxDef 1 are three
        // rows and two stored numbers. So j and p move on only for values that are present.
        if (sr.Defs) present = static_cast<std::size_t>(std::count(sr.Defs, sr.Defs + m, sr.MaxDef));
        nums_.resize(present);
        decimals(p, sr.Width, present, c.pc->logical.Scale, nums_.data());
      }
      for (std::size_t i = 0; i < m; i++, cell += w) {
        if (sr.Defs && sr.Defs[i] != sr.MaxDef) {
          (*cells_)[cell] = RunCell{};
          continue;
        }
        if (bytes) {
          const double x = nums_[j++];
          // A number that isn't finite falls through to the general reading. j has moved on by
          // then but p has not, so p still points at this entry's bytes.
          if (std::isfinite(x)) {
            (*cells_)[cell] = RunCell{value::KindNumber, x, {}};
            p += sr.Width;
            continue;
          }
        } else if (doubles) {
          double x;
          // Copied rather than read through a cast pointer, since values in a page need not be
          // aligned.
          std::memcpy(&x, p, 8);
          p += 8;
          (*cells_)[cell] = std::isfinite(x) ? RunCell{value::KindNumber, x, {}}
                                             : RunCell{value::KindError, 0, value::ErrNum.Str};
          continue;
        }
        parquet::Value v;
        v.Kind = kind;
        v.DefLevel = sr.MaxDef;
        switch (kind) {
          case parquet::Type::Int32: {
            std::int32_t x;
            std::memcpy(&x, p, 4);
            // Widened with its sign, so that -5 has the same bits as a 64-bit -5.
            v.Bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
            break;
          }
          case parquet::Type::Float: {
            std::uint32_t x;
            std::memcpy(&x, p, 4);
            // A FLOAT keeps its raw 32 bits here; it is not converted to a double.
            v.Bits = x;
            break;
          }
          case parquet::Type::Int64:
          case parquet::Type::Double: std::memcpy(&v.Bits, p, 8); break;
          default: v.Bytes = std::string_view(p, sr.Width);
        }
        p += sr.Width;
        if (c.decimal) {
          decimalCell(c, v, cell);
          continue;
        }
        double x;
        value::Kind k = parquetNumber(v, *c.pc, x);
        (*cells_)[cell] = RunCell{k, x, k == value::KindError ? std::string_view(value::ErrNum.Str) : ""};
      }
    }
    Status fill(column& c, std::int64_t g, std::int64_t first, std::int64_t n, std::size_t k, std::size_t w) {
      // The open reader is kept when this run goes on exactly where the last one stopped in the
      // same group. Any jump opens the chunk again and seeks to the row's offset within the group.
      if (c.group != g || c.next != first || !c.rd) {
        auto rd = s_.file().ReadColumn(static_cast<int>(g), static_cast<int>(c.idx));
        if (!rd) return std::unexpected(std::move(rd.error()));
        if (std::int64_t off = first - s_.start(g); off > 0) {
          if (auto st = rd->Seek(off); !st) return st;
        }
        c.rd.emplace(std::move(*rd));
        c.group = g;
        // Another chunk, another dictionary.
        c.dict.clear();
      }
      vals_.resize(kCursorBuf);
      std::size_t got = 0;
      const auto want = static_cast<std::size_t>(n);
      while (got < want) {
        if (c.plain || c.decimal) {
          parquet::StoredRun sr;
          auto took = c.rd->ReadStored(want - got, sr);
          if (!took) return std::unexpected(std::move(took.error()));
          // Fewer values than the metadata promised is an error, not a run of empty cells. Columns
          // and rows count from 1 in the message: with first = 100 and 20 rows read it names row
          // 121.
          if (*took == 0) return Fail("column {}: the data ends before row {}", c.idx + 1, first + std::int64_t(got) + 1);
          if (sr.Plain) {
            // Cells lie row by row, so a column's cells are w apart: with three columns, row 2 of
            // column 1 is cell 2 * 3 + 1 = 7.
            stored(c, sr, *took, got * w + k, w);
            got += *took;
            continue;
          }
        }
        // Also reached for number columns when the page isn't plain: got hasn't moved then, and
        // the same rows are read as Values.
        auto read = c.rd->Read(std::span<parquet::Value>(vals_.data(), std::min(vals_.size(), want - got)));
        if (!read) return std::unexpected(std::move(read.error()));
        const std::size_t m = *read;
        if (m == 0) return Fail("column {}: the data ends before row {}", c.idx + 1, first + std::int64_t(got) + 1);
        std::size_t cell = got * w + k;
        if (c.plain) {
          for (std::size_t i = 0; i < m; i++, cell += w) {
            double x;
            value::Kind kind = parquetNumber(vals_[i], *c.pc, x);
            (*cells_)[cell] = RunCell{kind, x, kind == value::KindError ? std::string_view(value::ErrNum.Str) : ""};
          }
        } else if (c.decimal) {
          for (std::size_t i = 0; i < m; i++, cell += w) decimalCell(c, vals_[i], cell);
        } else {
          for (std::size_t i = 0; i < m; i++, cell += w) other(c, vals_[i], cell);
        }
        got += m;
      }
      c.next = first + n;
      return {};
    }

    const parquetSource& s_;
    std::vector<column> cols_;
    std::vector<parquet::Value> vals_;
    std::vector<double> nums_;
    std::vector<RunCell>* cells_ = nullptr;
    std::vector<char>* texts_ = nullptr;
    std::vector<pendingText> pending_;
    std::uint64_t run_ = 0;
  };

  // ScanRuns over several row groups, decoded side by side: parts of spreadPartRows rows within a group, each
  // helper's column readers seeking to the parts it reads.
  Status spreadGroups(const Ctx& ctx, std::int64_t first, std::int64_t end, std::span<const std::int64_t> want,
                      const RunFn& fn) const {
    struct part {
      std::int64_t group, from, to;
    };
    std::vector<part> parts;
    for (std::int64_t g = group(first); g <= group(end - 1); ++g) {
      const std::int64_t to = std::min(end, start(g + 1));
      // Parts stay within a group, and the last one takes what is left: a group of two and a half
      // times spreadPartRows gives two full parts and a half one. An empty group gives none.
      for (std::int64_t r = std::max(first, start(g)); r < to; r += spreadPartRows) {
        parts.push_back(part{g, r, std::min(to, r + spreadPartRows)});
      }
    }
    auto make = [&]() -> partReader {
      // Each reader made here has its own pqRuns, so column positions, dictionaries and scratch
      // buffers aren't shared between helpers. parts is captured by reference, so the readers must
      // not outlive this call.
      auto rd = std::make_shared<pqRuns>(*this, want);
      return [rd, &parts](std::size_t i, runSink& sink) -> Status {
        const std::int64_t g = parts[i].group, to = parts[i].to;
        for (std::int64_t r = parts[i].from; r < to;) {
          std::int64_t n = std::min(RunRows, to - r);
          if (auto st = rd->read(g, r, n, sink.buffer()); !st) return st;
          // A sink that takes no more ends the part without an error.
          if (!sink.send()) return {};
          r += n;
        }
        return {};
      };
    };
    return spreadRuns(ctx, parts.size(), pqHelpers, make, fn);
  }

  std::vector<std::int64_t> allCols(ColList cols) const {
    std::vector<std::int64_t> all;
    if (!cols) {
      all.resize(cols_.size());
      for (std::size_t i = 0; i < all.size(); i++) all[i] = static_cast<std::int64_t>(i);
    }
    return all;
  }

  // The logical type is looked at before the physical one, because an INT64 may be a timestamp or
  // a DECIMAL; only a column without such a meaning gets the plain number format. Byte arrays and
  // booleans end up with no format and not numeric.
  static void classify(const parquetColumn& pc, SourceColumn& m) {
    using LK = parquet::LogicalKind;
    using T = parquet::Type;
    auto set = [&](value::FormatKind k, std::int64_t decimals = 0) {
      m.Format.Kind = k;
      m.Format.Decimals = decimals;
      m.Numeric = true;
    };
    switch (pc.logical.Kind) {
      case LK::Timestamp:
        return set(value::FormatKind::DateTime);
      case LK::Time:
        return set(value::FormatKind::Time);
      case LK::Decimal:
        return set(value::FormatKind::Number, std::clamp<std::int64_t>(pc.logical.Scale, 0, 15));
      case LK::Date:
        return set(value::FormatKind::Date);
      default:
        break;
    }
    if (pc.interval) return set(value::FormatKind::Duration);
    switch (pc.kind) {
      case T::Int32:
      case T::Int64:
      case T::Float:
      case T::Double:
        return set(value::FormatKind::Auto);
      case T::Int96:
        return set(value::FormatKind::DateTime);
      default:
        return;
    }
  }

  parquet::File pf_;
  std::string dir_;
  std::vector<std::int64_t> starts_;
  std::vector<parquetColumn> cols_;
  std::vector<SourceColumn> meta_;
  std::shared_ptr<viewFiles> views_ = std::make_shared<viewFiles>();
};

Status pqCursor::seek(std::int64_t target) {
  // Being at the right row isn't enough: with groups starting at 0 and 100, next_ is 100 after row
  // 99, but that row belongs to the next group and needs a new reader.
  if (target == next_ && group_ >= 0 && target < s_.start(group_ + 1)) return {};
  std::int64_t g = s_.group(target);
  // Another group, a step back or a long gap reopens the chunk. From next_ = 10, row 4000 is 3,990
  // rows away and read through, while row 5000 is 4,990 away and sought.
  if (g != group_ || target < next_ || target - next_ > kReadThrough) {
    close();
    auto rd = s_.file().ReadColumn(static_cast<int>(g), static_cast<int>(col_));
    if (!rd) return std::unexpected(std::move(rd.error()));
    std::int64_t off = target - s_.start(g);
    if (off > 0) {
      if (auto st = rd->Seek(off); !st) return st;
    }
    pages_.emplace(std::move(*rd));
    group_ = g;
    next_ = target;
    return {};
  }
  std::vector<parquet::Value> drop;
  while (next_ < target) {
    drop.clear();
    // row calls seek again, but with target equal to next_ in the open group it returns at once,
    // so the recursion goes no deeper.
    if (auto got = row(next_, drop); !got) return std::unexpected(std::move(got.error()));
  }
  return {};
}

qel::Result<bool> pqCursor::fill() {
  if (buf_.empty()) buf_.resize(kCursorBuf);
  // Reset before reading, so that a failed or finished read leaves nothing from the old buffer to
  // hand out.
  i_ = n_ = 0;
  if (!pages_) return false;
  auto got = pages_->Read(buf_);
  if (!got) return std::unexpected(std::move(got.error()));
  n_ = *got;
  return n_ > 0;
}

qel::Result<std::span<const parquet::Value>> pqCursor::row(std::int64_t r, std::vector<parquet::Value>& out) {
  if (auto st = seek(r); !st) return std::unexpected(std::move(st.error()));
  // The bytes of the previous repeated row go here, which ends the life of the values handed out
  // for it.
  if (repeated_) held_.clear();
  std::size_t took = 0;
  while (true) {
    if (i_ == n_) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // The last row of a chunk has no following value to mark its end, so running out of data
        // after at least one value simply completes it.
        if (took > 0) break;
        return Fail("column {}: the data ends before row {}", col_ + 1, r + 1);
      }
    }
    const parquet::Value& v = buf_[i_];
    // Repetition level 0 starts a new row: of the levels 0, 1, 1, 0 the first three are one row.
    // The fourth is left in the buffer for the next call.
    if (took > 0 && v.RepLevel == 0) break;
    if (!repeated_) {
      i_++;
      next_ = r + 1;
      // Points straight into the buffer without copying, so it holds only until the buffer is
      // filled again.
      return std::span<const parquet::Value>(&v, 1);
    }
    out.push_back(v);
    i_++;
    took++;
    if (!v.Bytes.empty()) {
      // held_ is a deque because appending to it never moves the strings already there; in a
      // vector, short strings would move with their bytes and break the views taken earlier.
      held_.emplace_back(v.Bytes);
      out.back().Bytes = held_.back();
    }
  }
  next_ = r + 1;
  return std::span<const parquet::Value>(out);
}

// --- Views -----------------------------------------------------------------------------------------------------

struct viewTest {
  std::size_t at = 0;
  sheet::CondTest pass;
};

// cols lists the source columns to scan; keys and each test's at are positions in cols, not column
// numbers. desc runs parallel to keys.
struct viewPlan {
  std::vector<std::int64_t> cols;
  std::vector<std::size_t> keys;
  std::vector<char> desc;
  std::vector<viewTest> tests;

  // A row must pass every test. Each gets the value and the text it shows in the canonical locale,
  // so a view keeps the same rows whatever locale the user works in.
  bool passes(std::span<const LiveCell> cells) const {
    for (const viewTest& t : tests) {
      const LiveCell& c = cells[t.at];
      if (!t.pass(c.V, sheet::FormatTextIn(c.V, c.F, locale::Canonical()))) return false;
    }
    return true;
  }

  std::pair<std::int64_t, Status> write(const Ctx& ctx, parquetSource& s, const rowFile& rf) const {
    // A single key first tries the compact sorter, which reports false for a value it can't pack.
    // That stops the scan, and the general way below starts over.
    if (keys.size() == 1) {
      keySorter sorter(s.dir(), desc[0] != 0);
      bool packed = true;
      bufWriter w(rf.fd, rf.path, kRowFileBuf);
      Status step;
      Status scan = s.Scan(ctx, 0, cols, [&](std::int64_t row, std::span<const LiveCell> cells) {
        if (!passes(cells)) return true;
        auto added = sorter.add(row, cells[keys[0]].V);
        if (!added) step = std::unexpected(std::move(added.error()));
        packed = added && *added;
        return packed;
      });
      if (!scan || !step) {
        sorter.remove();
        return {0, joinStatus(std::move(scan), std::move(step))};
      }
      // finish alone writes to the file, so an attempt given up halfway has left nothing in it for
      // the second writer to trip over.
      if (packed) {
        auto [n, st] = sorter.finish(ctx, w);
        if (!st) return {n, st};
        return {n, w.flush()};
      }
      // A text or an error among the keys: the general records sort it, from the start.
      sorter.remove();
    }
    bufWriter w(rf.fd, rf.path, kRowFileBuf);
    std::optional<extSorter> sorter;
    // With filters alone there is nothing to sort: rows that pass are written as the scan meets
    // them, in source order.
    if (!keys.empty()) sorter.emplace(s.dir(), desc);
    std::int64_t n = 0;
    Status step;
    std::vector<const LiveCell*> keyCells(keys.size());
    Status scan = s.Scan(ctx, 0, cols, [&](std::int64_t row, std::span<const LiveCell> cells) {
      if (!passes(cells)) return true;
      if (sorter) {
        for (std::size_t k = 0; k < keys.size(); k++) keyCells[k] = &cells[keys[k]];
        step = sorter->add(row, keyCells);
      } else {
        step = writeRow(w, row);
        n++;
      }
      return bool(step);
    });
    // Both are needed: a scan stopped by its callback counts as a success, so a failed sort or
    // write shows only in step.
    if (!scan || !step) {
      if (sorter) sorter->remove();
      return {0, joinStatus(std::move(scan), std::move(step))};
    }
    if (sorter) {
      auto [count, st] = sorter->finish(w);
      if (!st) return {count, st};
      n = count;
    }
    return {n, w.flush()};
  }
};

qel::Result<viewPlan> newViewPlan(const SourceOrder& order, std::int64_t ncols) {
  viewPlan p;
  auto at = [&](std::int64_t c) -> std::optional<std::size_t> {
    if (c < 0 || c >= ncols) return std::nullopt;
    // A column that is both sorted and filtered is scanned once. Sorting by column 4 and filtering
    // on 2 and 4 gives cols 4, 2, key position 0 and test positions 1 and 0.
    auto it = std::find(p.cols.begin(), p.cols.end(), c);
    if (it != p.cols.end()) return static_cast<std::size_t>(it - p.cols.begin());
    p.cols.push_back(c);
    return p.cols.size() - 1;
  };
  for (const SourceSort& k : order.Sort) {
    auto pos = at(k.Col);
    if (!pos) return Fail("the source has no such column");
    p.keys.push_back(*pos);
    p.desc.push_back(k.Desc);
  }
  for (const SourceFilter& f : order.Filter) {
    auto pos = at(f.Col);
    if (!pos) return Fail("the source has no such column");
    p.tests.push_back({*pos, f.Cond.Test()});
  }
  return p;
}

class pqView final : public SourceView {
 public:
  // Page reads through the source, so the source must still be there for it; Close needs only the
  // shared list and works after the source is gone.
  pqView(parquetSource& s, std::shared_ptr<rowFile> rf) : s_(s), views_(s.views()), rf_(std::move(rf)) {}
  ~pqView() override { (void)Close(); }

  Status Close() override {
    std::shared_ptr<rowFile> mine;
    {
      std::lock_guard lk(views_->mu);
      auto it = std::find(views_->open.begin(), views_->open.end(), rf_);
      // Already closed, by an earlier Close or by the source: a success, which lets the destructor
      // call Close in any case.
      if (it == views_->open.end()) return {};
      mine = *it;
      views_->open.erase(it);
    }
    return mine->close();
  }
  qel::Result<Paged> Page(const Ctx& ctx, std::int64_t first, std::int64_t count) override {
    Paged p;
    auto rows = rf_->read(first, count);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return p;
    // Fetch answers in the order asked, so the cells come back in view order, with all the columns
    // and not just those sorted or filtered on.
    auto cells = s_.Fetch(ctx, *rows, std::nullopt);
    if (!cells) return std::unexpected(std::move(cells.error()));
    p.Rows = std::move(*rows);
    p.Cells = std::move(*cells);
    return p;
  }
  std::int64_t Rows() override { return rf_->n; }

 private:
  parquetSource& s_;
  std::shared_ptr<viewFiles> views_;
  std::shared_ptr<rowFile> rf_;
};

// The view without sort or filter: it needs no file, since view order is source order, and pages
// are scanned straight from the source.
class pqPlainView final : public SourceView {
 public:
  explicit pqPlainView(Source& s) : s_(s), rows_(s.Rows()) {}
  Status Close() override { return {}; }
  qel::Result<Paged> Page(const Ctx& ctx, std::int64_t first, std::int64_t count) override {
    return scanPage(ctx, s_, first, count);
  }
  std::int64_t Rows() override { return rows_; }

 private:
  Source& s_;
  std::int64_t rows_;
};

qel::Result<std::unique_ptr<SourceView>> parquetSource::View(const Ctx& ctx, const SourceOrder& order) {
  if (order.IsZero()) return std::make_unique<pqPlainView>(*this);
  auto plan = newViewPlan(order, ncols());
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto tf = createTemp(dir_, "qel-view-", ".rows");
  if (!tf) return std::unexpected(std::move(tf.error()));
  // The length stays 0 until writing succeeds. From here on the file belongs to rf, which also
  // deletes it when the plan fails.
  auto rf = std::make_shared<rowFile>(rowFile{tf->fd, tf->path, 0});
  auto [n, st] = plan->write(ctx, *this, *rf);
  if (!st) {
    (void)rf->close();
    return std::unexpected(std::move(st.error()));
  }
  rf->n = n;
  {
    std::lock_guard lk(views_->mu);
    // Listed only once complete, so that closing the source also deletes the files of views still
    // open. The list takes a copy of the pointer before it is moved into the view.
    views_->open.push_back(rf);
  }
  return std::make_unique<pqView>(*this, std::move(rf));
}

}  // namespace

qel::Result<SourceView::Paged> scanPage(const Ctx& ctx, Source& s, std::int64_t first, std::int64_t count) {
  SourceView::Paged p;
  if (first < 0 || first >= s.Rows() || count < 1) return p;
  Status st = s.Scan(ctx, first, std::nullopt, [&](std::int64_t row, std::span<const LiveCell> cells) {
    p.Rows.push_back(row);
    // Copied because a scan may reuse its cells for the next row, as parquetSource's does.
    p.Cells.emplace_back(cells.begin(), cells.end());
    // Stops the scan right after the last wanted row. The check comes after the row is added,
    // which is why a count below 1 is turned away above.
    return static_cast<std::int64_t>(p.Rows.size()) < count;
  });
  if (!st) return std::unexpected(std::move(st.error()));
  return p;
}

qel::Result<std::unique_ptr<Source>> openParquetSource(const SourceSpec& spec) {
  auto pf = parquet::File::OpenPath(spec.Path);
  if (!pf) return std::unexpected(std::move(pf.error()));
  return std::make_unique<parquetSource>(std::move(*pf), spec.TempDir);
}

}  // namespace qel::fileio
