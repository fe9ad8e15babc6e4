// Guarded package reading: entry counts, part and total sizes, compression ratio and nesting checked while the zip
// parts are inflated.

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include <expat.h>
#include <zip.h>
#include <zlib.h>

#include "base/quote.h"
#include "fileio/builder_internal.h"
#include "sheet/store/limits.h"
#include "fileio/xlsx/package_internal.h"

namespace qel::fileio {

Error limitsError() { return Error("past the reader's limits", std::string(ErrLimitsCode)); }
Error eofError() { return Error("unexpected EOF", std::string(ErrEOFCode)); }
// Whole units of 1048576 bytes, rounded down: 1572864 gives "1 MB".
std::string megabytes(std::int64_t n) { return fmt::format("{} MB", n / 1048576); }

// Changes ASCII letters only and leaves the bytes of other characters alone, whatever the process
// locale. The package's part names are stored and looked up through it, so both sides must use it.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

// --- Counting ---------------------------------------------------------------------------------------------------

struct guardReader::inflater {
  z_stream z{};
  std::string in = std::string(64 * 1024, '\0');
  bool inEnd = false, outEnd = false;
  std::uint32_t crc = std::uint32_t(crc32(0, nullptr, 0));
  // Negative window bits mean raw deflate data without a zlib header, which is how zip entries
  // store it.
  inflater() { inflateInit2(&z, -MAX_WBITS); }
  ~inflater() { inflateEnd(&z); }
};

// Takes over the open zip file and closes it in the destructor, but only borrows the package,
// which has to outlive the reader. When raw is given, the file must have been opened for its
// compressed bytes, as openPart does.
guardReader::guardReader(xlsxPackage* p, zip_file* f, std::string name, std::int64_t comp, std::optional<deflated> raw)
    : p_(p), f_(f), name_(std::move(name)), comp_(comp), raw_(raw) {
  if (raw_) z_ = std::make_unique<inflater>();
}

guardReader::~guardReader() {
  if (f_) zip_fclose(f_);
}

// Returns at least one byte unless the deflate stream has ended, so a result of 0 means the end to
// Read and to the parser above it.
qel::Result<std::size_t> guardReader::inflateSome(char* buf, std::size_t n) {
  inflater& x = *z_;
  x.z.next_out = reinterpret_cast<Bytef*>(buf);
  // zlib counts the room in 32 bits, so a larger request is cut to 1 GiB and the caller gets fewer
  // bytes than it asked for.
  x.z.avail_out = uInt(std::min<std::size_t>(n, 1u << 30));
  const uInt room = x.z.avail_out;
  // A block header or a little input may yield no output at all, so it goes on feeding until
  // something comes out or the stream ends.
  while (x.z.avail_out == room && !x.outEnd) {
    if (x.z.avail_in == 0 && !x.inEnd) {
      zip_int64_t k = zip_fread(f_, x.in.data(), x.in.size());
      if (k < 0) return Fail("{}", zip_file_strerror(f_));
      x.inEnd = k == 0;
      x.z.next_in = reinterpret_cast<Bytef*>(x.in.data());
      x.z.avail_in = uInt(k);
    }
    const uInt before = x.z.avail_in;
    int rc = inflate(&x.z, Z_NO_FLUSH);
    // Counts the input that inflate consumed rather than what was read ahead into the buffer; Read
    // sets the ratio against this figure.
    used_ += before - x.z.avail_in;
    if (rc == Z_STREAM_END) {
      x.outEnd = true;
    } else if (rc == Z_BUF_ERROR && x.inEnd && x.z.avail_in == 0) {
      return Fail("Zlib error: the compressed data ends early");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail("Zlib error: {}", x.z.msg != nullptr ? x.z.msg : "the compressed data is damaged");
    }
  }
  std::size_t got = room - x.z.avail_out;
  x.crc = std::uint32_t(crc32(x.crc, reinterpret_cast<const Bytef*>(buf), uInt(got)));
  // The checksum and size are compared on the read that finds the end, so a caller that stops
  // earlier does not get this check. By then n_ holds the sum of the earlier reads.
  if (got == 0 && (x.crc != raw_->crc || n_ != raw_->size)) return Fail("CRC error");
  return got;
}

// Read hands out these bytes before it goes on with the part, and they are not counted towards the
// limits. With a fault given, Read reports it once the bytes are used up instead of reading on.
void guardReader::prepend(std::string bytes, std::int64_t shift, std::optional<Error> fault) {
  head_ = std::move(bytes);
  headAt_ = 0;
  shift_ = shift;
  fault_ = std::move(fault);
}

// Without a package, Read stays with the held bytes and returns 0 after them, so it never touches
// the null zip file.
std::unique_ptr<guardReader> guardReader::over(std::string bytes) {
  auto g = std::make_unique<guardReader>(nullptr, nullptr, std::string(), 0);
  g->prepend(std::move(bytes), 0);
  return g;
}

// The limits are checked after each piece is unpacked, against real counts and not the sizes the
// zip declares. A piece that goes past one is reported as an error, and its bytes are not handed
// on.
qel::Result<std::size_t> guardReader::Read(char* buf, std::size_t n) {
  if (headAt_ < head_.size() || !p_) {
    std::size_t k = std::min(n, head_.size() - headAt_);
    std::memcpy(buf, head_.data() + headAt_, k);
    headAt_ += k;
    if (headAt_ == head_.size()) {
      head_.clear();
      head_.shrink_to_fit();
      headAt_ = 0;
    }
    return k;
  }
  if (fault_) return std::unexpected(*fault_);
  zip_int64_t got;
  if (raw_) {
    auto k = inflateSome(buf, n);
    if (!k) return std::unexpected(std::move(k.error()));
    got = zip_int64_t(*k);
  } else {
    got = zip_fread(f_, buf, n);
    if (got < 0) return Fail("{}", zip_file_strerror(f_));
  }
  n_ += got;
  // The readers of a package add to one sum, so many middling parts can reach the total limit
  // together.
  p_->read += got;
  const xlsxLimits& lim = p_->lim();
  if (n_ > lim.part) return FailWrap(limitsError(), "{} unpacks to more than {}: ", name_, megabytes(lim.part));
  if (p_->read > lim.total) return FailWrap(limitsError(), "the workbook unpacks to more than {}: ", megabytes(lim.total));
  // For parts that libzip inflates, the bytes used so far are not known, so the entry's stored
  // compressed size stands in.
  const std::int64_t in = raw_ ? used_ : comp_;
  // Small parts are let off up to slack, as short repetitive XML compresses very well. The
  // division drops the remainder: with a ratio of 100 and 10,000 bytes in, 1,009,999 out still
  // pass and 1,010,000 fail. A size of 0 counts as 1.
  if (n_ > lim.slack && n_ / (in > 0 ? in : 1) > lim.ratio) {
    return FailWrap(limitsError(), "{} is compressed over {} to 1, like a zip bomb: ", name_, lim.ratio);
  }
  // The handlers mark where each token starts, so this is how far reading has gone since then.
  // Without it, a tag that does not close would pile up in the parser until the part limit stopped
  // it.
  if (n_ - tok_ > lim.token) {
    return FailWrap(limitsError(), "{} has a tag or text over {}: ", name_, megabytes(lim.token));
  }
  return std::size_t(got);
}

// --- Tokens -----------------------------------------------------------------------------------------------------

std::optional<std::string_view> xmlToken::attr(std::string_view name) const {
  // Matches the local name and ignores the namespace; the first in document order wins. On a tag
  // with r:id followed by id, asking for "id" gives the value of r:id.
  for (std::size_t i = 0; i < nattrs; i++) {
    if (attrs[i].local == name) return attrs[i].value;
  }
  return std::nullopt;
}

// The default stands in for a missing attribute only; one that is present but empty gives an empty
// value.
std::string_view xmlToken::attrOr(std::string_view name, std::string_view def) const {
  auto v = attr(name);
  return v ? *v : def;
}

// The expat callbacks. They append names, values and text to one arena and record offsets into it,
// not views, because the arena may move as it grows. parseStep then hands the whole lot over as a
// batch.
struct xmlStream::sink {
  static std::uint32_t put(xmlStream& x, std::string_view s) {
    auto at = std::uint32_t(x.arena_.size());
    x.arena_.append(s);
    return at;
  }
  static void closeText(xmlStream& x) {
    x.openText_ = false;
    x.capped_ = false;
  }
  // Where the parser's current token starts in the part's bytes.
  static std::int64_t at(xmlStream& x) { return XML_GetCurrentByteIndex(x.parser_) + x.passed_; }

  static void start(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto& x = *static_cast<xmlStream*>(ud);
    if (++x.elements_ > x.maxElements_) {
      // The first error is kept, since expat may still make a callback after being stopped.
      // XML_Parse then returns an error, and parseStep reports err_ in place of expat's message.
      if (!x.err_)
        x.err_ = Wrap(limitsError(), "{} holds more than {} elements: ", x.name_, thousands(x.maxElements_));
      XML_StopParser(x.parser_, XML_FALSE);
      return;
    }
    closeText(x);
    x.g_->markToken(at(x));
    rawTok t{TokKind::Start, 0, 0, 0, 0, std::uint32_t(x.rawAttrs_.size()), 0};
    std::string_view n(name);
    if (x.capMax_ > 0) {
      auto c = n.rfind(':');
      // The cap holds for text that directly follows the start tag of cap_. A child with another
      // name switches it off, and so does any end tag.
      x.capOpen_ = (c == std::string_view::npos ? n : n.substr(c + 1)) == x.cap_;
    }
    t.name = put(x, n);
    t.nameLen = std::uint32_t(n.size());
    for (const XML_Char** a = atts; *a; a += 2) {
      std::string_view an(a[0]), av(a[1]);
      rawAttr r{put(x, an), std::uint32_t(an.size()), 0, std::uint32_t(av.size())};
      r.value = put(x, av);
      x.rawAttrs_.push_back(r);
      t.nattrs++;
    }
    x.toks_.push_back(t);
  }

  static void end(void* ud, const XML_Char* name) {
    auto& x = *static_cast<xmlStream*>(ud);
    closeText(x);
    x.capOpen_ = false;
    x.g_->markToken(at(x));
    std::string_view n(name);
    rawTok t{TokKind::End, put(x, n), std::uint32_t(n.size()), 0, 0, 0, 0};
    x.toks_.push_back(t);
  }

  // Expat may deliver one run of text in many pieces, at line ends, references and buffer edges;
  // they are joined into one token. This relies on nothing else being added to the arena while the
  // run is open, which is why start and end close the run first.
  static void chars(void* ud, const XML_Char* s, int len) {
    auto& x = *static_cast<xmlStream*>(ud);
    std::string_view v(s, std::size_t(len));
    if (!x.openText_) {
      x.g_->markToken(at(x));
      x.toks_.push_back(rawTok{TokKind::Text, 0, 0, std::uint32_t(x.arena_.size()), 0, 0, 0});
      x.openText_ = true;
    }
    rawTok& t = x.toks_.back();
    // With a cap of 10 and 8 bytes held, a piece of 5 keeps 2 and adds 3 to cut. Later pieces keep
    // nothing and only raise cut.
    if (x.capOpen_ && t.textLen + v.size() > x.capMax_) {
      const std::size_t keep = x.capMax_ - t.textLen;
      t.cut += v.size() - keep;
      v = v.substr(0, keep);
      x.capped_ = true;
      // Only where the parser has taken every byte it was given may the next ones be passed over.
      x.textEnd_ = XML_GetCurrentByteIndex(x.parser_) + XML_GetCurrentByteCount(x.parser_);
    }
    x.arena_.append(v);
    t.textLen += std::uint32_t(v.size());
  }

  // Entity declarations are how a small part expands into a huge one, and no workbook part needs them.
  static void entity(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                     const XML_Char*, const XML_Char*) {
    auto& x = *static_cast<xmlStream*>(ud);
    if (!x.err_) x.err_ = Error("entity declarations are not allowed");
    XML_StopParser(x.parser_, XML_FALSE);
  }
};

// Complete before the constructor, whose unwinding destroys the member that holds it.
struct xmlStream::ahead {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<batch> q;
  std::vector<batch> spare;
  bool stop = false, running = true;
  std::jthread t;
};

xmlStream::xmlStream(std::unique_ptr<guardReader> g, std::string name, std::int64_t maxDepth,
                     std::int64_t maxElements)
    : g_(std::move(g)), name_(std::move(name)), maxDepth_(maxDepth), maxElements_(maxElements) {
  // Namespaces are resolved here rather than by expat, which would build a joined name for every tag: the parts
  // declare their few prefixes on the document element, and only local names are usually asked for.
  parser_ = XML_ParserCreate("UTF-8");
  // Expat hands this pointer to each callback, so the stream must not move once it is built.
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, sink::start, sink::end);
  XML_SetCharacterDataHandler(parser_, sink::chars);
  XML_SetEntityDeclHandler(parser_, sink::entity);
  chunk_.resize(64 * 1024);
}

// The thread reading ahead uses the parser, so it has to be joined before the parser is freed.
xmlStream::~xmlStream() {
  stopAhead();
  if (parser_) XML_ParserFree(parser_);
}

// Checked sixteen bytes at a time in a vector, since this is all the work of passing over megabytes of text.
std::size_t plainText(const char* s, std::size_t n) {
  using bytes = unsigned char __attribute__((vector_size(16)));
  auto bad = [](unsigned char c) { return c < 0x20 || c > 0x7E || c == '<' || c == '&' || c == ']'; };
  std::size_t i = 0;
  for (; i + sizeof(bytes) <= n; i += sizeof(bytes)) {
    bytes v;
    std::memcpy(&v, s + i, sizeof v);
    auto hit = (v < 0x20) | (v > 0x7E) | (v == '<') | (v == '&') | (v == ']');
    std::uint64_t half[2];
    std::memcpy(half, &hit, sizeof half);
    // A hit tells only that the block holds such a byte; the loop below finds it and also does the
    // tail of under 16 bytes. With n at 40 and a '<' at 20, the second block hits and the loop
    // goes from 16 to 20.
    if (half[0] | half[1]) break;
  }
  while (i < n && !bad(static_cast<unsigned char>(s[i]))) i++;
  return i;
}

// Reads one chunk, parses it and moves the whole tokens into out, which must come in empty, as its
// buffers are swapped in for the next step. It may leave out without tokens and not done, so
// callers have to repeat it.
void xmlStream::parseStep(batch& out) {
  auto n = g_->Read(chunk_.data(), chunk_.size());
  if (!n) {
    // A read error comes back in err without tokens, whereas a parse error goes into failed and
    // follows the tokens found before it.
    out.err = Wrap(n.error(), "{}: ", name_);
    out.done = true;
    return;
  }
  bool final = *n == 0;
  const char* from = chunk_.data();
  std::size_t len = *n;
  // textEnd_ equal to fed_ shows that expat has dealt with all it was given. Had it kept back half
  // a reference such as "&am", leaving out the next bytes would change what it reads.
  if (capped_ && openText_ && textEnd_ == fed_) {
    // The run goes on past its bound and the parser holds nothing of it unread: its plain characters are
    // counted and passed over, and the parser goes on at the first byte that may mean more.
    const std::size_t plain = plainText(from, len);
    toks_.back().cut += plain;
    passed_ += std::int64_t(plain);
    from += plain;
    len -= plain;
    if (len == 0 && !final) return;
  }
  // Counts only what expat is given, so that it can be compared with expat's own byte index in
  // textEnd_.
  fed_ += std::int64_t(len);
  // The final call is made even with no bytes, since that is when expat reports a document whose
  // elements are still open.
  if (XML_Parse(parser_, from, int(len), final) != XML_STATUS_OK) {
    // The tokens before the fault are still handed out, so that the fault is met where it lies.
    out.failed = err_ ? Wrap(*err_, "{}: ", name_)
                      : Error(fmt::format("{}: {} (line {})", name_, XML_ErrorString(XML_GetErrorCode(parser_)),
                                          XML_GetCurrentLineNumber(parser_)));
    out.done = true;
    openText_ = false;
  } else if (final) {
    out.done = true;
    openText_ = false;
  }
  if (openText_ && toks_.size() == 1) {
    // Nothing is whole yet: a run of text goes on, moved to the front once so that long text is not copied again
    // and again.
    rawTok& t = toks_.back();
    if (t.text != 0) {
      arena_.erase(0, t.text);
      t.text = 0;
    }
    rawAttrs_.clear();
    return;
  }
  out.arena.swap(arena_);
  out.toks.swap(toks_);
  out.attrs.swap(rawAttrs_);
  arena_.clear();
  toks_.clear();
  rawAttrs_.clear();
  // An open run is taken back out of the batch and becomes the first token of the next one, so
  // text is not handed out in halves. If a chunk ends in "<v>12" and the next begins with
  // "34</v>", the start tag goes out first and "1234" later as one token.
  if (openText_) {
    rawTok t = out.toks.back();
    out.toks.pop_back();
    arena_.append(out.arena, t.text, t.textLen);
    t.text = 0;
    toks_.push_back(t);
  }
}

// Clearing keeps the capacity, so later batches reuse the memory. While reading ahead, up to four
// are kept and the rest are freed.
void xmlStream::recycle(batch b) {
  b.arena.clear();
  b.toks.clear();
  b.attrs.clear();
  b.err.reset();
  b.failed.reset();
  b.done = false;
  if (ahead_) {
    std::lock_guard lk(ahead_->mu);
    if (ahead_->spare.size() < 4) ahead_->spare.push_back(std::move(b));
    return;
  }
  spare_ = std::move(b);
}

// Gets the next batch from the thread if there is one. Once the thread has finished and its queue
// is empty, parsing goes on in the caller, which then has the parser to itself.
xmlStream::batch xmlStream::take() {
  if (ahead_) {
    std::unique_lock lk(ahead_->mu);
    ahead_->cv.wait(lk, [&] { return !ahead_->q.empty() || !ahead_->running; });
    if (!ahead_->q.empty()) {
      batch b = std::move(ahead_->q.front());
      ahead_->q.pop_front();
      // The thread may be waiting for room in the queue.
      ahead_->cv.notify_all();
      return b;
    }
  }
  batch b = std::move(spare_);
  parseStep(b);
  return b;
}

// Moves parsing to a thread of its own; from here on the reader, the parser and the token buffers
// belong to it until it ends or stopAhead joins it. A second call, or one after the end, does
// nothing.
void xmlStream::readAhead() {
  if (ahead_ || done_) return;
  ahead_ = std::make_unique<ahead>();
  ahead_->t = std::jthread([this] {
    ahead& a = *ahead_;
    for (;;) {
      batch b;
      {
        std::lock_guard lk(a.mu);
        if (!a.spare.empty()) {
          b = std::move(a.spare.back());
          a.spare.pop_back();
        }
      }
      bool stop = false;
      // Long text can fill several chunks without completing a token, so this repeats until there
      // is something to hand out. The lock is not held during parsing, so the consumer can take
      // batches meanwhile.
      do {
        parseStep(b);
        std::lock_guard lk(a.mu);
        stop = a.stop;
      } while (b.toks.empty() && !b.done && !stop);
      const bool done = b.done;
      std::unique_lock lk(a.mu);
      // At most four batches wait, which bounds the memory when the consumer is slower than the
      // parser.
      a.cv.wait(lk, [&] { return a.q.size() < 4 || a.stop; });
      // Queued even when asked to stop: the parser has already consumed those bytes, and dropping
      // the batch would lose tokens from the middle of the part.
      a.q.push_back(std::move(b));
      if (done || a.stop) {
        a.running = false;
        a.cv.notify_all();
        return;
      }
      a.cv.notify_all();
    }
  });
}

void xmlStream::stopAhead() {
  if (!ahead_) return;
  {
    std::lock_guard lk(ahead_->mu);
    // Set under the lock and followed by a notify, so that a thread waiting for room in a full
    // queue wakes up and ends. Without that, the join would hang.
    ahead_->stop = true;
    ahead_->cv.notify_all();
  }
  ahead_->t.join();
  // What it made is handed out before this thread parses on.
  std::deque<batch> left = std::move(ahead_->q);
  ahead_.reset();
  aheadLeft_ = std::move(left);
}

Status xmlStream::fill() {
  while (!done_) {
    batch b;
    // Batches left over from the thread come before anything parsed now, or the tokens would be
    // out of order.
    if (!aheadLeft_.empty()) {
      b = std::move(aheadLeft_.front());
      aheadLeft_.pop_front();
    } else {
      b = take();
    }
    // The used batch goes back for reuse, so the text and names of tokens taken from it are no
    // longer valid afterwards.
    recycle(std::exchange(cur_, std::move(b)));
    pos_ = 0;
    if (cur_.err) {
      failed_ = *cur_.err;
      done_ = true;
      return std::unexpected(*cur_.err);
    }
    // Kept until next has given out the tokens of this batch, which come before the fault in the
    // document.
    if (cur_.failed) failed_ = std::move(cur_.failed);
    if (cur_.done) done_ = true;
    if (!cur_.toks.empty()) return Ok();
  }
  return Ok();
}

// Returns the next token, nothing at the end, or the stored error, which later calls repeat. The
// token's text, names and attributes point into the current batch and attrs_, so a caller must
// copy what it needs before calling again.
qel::Result<std::optional<xmlToken>> xmlStream::next() {
  while (pos_ >= cur_.toks.size()) {
    if (done_) {
      if (failed_) return std::unexpected(*failed_);
      return std::nullopt;
    }
    QEL_TRY(fill());
  }
  const rawTok& r = cur_.toks[pos_++];
  xmlToken t;
  t.kind = r.kind;
  auto view = [&](std::uint32_t at, std::uint32_t len) { return std::string_view(cur_.arena).substr(at, len); };
  if (r.kind == TokKind::Text) {
    t.text = view(r.text, r.textLen);
    t.cut = std::size_t(r.cut);
    return t;
  }
  std::string_view name = view(r.name, r.nameLen), prefix;
  if (auto c = name.find(':'); c != std::string_view::npos) {
    prefix = name.substr(0, c);
    t.local = name.substr(c + 1);
  } else {
    t.local = name;
  }
  if (r.kind == TokKind::End) {
    t.ns = resolve(prefix, true);
    while (!scopes_.empty() && scopes_.back().depth >= depth_) scopes_.pop_back();
    depth_--;
    return t;
  }
  // Raised before the attributes are read, so that a namespace declared on this element is
  // recorded at the element's own depth. The matching end tag drops the scopes at that depth and
  // then lowers it.
  depth_++;
  if (depth_ > maxDepth_) return FailWrap(limitsError(), "{} nests elements more than {} deep: ", name_, maxDepth_);
  attrs_.clear();
  for (std::uint32_t i = 0; i < r.nattrs; i++) {
    const rawAttr& a = cur_.attrs[r.attrs + i];
    std::string_view an = view(a.name, a.nameLen);
    if (an == "xmlns" || an.starts_with("xmlns:")) {
      // "xmlns" declares the default namespace under an empty prefix, and "xmlns:r" gives "r".
      // Declarations go into scopes_ and do not appear among the token's attributes.
      scopes_.push_back({depth_, std::string(an.size() > 5 ? an.substr(6) : std::string_view()),
                         std::string(view(a.value, a.valueLen))});
      continue;
    }
    xmlAttr& x = attrs_.emplace_back();
    if (auto c = an.find(':'); c != std::string_view::npos) {
      x.ns = resolve(an.substr(0, c), false);
      x.local = an.substr(c + 1);
    } else {
      x.local = an;
    }
    x.value = view(a.value, a.valueLen);
  }
  // Looked up after the loop, because an element may use a prefix that it declares itself.
  t.ns = resolve(prefix, true);
  // Taken only now, since attrs_ may have moved while it grew.
  t.attrs = attrs_.data();
  t.nattrs = attrs_.size();
  return t;
}

std::string_view xmlStream::resolve(std::string_view prefix, bool element) const {
  if (prefix.empty() && !element) return {};  // an attribute without a prefix is in no namespace
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  // Goes from the innermost scope outwards, so an inner declaration hides an outer one with the
  // same prefix. A prefix that was not declared gives an empty namespace, not an error.
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    if (it->prefix == prefix) return it->uri;
  }
  return {};
}

Status xmlStream::skip() {
  // Counts the skipped element itself; the start tags that inside hands over are added to it.
  ++skipped_;
  return inside([&](const xmlToken& t) { skipped_ += t.kind == TokKind::Start; });
}

Status xmlStream::text(std::string& buf) {
  std::size_t cut = 0;
  return text(buf, cut);
}

// Adds to both buf and cut without resetting them, so the caller starts them off. A cut above 0
// tells that the text was longer than what buf received.
Status xmlStream::text(std::string& buf, std::size_t& cut) {
  return inside([&](const xmlToken& t) {
    if (t.kind != TokKind::Text) return;
    buf.append(t.text);
    cut += t.cut;
  });
}

// --- The package --------------------------------------------------------------------------------------------------

bool validPath(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  if (name.find('\\') != std::string_view::npos) return false;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view el = name.substr(i, j - i);
    if (el.empty() || el == "." || el == "..") return false;
    i = j + 1;
  }
  return true;
}

// Folder is empty or ends in a slash, as rels passes it. A target that starts with a slash counts
// from the package root instead. From "xl/worksheets/", "../drawings/d.xml" gives
// "xl/drawings/d.xml", and three ".." climb out of the package and give nothing.
std::optional<std::string> resolvePart(std::string_view folder, std::string_view target) {
  if (target.empty()) return std::nullopt;
  std::string path = target.front() == '/' ? std::string(target.substr(1)) : std::string(folder) + std::string(target);
  std::vector<std::string_view> els;
  std::string_view p(path);
  std::size_t i = 0;
  bool climbed = false;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    if (el == "..") {
      if (els.empty()) climbed = true;
      else els.pop_back();
    } else if (!el.empty() && el != ".") {
      els.push_back(el);
    }
    i = j + 1;
  }
  if (climbed) return std::nullopt;
  std::string out;
  for (std::string_view el : els) {
    if (!out.empty()) out.push_back('/');
    out.append(el);
  }
  // The elements are joined without "." and "..", but a backslash can still be in them, and
  // validPath refuses that.
  if (out.empty() || !validPath(out)) return std::nullopt;
  return out;
}

xlsxPackage::~xlsxPackage() {
  if (z_) zip_discard(z_);
}

qel::Result<std::unique_ptr<xlsxPackage>> xlsxPackage::index(zip* z, const xlsxLimits& lim) {
  // The package owns the archive from here on, so each early return below closes it.
  std::unique_ptr<xlsxPackage> p(new xlsxPackage(z, lim));
  zip_int64_t n = zip_get_num_entries(z, 0);
  if (n > lim.entries) {
    return FailWrap(limitsError(), "the workbook holds {} files, more than {}: ", n, lim.entries);
  }
  for (zip_int64_t i = 0; i < n; i++) {
    const char* raw = zip_get_name(z, zip_uint64_t(i), 0);
    std::string_view name = raw ? raw : "";
    // Folder entries are left out of the map, though they do count towards the limit on entries
    // above.
    if (!name.empty() && name.back() == '/') continue;
    if (!validPath(name)) return Fail("the workbook holds a file with an unsafe name, {}", Quote(name));
    // Keys are in lower case, so two names that differ only in ASCII case count as the same part
    // and the workbook is refused. The value is the entry's index in the zip.
    auto [it, fresh] = p->parts_.emplace(lower(name), i);
    if (!fresh) return Fail("the workbook holds {} twice", name);
  }
  return p;
}

qel::Result<std::unique_ptr<xlsxPackage>> xlsxPackage::openFile(const std::string& path, const xlsxLimits& lim) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open {}: {}", path, std::strerror(errno));
  int err = 0;
  zip* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  // libzip takes over the descriptor only when it succeeds, so on failure it has to be closed
  // here.
  if (!z) {
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Fail("not an Excel workbook, or an encrypted one ({})", msg);
  }
  return index(z, lim);
}

qel::Result<std::unique_ptr<xlsxPackage>> xlsxPackage::openBytes(std::string_view bytes, const xlsxLimits& lim) {
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 tells libzip not to free the buffer. It reads from the caller's bytes without copying
  // them, so they have to outlive the package.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) {
    // The archive takes over the source only when it opens, so a failed open leaves it to be freed
    // here.
    if (src) zip_source_free(src);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Fail("not an Excel workbook, or an encrypted one ({})", msg);
  }
  zip_error_fini(&ze);
  return index(z, lim);
}

bool xlsxPackage::has(std::string_view name) const { return parts_.count(lower(name)) > 0; }

// A missing part gives a null reader, not an error, so callers check for both. The reader adds its
// counts to this package.
qel::Result<std::unique_ptr<guardReader>> xlsxPackage::openPart(std::string_view name) {
  auto it = parts_.find(lower(name));
  if (it == parts_.end()) return std::unique_ptr<guardReader>();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_, zip_uint64_t(it->second), 0, &st) != 0) return Fail("{}: {}", name, zip_strerror(z_));
  std::optional<guardReader::deflated> raw;
  constexpr auto whole = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
  // Inflating here needs plain deflate data and a known checksum and size to check the result
  // against. Anything else is left to libzip.
  if ((st.valid & whole) == whole && st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE)
    raw = guardReader::deflated{st.crc, std::int64_t(st.size)};
  // The flag has to agree with raw: with it zip_fread returns the compressed bytes, without it the
  // unpacked ones.
  zip_file* f = zip_fopen_index(z_, zip_uint64_t(it->second), raw ? ZIP_FL_COMPRESSED : 0);
  if (!f) return Fail("{}: {}", name, zip_strerror(z_));
  std::int64_t comp = (st.valid & ZIP_STAT_COMP_SIZE) ? std::int64_t(st.comp_size) : 0;
  return std::make_unique<guardReader>(this, f, std::string(name), comp, raw);
}

std::int64_t xlsxPackage::maxElements() const {
  // An element limit that is set wins; otherwise it is four elements for each possible cell plus
  // 16,777,216 for the rest.
  return lim_.elements > 0 ? lim_.elements : 4 * sheet::MaxCells() + (std::int64_t(1) << 24);
}

std::unique_ptr<xmlStream> xlsxPackage::stream(std::unique_ptr<guardReader> g, std::string_view name) const {
  return std::make_unique<xmlStream>(std::move(g), std::string(name), lim_.depth, maxElements());
}

qel::Result<std::unique_ptr<xmlStream>> xlsxPackage::open(std::string_view name) {
  auto g = openPart(name);
  if (!g) return std::unexpected(std::move(g.error()));
  // Passes a missing part on as a null stream, which rels in turn reports as having no
  // relationships.
  if (!*g) return std::unique_ptr<xmlStream>();
  return stream(std::move(*g), name);
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels", and an empty part
// name leads to "_rels/.rels", those of the package itself.
qel::Result<std::optional<xlsxRels>> xlsxPackage::rels(std::string_view part) {
  std::string_view folder, base = part;
  if (auto s = part.rfind('/'); s != std::string_view::npos) {
    folder = part.substr(0, s + 1);
    base = part.substr(s + 1);
  }
  std::string relName = std::string(folder) + "_rels/" + std::string(base) + ".rels";
  auto x = open(relName);
  if (!x) return std::unexpected(std::move(x.error()));
  if (!*x) return std::optional<xlsxRels>();
  xlsxRels out;
  for (;;) {
    auto t = (*x)->next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) break;
    const xmlToken& tok = **t;
    if (tok.kind != TokKind::Start || !tok.is("Relationship")) continue;
    // External targets lie outside the package, so they are not resolved as part names.
    if (lower(tok.attrOr("TargetMode")) == "external") continue;
    std::string id(tok.attrOr("Id"));
    std::string_view typ = tok.attrOr("Type");
    // Keeps only the last piece of the type, so that one ending in "/relationships/worksheet" is
    // just "worksheet", whichever namespace stands before it.
    if (auto s = typ.rfind('/'); s != std::string_view::npos) typ = typ.substr(s + 1);
    auto target = resolvePart(folder, tok.attrOr("Target"));
    if (!target) continue;
    // With a repeated id the last one wins. Once the map holds as many entries as the package may
    // have files, new ids are passed over without an error, but known ids are still updated.
    if (auto it = out.find(id); it != out.end()) {
      it->second = {std::string(typ), std::move(*target)};
    } else if (std::int64_t(out.size()) < lim_.entries) {
      out.emplace(std::move(id), xlsxRel{std::string(typ), std::move(*target)});
    }
  }
  return std::optional<xlsxRels>(std::move(out));
}

}  // namespace qel::fileio
