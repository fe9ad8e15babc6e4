// Run files, the view sort's records and order, and the number sort.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/quote.h"
#include "base/unicode.h"
#include "fileio/extsort_internal.h"
#include "fileio/numsort.h"

namespace qel::fileio {

namespace {

// Reads errno, so it must run straight after the failing call, before anything else can change it.
std::unexpected<Error> sysFail(std::string_view what, const std::string& path) {
  return Fail("{} {}: {}", what, Quote(path), std::strerror(errno));
}

}  // namespace

// --- Temporary files -------------------------------------------------------------------------------------------

qel::Result<tempFile> createTemp(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  std::string_view d = dir.empty() ? std::string_view(".") : std::string_view(dir);
  // For "/tmp", "qel-sort-" and ".run" this gives "/tmp/qel-sort-XXXXXX.run". mkostemps needs the
  // suffix length to find the X's and overwrites them in place, so afterwards tmpl is the real
  // file name.
  std::string tmpl = fmt::format("{}{}{}XXXXXX{}", d, d.ends_with('/') ? "" : "/", prefix, suffix);
  int fd = ::mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return sysFail("create", tmpl);
  return tempFile{fd, tmpl};
}

// fd becomes -1 even when close fails, so a second call does nothing and can't close a descriptor
// number that has since been reused.
Status closeRunFd(int& fd, const std::string& path) {
  if (fd < 0) return {};
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return sysFail("close", path);
  return {};
}

// The result of unlink is ignored. Use dropTemp where a failed removal must be reported.
void dropRun(const std::string& path) { ::unlink(path.c_str()); }

// The unlink is tried even if the close failed, and both errors are kept. A file that is already
// gone counts as removed.
Status dropTemp(int& fd, const std::string& path) {
  Status st = closeRunFd(fd, path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) st = joinStatus(std::move(st), sysFail("remove", path));
  return st;
}

qel::Result<int> openRun(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysFail("open", path);
  return fd;
}

// Two failures become one, with the messages in argument order: "a; b".
Status joinStatus(Status a, Status b) {
  if (a && b) return {};
  if (!a && !b) return Fail("{}; {}", a.error().Message(), b.error().Message());
  return a ? b : a;
}

// Bytes already buffered go out first, which keeps the file in call order. With a capacity of 100
// and 60 bytes held, a write of 50 flushes the 60 and buffers the 50, while a write of 150 flushes
// and then goes straight to the descriptor. The final insert therefore fits the capacity and
// doesn't reallocate.
Status bufWriter::writeSlow(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  if (buf_.size() + n > buf_.capacity()) {
    if (auto st = flush(); !st) return st;
  }
  if (n >= buf_.capacity()) {
    while (n > 0) {
      ssize_t k = ::write(fd_, c, n);
      // An interrupted call wrote nothing and is repeated. A short write moves c and n on, and the
      // loop sends the rest.
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return sysFail("write", path_);
      c += k;
      n -= static_cast<std::size_t>(k);
    }
    return {};
  }
  buf_.insert(buf_.end(), c, c + n);
  return {};
}

Status bufWriter::flush() {
  std::size_t off = 0;
  while (off < buf_.size()) {
    ssize_t k = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      // The buffer is emptied on failure too, so a later flush can't write the part that already
      // went out a second time.
      buf_.clear();
      return sysFail("write", path_);
    }
    off += static_cast<std::size_t>(k);
  }
  buf_.clear();
  return {};
}


// Discards whatever the buffer holds, so it may be called only once i_ has reached n_. At the end
// of the file it leaves n_ at 0 and sets eof_.
Status bufReader::refill() {
  i_ = 0;
  n_ = 0;
  while (true) {
    ssize_t k = ::read(fd_, buf_.data(), buf_.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return sysFail("read", path_);
    n_ = static_cast<std::size_t>(k);
    if (k == 0) eof_ = true;
    return {};
  }
}

// Fills all n bytes or fails, with one exception: false means the file ended before the first byte
// and the caller said a record could start here. Ending after 10 bytes of a 16-byte record is an
// error even with atBoundary set. For n of 0 it returns true without touching the file, as for an
// empty text.
qel::Result<bool> bufReader::read(void* dst, std::size_t n, bool atBoundary) {
  char* d = static_cast<char*>(dst);
  std::size_t got = 0;
  while (got < n) {
    if (i_ == n_) {
      if (!eof_) {
        if (auto st = refill(); !st) return std::unexpected(std::move(st.error()));
      }
      if (n_ == 0) {
        if (got == 0 && atBoundary) return false;
        return Fail("read {}: unexpected end of the file", Quote(path_));
      }
    }
    std::size_t k = std::min(n - got, n_ - i_);
    std::memcpy(d + got, buf_.data() + i_, k);
    i_ += k;
    got += k;
  }
  return true;
}

// Seven bits a byte, lowest first, with the high bit set on all but the last byte: AC 02 is 0x2C +
// (2 << 7) = 300. Only the first byte may meet a clean end of file. A tenth byte that still asks
// for more means damage.
qel::Result<bool> bufReader::varint(std::uint64_t& v, bool atBoundary) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    unsigned char b = 0;
    auto got = read(&b, 1, atBoundary && shift == 0);
    if (!got || !*got) return got;
    v |= std::uint64_t(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return Fail("read {}: damaged run file", Quote(path_));
}

// --- The view sort ---------------------------------------------------------------------------------------------

sortVal sortValOf(const value::Value& v) {
  // These ranks are also the bytes written to run files, so writeRec, readRec and prefix must
  // agree with them. Lowercasing here makes texts that differ only in case equal as keys.
  switch (v.Kind) {
    case value::KindNumber: return {0, v.Num, {}};
    case value::KindText: return {1, 0, unicode::ToLower(v.Str)};
    case value::KindBool: return {2, v.Num != 0 ? 1.0 : 0.0, {}};
    case value::KindError: return {3, 0, unicode::ToLower(v.Str)};
    default: return {};
  }
}

// The class of the first key in the top three bits (ascending: number, text, boolean, error; descending the
// reverse; blank last either way), then the top 61 bits of its value: a number's bits arranged so that unsigned
// order is numeric order with NaN lowest, or a text's first eight bytes.
std::uint64_t sortRecCodec::prefix(const sortRec& r) const {
  // Records without keys all get the same prefix, so it can't order them.
  if (r.keys.size() == 0) return 0;
  const sortVal& k = r.keys[0];
  // Returned before the inversion for descending order. Class 4 is above the classes 0 to 3 used
  // for the rest, which keeps blanks last in both directions.
  if (k.rank >= 4) return std::uint64_t(4) << 61;
  bool down = !desc.empty() && desc[0];
  std::uint64_t v = 0;
  if (k.rank == 0 || k.rank == 2) {
    if (k.num == k.num) {
      double x = k.num == 0 ? 0.0 : k.num;  // -0 and 0 are equal
      std::uint64_t bits = 0;
      std::memcpy(&bits, &x, 8);
      // Negative numbers are inverted because a larger magnitude must sort lower, and the others
      // get the top bit to stand above them. The leading digits become 3FFF for -2, 400F for -1
      // and BFF0 for 1.
      v = (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
      v = std::max<std::uint64_t>(v, 1);
    }
  } else {
    for (std::size_t i = 0; i < 8; i++) {
      // A short text is padded with zero bytes, so "ab" becomes 0x6162000000000000. The unsigned
      // cast keeps bytes from 0x80 up from being sign-extended over the earlier ones.
      v = v << 8 | (i < k.str.size() ? static_cast<unsigned char>(k.str[i]) : 0);
    }
  }
  if (down) v = ~v;
  std::uint64_t cls = down ? 3u - k.rank : k.rank;
  // The shift drops the low three bits of v, and a text may go on past eight bytes, so equal
  // prefixes don't prove equal keys.
  return cls << 61 | v >> 3;
}

// An estimate in bytes: two keys with texts of 5 and 0 bytes count as 48 + 64 + 5 = 117.
std::int64_t sortRecCodec::size(const sortRec& r) const {
  std::int64_t n = 48 + 32 * static_cast<std::int64_t>(r.keys.size());
  for (std::size_t k = 0; k < r.keys.size(); k++) n += static_cast<std::int64_t>(r.keys[k].str.size());
  return n;
}

namespace {

void putVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

}  // namespace

// Layout: the row as a varint, then for each key a rank byte followed by eight raw number bytes,
// or by a text's length and bytes, or by nothing for a blank. Row 300 with one key of rank 4 is AC
// 02 04. The number of keys isn't stored, so readRec must be told it.
Status writeRec(bufWriter& w, const sortRec& r) {
  // One record is encoded whole, then written in one step.
  thread_local std::string b;
  b.clear();
  putVarint(b, static_cast<std::uint64_t>(r.row));
  for (std::size_t i = 0; i < r.keys.size(); i++) {
    const sortVal& k = r.keys[i];
    b += static_cast<char>(k.rank);
    if (k.rank == 0 || k.rank == 2) {
      b.append(reinterpret_cast<const char*>(&k.num), 8);
    } else if (k.rank == 1 || k.rank == 3) {
      putVarint(b, k.str.size());
      b += k.str;
    }
  }
  return w.write(b.data(), b.size());
}

qel::Result<bool> readRec(bufReader& rd, sortRec& r, std::size_t keys) {
  std::uint64_t row = 0;
  auto got = rd.varint(row, true);
  if (!got || !*got) return got;
  r.row = static_cast<std::int64_t>(row);
  r.keys.resize(keys);
  for (std::size_t i = 0; i < keys; i++) {
    sortVal& k = r.keys[i];
    if (auto g = rd.read(&k.rank, 1); !g) return g;
    // r may still hold the previous record, so whatever this rank doesn't fill has to be reset.
    k.num = 0;
    k.str.clear();
    if (k.rank == 0 || k.rank == 2) {
      if (auto g = rd.read(&k.num, 8); !g) return g;
    } else if (k.rank == 1 || k.rank == 3) {
      std::uint64_t len = 0;
      if (auto g = rd.varint(len); !g) return g;
      // Checked before the resize, so that a damaged length can't ask for a huge allocation.
      if (len > (std::uint64_t(1) << 31)) return Fail("damaged run file");
      k.str.resize(len);
      if (auto g = rd.read(k.str.data(), len); !g) return g;
    } else {
      k.rank = 4;
    }
  }
  return true;
}

// The keys are reduced to their sort values here, in the order given. The pointers are
// dereferenced unchecked and must not be null.
Status extSorter::add(std::int64_t row, std::span<const LiveCell* const> keys) {
  sortRec r;
  r.row = row;
  r.keys.reserve(keys.size());
  for (const LiveCell* c : keys) r.keys.push_back(sortValOf(c->V));
  return s_.add(std::move(r));
}

// Returns how many rows were written, along with the status; after a failure that is the number
// written before it. The sorter is closed on every path.
std::pair<std::int64_t, Status> extSorter::finish(bufWriter& w) {
  if (auto st = s_.sorted(); !st) {
    s_.close();
    return {0, st};
  }
  std::int64_t n = 0;
  while (const sortRec* r = s_.next()) {
    if (auto st = writeRow(w, r->row); !st) {
      s_.close();
      return {n, st};
    }
    n++;
  }
  // A null from next() ends the loop but doesn't say why, so the error is asked for here, before
  // the sorter is closed.
  Status st = s_.err();
  s_.close();
  return {n, st};
}

// --- The one-key sort ------------------------------------------------------------------------------------------

namespace {

// A record's tag holds the class in its top three bits and the row in the low 61, so a row must be
// below 2^61 to survive the mask.
constexpr std::uint64_t kTagRow = (std::uint64_t(1) << 61) - 1;
constexpr std::size_t kRowBlock = 8192;

// The view's order of two records: rank class, key, and (the caller's business) row.
inline bool keyBefore(const keySorter::rec& a, const keySorter::rec& b) {
  // Only the class bits are compared: comparing whole tags would put the row ahead of the key. For
  // equal records the result is false both ways round, which the merge uses to detect a tie.
  if ((a.tag >> 61) != (b.tag >> 61)) return (a.tag >> 61) < (b.tag >> 61);
  return a.key < b.key;
}

// The sort word of a number or boolean: its bits arranged so that unsigned order is numeric order, -0 as 0 and
// NaN lowest, all of it inverted when descending.
std::uint64_t numberKey(double x, bool desc) {
  std::uint64_t key = 0;
  if (x == x) {
    // Not a no-op: -0 compares equal to 0, and the assignment clears its sign bit, so both get the
    // key 0x8000000000000000.
    if (x == 0) x = 0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, 8);
    // The minimum of 1 keeps 0 for NaN alone, which numberOfKey relies on.
    key = std::max<std::uint64_t>((bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63), 1);
  }
  return desc ? ~key : key;
}

// The number of a sort word, for the run file (NaN for every NaN, 0 for -0: equal in the order).
double numberOfKey(std::uint64_t key, bool desc) {
  // Undoes numberKey step by step. A key starting BFF0 has its top bit set, which is cleared to
  // give 3FF0, the number 1.
  if (desc) key = ~key;
  if (key == 0) return std::numeric_limits<double>::quiet_NaN();
  std::uint64_t bits = (key >> 63) ? key & ~(std::uint64_t(1) << 63) : ~key;
  double x = 0;
  std::memcpy(&x, &bits, 8);
  return x;
}

// Descending turns number 0 into 3 and boolean 2 into 1. Applying it twice gives the rank back,
// which is how spill recovers it.
std::uint64_t rankClass(std::uint64_t rank, bool desc) { return rank >= 4 ? 4 : (desc ? 3 - rank : rank); }

// One run file being merged: view-sort records of one key, decoded a buffer at a time.
struct runIn {
  // There is no destructor to close this: finish must do so on success and on failure.
  int fd = -1;
  std::string path;
  bool desc = false;
  std::vector<char> buf = std::vector<char>(kRunReadBuf);
  std::size_t i = 0, n = 0;
  bool eof = false;
  // Overwritten by the next record, so a pointer to it is good only until next() is called again.
  keySorter::rec cur;

  // Reads the next record into cur; false at the clean end of the file.
  qel::Result<bool> next() {
    // The longest record: a ten-byte row, a rank and eight bytes.
    constexpr std::size_t kMaxRec = 19;
    // Once fewer than 19 bytes are left, the tail moves to the front and the buffer is filled
    // behind it, so a record that straddles two reads is still decoded from one piece. After the
    // end of the file no more can come, and the checks below catch a record cut short.
    if (n - i < kMaxRec && !eof) {
      std::memmove(buf.data(), buf.data() + i, n - i);
      n -= i;
      i = 0;
      while (n < buf.size()) {
        ssize_t k = ::read(fd, buf.data() + n, buf.size() - n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return sysFail("read", path);
        if (k == 0) {
          eof = true;
          break;
        }
        n += static_cast<std::size_t>(k);
      }
    }
    if (i == n) return false;
    auto cut = [&] { return Fail("read {}: unexpected end of the file", Quote(path)); };
    std::uint64_t row = 0;
    for (int shift = 0;; shift += 7) {
      if (i == n) return cut();
      // Ten bytes use shifts 0 to 63; an eleventh would shift by 70, past the width of the word.
      if (shift >= 64) return Fail("read {}: damaged run file", Quote(path));
      auto c = static_cast<unsigned char>(buf[i++]);
      row |= std::uint64_t(c & 0x7f) << shift;
      if ((c & 0x80) == 0) break;
    }
    if (i == n) return cut();
    auto rank = static_cast<unsigned char>(buf[i++]);
    std::uint64_t key = 0;
    if (rank == 0 || rank == 2) {
      if (n - i < 8) return cut();
      double x = 0;
      std::memcpy(&x, buf.data() + i, 8);
      i += 8;
      // The file holds plain numbers, so the key is rebuilt with the same direction as the records
      // in memory, and the two can be compared directly.
      key = numberKey(x, desc);
    } else if (rank == 1 || rank == 3) {
      // add() turns texts and errors away, so spill() never writes these ranks.
      return Fail("read {}: damaged run file", Quote(path));
    }
    cur = {key, rankClass(rank, desc) << 61 | (row & kTagRow)};
    return true;
  }
};

}  // namespace

// False means the value is a text or another kind this sort can't hold, and that the row was not
// added; it is not an error. A blank gets key 0 in class 4, so blanks tie with one another. Rows
// should be added in ascending order, since ties keep the order of adding.
qel::Result<bool> keySorter::add(std::int64_t row, const value::Value& v) {
  std::uint64_t cls = 4, key = 0;
  if (v.Kind == value::KindNumber || v.Kind == value::KindBool) {
    key = numberKey(v.Kind == value::KindBool ? (v.Num != 0 ? 1.0 : 0.0) : v.Num, desc_);
    cls = rankClass(v.Kind == value::KindBool ? 2 : 0, desc_);
  } else if (v.Kind != value::KindEmpty) {
    return false;
  }
  if (recs_.size() == recs_.capacity()) {
    // Grows by doubling from 4096, but asks for no more than capacity(), the size at which the
    // batch is spilled.
    recs_.reserve(std::min(std::max<std::size_t>(recs_.capacity() * 2, 4096), capacity()));
  }
  recs_.push_back({key, cls << 61 | (static_cast<std::uint64_t>(row) & kTagRow)});
  if (recs_.size() >= capacity()) {
    if (auto st = spill(); !st) return std::unexpected(std::move(st.error()));
  }
  return true;
}

// A least-significant-digit radix sort, eleven bits at a time over the key and then the class; a digit that every
// record shares costs no pass.
void keySorter::sort() {
  // Six digits of eleven bits cover 66 bits, enough for the 64-bit key. The class is the most
  // significant part and so goes last. Each pass is stable, which leaves records with equal class
  // and key in the order they were added.
  constexpr int kKeyDigits = 6, kBits = 11;
  constexpr std::size_t kBuckets = std::size_t(1) << kBits;
  // One read of the records counts every digit, since the passes reorder records without changing
  // the counts. The counters have 32 bits, so a batch must stay below 2^32 records.
  std::vector<std::array<std::uint32_t, kBuckets>> count(kKeyDigits + 1);
  for (auto& c : count) c.fill(0);
  for (const rec& r : recs_) {
    for (int d = 0; d < kKeyDigits; d++) count[static_cast<std::size_t>(d)][(r.key >> (kBits * d)) & (kBuckets - 1)]++;
    count[kKeyDigits][r.tag >> 61]++;
  }
  std::vector<rec>& tmp = scratch_;
  tmp.resize(recs_.size());
  for (int d = 0; d <= kKeyDigits; d++) {
    auto& c = count[static_cast<std::size_t>(d)];
    // With no records each count equals the size, 0, so every pass is skipped.
    if (std::find(c.begin(), c.end(), static_cast<std::uint32_t>(recs_.size())) != c.end()) continue;
    std::array<std::uint32_t, kBuckets> at;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; b++) {
      // Turns counts into the first position of each bucket: counts 2, 0, 3 give starts 0, 2, 2.
      at[b] = sum;
      sum += c[b];
    }
    if (d < kKeyDigits) {
      int shift = kBits * d;
      for (const rec& r : recs_) tmp[at[(r.key >> shift) & (kBuckets - 1)]++] = r;
    } else {
      for (const rec& r : recs_) tmp[at[r.tag >> 61]++] = r;
    }
    // Each pass ends with its result in recs_, however many passes were skipped.
    recs_.swap(tmp);
  }
}

Status keySorter::spill() {
  sort();
  auto tf = createTemp(dir_, "qel-sort-", ".run");
  if (!tf) return std::unexpected(std::move(tf.error()));
  // Recorded before anything is written, so that remove() also deletes a run whose writing failed.
  runs_.push_back(tf->path);
  Status st;
  {
    // The view sort's record of one key: the row as a varint, the rank, and the number unless blank.
    bufWriter w(tf->fd, tf->path, kRunWriteBuf);
    // Records are encoded a block at a time and the block written in one step.
    constexpr std::size_t kBlock = 4096;
    std::vector<char> block(kBlock * 19);
    std::size_t len = 0;
    for (const rec& r : recs_) {
      char* b = block.data();
      for (std::uint64_t row = r.tag & kTagRow;; row >>= 7) {
        if (row < 0x80) {
          b[len++] = static_cast<char>(row);
          break;
        }
        b[len++] = static_cast<char>((row & 0x7f) | 0x80);
      }
      std::uint64_t cls = r.tag >> 61;
      std::uint64_t rank = cls >= 4 ? 4 : (desc_ ? 3 - cls : cls);
      b[len++] = static_cast<char>(rank);
      // A blank is its rank byte alone; runIn::next reads no number after rank 4.
      if (rank != 4) {
        double x = numberOfKey(r.key, desc_);
        std::memcpy(b + len, &x, 8);
        len += 8;
      }
      // Written out while there is still room for a longest record, so the encoding above needs no
      // bounds checks.
      if (len + 19 > block.size()) {
        st = w.write(b, len);
        len = 0;
        if (!st) break;
      }
    }
    if (st && len > 0) st = w.write(block.data(), len);
    // The buffered bytes must reach the file before the descriptor is closed below, and a late
    // write error shows up here.
    if (st) st = w.flush();
  }
  recs_.clear();
  return joinStatus(std::move(st), closeRunFd(tf->fd, tf->path));
}

// Run files are deleted without reporting failures. Calling it again is harmless, as the list is
// then empty.
void keySorter::remove() {
  for (const std::string& p : runs_) dropRun(p);
  runs_.clear();
  recs_ = {};
  scratch_ = {};
}

// Sorts the last batch, then either writes it directly or merges it with the spilled runs. The
// output is bare eight-byte row numbers, without keys. The writer is not flushed here, and the run
// files are gone on every return.
std::pair<std::int64_t, Status> keySorter::finish(const Ctx& ctx, bufWriter& w) {
  sort();
  scratch_ = {};
  std::int64_t n = 0;
  // Row numbers go to the writer a block at a time, each block checked for a cancel first.
  std::vector<std::uint64_t> block;
  block.reserve(kRowBlock);
  auto drain = [&]() -> Status {
    // Checking once per block keeps the cost low, and a cancel is still noticed within 8192 rows.
    if (auto st = ctx.Err(); !st) return st;
    Status st = w.write(block.data(), block.size() * 8);
    block.clear();
    return st;
  };
  auto put = [&](const rec& r) -> Status {
    block.push_back(r.tag & kTagRow);
    n++;
    if (block.size() < kRowBlock) return {};
    return drain();
  };
  if (runs_.empty()) {
    Status st;
    for (const rec& r : recs_) {
      st = put(r);
      if (!st) break;
    }
    // Writes the last, partly filled block. It also runs when the block is empty, so a cancel is
    // checked at least once.
    if (st) st = drain();
    remove();
    return {n, st};
  }
  // The runs, then the batch in memory, which holds the highest rows: on equal keys the lower source comes first.
  std::size_t k = runs_.size() + 1;
  // Sized once and never grown, because top holds pointers into its elements.
  std::vector<runIn> in(runs_.size());
  Status st;
  // Runs not yet opened have fd -1 and are skipped by closeRunFd. Close errors are dropped in
  // favour of the failure that led here.
  auto fail = [&](Status s) {
    for (runIn& r : in) (void)closeRunFd(r.fd, r.path);
    remove();
    return std::pair<std::int64_t, Status>{n, std::move(s)};
  };
  for (std::size_t i = 0; i < runs_.size(); i++) {
    auto fd = openRun(runs_[i]);
    if (!fd) return fail(std::unexpected(std::move(fd.error())));
    in[i].fd = *fd;
    in[i].path = runs_[i];
    in[i].desc = desc_;
  }
  std::size_t memAt = 0;
  // The head of source s, or null when it has ended.
  auto head = [&](std::size_t s) -> qel::Result<const rec*> {
    // For the batch in memory this only looks at the current record, and the merge loop advances
    // memAt. For a run, the call itself moves on to the next record.
    if (s == k - 1) return memAt < recs_.size() ? &recs_[memAt] : nullptr;
    auto more = in[s].next();
    if (!more) return std::unexpected(std::move(more.error()));
    return *more ? &in[s].cur : nullptr;
  };
  // A winner tree over the sources: leaves from `leaves` on, each inner node the better of its two children.
  std::size_t leaves = std::bit_ceil(k);
  // With two runs k is 3 and leaves is 4: sources 0, 1 and 2 sit in slots 4 to 6, and slot 7 keeps
  // 3, which stands for no source.
  std::vector<std::size_t> tree(2 * leaves, k);  // k: no source
  std::vector<const rec*> top(k, nullptr);
  auto better = [&](std::size_t a, std::size_t b) {
    // A source that is absent or has ended loses to the other one, so the root names an ended
    // source only when all have ended.
    if (a >= k || !top[a]) return b;
    if (b >= k || !top[b]) return a;
    if (keyBefore(*top[b], *top[a])) return b;
    if (keyBefore(*top[a], *top[b])) return a;
    return std::min(a, b);
  };
  for (std::size_t s = 0; s < k; s++) {
    auto h = head(s);
    if (!h) return fail(std::unexpected(std::move(h.error())));
    top[s] = *h;
    tree[leaves + s] = s;
  }
  // Runs from the bottom up, as each node needs its children decided first. The overall winner
  // ends up in tree[1].
  for (std::size_t i = leaves - 1; i >= 1; i--) tree[i] = better(tree[2 * i], tree[2 * i + 1]);
  while (true) {
    std::size_t s = tree[1];
    if (s >= k || !top[s]) break;
    // Must come before head(s), which overwrites the record that top[s] points to when s is a run.
    if (auto ws = put(*top[s]); !ws) return fail(std::move(ws));
    if (s == k - 1) memAt++;
    auto h = head(s);
    if (!h) return fail(std::unexpected(std::move(h.error())));
    top[s] = *h;
    // Only the nodes above the changed leaf can differ. With 4 leaves, source 2 sits in slot 6, so
    // nodes 3 and 1 are replayed.
    for (std::size_t i = (leaves + s) / 2; i >= 1; i /= 2) tree[i] = better(tree[2 * i], tree[2 * i + 1]);
  }
  if (auto ws = drain(); !ws) return fail(std::move(ws));
  for (runIn& r : in) st = joinStatus(std::move(st), closeRunFd(r.fd, r.path));
  remove();
  return {n, st};
}

// --- The number sort -------------------------------------------------------------------------------------------

Status numRecCodec::put(bufWriter& w, const numRec& r) const {
  // The value and position are copied as raw bytes, 16 a record, so NaN and -0 come back bit for
  // bit. get() must read them in the same order.
  char b[16];
  std::memcpy(b, &r.v, 8);
  std::memcpy(b + 8, &r.pos, 8);
  return w.write(b, 16);
}

qel::Result<bool> numRecCodec::get(bufReader& rd, numRec& r) const {
  char b[16];
  auto got = rd.read(b, 16, true);
  if (!got || !*got) return got;
  std::memcpy(&r.v, b, 8);
  std::memcpy(&r.pos, b + 8, 8);
  return true;
}

struct NumberSort::impl {
  explicit impl(std::string dir) : s(std::move(dir), numRecCodec{}, kNumberSortBudget) {}
  extSort<numRec, numRecCodec> s;
};

// Owns the whole sorter, which Next() still reads from. The count is stored apart, so Len() stays
// the same while numbers are consumed.
struct SortedNumbers::impl {
  std::unique_ptr<NumberSort::impl> o;
  std::int64_t n = 0;
};

NumberSort::NumberSort(const std::string& dir) : p_(std::make_unique<impl>(dir)) {}
// Defaulted here, where impl is a complete type, as destroying the owned object requires.
NumberSort::NumberSort(NumberSort&&) noexcept = default;
NumberSort& NumberSort::operator=(NumberSort&&) noexcept = default;
NumberSort::~NumberSort() = default;

// p_ is used unchecked, so nothing may be added once Sorted() has succeeded or the object has been
// moved from. Len(), Close() and runFiles() accept that state.
Status NumberSort::Add(double v, std::int64_t pos) { return p_->s.add({v, pos}); }
std::int64_t NumberSort::Len() const { return p_ ? p_->s.count() : 0; }
void NumberSort::Close() {
  if (p_) p_->s.close();
}
std::vector<std::string> NumberSort::runFiles() const { return p_ ? p_->s.runs() : std::vector<std::string>{}; }
void NumberSort::setLimit(std::int64_t bytes) { p_->s.setLimit(bytes); }

qel::Result<SortedNumbers> NumberSort::Sorted() && {
  // On failure p_ stays with this object, so the caller can still call Close().
  if (auto st = p_->s.sorted(); !st) return std::unexpected(std::move(st.error()));
  SortedNumbers out;
  out.p_ = std::make_unique<SortedNumbers::impl>();
  // Read before the next line moves p_ away.
  out.p_->n = p_->s.count();
  out.p_->o = std::move(p_);
  return out;
}

SortedNumbers::SortedNumbers() = default;
SortedNumbers::SortedNumbers(SortedNumbers&&) noexcept = default;
SortedNumbers& SortedNumbers::operator=(SortedNumbers&&) noexcept = default;
SortedNumbers::~SortedNumbers() = default;

Status SortedNumbers::Close() {
  if (p_ && p_->o) p_->o->s.close();
  return {};
}
// Next() gives nullopt both at the end and after a failure, so check this once it does.
Status SortedNumbers::Err() const { return p_ && p_->o ? p_->o->s.err() : Status{}; }
std::int64_t SortedNumbers::Len() const { return p_ ? p_->n : 0; }
std::optional<std::pair<double, std::int64_t>> SortedNumbers::Next() {
  if (!p_ || !p_->o) return std::nullopt;
  const numRec* r = p_->o->s.next();
  if (!r) return std::nullopt;
  return std::pair{r->v, r->pos};
}

}  // namespace qel::fileio
