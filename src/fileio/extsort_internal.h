#pragma once
// The external merge sort behind sorted Parquet views and behind the sorted numbers of a source range. Records
// stay in memory up to a byte budget; each full batch becomes a sorted run file in the source's temporary folder,
// and the end merges every run at once through a heap into one sorted stream. Run files are our own headerless
// format, read by nothing else, and deleted when the stream closes (or by remove, when a sort is abandoned), so a
// sort never leaves one behind.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "fileio/fileio.h"
#include "value/value.h"

namespace qel::fileio {

// The whole budget of one view sort; a number sort takes a quarter.
inline constexpr std::int64_t kSortBudget = std::int64_t(64) << 20;
inline constexpr std::int64_t kNumberSortBudget = kSortBudget / 4;
inline constexpr std::size_t kRunWriteBuf = std::size_t(1) << 20;
inline constexpr std::size_t kRunReadBuf = std::size_t(256) << 10;

// --- Temporary files -------------------------------------------------------------------------------------------

// A new file, 0600, in dir named prefix + a unique part + suffix; the caller owns the descriptor.
struct tempFile {
  int fd = -1;
  std::string path;
};
qel::Result<tempFile> createTemp(const std::string& dir, std::string_view prefix, std::string_view suffix);
// Closes fd (when open) and deletes path; both errors joined.
Status dropTemp(int& fd, const std::string& path);
// Deletes one run file, ignoring a file already gone.
void dropRun(const std::string& path);
// Opens a run for reading.
qel::Result<int> openRun(const std::string& path);
// Closes fd and marks it closed.
Status closeRunFd(int& fd, const std::string& path);
// Two failures as one, the first's message first; either may be absent.
Status joinStatus(Status a, Status b);

// A buffered writer that appends to a descriptor it does not own.
class bufWriter {
 public:
  bufWriter(int fd, std::string path, std::size_t size) : fd_(fd), path_(std::move(path)) { buf_.reserve(size); }
  Status write(const void* p, std::size_t n) {
    if (buf_.size() + n <= buf_.capacity() && n < buf_.capacity()) {
      const char* c = static_cast<const char*>(p);
      buf_.insert(buf_.end(), c, c + n);
      return {};
    }
    return writeSlow(p, n);
  }
  Status flush();
  Status u64(std::uint64_t v) { return write(&v, 8); }

 private:
  Status writeSlow(const void* p, std::size_t n);
  int fd_;
  std::string path_;
  std::vector<char> buf_;
};

// A buffered reader of a descriptor it does not own, reading from the start.
class bufReader {
 public:
  bufReader(int fd, std::string path, std::size_t size) : fd_(fd), path_(std::move(path)), buf_(size) {}
  // Fills dst whole. False when the data ended before its first byte and atBoundary allows a clean end there;
  // an end anywhere else is the unexpected-end error.
  qel::Result<bool> read(void* dst, std::size_t n, bool atBoundary = false);
  qel::Result<bool> varint(std::uint64_t& v, bool atBoundary = false);

 private:
  Status refill();
  int fd_;
  std::string path_;
  std::vector<char> buf_;
  std::size_t i_ = 0, n_ = 0;
  bool eof_ = false;
};

// --- The generic sort ------------------------------------------------------------------------------------------

// A record type's operations: cmp breaks every tie, so distinct records never compare equal.
//   int cmp(const Rec&, const Rec&) const;  std::int64_t size(const Rec&) const;  static constexpr fixed;
//   Status put(bufWriter&, const Rec&) const;  Result<bool> get(bufReader&, Rec&) const (false: clean end).
template <class Rec, class Codec>
class extSort {
 public:
  extSort(std::string dir, Codec codec, std::int64_t limit = kSortBudget)
      : dir_(std::move(dir)), codec_(std::move(codec)), limit_(limit) {}
  extSort(const extSort&) = delete;
  extSort& operator=(const extSort&) = delete;
  ~extSort() { close(); }

  std::int64_t count() const { return n_; }
  void setLimit(std::int64_t limit) { limit_ = std::max<std::int64_t>(limit, 16); }
  const std::vector<std::string>& runs() const { return runs_; }

  Status add(Rec r) {
    if constexpr (Codec::fixed > 0) {
      if (recs_.size() == recs_.capacity()) {
        auto len = static_cast<std::int64_t>(recs_.size());
        std::int64_t step = std::max<std::int64_t>(static_cast<std::int64_t>(recs_.capacity()), 1024);
        step = std::min(step, std::max<std::int64_t>(limit_ / Codec::fixed, 1) - len);
        recs_.reserve(static_cast<std::size_t>(len + std::max<std::int64_t>(step, 1)));
      }
    }
    bytes_ += codec_.size(r);
    recs_.push_back(std::move(r));
    n_++;
    if (bytes_ >= limit_) return spill();
    return {};
  }

  // Turns the sort into its stream; no add follows.
  Status sorted() {
    if (runs_.empty()) {
      sort();
      return {};
    }
    if (!recs_.empty()) {
      if (auto st = spill(); !st) {
        remove();
        return st;
      }
    }
    recs_ = {};
    order_ = {};
    for (const std::string& p : runs_) {
      auto rr = std::make_unique<runReader>(p);
      if (auto st = rr->open(); !st) {
        close();
        return st;
      }
      if (rr->next(codec_)) {
        heap_.push_back(std::move(rr));
      } else {
        rr->closeFile();
        done_.push_back(std::move(rr));
      }
    }
    std::make_heap(heap_.begin(), heap_.end(), after());
    merging_ = true;
    return {};
  }

  // The next record of the stream, valid until the next call; null at the end.
  const Rec* next() {
    if (!merging_) return i_ < order_.size() ? &recs_[order_[i_++]] : nullptr;
    if (last_) {
      last_ = false;
      std::pop_heap(heap_.begin(), heap_.end(), after());
      if (heap_.back()->next(codec_)) {
        std::push_heap(heap_.begin(), heap_.end(), after());
      } else {
        heap_.back()->closeFile();
        done_.push_back(std::move(heap_.back()));
        heap_.pop_back();
      }
    }
    if (heap_.empty()) return nullptr;
    last_ = true;
    return &heap_.front()->rec;
  }

  // The first failure met while reading a run: the ended runs first, then those still merging.
  Status err() const {
    for (const auto& r : done_) {
      if (r->fail) return std::unexpected(*r->fail);
    }
    for (const auto& r : heap_) {
      if (r->fail) return std::unexpected(*r->fail);
    }
    return {};
  }

  // Closes the open runs and deletes every run file.
  void close() {
    heap_.clear();
    done_.clear();
    remove();
  }

  void remove() {
    for (const std::string& p : runs_) dropRun(p);
    runs_.clear();
  }

 private:
  struct runReader {
    explicit runReader(std::string p) : path(std::move(p)) {}
    ~runReader() { closeFile(); }
    Status open();
    void closeFile();
    bool next(const Codec& c) {
      if (!r || fail) return false;
      auto got = c.get(*r, rec);
      if (!got) {
        fail = std::move(got.error());
        return false;
      }
      return *got;
    }
    std::string path;
    int fd = -1;
    std::optional<bufReader> r;
    Rec rec{};
    std::optional<Error> fail;
  };

  // The heap's order: std's heaps keep the greatest on top, so "less" is "sorts after".
  auto after() const {
    return [this](const std::unique_ptr<runReader>& a, const std::unique_ptr<runReader>& b) {
      return codec_.cmp(a->rec, b->rec) > 0;
    };
  }

  // Sorts order_, the positions of recs_. A codec with a prefix (a number whose order agrees with cmp wherever
  // two prefixes differ) sorts small pairs and compares whole records only on equal prefixes: records that hold
  // texts are too large to move about cheaply.
  void sort() {
    order_.resize(recs_.size());
    if constexpr (requires(const Codec& c, const Rec& r) { c.prefix(r); }) {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(recs_.size());
      for (std::size_t i = 0; i < recs_.size(); i++) keyed[i] = {codec_.prefix(recs_[i]), static_cast<std::uint32_t>(i)};
      std::sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return codec_.cmp(recs_[a.second], recs_[b.second]) < 0;
      });
      for (std::size_t i = 0; i < keyed.size(); i++) order_[i] = keyed[i].second;
    } else {
      std::sort(recs_.begin(), recs_.end(), [this](const Rec& a, const Rec& b) { return codec_.cmp(a, b) < 0; });
      for (std::size_t i = 0; i < recs_.size(); i++) order_[i] = static_cast<std::uint32_t>(i);
    }
  }

  Status spill() {
    sort();
    Status st = writeRun();
    recs_.clear();
    order_.clear();
    bytes_ = 0;
    return st;
  }

  Status writeRun() {
    auto tf = createTemp(dir_, "qel-sort-", ".run");
    if (!tf) return std::unexpected(std::move(tf.error()));
    runs_.push_back(tf->path);
    Status st;
    {
      bufWriter w(tf->fd, tf->path, kRunWriteBuf);
      for (std::size_t i = 0; i < order_.size(); i++) {
        // The records are visited in sorted order, so out of memory order: fetch ahead of the writer.
        if (i + 16 < order_.size()) __builtin_prefetch(&recs_[order_[i + 16]]);
        st = codec_.put(w, recs_[order_[i]]);
        if (!st) break;
      }
      if (st) st = w.flush();
    }
    return joinStatus(std::move(st), closeRunFd(tf->fd, tf->path));
  }

  std::string dir_;
  Codec codec_;
  std::int64_t limit_;
  std::vector<Rec> recs_;
  std::vector<std::uint32_t> order_;
  std::int64_t bytes_ = 0;
  std::vector<std::string> runs_;
  std::int64_t n_ = 0;
  // The stream.
  bool merging_ = false;
  std::size_t i_ = 0;
  bool last_ = false;
  std::vector<std::unique_ptr<runReader>> heap_;
  std::vector<std::unique_ptr<runReader>> done_;
};

template <class Rec, class Codec>
Status extSort<Rec, Codec>::runReader::open() {
  auto fd0 = openRun(path);
  if (!fd0) return std::unexpected(std::move(fd0.error()));
  fd = *fd0;
  r.emplace(fd, path, kRunReadBuf);
  return {};
}

template <class Rec, class Codec>
void extSort<Rec, Codec>::runReader::closeFile() {
  r.reset();
  if (fd >= 0) (void)closeRunFd(fd, path);
}

// --- The view sort ---------------------------------------------------------------------------------------------

// One sort key: rank 0 number, 1 text, 2 boolean, 3 error, 4 blank; texts and errors lower-cased.
struct sortVal {
  std::uint8_t rank = 4;
  double num = 0;
  std::string str;
};

// The keys of one record. Most views sort by one key, so the first lives inline: sorting a run then moves and
// compares records without chasing a pointer per record.
class keyList {
 public:
  keyList() = default;
  keyList(std::initializer_list<sortVal> vs) {
    for (const sortVal& v : vs) push_back(v);
  }
  std::size_t size() const { return n_; }
  sortVal& operator[](std::size_t i) { return i == 0 ? first_ : more_[i - 1]; }
  const sortVal& operator[](std::size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
  void resize(std::size_t n) {
    n_ = n;
    more_.resize(n > 1 ? n - 1 : 0);
  }
  void reserve(std::size_t n) {
    if (n > 1) more_.reserve(n - 1);
  }
  void push_back(sortVal v) {
    if (n_ == 0) {
      first_ = std::move(v);
    } else {
      more_.push_back(std::move(v));
    }
    n_++;
  }

 private:
  std::size_t n_ = 0;
  sortVal first_;
  std::vector<sortVal> more_;
};

struct sortRec {
  std::int64_t row = 0;
  keyList keys;
};

sortVal sortValOf(const value::Value& v);

inline int compareSortNums(double a, double b) {
  bool na = a != a, nb = b != b;
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The spreadsheet's order of a sorted view: numbers, texts without regard to case, FALSE then TRUE, errors, and
// blanks last in either direction; equal keys keep the lower row first. desc holds one flag per key.
inline int compareRecs(const sortRec& a, const sortRec& b, std::span<const char> desc) {
  std::size_t n = std::min(a.keys.size(), b.keys.size());
  for (std::size_t k = 0; k < n; k++) {
    const sortVal& x = a.keys[k];
    const sortVal& y = b.keys[k];
    bool bx = x.rank == 4, by = y.rank == 4;
    if (bx != by) return bx ? 1 : -1;
    int c = 0;
    if (x.rank != y.rank) {
      c = x.rank < y.rank ? -1 : 1;
    } else if (x.rank == 0 || x.rank == 2) {
      c = compareSortNums(x.num, y.num);
    } else if (x.rank == 1 || x.rank == 3) {
      int t = x.str.compare(y.str);
      c = t < 0 ? -1 : (t > 0 ? 1 : 0);
    }
    if (k < desc.size() && desc[k]) c = -c;
    if (c != 0) return c;
  }
  return a.row < b.row ? -1 : (a.row > b.row ? 1 : 0);
}
Status writeRec(bufWriter& w, const sortRec& r);
qel::Result<bool> readRec(bufReader& rd, sortRec& r, std::size_t keys);
// One row number of a row-number file: 8 bytes, little-endian.
inline Status writeRow(bufWriter& w, std::int64_t row) { return w.u64(static_cast<std::uint64_t>(row)); }

struct sortRecCodec {
  std::vector<char> desc;
  static constexpr std::int64_t fixed = 0;
  int cmp(const sortRec& a, const sortRec& b) const { return compareRecs(a, b, desc); }
  std::uint64_t prefix(const sortRec& r) const;
  std::int64_t size(const sortRec& r) const;
  Status put(bufWriter& w, const sortRec& r) const { return writeRec(w, r); }
  qel::Result<bool> get(bufReader& rd, sortRec& r) const { return readRec(rd, r, desc.size()); }
};

class extSorter {
 public:
  extSorter(std::string dir, std::vector<char> desc) : s_(std::move(dir), sortRecCodec{std::move(desc)}) {}
  // The row and its key cells in key order.
  Status add(std::int64_t row, std::span<const LiveCell* const> keys);
  // Writes every row number in sorted order; the count written and the first error.
  std::pair<std::int64_t, Status> finish(bufWriter& w);
  void remove() { s_.close(); }
  const std::vector<std::string>& runs() const { return s_.runs(); }
  void setLimit(std::int64_t limit) { s_.setLimit(limit); }

 private:
  extSort<sortRec, sortRecCodec> s_;
};

// The view sort by one key while every key is a number, a boolean or a blank, the usual case. Such a key and its
// place in the order fit one 16-byte record (the key's bits arranged so that unsigned order is the view's order,
// the rank and the row beside them), sorted by radix on those bits: rows arrive in ascending order and each
// radix pass keeps that order among equal keys, so ties need no comparison. Run files hold extSorter's records
// (writeRec's format with one key); the last batch is never written but merged from memory with the runs, through
// a winner tree. A text or an error key ends this sort: the view is then sorted by extSorter.
class keySorter {
 public:
  struct rec {
    std::uint64_t key = 0;
    std::uint64_t tag = 0;  // rank class in the top three bits, the row below
  };

  keySorter(std::string dir, bool desc, std::int64_t limit = kSortBudget)
      : dir_(std::move(dir)), desc_(desc), limit_(limit) {}
  keySorter(const keySorter&) = delete;
  keySorter& operator=(const keySorter&) = delete;
  ~keySorter() { remove(); }

  // False, with nothing added, for a text or an error key.
  qel::Result<bool> add(std::int64_t row, const value::Value& key);
  // Writes every row number in sorted order, checking ctx for a cancel now and then; the count written and the
  // first error. The run files are gone afterwards, whatever happened.
  std::pair<std::int64_t, Status> finish(const Ctx& ctx, bufWriter& w);
  // Deletes every run file and drops what is held.
  void remove();
  const std::vector<std::string>& runs() const { return runs_; }
  // For tests: a smaller budget, at least two records.
  void setLimit(std::int64_t limit) { limit_ = std::max<std::int64_t>(limit, 64); }

 private:
  // A record and its place in the radix sort's second buffer; a sixteenth of the budget is left to the buffers of
  // the scan, the run writer and the row-number file.
  std::size_t capacity() const {
    return std::max<std::size_t>(static_cast<std::size_t>(limit_ / 16 * 15 / std::int64_t(2 * sizeof(rec))), 1);
  }
  void sort();
  Status spill();

  std::string dir_;
  bool desc_;
  std::int64_t limit_;
  std::vector<rec> recs_;
  std::vector<rec> scratch_;
  std::vector<std::string> runs_;
};

// --- The number sort -------------------------------------------------------------------------------------------

struct numRec {
  double v = 0;
  std::int64_t pos = 0;
};
struct numRecCodec {
  static constexpr std::int64_t fixed = 16;
  int cmp(const numRec& a, const numRec& b) const {
    if (a.v < b.v) return -1;
    if (a.v > b.v) return 1;
    return a.pos < b.pos ? -1 : (a.pos > b.pos ? 1 : 0);
  }
  std::int64_t size(const numRec&) const { return fixed; }
  Status put(bufWriter& w, const numRec& r) const;
  qel::Result<bool> get(bufReader& rd, numRec& r) const;
};

}  // namespace qel::fileio
