// Tails of growing files. The parser of each tail is an ordinary blocking reader loop (the delimited reader or
// the NUON row reader) on a thread of its own, reading from a pipe that the caller fills one slice at a time. The
// pipe is a rendezvous: Feed lends its slice and waits until the parser has taken every byte and asks for more,
// so the parser runs only while the caller waits, and what the parser leaves in the shared output is read by the
// caller only after that handoff. The output therefore needs no lock of its own.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/numtext.h"
#include "fileio/builder_internal.h"
#include "fileio/csv_internal.h"
#include "fileio/fileio.h"
#include "fileio/loaders_internal.h"
#include "fileio/table_internal.h"
#include "sheet/entry.h"
#include "sheet/file/file.h"
#include "sheet/store/store.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

// The value and format a typed entry reads as, without placing it anywhere.
LiveCell entryValue(std::string_view text) {
  // A plain decimal or a plain text reads as itself under the automatic format; most fields of a log are one.
  if (sheet::plainForm(text)) {
    if (auto x = numtext::ParseDouble(text)) return {value::Value{value::KindNumber, *x, {}}, {}};
  }
  if (sheet::PlainText(text)) return {value::Value{value::KindText, 0, std::string(text)}, {}};
  auto c = sheet::readEntry(text, {}, true, false, {});
  if (!c) return {value::Value{value::KindText, 0, std::string(text)}, {}};  // an entry that cannot be a cell
  if (!*c) return {};
  return {std::move((*c)->Value), std::move((*c)->Format)};
}

// What the parser has made since the last Feed; see the file comment for why it is not locked.
struct tailOut {
  LiveRow header;
  bool changed = false;
  std::vector<LiveRow> rows;
  std::optional<Error> err;
};

// Drops the first n bytes of the input (a byte-order mark) in reads of at most 4 bytes, so that it never takes
// more from the pipe than it drops.
class skipReader : public ByteReader {
 public:
  skipReader(ByteReader& r, std::size_t n) : r_(&r), n_(n) {}
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    char drop[4];
    while (n_ > 0) {
      auto got = r_->Read(drop, std::min<std::size_t>(n_, sizeof drop));
      if (!got) return got;
      if (*got == 0) return 0;
      n_ -= *got;
    }
    return r_->Read(p, n);
  }

 private:
  ByteReader* r_;
  std::size_t n_;
};

}  // namespace

struct Tail::pipe : ByteReader {
  std::mutex mu;
  std::condition_variable cv;
  std::string_view buf;  // the rest of the slice being consumed, lent by the Feed that waits
  bool closed = false;   // the input is closed (Close or release)
  bool eof = false;      // the parser has seen the end of the input
  bool starved = false;  // the parser has used every byte given and waits for more
  bool done = false;     // the parser thread has ended
  tailOut out;
  std::jthread thread;

  // On the parser's thread.
  qel::Result<std::size_t> Read(char* p, std::size_t n) override {
    std::unique_lock lk(mu);
    for (;;) {
      if (!buf.empty()) {
        std::size_t k = std::min(n, buf.size());
        std::memcpy(p, buf.data(), k);
        buf.remove_prefix(k);
        return k;
      }
      if (eof) return 0;
      starved = true;
      cv.notify_all();
      cv.wait(lk, [&] { return !buf.empty() || closed; });
      starved = false;
      if (buf.empty()) {
        eof = true;
        return 0;
      }
    }
  }

  void close() {
    std::lock_guard lk(mu);
    closed = true;
    cv.notify_all();
  }

  // Waits until the parser asks for more or has ended.
  void await(std::unique_lock<std::mutex>& lk) {
    cv.wait(lk, [&] { return done || (starved && buf.empty()); });
  }

  void run(sheet::FnRef<void(ByteReader&, tailOut&)> parse) {
    parse(*this, out);
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
};

Tail::Tail(std::unique_ptr<pipe> p) : p_(std::move(p)) {}
Tail::Tail(Tail&&) noexcept = default;
Tail& Tail::operator=(Tail&& o) noexcept {
  if (this != &o) {
    Close();
    if (p_) p_->thread = {};  // joins
    p_ = std::move(o.p_);
  }
  return *this;
}

Tail::~Tail() {
  if (!p_) return;
  Close();
  p_->thread = {};  // joins before the pipe goes
}

void Tail::Close() {
  if (p_) p_->close();
}

std::pair<TailRows, Status> Tail::Feed(std::string_view bytes) {
  TailRows got;
  if (!p_) return {std::move(got), Fail("the tail is closed")};
  std::unique_lock lk(p_->mu);
  auto ended = [&]() -> Status {
    // After Close the parser may still be finishing: its error is read once it has ended.
    p_->cv.wait(lk, [&] { return p_->done; });
    if (p_->out.err) return std::unexpected(*p_->out.err);
    return Fail("the tail is closed");
  };
  if (p_->done || p_->closed) return {std::move(got), ended()};
  if (!bytes.empty()) {
    p_->buf = bytes;
    p_->cv.notify_all();
    p_->await(lk);
    p_->buf = {};  // a parser that ended early leaves the rest unread; the caller's slice is not kept
  }
  tailOut& o = p_->out;
  got.Rows = std::move(o.rows);
  o.rows.clear();
  if (o.changed) got.Header = o.header;
  o.changed = false;
  if (o.err) return {std::move(got), std::unexpected(*o.err)};
  return {std::move(got), Status{}};
}

namespace {

void delimitedTail(ByteReader& in, tailOut& out, std::size_t bom, std::string_view encoding, char delim,
                   const locale::Locale* loc) {
  skipReader skip(in, bom);
  std::unique_ptr<ByteReader> decoded = decodeAs(skip, encoding);
  recordReader rr(decoded ? *decoded : static_cast<ByteReader&>(skip), delim, 4096);
  std::vector<std::string_view> fields;
  std::string input;
  bool first = true;
  for (;;) {
    auto more = rr.Next(fields);
    if (!more) {
      out.err = more.error();
      return;
    }
    if (!*more) return;
    LiveRow row(fields.size());
    for (std::size_t j = 0; j < fields.size(); j++) {
      if (fields[j].empty()) continue;
      entryInput(fields[j], loc, input);
      row[j] = entryValue(input);
    }
    if (first) {
      out.header = std::move(row);
      out.changed = true;
      first = false;
    } else {
      out.rows.push_back(std::move(row));
    }
  }
}

void tableTail(ByteReader& in, tailOut& out) {
  readerBuf rb(in, 4096);
  std::istream is(&rb);
  nuon::Reader rd(is);
  std::unordered_map<std::string, std::size_t> cols;
  auto col = [&](const std::string& name) {
    auto [it, fresh] = cols.try_emplace(name, cols.size());
    if (fresh) {
      out.header.push_back(textCell(name));
      out.changed = true;
    }
    return it->second;
  };
  for (;;) {
    auto fields = rd.Next();
    if (rb.err()) {
      out.err = *rb.err();
      return;
    }
    if (!fields) {
      if (!nuon::IsEOF(fields.error())) out.err = fields.error();
      return;
    }
    for (const std::string& h : rd.Header()) col(h);
    LiveRow row(cols.size());
    for (const nuon::Field& f : *fields) {
      std::size_t j = col(f.Key);
      if (j >= row.size()) row.resize(j + 1);
      auto [v, fm] = nuonCell(f.Value);
      row[j] = LiveCell{std::move(v), std::move(fm)};
    }
    out.rows.push_back(std::move(row));
  }
}

}  // namespace

qel::Result<Tail> NewTail(Kind kind, std::string_view head, const locale::Locale* loc) {
  if (!kind.Grows()) return Fail("can't follow {} files as they grow", kind.String());
  auto p = std::make_unique<Tail::pipe>();
  Tail::pipe* raw = p.get();
  if (kind == KindCSV || kind == KindTSV) {
    auto [encoding, bom] = encodingOf(head);
    std::string decoded = decodeText(head.substr(std::min(bom, head.size())), encoding);
    const locale::Locale& base = locale::Or(loc);
    char delim = kind == KindTSV ? '\t' : sniff(decoded, head.size() > kSample - 1, base.Decimal == ',' ? ';' : ',');
    auto [numLoc, switched] = numberLocale(decoded, delim, loc);
    // The parser keeps its own copy of the locale; a canonical one stays null for entry's canonical fast path.
    std::optional<locale::Locale> own;
    if (switched) {
      own = numLoc;
    } else if (!locale::IsCanonical(loc)) {
      own = *loc;
    }
    p->thread = std::jthread([raw, bom, encoding, delim, own = std::move(own)] {
      raw->run([&](ByteReader& in, tailOut& out) {
        delimitedTail(in, out, bom, encoding, delim, own ? &*own : nullptr);
      });
    });
  } else {
    p->thread = std::jthread([raw] { raw->run([](ByteReader& in, tailOut& out) { tableTail(in, out); }); });
  }
  {
    std::unique_lock lk(raw->mu);
    raw->await(lk);
  }
  return Tail(std::move(p));
}

LiveCell textCell(std::string_view name) {
  std::string in = "'";
  std::string flat;
  flatten(name, flat);
  in += flat;
  return LiveCell{entryValue(in).V, {}};
}

std::pair<LiveRow, std::vector<LiveRow>> Rows(const sheet::Sheet& s) {
  std::pair<LiveRow, std::vector<LiveRow>> out;
  if (s.Len() == 0) return out;
  formula::Rect used = usedRange(s);
  std::size_t width = std::size_t(used.To.Col + 1);
  out.second.reserve(std::size_t(used.To.Row));
  for (std::int64_t r = 0; r <= used.To.Row; r++) {
    LiveRow row(width);
    for (std::int64_t c = 0; c <= used.To.Col; c++) {
      formula::Addr a{c, r};
      if (s.Filled(a)) row[std::size_t(c)] = LiveCell{s.Value(a), s.DisplayFormat(a)};
    }
    if (r == 0) {
      out.first = std::move(row);
    } else {
      out.second.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace qel::fileio
