// A sheet's rows parsed on all cores. After inflation the sheet data is a text of row elements, so one thread
// inflates it and another cuts it into pieces where a row element starts; each piece is parsed by a parser of its own
// behind a copy of the part's document element and sheetData tag (so that its prefixes mean what they mean in the
// part), while the import places the pieces in file order as they come. A piece that the one stream could read
// otherwise (a comment, an instruction, an element the reader passes over, a fault, a bound reached) is not
// placed: the stream takes over from that piece's first byte, behind the same copies and as many line ends as came
// before, so that what it reads and the faults it reports are the one stream's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <span>
#include <stop_token>
#include <thread>

#include "fileio/builder_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "sheet/file/file.h"

namespace qel::fileio {

namespace {

constexpr std::size_t kPieceBytes = std::size_t(1) << 16;
constexpr std::size_t kReadBytes = std::size_t(1) << 16;
// The part's bytes are inflated on a thread of their own in runs of this size, a few runs ahead of the cutter: the
// inflation is the longest step of a sheet's rows, and the cutting need not wait behind it.
constexpr std::size_t kInflateBytes = std::size_t(1) << 18;
constexpr std::size_t kInflateAhead = 8;
// The rows cut and parsed ahead of those placed: enough that a piece slow to parse holds up neither the cutter nor
// the placing, and no more, so that the rows in flight cost little beside the sheet.
constexpr std::size_t kAheadBytes = std::size_t(1) << 21;
// A head (the tags before the rows) longer than this is left to the stream.
constexpr std::size_t kMaxHead = std::size_t(1) << 22;

bool nameEnds(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' || c == '/'; }

std::size_t find(std::string_view s, std::string_view what, std::size_t from) {
  if (from >= s.size()) return std::string_view::npos;
  const void* p = ::memmem(s.data() + from, s.size() - from, what.data(), what.size());
  return p ? std::size_t(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

// The first tag at or after from named name: "<" and the name and then a blank, "/" or ">".
std::size_t findTag(std::string_view s, std::string_view open, std::size_t from, std::size_t to) {
  for (;;) {
    std::size_t at = find(s.substr(0, to), open, from);
    if (at == std::string_view::npos || at + open.size() >= to) return std::string_view::npos;
    if (nameEnds(s[at + open.size()])) return at;
    from = at + 1;
  }
}

// The offset of the last "<" or ">" in s, npos when it holds neither: a search each way of the library's, where a
// search for either of two characters tests each byte apart.
std::size_t lastMarkup(std::string_view s) {
  const void* lt = ::memrchr(s.data(), '<', s.size());
  const std::size_t from = lt ? std::size_t(static_cast<const char*>(lt) - s.data()) + 1 : 0;
  const void* gt = ::memrchr(s.data() + from, '>', s.size() - from);
  if (gt) return std::size_t(static_cast<const char*>(gt) - s.data());
  return lt ? from - 1 : std::string_view::npos;
}

std::int64_t lineEnds(std::string_view s) { return std::int64_t(std::count(s.begin(), s.end(), '\n')); }

// The number the row tag at at gives, 0 when it gives none that reads plainly.
std::int64_t rowNumber(std::string_view s, std::size_t at) {
  std::size_t e = tagEnd(s, at);
  if (e == std::string_view::npos) return 0;
  std::string_view tag = s.substr(at, e - at);
  for (std::size_t q = tag.find("r="); q != std::string_view::npos; q = tag.find("r=", q + 1)) {
    char before = tag[q - 1];
    if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
    if (q + 2 >= tag.size() || (tag[q + 2] != '"' && tag[q + 2] != '\'')) return 0;
    std::int64_t n = 0;
    std::size_t d = q + 3;
    for (; d < tag.size() && tag[d] >= '0' && tag[d] <= '9' && n <= formula::MaxRows; d++) n = n * 10 + (tag[d] - '0');
    return d < tag.size() && tag[d] == tag[q + 2] ? n : 0;
  }
  return 0;
}

// Whether the row tag at at gives the number of a row that starts a block of the store.
bool startsBlock(std::string_view s, std::size_t at) {
  std::int64_t n = rowNumber(s, at);
  return n > 0 && (n - 1) % sheet::BlockRows == 0;
}

// Whether rows numbered from first to last, in order, may hold the start of a block after the first.
bool mayStartBlock(std::int64_t first, std::int64_t last) {
  return first <= 0 || last <= first || (first - 1) / sheet::BlockRows != (last - 1) / sheet::BlockRows;
}

// The tags the rows sit in, as the part wrote them.
struct sheetHead {
  std::string root, data, rootName;
  std::size_t dataEnd = 0;    // the offset after the sheetData tag
  std::int64_t elements = 0;  // start tags up to it, its own included
  std::int64_t lines = 0;     // line ends up to it
};

enum class headScan { found, more, none };

// The document element and the sheetData tag inside it, in a part that holds nothing but tags, text and an XML
// declaration before them; none for any other part, and for one without rows.
headScan scanHead(std::string_view t, sheetHead& h) {
  std::size_t i = 0;
  if (t.starts_with("\xEF\xBB\xBF")) i = 3;
  auto blanks = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) i++;
  };
  blanks();
  if (t.size() - i < 6) return headScan::more;
  if (t.substr(i, 5) == "<?xml" && nameEnds(t[i + 5])) {
    std::size_t e = find(t, "?>", i);
    if (e == std::string_view::npos) return headScan::more;
    i = e + 2;
    blanks();
  }
  if (i + 1 >= t.size()) return headScan::more;
  if (t[i] != '<' || t[i + 1] == '!' || t[i + 1] == '?' || t[i + 1] == '/') return headScan::none;
  std::size_t e = tagEnd(t, i);
  if (e == std::string_view::npos) return headScan::more;
  if (t[e - 2] == '/') return headScan::none;
  std::size_t n = i + 1;
  while (n < e && !nameEnds(t[n])) n++;
  h.rootName.assign(t.substr(i + 1, n - i - 1));
  h.root.assign(t.substr(i, e - i));
  h.elements = 1;
  std::int64_t depth = 1;
  for (std::size_t k = e;;) {
    std::size_t p = t.find('<', k);
    if (p == std::string_view::npos || p + 1 >= t.size()) return headScan::more;
    char c = t[p + 1];
    if (c == '!' || c == '?') return headScan::none;
    std::size_t end = tagEnd(t, p);
    if (end == std::string_view::npos) return headScan::more;
    k = end;
    if (c == '/') {
      if (--depth == 0) return headScan::none;
      continue;
    }
    h.elements++;
    bool closed = t[end - 2] == '/';
    if (depth == 1 && t.substr(p + 1, 9) == "sheetData" && nameEnds(t[p + 10])) {
      if (closed) return headScan::none;
      h.data.assign(t.substr(p, end - p));
      h.dataEnd = end;
      h.lines = lineEnds(t.substr(0, end));
      return headScan::found;
    }
    if (!closed) depth++;
  }
}

// A run of whole row elements and what the one stream would have made of it.
struct piece {
  std::string_view text;
  std::size_t at = 0;  // its offset in the part
  // Its rows, rows[0, used): the rest are kept with their buffers for the piece read next in the same place, so
  // that the memory of a sheet's rows is that of the few pieces in flight.
  std::vector<xlsxRowData> rows;
  std::size_t used = 0;
  std::int64_t numbered = -1;  // the first row that gives its number; those before count on from the last piece
  std::int64_t elements = 0, lines = 0;
  bool ok = false;
  // The cells that go into their columns' blocks whole: by column, each with its row's index in rows.
  std::vector<std::vector<sheet::PlainCell>> cols;
  // By column, the hash of each of those cells' texts that is the cell's own (not a shared string), in order:
  // worked out here, so that the placing only files them.
  std::vector<std::vector<std::uint32_t>> hashes;
  std::int64_t plain = 0;
  std::int64_t bound = 0;  // at most the cells its rows place
  std::atomic<bool> done{true};  // parsed, by a worker
  std::string own;  // the bytes text views
  bool last = false;  // the rows end after it
  bool blockEnd = false;  // the next row starts a block of the store
  bool arrays = false;  // it holds an array formula
  bool formulas = false;  // it holds a formula of any kind
};

// The threads that parse pieces, for the whole sheet: a thread keeps the memory of the pieces it parsed for the
// next, where threads of their own would each leave theirs behind.
// They start with the first piece handed over, so that a small sheet, read in one piece, starts none.
class piecePool {
 public:
  piecePool(std::size_t n, std::function<void(piece&)> parse) : n_(n), parse_(std::move(parse)) {}
  // From one thread only.
  void add(piece& p) {
    if (threads_.empty()) start();
    p.done.store(false);
    {
      std::lock_guard lk(mu_);
      queue_.push_back(&p);
    }
    cv_.notify_one();
  }

 private:
  void start() {
    for (std::size_t k = 0; k < n_; k++) {
      threads_.emplace_back([this](std::stop_token st) {
        for (;;) {
          piece* p = nullptr;
          {
            std::unique_lock lk(mu_);
            if (!cv_.wait(lk, st, [&] { return !queue_.empty(); })) return;
            p = queue_.front();
            queue_.pop_front();
          }
          parse_(*p);
          p->done.store(true);
          p->done.notify_all();
        }
      });
    }
  }

  std::size_t n_;
  std::function<void(piece&)> parse_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<piece*> queue_;
  std::vector<std::jthread> threads_;  // last: joined before the queue goes
};

// What tells a plain cell on any thread: the look index of each column, which look indexes are no look, and which
// are a number format alone, with that format.
struct plainLooks {
  std::vector<std::int64_t> colStyle;  // by column from 0
  std::vector<char> zero;              // by look index
  std::vector<char> formatOnly;        // by look index
  std::vector<value::Format> formats;  // by look index
  bool isZero(std::int64_t idx) const { return idx < 1 || idx >= std::int64_t(zero.size()) || zero[std::size_t(idx)]; }
  bool byFormat(std::int64_t idx) const {
    return idx >= 1 && idx < std::int64_t(formatOnly.size()) && formatOnly[std::size_t(idx)];
  }
};
// Fewer looks than this cannot fill the store's table of looks, so that a column's plain cells always find room
// for their formats.
constexpr std::size_t kMaxFormatLooks = 16384;

// Marks the cells that place as their entry would under no look, a plain number or a plain text, and lists them
// by column. A row whose cells are out of order keeps them all for the one-by-one placing, and a piece with an
// array formula keeps all its cells.
void plainCells(piece& p, const xlsxBook& bk, const plainLooks& looks) {
  for (auto& c : p.cols) c.clear();
  for (auto& h : p.hashes) h.clear();
  p.plain = 0;
  p.bound = 0;
  // An array formula's range covers the cells below it, which then place as its spill, not as themselves.
  p.arrays = false;
  p.formulas = false;
  for (std::size_t k = 0; k < p.used; k++) {
    p.rows[k].plain = false;
    for (xlsxCell& c : std::span(p.rows[k].cells.data(), p.rows[k].used)) {
      c.plain = false;
      p.formulas = p.formulas || c.hasF;
      if (c.hasF && std::string_view(c.f.typ) == "array") p.arrays = true;
    }
  }
  if (p.arrays) return;
  for (std::size_t k = 0; k < p.used; k++) {
    xlsxRowData& row = p.rows[k];
    auto cells = std::span(row.cells.data(), row.used);
    std::int64_t prev = 0;
    bool ordered = true;
    for (xlsxCell& c : cells) {
      c.plain = false;
      ordered = ordered && c.col > prev;
      prev = std::max(prev, c.col);
    }
    p.bound += prev;
    if (!ordered) continue;
    std::int64_t placed = 0;
    for (xlsxCell& c : cells) {
      if (c.hasF || c.value.empty() || !c.lostString.empty()) continue;
      std::int64_t idx = c.style != 0 ? c.style : row.style != 0 ? row.style : looks.colStyle[std::size_t(c.col - 1)];
      // A number under a number format alone goes in with that format, as it would one by one.
      const bool formatted = !looks.isZero(idx);
      if (formatted && !looks.byFormat(idx)) continue;
      sheet::PlainCell pc{std::int64_t(k), {}, {}};
      const std::string_view t = c.typ;
      if (t == "s" || t == "str" || t == "inlineStr") {
        if (formatted || (t == "s" && c.sst < 0) || !sheet::PlainText(c.value)) continue;
        pc.e.text = true;
        pc.input = t == "s" ? bk.sst.at(std::size_t(c.sst)) : std::string_view(c.value);
        // A shared string is interned once for all its cells of a column's group: the placing finds it by number.
        if (t == "s") pc.text = std::uint32_t(c.sst) + 1;
      } else if (t == "b" || t == "d" || t == "e") {
        continue;
      } else if (formatted) {
        auto x = parseDecimal(c.value);
        if (!x || !std::isfinite(*x)) continue;
        const double v = bk.serial(looks.formats[std::size_t(idx)], *x);
        if (!std::isfinite(v)) continue;
        auto e = sheet::PlainNumber(numInput(v));
        if (!e) continue;
        pc.e = *e;
        pc.format = std::uint16_t(idx);  // the look index until the placing lists the column's formats
      } else {
        auto x = parseDecimal(c.value);
        if (!x || !std::isfinite(*x)) continue;
        auto e = sheet::Plain(numInput(*x));
        if (!e || e->text) continue;
        pc.e = *e;
      }
      if (p.cols.size() < std::size_t(c.col)) p.cols.resize(std::size_t(c.col));
      p.cols[std::size_t(c.col - 1)].push_back(pc);
      if (pc.e.text && pc.text == 0) {
        if (p.hashes.size() < std::size_t(c.col)) p.hashes.resize(std::size_t(c.col));
        p.hashes[std::size_t(c.col - 1)].push_back(sheet::StrTable::hash(pc.input));
      }
      c.plain = true;
      p.plain++;
      // Each plain cell stands in its own column, counted from the first.
      if (c.col == ++placed) continue;
      placed = -1;
    }
    row.plain = placed == std::int64_t(row.used) && row.height == 0 && (!row.hasStyle || looks.isZero(row.style));
  }
}

// Reads the piece's rows with the reader over x; false where the one stream could read them otherwise.
template <class X>
bool readRows(piece& p, xlsxSheetReader& r, X& x) {
  p.used = 0;
  p.numbered = -1;
  for (;;) {
    auto more = r.next(x);
    if (!more) return false;
    if (!*more) break;
    if (r.row.numbered && p.numbered < 0) p.numbered = std::int64_t(p.used);
    if (p.used == p.rows.size()) p.rows.emplace_back();
    xlsxRowData& row = p.rows[p.used++];
    std::swap(row, r.row);
    r.row.num = row.num;
  }
  return x.skipped() == 0;
}

// The rows read in place; false for a piece the scanner leaves to the general reader.
bool scanRows(piece& p, xlsxBook& bk) {
  sheetScanner sc(p.text);
  xlsxSheetReader r(bk, nullptr);
  r.inData = true;
  if (!readRows(p, r, sc)) return false;
  auto t = sc.next();
  if (!t || *t) return false;
  p.elements = sc.starts();
  return true;
}

// The rows read by a parser of their own behind copies of the tags they sit in.
bool streamRows(piece& p, xlsxBook& bk, const sheetHead& h, std::string_view name) {
  p.elements = 0;
  for (std::size_t k = p.text.find('<'); k != std::string_view::npos; k = p.text.find('<', k + 1)) {
    if (k + 1 >= p.text.size()) return false;
    char c = p.text[k + 1];
    if (c == '!' || c == '?') return false;
    if (c != '/') p.elements++;
  }
  std::string doc;
  doc.reserve(h.root.size() + h.data.size() + p.text.size() + h.rootName.size() + 16);
  doc.append(h.root).append(h.data).append(p.text).append("</sheetData></").append(h.rootName).append(">");
  auto x = bk.pkg->stream(guardReader::over(std::move(doc)), name);
  boundFormulas(*x);
  x->countElements(0);
  for (int k = 0; k < 2; k++) {
    auto t = x->next();
    if (!t || !*t || (*t)->kind != TokKind::Start) return false;
  }
  xlsxSheetReader r(bk, std::move(x));
  r.inData = true;
  if (!readRows(p, r, *r.x)) return false;
  auto t = r.x->next();
  if (!t || !*t || (*t)->kind != TokKind::End || r.x->depth() != 0) return false;
  t = r.x->next();
  return t && !*t;
}

void parsePiece(piece& p, xlsxBook& bk, const sheetHead& h, std::string_view name, const plainLooks& looks) {
  p.ok = false;
  p.lines = lineEnds(p.text);
  if (!scanRows(p, bk) && !streamRows(p, bk, h, name)) return;
  p.ok = true;
  plainCells(p, bk, looks);
}

}  // namespace

// The import of a sheet's rows in pieces. A cutter thread cuts the part's bytes into pieces at row starts and hands
// them to the pool, whose threads parse them, while the calling thread places the parsed pieces in order, in groups
// that end with a block of the store. The members are what the three share; the methods are the steps. Where a
// piece can't be read as the one stream would read it, the reader's stream goes on from there (stopAt).
class pieceImport {
 public:
  pieceImport(xlsxBook& bk, const Ctx& ctx, builder& b, xlsxSheetReader& r, std::size_t i, std::int64_t& n,
              std::int64_t& highRow, std::int64_t& highCol, sheet::FnRef<void(std::int64_t)> progress)
      : bk_(bk), ctx_(ctx), b_(b), r_(r), n_(n), highRow_(highRow), highCol_(highCol), progress_(progress),
        part_(bk.sheets[i].part), chunk_(bk.pieceBytes ? bk.pieceBytes : kPieceBytes),
        cores_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32)),
        // Every core but the cutter's and the placing's parses: rows of long tags (a style and a type on every cell,
        // attributes on every row, as LibreOffice writes them) parse slower than they place.
        workers_(std::max<std::size_t>(1, cores_ > 2 ? cores_ - 2 : 1)),
        slots_(std::clamp(kAheadBytes / chunk_, workers_ + 2, 8 * workers_ + 2)),
        ring_(slots_),
        room_(std::ptrdiff_t(slots_)),
        pool_(workers_, [this](piece& p) { parsePiece(p, bk_, h_, part_, looks_); }) {}

  // However this ends, the cutter is let go, then the inflater it may wait on, and the pool's threads end before
  // the ring they read goes (the members' order).
  ~pieceImport() {
    cutter_.request_stop();
    if (cutter_.joinable()) cutter_.join();
    stopInflating();
  }

  // Places the rows as far as the pieces read as the one stream would; nothing when the part has no rows to cut.
  Status run(guardReader& opened, std::unique_ptr<guardReader> own) {
    raw_ = &opened;
    owned_ = std::move(own);
    for (;;) {
      headScan sc = scanHead(buf_, h_);
      if (sc == headScan::found) break;
      if (sc == headScan::none || buf_.size() > kMaxHead || !readMore(kReadBytes)) return Ok();
    }
    buf_.erase(0, h_.dataEnd);
    bufAt_ = h_.dataEnd;
    elements_ = h_.elements;
    lines_ = h_.lines;
    maxElements_ = r_.x->maxElements();
    makeLooks();
    sstGroup_.resize(bk_.sst.size());
    sstLocal_.resize(bk_.sst.size());
    sstHash_.resize(bk_.sst.size());
    sstHashed_.resize(bk_.sst.size());
    lookGroup_.resize(looks_.formats.size());
    lookLocal_.resize(looks_.formats.size());
    cutter_ = std::jthread([this](std::stop_token st) { cutPieces(st); });
    return placeGroups();
  }

 private:
  // The pieces cut so far, with kEnded set once the cutter has stopped.
  static constexpr std::size_t kEnded = std::size_t(1) << 62;
  std::size_t made() const { return cut_.load() & ~kEnded; }

  // Reads on into buf_: false at the end of the part or on a fault, which the stream meets again. The cutter's
  // reads come from the inflater, which it starts with its first; the head's are read here.
  bool readMore(std::size_t want, bool cutting = false) {
    if (eof_) return false;
    if (cutting) return takeInflated();
    const std::size_t have = buf_.size();
    qel::Result<std::size_t> got = 0;
    buf_.resize_and_overwrite(have + want, [&](char* d, std::size_t) {
      got = raw_->Read(d + have, want);
      return have + (got ? *got : 0);
    });
    if (!got) {
      readErr_ = std::move(got.error());
      eof_ = true;
      return false;
    }
    if (*got == 0) eof_ = true;
    // A token of the part starts at least at the last tag's start or end read so far; only this read's bytes are
    // new to the search.
    std::size_t mark = std::string_view(buf_).substr(have).find_last_of("<>");
    if (mark != std::string_view::npos) raw_->markToken(std::int64_t(bufAt_ + have + mark));
    return *got > 0;
  }

  // A run of the part's bytes as one read gave them: empty at the end of the part or with the fault that read met.
  struct inflated {
    std::string bytes;
    std::optional<Error> err;
  };

  // The inflater: reads the part on, a few runs ahead of the cutter, marking where its tokens may start as the
  // reads before the cutter did. A read once begun is always queued, so that stopping it loses no byte.
  // at is the part's offset of its next byte.
  void inflate(std::stop_token st, std::size_t at) {
    for (;;) {
      std::string bytes;
      {
        std::unique_lock lk(inflateMu_);
        if (!inflateCv_.wait(lk, st, [&] { return inflatedQ_.size() < kInflateAhead; })) return;
        if (!inflateSpare_.empty()) {
          bytes = std::move(inflateSpare_.back());
          inflateSpare_.pop_back();
        }
      }
      qel::Result<std::size_t> got = 0;
      bytes.resize_and_overwrite(kInflateBytes, [&](char* d, std::size_t n) {
        got = raw_->Read(d, n);
        return got ? *got : 0;
      });
      inflated run{std::move(bytes), {}};
      if (!got) {
        run.err = std::move(got.error());
      } else if (std::size_t mark = lastMarkup(run.bytes); mark != std::string_view::npos) {
        raw_->markToken(std::int64_t(at + mark));
      }
      at += run.bytes.size();
      const bool end = run.bytes.empty();
      {
        std::lock_guard lk(inflateMu_);
        inflatedQ_.push_back(std::move(run));
      }
      inflateCv_.notify_all();
      if (end) return;
    }
  }

  // The next run of the inflater, started with the first, onto buf_; false at the end of the part or on a fault.
  bool takeInflated() {
    if (!inflater_.joinable()) {
      inflater_ = std::jthread([this, at = bufAt_ + buf_.size()](std::stop_token st) { inflate(st, at); });
    }
    inflated run;
    {
      std::unique_lock lk(inflateMu_);
      inflateCv_.wait(lk, [&] { return !inflatedQ_.empty(); });
      run = std::move(inflatedQ_.front());
      inflatedQ_.pop_front();
    }
    inflateCv_.notify_all();
    return keepInflated(std::move(run));
  }

  bool keepInflated(inflated run) {
    const bool got = !run.bytes.empty();
    buf_.append(run.bytes);
    if (run.err) readErr_ = std::move(run.err);
    if (!got) eof_ = true;
    std::lock_guard lk(inflateMu_);
    if (inflateSpare_.size() < kInflateAhead) inflateSpare_.push_back(std::move(run.bytes));
    return got;
  }

  // Ends the inflater; what it read and the cutter didn't take goes onto buf_, as read.
  void stopInflating() {
    if (!inflater_.joinable()) return;
    inflater_.request_stop();
    inflater_.join();
    std::deque<inflated> left = std::move(inflatedQ_);
    for (inflated& run : left) {
      if (!eof_) keepInflated(std::move(run));
    }
  }

  // What tells a plain cell on any thread, worked out once for the sheet.
  void makeLooks() {
    looks_.colStyle.resize(std::size_t(formula::MaxCols));
    for (std::int64_t c = 0; c < formula::MaxCols; c++) looks_.colStyle[std::size_t(c)] = r_.colStyle(c + 1);
    looks_.zero.resize(bk_.styles.xfs.size());
    looks_.formatOnly.resize(bk_.styles.xfs.size() < kMaxFormatLooks ? bk_.styles.xfs.size() : 0);
    looks_.formats.resize(looks_.formatOnly.size());
    for (std::size_t k = 0; k < looks_.zero.size(); k++) {
      const xlsxStyle& look = bk_.styles.style(std::int64_t(k));
      looks_.zero[k] = look.IsZero();
      if (k >= looks_.formatOnly.size()) continue;
      looks_.formatOnly[k] = !look.IsZero() && look.style.IsZero() && look.format.Kind != value::FormatKind::Text;
      looks_.formats[k] = look.format;
    }
  }

  // The cutter: pieces go round a ring, the cutter fills a free place and hands it to the pool, the placing frees
  // the places in order; the cutter ends at the end of the rows or where it cannot cut, its bytes from there on
  // left in buf_.
  void cutPieces(std::stop_token st) {
    std::size_t scanned = 0;  // buf_ holds no end of the rows before it
    for (std::size_t k = 0; !st.stop_requested(); k++) {
      std::size_t end = std::string_view::npos, at = std::string_view::npos;
      // No row starts between a piece's length and this: a long row read on is searched once, not at each read.
      std::size_t rowsScanned = chunk_;
      for (;;) {
        std::size_t from = scanned > 16 ? scanned - 16 : 0;
        end = findTag(buf_, "</sheetData", from, buf_.size());
        scanned = end == std::string_view::npos ? buf_.size() : 0;
        std::size_t limit = end == std::string_view::npos ? buf_.size() : end;
        if (limit > rowsScanned) at = findTag(buf_, "<row", rowsScanned, limit);
        rowsScanned = std::max(rowsScanned, limit > 16 ? limit - 16 : 0);
        if (at != std::string_view::npos || end != std::string_view::npos) break;
        // No row starts past a piece's length yet: read on, within bounds, else the stream goes on from here.
        if (buf_.size() > 4 * kAheadBytes + chunk_ || !readMore(std::max(kReadBytes, chunk_), true)) break;
      }
      bool last = at == std::string_view::npos;
      if (last) at = end;
      if (at == std::string_view::npos || at == 0) break;
      // A piece ends before a row that starts a block of the store, so that each block's plain cells go in at
      // once: a block filled in many goes is copied each time.
      bool blockEnd = false;
      if (!last) {
        // Numbered rows in order show where a block may start without a look at each row between.
        const bool look = mayStartBlock(rowNumber(buf_, 0), rowNumber(buf_, at));
        for (std::size_t q = look ? findTag(buf_, "<row", 1, at) : std::string_view::npos; q != std::string_view::npos;
             q = findTag(buf_, "<row", q + 1, at)) {
          if (startsBlock(buf_, q)) {
            at = q;
            blockEnd = true;
            break;
          }
        }
        blockEnd = blockEnd || startsBlock(buf_, at);
      }
      while (!room_.try_acquire_for(std::chrono::milliseconds(5))) {
        if (st.stop_requested()) {
          cut_.fetch_or(kEnded);
          cut_.notify_all();
          return;
        }
      }
      piece& p = ring_[k % slots_];
      // The piece takes the bytes read, and the read buffer keeps those after it.
      std::swap(p.own, buf_);
      buf_.assign(p.own, at);
      p.own.resize(at);
      p.text = p.own;
      p.at = bufAt_;
      p.last = last;
      p.blockEnd = blockEnd;
      bufAt_ += at;
      scanned = scanned > at ? scanned - at : 0;
      if (last && k == 0) {
        parsePiece(p, bk_, h_, part_, looks_);  // a small sheet: no handing over
      } else {
        pool_.add(p);
      }
      cut_.store(k + 1);
      cut_.notify_all();
      if (last) break;
      if (buf_.size() < chunk_ + kReadBytes) readMore(std::max(kReadBytes, 2 * chunk_), true);
    }
    cut_.fetch_or(kEnded);
    cut_.notify_all();
  }

  // The stream goes on at the byte at of the part, behind copies of the tags the rows sit in and the line ends
  // before it, in what is held from there on and then the part's bytes.
  Status stopAt(std::size_t from, std::size_t at) {
    cutter_.request_stop();
    if (cutter_.joinable()) cutter_.join();
    stopInflating();
    r_.row.num = lastNum_;  // a row without its number counts on from the last placed
    std::int64_t pad = lines_ - lineEnds(h_.root) - lineEnds(h_.data);
    std::string head = h_.root;
    head.append(std::size_t(std::max<std::int64_t>(pad, 0)), '\n');
    head.append(h_.data);
    const std::int64_t shift = std::int64_t(at) - std::int64_t(head.size());
    // What is held goes straight behind the head: it may be megabytes of one long row.
    for (std::size_t k = from; k < made(); k++) {
      piece& q = ring_[k % slots_];
      q.done.wait(false);
      head.append(q.text.substr(k == from ? at - q.at : 0));
    }
    if (from == made()) head.append(std::string_view(buf_).substr(at - bufAt_));
    else head.append(buf_);
    raw_->prepend(std::move(head), shift, std::move(readErr_));
    r_.x = bk_.pkg->stream(std::move(owned_), part_);
    boundFormulas(*r_.x);
    r_.x->countElements(elements_ - 2);
    for (int k = 0; k < 2; k++) {
      auto t = r_.x->nextStart();
      if (!t) return std::unexpected(std::move(t.error()));
    }
    return Ok();
  }

  // A cell's own text is listed for each cell that holds it: they are mostly unique, and the store files a text
  // met again with the uses of the first.
  void listTexts(std::vector<sheet::PlainCell>& cells, const std::vector<std::uint32_t>& own) {
    groupTexts_.texts.clear();
    groupTexts_.hashes.clear();
    groupTexts_.uses.clear();
    groupFormats_.clear();
    ++group_;
    std::size_t next = 0;
    for (sheet::PlainCell& c : cells) {
      if (c.format != 0) {
        const std::size_t k = c.format;
        if (lookGroup_[k] != group_) {
          lookGroup_[k] = group_;
          groupFormats_.push_back(looks_.formats[k]);
          lookLocal_[k] = std::uint32_t(groupFormats_.size());
        }
        c.format = std::uint16_t(lookLocal_[k]);
      }
      if (c.text == 0) {
        if (!c.e.text) continue;
        groupTexts_.texts.push_back(c.input);
        groupTexts_.hashes.push_back(own[next++]);
        groupTexts_.uses.push_back(1);
        c.text = std::uint32_t(groupTexts_.texts.size());
        continue;
      }
      const std::size_t k = c.text - 1;
      if (sstGroup_[k] != group_) {
        sstGroup_[k] = group_;
        if (!sstHashed_[k]) sstHash_[k] = sheet::StrTable::hash(c.input), sstHashed_[k] = true;
        groupTexts_.texts.push_back(c.input);
        groupTexts_.hashes.push_back(sstHash_[k]);
        groupTexts_.uses.push_back(0);
        sstLocal_[k] = std::uint32_t(groupTexts_.texts.size());
      }
      groupTexts_.uses[sstLocal_[k] - 1]++;
      c.text = sstLocal_[k];
    }
  }

  // Pieces are placed in groups that end with a block of the store, each group's plain cells by column first.
  Status placeGroups() {
    sheet::Sheet& s = b_.sheet();
    const std::size_t maxGroup = slots_ - 1;
    for (std::size_t k = 0;;) {
      std::size_t g = k;
      std::optional<std::size_t> failed;  // the piece the stream goes on from
      bool ended = false;                 // the cutter stopped before piece g
      std::int64_t num = lastNum_, elems = elements_;
      for (;;) {
        for (;;) {
          std::size_t now = cut_.load();
          if ((now & ~kEnded) > g || (now & kEnded)) break;
          cut_.wait(now);
        }
        if (made() <= g) {
          ended = true;
          break;
        }
        piece& p = ring_[g % slots_];
        p.done.wait(false);
        if (!p.ok || elems + p.elements > maxElements_) {
          failed = g;
          break;
        }
        // Rows before the first that gives its number count on from the row before the piece.
        const std::size_t counted = p.numbered < 0 ? p.used : std::size_t(p.numbered);
        if (counted > 0 && num + p.rows[counted - 1].num > formula::MaxRows) {
          failed = g;
          break;
        }
        for (std::size_t j = 0; j < counted; j++) p.rows[j].num += num;
        if (p.used > 0) num = p.rows[p.used - 1].num;
        elems += p.elements;
        g++;
        if (p.last || p.blockEnd || g - k >= maxGroup) break;
      }
      QEL_TRY(ctx_.Err());
      // The plain cells go in by column when nothing placed one by one can come between: no array formula
      // spills over them, the budget cannot end inside the group and its rows come in order after the last.
      std::int64_t plain = 0, bound = 0, prev = highRow_;
      bool byColumn = r_.arrays.empty();
      for (std::size_t q = k; q < g && byColumn; q++) {
        piece& p = ring_[q % slots_];
        plain += p.plain;
        bound += p.bound;
        byColumn = !p.arrays;
        for (std::size_t j = 0; byColumn && j < p.used; j++) {
          byColumn = p.rows[j].num > prev;
          prev = p.rows[j].num;
        }
      }
      byColumn = byColumn && plain > 0 && b_.takesRun(bound);
      if (byColumn) {
        for (auto& m : merged_) m.clear();
        for (auto& m : mergedHashes_) m.clear();
        std::int64_t r0 = -1, r1 = -1, last = -1;
        for (std::size_t q = k; q < g; q++) {
          piece& p = ring_[q % slots_];
          if (p.used == 0) continue;
          if (r0 < 0) r0 = p.rows[0].num - 1;
          r1 = p.rows[p.used - 1].num - 1;
          if (merged_.size() < p.cols.size()) merged_.resize(p.cols.size());
          if (mergedHashes_.size() < p.hashes.size()) mergedHashes_.resize(p.hashes.size());
          for (std::size_t j = 0; j < p.hashes.size(); j++) {
            mergedHashes_[j].insert(mergedHashes_[j].end(), p.hashes[j].begin(), p.hashes[j].end());
          }
          for (std::size_t j = 0; j < p.cols.size(); j++) {
            for (sheet::PlainCell c : p.cols[j]) {
              c.row = p.rows[std::size_t(c.row)].num - 1;
              merged_[j].push_back(c);
            }
          }
        }
        for (std::size_t j = 0; j < merged_.size(); j++) {
          if (merged_[j].empty()) continue;
          last = std::max(last, merged_[j].back().row);
          listTexts(merged_[j], j < mergedHashes_.size() ? mergedHashes_[j] : noHashes_);
          sheet::LoadPlain(s, std::int64_t(j), r0, r1, merged_[j], &groupTexts_, groupFormats_);
        }
        b_.took(plain, last);
      }
      for (std::size_t q = k; q < g; q++) {
        piece& p = ring_[q % slots_];
        for (xlsxRowData& row : std::span(p.rows.data(), p.used)) {
          if (n_++ % 128 == 0) {
            QEL_TRY(ctx_.Err());
            progress_(row.num);
          }
          if (!bk_.rowOnce(b_, row)) {
            // A row given again (never among rows in order, so never placed by column) is left out.
          } else if (byColumn && row.plain) {
            // Its cells are in: what placing them one by one would leave besides is the row seen and its last column.
            b_.sawRow(row.num - 1);
            if (row.used > 0) highCol_ = std::max(highCol_, row.cells[row.used - 1].col);
          } else {
            if (p.formulas) QEL_TRY(r_.takeRow(row));
            QEL_TRY(bk_.importRow(b_, r_, row, highCol_, byColumn));
          }
          highRow_ = std::max(highRow_, row.num);
          lastNum_ = row.num;
        }
        elements_ += p.elements;
        lines_ += p.lines;
      }
      if (failed) return stopAt(*failed, ring_[*failed % slots_].at);
      if (ended) return stopAt(g, bufAt_);
      if (piece& p = ring_[(g - 1) % slots_]; p.last) return stopAt(g, p.at + p.text.size());
      room_.release(std::ptrdiff_t(g - k));
      k = g;
    }
  }

  xlsxBook& bk_;
  const Ctx& ctx_;
  builder& b_;
  xlsxSheetReader& r_;
  std::int64_t& n_;
  std::int64_t& highRow_;
  std::int64_t& highCol_;
  sheet::FnRef<void(std::int64_t)> progress_;
  const std::string& part_;
  const std::size_t chunk_, cores_, workers_, slots_;

  guardReader* raw_ = nullptr;
  std::unique_ptr<guardReader> owned_;  // handed to the stream where the pieces stop
  // The bytes read and not yet cut into pieces, from the byte bufAt_ of the part on.
  std::string buf_;
  std::size_t bufAt_ = 0;
  bool eof_ = false;
  std::optional<Error> readErr_;
  // The runs inflated ahead and not yet taken, and the buffers of those taken.
  std::mutex inflateMu_;
  std::condition_variable_any inflateCv_;
  std::deque<inflated> inflatedQ_;
  std::vector<std::string> inflateSpare_;
  sheetHead h_;
  std::int64_t elements_ = 0, lines_ = 0, maxElements_ = 0;
  plainLooks looks_;
  std::int64_t lastNum_ = 0;

  // The placing's lists, kept from group to group.
  std::vector<std::vector<sheet::PlainCell>> merged_;
  std::vector<std::vector<std::uint32_t>> mergedHashes_;  // of the cells' own texts, in order
  const std::vector<std::uint32_t> noHashes_;
  // The shared strings of a column's group, each once: by shared string, the group it was last listed for, its
  // place in that list, and its hash once worked out.
  sheet::PlainTexts groupTexts_;
  std::vector<std::uint32_t> sstGroup_, sstLocal_, sstHash_;
  std::vector<bool> sstHashed_;
  std::uint32_t group_ = 0;
  // The formats of a column's group, each once, and by look index the group it was last listed for and its place.
  std::vector<value::Format> groupFormats_;
  std::vector<std::uint32_t> lookGroup_, lookLocal_;

  // Last, in this order: the cutter goes first, then the pool's threads, then the ring they read.
  std::deque<piece> ring_;
  std::counting_semaphore<1 << 16> room_;
  std::atomic<std::size_t> cut_{0};
  piecePool pool_;
  std::jthread cutter_;
  std::jthread inflater_;  // started by the cutter, ended after it
};

Status xlsxBook::importPieces(const Ctx& ctx, builder& b, xlsxSheetReader& r, std::size_t i, std::int64_t& n,
                              std::int64_t& highRow, std::int64_t& highCol,
                              sheet::FnRef<void(std::int64_t)> progress) {
  if (pieceBytes == kSerialRows || sheets[i].kind != "worksheet" || !r.inData) return Ok();
  auto opened = pkg->openPart(sheets[i].part);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return Ok();
  guardReader& raw = **opened;
  pieceImport pi(*this, ctx, b, r, i, n, highRow, highCol, progress);
  return pi.run(raw, std::move(*opened));
}

}  // namespace qel::fileio
