// The workbook file writer: the frame of both forms, the head lines and each sheet's body.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <ostream>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/numtext.h"
#include "locale/locale.h"
#include "qjson/qjson.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/filerecord.h"

namespace qel::sheet {

namespace {

constexpr std::size_t kBuffer = 65536;
// Rows a writer thread takes at a time, and the most cells a sheet has for its lines to be written on one thread.
constexpr std::int64_t kChunkRows = 8192;
constexpr std::int64_t kFewCells = 200000;

// Everything goes into one buffer; a stream destination receives it in pieces of at least 64 KiB.
class sink {
 public:
  explicit sink(std::string& into) : buf_(into) {}
  sink(std::string& scratch, std::ostream& os) : buf_(scratch), os_(&os) { buf_.reserve(2 * kBuffer); }

  std::string& buf() { return buf_; }
  // Rows of cells a writer thread takes at a time; 0: every cell on this thread, its record encoded whole.
  std::int64_t chunkRows = kChunkRows;
  // Whether what is written ends in memory, where every piece is at hand until the end.
  bool inMemory() const { return os_ == nullptr; }
  void put(std::string_view s) {
    // A large piece (the lines of a chunk of rows) goes to the stream as it is, not copied through the buffer.
    if (os_ && s.size() >= kBuffer) {
      spill();
      os_->write(s.data(), std::streamsize(s.size()));
      return;
    }
    buf_.append(s);
    if (os_ && buf_.size() >= kBuffer) spill();
  }
  Status flush() {
    spill();
    if (os_) os_->flush();
    if (os_ && !*os_) return Fail("write failed");
    return Ok();
  }

 private:
  void spill() {
    if (!os_ || buf_.empty()) return;
    os_->write(buf_.data(), std::streamsize(buf_.size()));
    buf_.clear();
  }
  std::string& buf_;
  std::ostream* os_ = nullptr;
};

// A member a subsystem owns comes from its record (filerecord.h); one that no record claims is written as the file
// had it.
std::optional<std::string> member(const Sheet& s, std::string_view key) {
  if (const FileRecord* r = RecordFor(key, true)) return r->Write(*s.Book(), &s);
  if (const std::string* v = s.kept().find(key)) return *v;
  return std::nullopt;
}
// Whether the sheet has the member, without copying a kept one.
bool hasMember(const Sheet& s, std::string_view key) {
  if (const FileRecord* r = RecordFor(key, true)) return r->Write(*s.Book(), &s).has_value();
  return s.kept().find(key) != nullptr;
}
std::optional<std::string> member(const Workbook& wb, std::string_view key) {
  if (const FileRecord* r = RecordFor(key, false)) return r->Write(wb, nullptr);
  if (const std::string* v = wb.kept().find(key)) return *v;
  return std::nullopt;
}

bool anySheet(const Workbook& wb, bool (*test)(const Sheet&)) {
  for (std::int64_t i = 0; i < wb.Len(); ++i)
    if (test(*wb.Sheet(i))) return true;
  return false;
}

bool hasTables(const Sheet& s) { return hasMember(s, keptTables); }
bool hasPivot(const Sheet& s) { return fileAccess::hasPivot(s) || hasMember(s, "pivot"); }
bool isNotebook(const Sheet& s) {
  std::optional<std::string> tab = member(s, "tab");
  return fileAccess::notebook(s) || (tab && *tab == "\"notebook\"");
}
bool hasRegions(const Sheet& s) { return hasMember(s, "regions"); }
bool isSource(const Sheet& s) { return s.IsSource(); }

// The single-sheet form fits.
bool single(const Workbook& wb) {
  if (wb.Len() != 1 || !wb.crossUsers().empty()) return false;
  const Sheet& s = *wb.Sheet(0);
  return !hasPivot(s) && !isNotebook(s) && !hasTables(s) && !isSource(s);
}

int versionOf(const Workbook& wb, bool one) {
  if (one) {
    const Sheet& s = *wb.Sheet(0);
    return !wb.Names().empty() || s.view().frozenRows > 0 || s.view().frozenCols > 0 || s.view().filter ? 3 : 2;
  }
  if (anySheet(wb, isSource)) return 7;
  if (anySheet(wb, hasTables)) return 6;
  if (anySheet(wb, hasPivot)) return 5;
  return 4;
}

// The elements of a kept array, one per line under the indent.
void arrayLines(sink& w, std::string_view indent, std::string_view key, std::string_view json) {
  auto v = qjson::Decode(json);
  if (!v || v->Kind != qjson::KindArray) return;  // kept arrays were checked when read
  w.put(",\n");
  w.put(indent);
  w.put("\"");
  w.put(key);
  w.put("\": [");
  for (std::size_t i = 0; i < v->Elems.size(); ++i) {
    w.put(i ? ",\n" : "\n");
    w.put(indent);
    w.put("  ");
    w.put(v->Elems[i].Raw);
  }
  w.put("\n");
  w.put(indent);
  w.put("]");
}

std::string namesLine(const Workbook& wb) {
  std::string out = "\"names\": {";
  bool first = true;
  for (const Name& n : wb.Names()) {
    if (!first) out += ", ";
    first = false;
    appendJSONString(out, n.Name);
    out += ": ";
    appendJSONString(out, n.Ref());
  }
  out += "}";
  return out;
}

std::string macrosLines(std::string_view json) {
  std::string out = "\"macros\": [";
  auto v = qjson::Decode(json);
  if (v && v->Kind == qjson::KindArray) {
    for (std::size_t i = 0; i < v->Elems.size(); ++i) {
      out += i ? ",\n    " : "\n    ";
      out += v->Elems[i].Raw;
    }
  }
  out += "\n  ]";
  return out;
}

std::string headLines(const Workbook& wb) {
  std::vector<std::string> parts;
  if (!wb.Names().empty()) parts.push_back(namesLine(wb));
  if (wb.settings().decimal) parts.emplace_back("\"arithmetic\": \"decimal\"");
  if (const locale::Locale* l = wb.settings().locale) {
    std::string t = "\"locale\": ";
    appendJSONString(t, l->Tag);
    parts.push_back(std::move(t));
  }
  std::optional<std::string> macros = member(wb, keptMacros);
  std::optional<std::string> origin = member(wb, keptOrigin);
  if (origin && (macros || anySheet(wb, hasRegions) || anySheet(wb, isNotebook)))
    parts.push_back("\"macroOrigin\": " + *origin);
  if (macros) parts.push_back(macrosLines(*macros));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ",\n  ";
    out += parts[i];
  }
  return out;
}

// "%q: %d" entries in ascending key order.
template <typename Key>
void intMap(sink& w, std::string_view indent, std::string_view key,
            const std::unordered_map<std::int64_t, std::int64_t>& m, Key name) {
  if (m.empty()) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> list(m.begin(), m.end());
  std::sort(list.begin(), list.end());
  std::string& b = w.buf();
  b += indent;
  b += "\"";
  b += key;
  b += "\": {";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) b += ", ";
    b += "\"";
    name(b, list[i].first);
    b += "\": ";
    b += numtext::Int(list[i].second);
  }
  b += "},\n";
}

// Runs of consecutive lines with equal formats, each as one entry keyed by its first and last line.
void lineRuns(std::vector<std::string>& entries, const std::optional<std::unordered_map<std::int64_t, LineFmt>>& m,
              void (*name)(std::string&, std::int64_t)) {
  if (!m) return;
  std::vector<std::pair<std::int64_t, const LineFmt*>> list;
  list.reserve(m->size());
  for (const auto& [n, f] : *m) list.emplace_back(n, &f);
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < list.size();) {
    std::size_t j = i;
    while (j + 1 < list.size() && list[j + 1].first == list[j].first + 1 && *list[j + 1].second == *list[i].second)
      ++j;
    std::string key;
    name(key, list[i].first);
    key += ':';
    name(key, list[j].first);
    std::string e;
    appendJSONString(e, key);
    e += ": ";
    (void)encodeRecord(e, {}, std::nullopt, list[i].second->Format, list[i].second->Style, {});
    entries.push_back(std::move(e));
    i = j + 1;
  }
}

void writeLines(sink& w, std::string_view indent, const Sheet& s) {
  const LineFormats& lines = s.lines();
  if (lines.none()) return;
  std::vector<std::string> entries;
  if (!lines.sheet.IsZero()) {
    std::string e = "\"A:XFD\": ";
    (void)encodeRecord(e, {}, std::nullopt, lines.sheet.Format, lines.sheet.Style, {});
    entries.push_back(std::move(e));
  }
  lineRuns(entries, lines.cols, [](std::string& b, std::int64_t c) { b += formula::ColName(c); });
  lineRuns(entries, lines.rows, [](std::string& b, std::int64_t r) { b += numtext::Int(r + 1); });
  std::string& b = w.buf();
  b += indent;
  b += "\"lines\": {";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) b += ", ";
    b += entries[i];
  }
  b += "},\n";
}

// The cell lines of rows r0..r1, each opening with a comma, a line feed and the indent; false with err set at the
// first cell that fails.
bool cellLines(std::string& out, std::string_view indent, const CellStore& cells, std::int64_t r0, std::int64_t r1,
               WriteMemo* memo, Status& err) {
  return cells.keysIn({0, r0}, {formula::MaxCols - 1, r1}, [&](Addr a) {
    const std::size_t was = out.size();
    out += ",\n";
    out += indent;
    out += "  \"";
    appendAddr(out, a);
    out += "\": ";
    auto wrote = appendSaved(out, cells, a, memo);
    if (!wrote) {
      err = std::unexpected(std::move(wrote.error()));
      return false;
    }
    if (!*wrote) out.resize(was);
    return true;
  });
}

// The lines of rows r0..r1 of columns c0..c1 as cellLines writes them, from each column's slots walked in turn:
// no lookup per cell, and each row's number and each column's letters made once. The column walks are placed
// in row-major order by counting the cells of each row.
class rowsWriter {
 public:
  rowsWriter(const CellStore& cells, std::string_view indent, std::int64_t c0, std::int64_t c1)
      : cells_(cells), c0_(c0) {
    for (std::int64_t c = c0; c <= c1; ++c) {
      std::string& l = heads_.emplace_back(",\n");
      l += indent;
      l += "  \"";
      appendAddr(l, {c, 0});
      l.pop_back();  // the row's "1"
    }
  }

  bool lines(std::string& out, std::int64_t r0, std::int64_t r1, WriteMemo* memo, Status& err) const {
    thread_local std::vector<entry> byRow;
    thread_local std::vector<std::uint32_t> at;
    // The cells of each row counted, then each placed after the rows above it and the columns before it.
    at.assign(std::size_t(r1 - r0 + 2), 0);
    for (std::size_t k = 0; k < heads_.size(); ++k) {
      cells_.colSlots(c0_ + std::int64_t(k), r0, r1, [&](std::int64_t r, const Slot&, bool) {
        ++at[std::size_t(r - r0) + 1];
        return true;
      });
    }
    for (std::size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
    byRow.resize(at.back());
    for (std::size_t k = 0; k < heads_.size(); ++k) {
      cells_.colSlots(c0_ + std::int64_t(k), r0, r1, [&](std::int64_t r, const Slot& s, bool) {
        byRow[at[std::size_t(r - r0)]++] = {&s, std::uint32_t(r - r0), std::uint32_t(k)};
        return true;
      });
    }
    // The row's number and what follows it up to the record.
    char tail[32];
    std::size_t nTail = 0;
    std::uint32_t row = ~0u;
    for (const entry& e : byRow) {
      if (e.row != row) {
        row = e.row;
        char* end = std::to_chars(tail, tail + 24, r0 + row + 1).ptr;
        std::memcpy(end, "\": ", 3);
        nTail = std::size_t(end + 3 - tail);
      }
      const std::size_t was = out.size();
      out += heads_[e.col];
      out.append(tail, nTail);
      auto wrote = appendSlot(out, cells_, {c0_ + std::int64_t(e.col), r0 + row}, *e.slot, memo);
      if (!wrote) {
        err = std::unexpected(std::move(wrote.error()));
        return false;
      }
      if (!*wrote) out.resize(was);
    }
    return true;
  }

 private:
  struct entry {
    const Slot* slot;
    std::uint32_t row, col;  // from r0 and c0
  };
  const CellStore& cells_;
  std::int64_t c0_;
  std::vector<std::string> heads_;  // by column from c0: a line's opening up to the column's letters
};

// The lines of a sheet's cells, row ranges written on all cores and passed on in order. The lines come out as the
// row-major walk writes them one by one: only the first loses its comma.
class cellWriter {
 public:
  cellWriter(const CellStore& cells, std::string_view indent, const Rect& used, std::int64_t rows)
      : rows_(cells, indent, used.From.Col, used.To.Col), r0_(used.From.Row), step_(rows),
        n_(std::size_t((used.To.Row - used.From.Row) / rows + 1)), r1_(used.To.Row), chunks_(n_) {}

  // Hands each chunk's lines to put, in order; the first cell's error stops it.
  template <typename Put>
  Status run(Put&& put) {
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::size_t helpers = std::min(cores, n_) - 1;
    {
      std::vector<std::jthread> threads;
      threads.reserve(helpers);
      for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back([this](std::stop_token st) { work(st); });
      Status err = Ok();
      for (std::size_t i = 0; i < n_ && err; ++i) {
        std::unique_lock lk(m_);
        // Nobody has taken it yet: written here.
        if (next_ <= i) {
          next_ = i + 1;
          lk.unlock();
          write(i);
          lk.lock();
        }
        done_.wait(lk, [&] { return chunks_[i].ready; });
        chunk& c = chunks_[i];
        lk.unlock();
        if (!c.err) {
          err = std::move(c.err);
        } else {
          put(std::string_view(c.text));
        }
        // Its room serves a later chunk: memory already touched, and grown to a chunk's size.
        c.text.clear();
        lk.lock();
        spare_.push_back(std::move(c.text));
        ++passed_;
        lk.unlock();
        // One chunk more may be taken: one helper woken, not all of them, each of which would take this thread's
        // core for nothing on a loaded machine.
        more_.notify_one();
      }
      {
        std::lock_guard lk(m_);
        stop_ = true;
      }
      more_.notify_all();
      return err;
    }
  }

  // Appends every chunk's lines to out, the first line without its comma; whether there was any, or the first
  // cell's error. Every chunk is written before any is placed: the text's whole length is then known, so that it
  // is made once and the chunks are copied into it on all cores. Copied on one thread into a text grown as it
  // goes, the pages of a large text are touched one at a time, some more than once: that took longer than writing
  // the lines.
  Result<bool> gather(std::string& out) {
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::size_t threads = std::min(cores, n_);
    // fn(i) for each chunk i, on as many threads as there are cores, this one among them. Each takes the next chunk
    // as it comes free rather than a fixed share of them (as onAllCores hands out): the threads start one after
    // another, and the last to start would hold up the text; in a room's turn that was half as long again.
    auto onAll = [&](auto fn) {
      std::atomic<std::size_t> next{0};
      auto take = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n_;) fn(i);
      };
      std::vector<std::jthread> helpers;
      helpers.reserve(threads - 1);
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(take);
      take();
    };
    onAll([this](std::size_t i) { write(i); });
    std::vector<std::size_t> at(n_ + 1, 0);
    std::size_t first = n_;  // the first chunk with lines, whose first one loses its comma
    for (std::size_t i = 0; i < n_; ++i) {
      chunk& c = chunks_[i];
      if (!c.err) return std::unexpected(std::move(c.err.error()));
      std::size_t len = c.text.size();
      if (first == n_ && len > 0) {
        first = i;
        --len;
      }
      at[i + 1] = at[i] + len;
    }
    if (first == n_) return false;
    const std::size_t was = out.size(), need = was + at[n_];
    // Room for what follows too: the text grown by a line feed after it would be copied whole. Untouched, the
    // room takes no memory.
    if (out.capacity() < need + kBuffer) out.reserve(std::max(need + need / 8 + kBuffer, 2 * out.capacity()));
    out.resize_and_overwrite(need, [&](char* p, std::size_t n) {
      onAll([&](std::size_t i) {
        std::string_view t = chunks_[i].text;
        if (i == first) t.remove_prefix(1);
        if (!t.empty()) std::memcpy(p + was + at[i], t.data(), t.size());
        // Freed on the thread that copied it, not all of them after on this one.
        std::string().swap(chunks_[i].text);
      });
      return n;
    });
    return true;
  }

 private:
  struct chunk {
    std::string text;
    Status err = Ok();
    bool ready = false;
  };

  void write(std::size_t i) {
    chunk& c = chunks_[i];
    {
      std::lock_guard lk(m_);
      if (!spare_.empty()) {
        c.text = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    thread_local WriteMemo memo;
    memo.clear();
    const std::int64_t from = r0_ + std::int64_t(i) * step_, to = std::min(r1_, from + step_ - 1);
    Status err = Ok();
    rows_.lines(c.text, from, to, &memo, err);
    std::lock_guard lk(m_);
    c.err = std::move(err);
    c.ready = true;
    done_.notify_one();  // only the thread passing the chunks on waits for them
  }

  void work(std::stop_token st) {
    // At most a few chunks ahead of the one passed on, so that the lines held wait for little.
    const std::size_t ahead = 2 * std::max<std::size_t>(1, std::thread::hardware_concurrency());
    std::unique_lock lk(m_);
    for (;;) {
      more_.wait(lk, [&] { return stop_ || st.stop_requested() || (next_ < n_ && next_ < passed_ + ahead); });
      if (stop_ || st.stop_requested() || next_ >= n_) return;
      std::size_t i = next_++;
      lk.unlock();
      write(i);
      lk.lock();
    }
  }

  const rowsWriter rows_;
  std::int64_t r0_, step_;
  std::size_t n_;
  std::int64_t r1_;
  std::vector<chunk> chunks_;
  std::mutex m_;
  std::condition_variable done_, more_;
  std::size_t next_ = 0, passed_ = 0;  // under m_
  std::vector<std::string> spare_;     // under m_: the emptied texts of chunks passed on
  bool stop_ = false;
};

Status writeCells(sink& w, std::string_view indent, const Sheet& s) {
  w.put(indent);
  w.put("\"cells\": {");
  const CellStore& cells = s.cells();
  bool any = false;
  auto put = [&](std::string_view lines) {
    if (lines.empty()) return;
    w.put(any ? lines : lines.substr(1));
    any = true;
  };
  if (auto used = cells.bounds({0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1})) {
    const std::int64_t rows = w.chunkRows;
    if (rows == 0 || (rows == kChunkRows && cells.len() <= kFewCells) || used->To.Row - used->From.Row < rows) {
      std::string lines;
      WriteMemo memo;
      Status err = Ok();
      cellLines(lines, indent, cells, used->From.Row, used->To.Row, rows ? &memo : nullptr, err);
      QEL_TRY(err);
      put(lines);
    } else if (w.inMemory()) {
      cellWriter cw(cells, indent, *used, rows);
      auto gathered = cw.gather(w.buf());
      QEL_TRY(gathered);
      any = *gathered;
    } else {
      cellWriter cw(cells, indent, *used, rows);
      QEL_TRY(cw.run(put));
    }
  }
  if (any) {
    w.put("\n");
    w.put(indent);
  }
  w.put("}");
  return Ok();
}

Status writeBody(sink& w, std::string_view indent, const Sheet& s, std::string_view head) {
  intMap(w, indent, "widths", s.Widths(), [](std::string& b, std::int64_t c) { b += formula::ColName(c); });
  s.writeHeights(w.buf(), indent);
  writeLines(w, indent, s);
  if (!head.empty()) {
    w.put(indent);
    w.put(head);
    w.put(",\n");
  }
  QEL_TRY(s.writeView(w.buf(), indent));
  if (std::optional<std::string> v = member(s, keptTables)) {
    w.put(indent);
    w.put("\"tables\": ");
    w.put(*v);
    w.put(",\n");
  }
  QEL_TRY(writeCells(w, indent, s));
  // The parts after the cells, each opening with ",\n" so that the body ends without a line feed.
  for (std::string_view key : keptParts) {
    std::optional<std::string> v = member(s, key);
    if (!v) continue;
    if (!v->empty() && v->front() == '[') {
      arrayLines(w, indent, key, *v);
      continue;
    }
    w.put(",\n");
    w.put(indent);
    w.put("\"");
    w.put(key);
    w.put("\": ");
    w.put(*v);
  }
  return Ok();
}

Status writeBook(const Workbook& wb, sink& w) {
  bool one = single(wb);
  w.put("{\n  \"version\": ");
  w.put(numtext::Int(versionOf(wb, one)));
  w.put(",\n");
  std::string head = headLines(wb);
  if (one) {
    const Sheet& s = *wb.Sheet(0);
    if (s.Name() != "Sheet1") {
      w.put("  \"name\": ");
      appendJSONString(w.buf(), s.Name());
      w.put(",\n");
    }
    QEL_TRY(writeBody(w, "  ", s, head));
    w.put("\n}\n");
    return w.flush();
  }
  if (!head.empty()) {
    w.put("  ");
    w.put(head);
    w.put(",\n");
  }
  std::int64_t active = std::min(wb.Active(), wb.Len() - 1);
  if (active > 0) {
    w.put("  \"active\": ");
    w.put(numtext::Int(active));
    w.put(",\n");
  }
  w.put("  \"sheets\": [");
  for (std::int64_t i = 0; i < wb.Len(); ++i) {
    const Sheet& s = *wb.Sheet(i);
    w.put(i ? ",\n    {\n      \"name\": " : "\n    {\n      \"name\": ");
    appendJSONString(w.buf(), s.Name());
    w.put(",\n");
    if (s.Hidden()) w.put("      \"hidden\": true,\n");
    QEL_TRY(writeBody(w, "      ", s, {}));
    w.put("\n    }");
  }
  w.put("\n  ]\n}\n");
  return w.flush();
}

}  // namespace

Status Write(const Workbook& wb, std::string& out) {
  sink w(out);
  return writeBook(wb, w);
}

Status writeBookIn(const Workbook& wb, std::string& out, std::int64_t chunkRows) {
  sink w(out);
  w.chunkRows = chunkRows;
  return writeBook(wb, w);
}

Status Write(const Workbook& wb, std::ostream& out) {
  std::string buf;
  sink w(buf, out);
  return writeBook(wb, w);
}

Status Write(const Sheet& s, std::ostream& out) { return Write(*s.Book(), out); }

Status Save(const Workbook& wb, const std::string& path) {
  std::string text;
  QEL_TRY(Write(wb, text));
  return WriteFileAtomic(path, text);
}

}  // namespace qel::sheet
