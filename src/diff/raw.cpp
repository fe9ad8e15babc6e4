// The raw model: every part of a workbook file held as its own compact JSON text.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/unicode.h"
#include "base/utf8.h"
#include "diff/diff_internal.h"
#include "formula/ref.h"
#include "qjson/qjson.h"
#include "qjson/scanner.h"
#include "sheet/file/file.h"
#include "sheet/formulaops.h"
#include "sheet/workbook.h"

namespace qel::diff {

namespace {

Error wrongKind(qjson::Kind k, std::string_view want) {
  return Error(fmt::format("{} where {} was expected", qjson::KindName(k), want));
}

RawMap membersOf(const qjson::Value& v) {
  RawMap m;
  for (const qjson::Member& mem : v.Members) m[mem.Key] = std::string(mem.Value.Raw);
  return m;
}

// A decimal integer, as the whole text.
std::optional<std::int64_t> decimalInt(std::string_view s) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

}  // namespace

bool isBookKey(std::string_view key) {
  static const std::unordered_set<std::string_view> keys = {
      "version", "names", "active", "arithmetic", "locale", "macroOrigin", "shellHistory", "macros", "sheets"};
  return keys.contains(key);
}

bool spaced(std::string_view text) {
  // A loop of its own: find_first_of asks its set of each byte in turn.
  return std::any_of(text.begin(), text.end(),
                     [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; });
}

bool nestedAfterFirst(std::string_view r) {
  return std::any_of(r.begin() + std::min<std::ptrdiff_t>(1, std::ssize(r)), r.end(),
                     [](char ch) { return ch == '{' || ch == '['; });
}

std::string compact(std::string_view text) {
  // Most parts are written compact already; only text with white space somewhere can change.
  if (!spaced(text)) return std::string(text);
  return qjson::Compact(text);
}

std::string jsonString(std::string_view s) {
  std::string out;
  qjson::AppendString(out, s);
  return out;
}

std::string encodeObject(const RawMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    qjson::AppendString(out, k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

Raw lookup(const RawMap& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

Result<RawMap> decodeObject(std::string_view text) {
  auto v = qjson::Decode(text);
  if (!v) return std::unexpected(v.error());
  if (v->Kind == qjson::KindNull) return RawMap{};
  if (v->Kind != qjson::KindObject) return std::unexpected(wrongKind(v->Kind, "an object"));
  return membersOf(*v);
}

namespace {

// Members as (key, compact raw text) in file order.
using memberList = std::vector<std::pair<std::string, std::string>>;

// The members as a key-ordered map, later duplicates winning. Members arrive in file order, which is not key order
// (A10 sorts before A2): sorting them first lets the map be built by appending, without a search per member.
RawMap orderedMembers(memberList& items) {
  struct ref {
    std::uint64_t head;  // the key's first eight bytes, big-endian, so that most comparisons take one step
    std::size_t pos;
  };
  std::vector<ref> refs(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& k = items[i].first;
    std::uint64_t head = 0;
    for (std::size_t j = 0; j < 8; ++j) head = (head << 8) | (j < k.size() ? static_cast<unsigned char>(k[j]) : 0u);
    refs[i] = {head, i};
  }
  std::sort(refs.begin(), refs.end(), [&](const ref& x, const ref& y) {
    if (x.head != y.head) return x.head < y.head;
    if (int c = items[x.pos].first.compare(items[y.pos].first); c != 0) return c < 0;
    return x.pos < y.pos;
  });
  RawMap m;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i + 1 < refs.size() && items[refs[i + 1].pos].first == items[refs[i].pos].first) continue;
    auto& [k, v] = items[refs[i].pos];
    m.emplace_hint(m.end(), std::move(k), std::move(v));
  }
  return m;
}

// The sheet of an object's members; skip names keys that belong elsewhere (the book keys of a single-sheet file).
Result<rawSheet> sheetOf(const std::vector<qjson::Member>& members, bool (*skip)(std::string_view)) {
  rawSheet s;
  const qjson::Value* name = nullptr;
  const qjson::Value* cells = nullptr;
  memberList fields;
  for (const qjson::Member& mem : members) {
    if (skip && skip(mem.Key)) continue;
    if (mem.Key == "name") {
      name = &mem.Value;
    } else if (mem.Key == "cells") {
      cells = &mem.Value;
    } else {
      fields.emplace_back(mem.Key, compact(mem.Value.Raw));
    }
  }
  if (name) {
    auto v = name->AsString();
    if (!v) return FailWrap(v.error(), "sheet name: ");
    s.name = std::move(*v);
  }
  if (cells && cells->Kind != qjson::KindNull) {
    if (cells->Kind != qjson::KindObject)
      return FailWrap(wrongKind(cells->Kind, "an object"), "sheet {}: cells: ", s.name);
    memberList cs;
    cs.reserve(cells->Members.size());
    for (const qjson::Member& mem : cells->Members) cs.emplace_back(mem.Key, compact(mem.Value.Raw));
    s.cells = orderedMembers(cs);
  }
  s.fields = orderedMembers(fields);
  return s;
}

// The deepest nesting of brackets and braces in a whole raw value, outside strings.
int nesting(std::string_view r) {
  int depth = 0, most = 0;
  bool str = false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    char ch = r[i];
    if (str) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        str = false;
      }
    } else if (ch == '"') {
      str = true;
    } else if (ch == '{' || ch == '[') {
      most = std::max(most, ++depth);
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return most;
}

bool space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The bytes a text of plain ASCII runs over: all but the quotation mark, the backslash, control bytes and bytes of
// eight bits.
constexpr std::array<bool, 256> kPlainRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[std::size_t(c)] = c != '"' && c != '\\';
  return t;
}();

// Where a run of kPlainRun's bytes from p ends. Eight bytes at a time: the strings of a book of formulas are mostly
// tens of plain bytes, which one at a time took the most of reading a file's cells.
std::size_t plainRunEnd(std::string_view text, std::size_t p) {
  constexpr std::uint64_t ones = ~std::uint64_t(0) / 255, highs = ones * 0x80;
  // Whether some byte of x is zero: exact as a yes or no, however the borrows run.
  auto anyZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::size_t n = text.size();
  for (; p + 8 <= n; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + p, 8);
    // A byte of eight bits; one below 0x20 (exact for words without the former, which the first test takes); a
    // quotation mark or a backslash. The word that has any is walked a byte at a time below.
    if ((w & highs) | ((w - ones * 0x20) & ~w & highs) | anyZero(w ^ (ones * '"')) | anyZero(w ^ (ones * '\\')))
      break;
  }
  while (p < n && kPlainRun[static_cast<unsigned char>(text[p])]) ++p;
  return p;
}

// The address whose own text the key is (capital letters, then digits without a leading zero), as ParseAddr
// reads it, or nothing.
std::optional<std::uint64_t> ownAddress(std::string_view key) {
  std::size_t i = 0;
  std::int64_t col = 0, row = 0;
  for (; i < key.size() && key[i] >= 'A' && key[i] <= 'Z'; ++i) {
    if (i == 3) return std::nullopt;  // past the last column
    col = col * 26 + (key[i] - 'A' + 1);
  }
  if (i == 0 || i == key.size() || key[i] == '0' || key.size() - i > 7) return std::nullopt;
  for (std::size_t j = i; j < key.size(); ++j) {
    if (key[j] < '0' || key[j] > '9') return std::nullopt;
    row = row * 10 + (key[j] - '0');
  }
  if (col > formula::MaxCols || row > formula::MaxRows) return std::nullopt;
  return std::uint64_t(row - 1) << 32 | std::uint32_t(col - 1);
}

// Whether a text between quotation marks, from just after the first, is one the decoder takes as it stands: no
// escape, no control byte, valid UTF-8. p is left after the closing mark.
bool plainString(std::string_view r, std::size_t& p) {
  const std::size_t from = p;
  bool high = false;
  for (; p < r.size(); ++p) {
    const auto b = static_cast<unsigned char>(r[p]);
    if (b == '"') {
      ++p;
      return !high || utf8::Valid(r.substr(from, p - 1 - from));
    }
    if (b == '\\' || b < 0x20) return false;
    if (b >= 0x80) high = true;
  }
  return false;
}

// Whether a record is a flat object of plain texts, true, false and null written compact, which the decoder takes:
// the writer's record of a constant. False says only that the decoder must tell.
bool flatRecord(std::string_view r) {
  if (r.size() < 2 || r[0] != '{') return false;
  std::size_t p = 1;
  if (r[p] == '}') return p + 1 == r.size();
  for (;;) {
    if (p >= r.size() || r[p] != '"') return false;
    ++p;
    if (!plainString(r, p) || p >= r.size() || r[p] != ':') return false;
    ++p;
    if (p >= r.size()) return false;
    if (r[p] == '"') {
      ++p;
      if (!plainString(r, p)) return false;
    } else {
      bool word = false;
      for (std::string_view w : {"true", "false", "null"}) {
        if (r.substr(p, w.size()) == w) {
          p += w.size();
          word = true;
          break;
        }
      }
      if (!word) return false;
    }
    if (p >= r.size()) return false;
    if (r[p] == '}') return p + 1 == r.size();
    if (r[p] != ',') return false;
    ++p;
  }
}

// One stretch of a cells object's members, read on a thread of its own (see placedMembers): from the first member
// that begins at or after its start to the first that begins at or after its end, or to the object's closing brace.
struct cellStretch {
  std::vector<placedCell> cells;
  std::vector<std::pair<std::size_t, std::string>> kept;  // by index into cells, their records made again
  std::size_t first = 0, stop = 0;                        // where the first member and the one after the last begin
  bool closed = false, ok = false;
  bool ordered = true;  // whether its cells stand in the order of their addresses
};

// The stretch of the members of text from start to end; at the object's first byte (just after its opening brace),
// an object that closes at once is read too. Each value is checked as the scanner and the decoder check it; any
// member not of the writer's plain shape makes the stretch doubtful.
// base is where text stands in the whole file text, which a cell's record is placed by. The stretch gives up, not ok,
// once closed names an earlier one, where the object closed: the text after it is no cell's. With anyOrder, cells
// out of the order of their addresses are taken, and the stretch says so.
cellStretch readStretch(std::string_view text, std::size_t base, std::size_t start, std::size_t end, bool head,
                        std::size_t index, const std::atomic<std::size_t>& closed, bool anyOrder) {
  cellStretch out;
  const std::size_t n = text.size();
  std::size_t p = start;
  while (p < n && space(text[p])) ++p;
  out.first = p;
  if (head && p < n && text[p] == '}') {
    out.closed = true;
    out.stop = p + 1;
    out.ok = true;
    return out;
  }
  for (std::size_t members = 1;; ++members) {
    if (members % 4096 == 0 && closed.load(std::memory_order_relaxed) < index) return out;
    if (p >= end && !(head && p == out.first)) {
      out.stop = p;
      out.ok = true;
      return out;
    }
    // The key: an address as its own text, capital letters then digits without a leading zero.
    if (p >= n || text[p] != '"') return out;
    std::size_t k = p + 1, i = k;
    while (i < n && text[i] >= 'A' && text[i] <= 'Z') ++i;
    const std::size_t digits = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    if (digits == k || digits == i || i >= n || text[i] != '"') return out;
    const auto own = ownAddress(text.substr(k, i - k));
    if (!own) return out;
    const std::uint64_t order = *own;
    if (!out.cells.empty() && out.cells.back().order >= order) {
      if (!anyOrder) return out;
      out.ordered = false;
    }
    p = i + 1;
    while (p < n && space(text[p])) ++p;
    if (p >= n || text[p] != ':') return out;
    ++p;
    while (p < n && space(text[p])) ++p;
    if (p >= n) return out;
    const std::size_t v = p;
    if (text[p] == '"') {
      bool plain = true, high = false;
      ++p;
      for (;;) {
        p = plainRunEnd(text, p);
        if (p >= n) return out;
        const auto b = static_cast<unsigned char>(text[p++]);
        if (b == '"') break;
        if (b == '\\') {
          plain = false;
          if (p >= n) return out;
          ++p;
        } else if (b < 0x20) {
          plain = false;
        } else {
          high = true;
        }
      }
      const std::string_view body = text.substr(v + 1, p - v - 2);
      if (plain && high && !utf8::Valid(body)) plain = false;
      if (!plain && !qjson::Unquote(body)) return out;
      out.cells.push_back({order, std::uint32_t(base + v), std::uint32_t(p - v)});
    } else {
      if (text[p] == '{' || text[p] == '[') {
        std::size_t depth = 0;
        for (;;) {
          if (p >= n) return out;
          const char b = text[p++];
          if (b == '[' || b == '{') {
            ++depth;
          } else if (b == ']' || b == '}') {
            if (--depth == 0) break;
          } else if (b == '"') {
            for (;;) {
              if (p >= n) return out;
              const char c = text[p++];
              if (c == '"') break;
              if (c == '\\') {
                if (p >= n) return out;
                ++p;
              }
            }
          }
        }
      } else {
        while (p < n && !space(text[p]) && text[p] != ',' && text[p] != ']' && text[p] != '}') ++p;
        if (p == v) return out;
      }
      const std::string_view r = text.substr(v, p - v);
      if (!flatRecord(r)) {
        if ((r[0] == '{' || r[0] == '[') && 3 + nesting(r) > qjson::kMaxDepth - 2) return out;
        if (!qjson::Decode(r)) return out;
      }
      out.cells.push_back({order, std::uint32_t(base + v), std::uint32_t(p - v)});
      // Records are written compact: only one with white space somewhere is made again.
      if (spaced(r)) out.kept.emplace_back(out.cells.size() - 1, compact(r));
    }
    while (p < n && space(text[p])) ++p;
    if (p >= n) return out;
    if (text[p] == '}') {
      out.closed = true;
      out.stop = p + 1;
      out.ok = true;
      return out;
    }
    if (text[p] != ',') return out;
    ++p;
    while (p < n && space(text[p])) ++p;
    if (p >= n || text[p] != '"') return out;
  }
}

// Puts the cells from first on in the order of their addresses, false when an address stands twice. A file in
// another order is most often a few runs already in order (a table written after the rows beside it), so the runs
// are merged, pairs at a time, rather than the whole sorted again.
bool inAddressOrder(placedCells& cells, std::size_t first) {
  const auto by = [](const placedCell& x, const placedCell& y) { return x.order < y.order; };
  std::vector<std::size_t> runs{first};
  for (std::size_t i = first + 1; i < cells.size(); ++i)
    if (cells[i].order <= cells[i - 1].order) runs.push_back(i);
  runs.push_back(cells.size());
  while (runs.size() > 2) {
    std::vector<std::size_t> merged{runs[0]};
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
      if (r + 2 < runs.size()) {
        std::inplace_merge(cells.begin() + std::ptrdiff_t(runs[r]), cells.begin() + std::ptrdiff_t(runs[r + 1]),
                           cells.begin() + std::ptrdiff_t(runs[r + 2]), by);
        merged.push_back(runs[r + 2]);
      } else {
        merged.push_back(runs[r + 1]);
      }
    }
    runs = std::move(merged);
  }
  for (std::size_t i = first + 1; i < cells.size(); ++i)
    if (cells[i].order == cells[i - 1].order) return false;
  return true;
}

// The members of the cells object whose text begins at text (just after its opening brace) in the order of their
// addresses, each under its own, into cells, read on several threads: the text is cut after line ends into
// stretches read each on its own, and a stretch counts only where the one before it ended its last member exactly
// where this one's first begins, so that each was read from where a whole walk would have been. The offset just past
// the object's closing brace, or nothing when a member is doubtful or the cells are not of that order. With anyOrder,
// cells of any order are put in the order of their addresses; an address given twice still gives nothing.
std::optional<std::size_t> placedMembers(std::string_view text, std::size_t base, placedCells& cells,
                                         std::string& kept, std::size_t threads, bool anyOrder) {
  // Records are placed by 31 bits.
  if (base + text.size() >= placedRecords::kKept) return std::nullopt;
  std::vector<std::size_t> starts{0};
  for (std::size_t at = stretchBytes; at < text.size(); at += stretchBytes) {
    const std::size_t line = text.find('\n', std::max(at, starts.back() + 1));
    if (line == std::string_view::npos) break;
    at = line;
    starts.push_back(line + 1);
  }
  std::vector<cellStretch> parts(starts.size());
  {
    std::atomic<std::size_t> next{0}, closed{parts.size()};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < parts.size();) {
        if (closed.load() < i) continue;
        parts[i] =
            readStretch(text, base, starts[i], i + 1 < starts.size() ? starts[i + 1] : text.size(), i == 0, i, closed,
                        anyOrder);
        if (parts[i].closed) {
          for (std::size_t was = closed.load(); i < was && !closed.compare_exchange_weak(was, i);) {
          }
        }
      }
    };
    threads = std::min<std::size_t>(parts.size(), threads);
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  std::size_t count = 0, used = 0;
  std::optional<std::uint64_t> last;
  bool ordered = true;
  for (; used < parts.size(); ++used) {
    const cellStretch& s = parts[used];
    if (!s.ok || (used > 0 && s.first != parts[used - 1].stop)) return std::nullopt;
    ordered = ordered && s.ordered;
    if (!s.cells.empty()) {
      if (last && *last >= s.cells.front().order) {
        if (!anyOrder) return std::nullopt;
        ordered = false;
      }
      last = s.cells.back().order;
    }
    count += s.cells.size();
    if (s.closed) break;
  }
  if (used == parts.size()) return std::nullopt;
  // Each stretch's cells are copied to their place on a thread of its own: the list of a large sheet is tens of
  // megabytes, whose fresh pages are most of the time a copy on one thread takes.
  std::vector<std::size_t> firsts(used + 1);
  firsts[0] = cells.size();
  for (std::size_t i = 0; i < used; ++i) firsts[i + 1] = firsts[i] + parts[i].cells.size();
  cells.resize(firsts[0] + count);
  {
    std::atomic<std::size_t> next{0};
    auto copy = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) <= used;)
        std::copy(parts[i].cells.begin(), parts[i].cells.end(), cells.begin() + std::ptrdiff_t(firsts[i]));
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min<std::size_t>(used + 1, threads); ++t) helpers.emplace_back(copy);
    copy();
  }
  for (std::size_t i = 0; i <= used; ++i) {
    const std::size_t first = firsts[i];
    for (auto& [at, record] : parts[i].kept) {
      if (kept.size() + record.size() >= placedRecords::kKept) return std::nullopt;
      cells[first + at].at = placedRecords::kKept | std::uint32_t(kept.size());
      cells[first + at].size = std::uint32_t(record.size());
      kept += record;
    }
  }
  if (!ordered && !inAddressOrder(cells, firsts[0])) return std::nullopt;
  return parts[used].stop;
}

}  // namespace

std::size_t stretchBytes = std::size_t(4) << 20;

namespace {

// The road for well-formed files: the streaming scanner walks the file without building a tree of it, and every
// value it does not check itself is decoded on its own. Anything doubtful (a file of another shape, a value that
// does not decode, a part of the wrong kind, nesting near the decoder's bound) sends the caller to the decoder's
// road, which decides and gives the error.
class fastRoad {
 public:
  explicit fastRoad(std::string_view data, const window* w = nullptr) : data_(data), w_(w), in_(data), sc_(in_) {}
  // The road that keeps every sheet's cells out of its raw sheet, in placed (see parsePlaced).
  fastRoad(std::string_view data, std::vector<placedCells>& placed, std::string& kept, std::size_t threads,
           bool anyOrder)
      : data_(data),
        w_(nullptr),
        placed_(&placed),
        kept_(&kept),
        threads_(threads),
        anyOrder_(anyOrder),
        in_(data),
        sc_(in_) {}

  // By sheet, the cells of the window's shared bytes left out; filled by a run with a window that succeeds.
  std::vector<sharedCells> shared;

  std::optional<rawBook> run() {
    auto c = sc_.peek();
    if (!c || *c != '{') return std::nullopt;
    bool multi = false, ok = true;
    rawBook b;
    RawMap book;
    memberList body;
    std::optional<std::string> name;
    std::optional<memberList> cells;
    Status st = sc_.members([&](std::string_view key) -> Status {
      if (key == "sheets") {
        if (multi) ok = false;  // a second list replaces the first: left to the decoder's road
        multi = true;
        if (ok) ok = sheets(b.sheets);
      } else if (isBookKey(key)) {
        std::string raw;
        ok = value(2, raw);
        book[std::string(key)] = std::move(raw);
      } else {
        at_ = &topPlaced_;
        ok = member(key, 2, name, cells, body, w_ ? &top_ : nullptr);
      }
      return ok ? Ok() : Fail("doubtful");
    });
    if (!st || !ok || sc_.peek()) return std::nullopt;
    if (placed_) {
      placed_->resize(multi ? b.sheets.size() : 1);
      if (!multi) (*placed_)[0] = std::move(topPlaced_);
    }
    if (w_) {
      // The cells of the top object are a sheet's only in a file of one sheet.
      shared.resize(multi ? b.sheets.size() : 1);
      if (!multi) shared[0] = std::move(top_);
    }
    if (!multi) {
      rawSheet s = made(name, cells, body);
      if (s.name.empty()) s.name = "Sheet1";
      if (!qualifyNames(book, s.name)) return std::nullopt;
      b.sheets.push_back(std::move(s));
    }
    for (auto& [k, v] : book) b.top[k] = std::move(v);
    return b;
  }

 private:
  // A string as its text; null is the empty text, as decoding null into a text leaves it empty.
  bool text(std::optional<std::string>& out) {
    auto isNull = sc_.null();
    if (!isNull) return false;
    if (*isNull) {
      out = std::string();
      return true;
    }
    auto c = sc_.peek();
    if (!c || *c != '"') return false;
    auto t = sc_.text();
    if (!t) return false;
    auto s = qjson::scanner::unquote(t->Bytes, t->Plain);
    if (!s) return false;
    out = std::move(*s);
    return true;
  }

  // The next value as compact raw text, checked as the decoder checks it; depth is the nesting it stands at.
  bool value(int depth, std::string& out) {
    auto c = sc_.peek();
    if (!c) return false;
    if (*c == '"') {
      auto t = sc_.text();
      if (!t || (!t->Plain && !qjson::Unquote(t->Bytes))) return false;
      out = qjson::scanner::quote(t->Bytes);
      return true;
    }
    auto r = sc_.raw();
    if (!r) return false;
    if ((*c == '{' || *c == '[') && depth + nesting(*r) > qjson::kMaxDepth - 2) return false;
    if (!qjson::Decode(*r)) return false;
    out = compact(*r);
    return true;
  }

  // A later cells member replaces an earlier one, and so do the cells it left out.
  bool cellsOf(std::optional<memberList>& out, sharedCells* left) {
    if (placed_) return placedCells(out);
    auto isNull = sc_.null();
    if (!isNull) return false;
    out = memberList{};
    if (left) *left = sharedCells{};
    if (*isNull) return true;
    auto c = sc_.peek();
    if (!c || *c != '{') return false;
    bool ok = true;
    Status st = sc_.members([&](std::string_view key) -> Status {
      if (left) {
        ok = cell(key, *out, *left);
      } else {
        std::string raw;
        ok = value(3, raw);
        if (ok) out->emplace_back(key, std::move(raw));
      }
      return ok ? Ok() : Fail("doubtful");
    });
    return st && ok;
  }

  // The cells of a sheet into at_, each checked as value checks it; a second cells member of one sheet, or cells not
  // in the order of their addresses each under its own, are doubtful.
  bool placedCells(std::optional<memberList>& out) {
    if (out || !at_->empty()) return false;
    auto isNull = sc_.null();
    if (!isNull) return false;
    out = memberList{};
    if (*isNull) return true;
    auto c = sc_.peek();
    if (!c || *c != '{') return false;
    bool ended = false;
    auto rest = sc_.ahead(0, ended);
    if (!rest || !ended) return false;
    const std::string_view body = rest->substr(1);
    auto read = placedMembers(body, std::size_t(body.data() - data_.data()), *at_, *kept_, threads_, anyOrder_);
    if (!read) return false;
    sc_.skip(1 + *read);
    return true;
  }

  // One cell, checked as value checks it, left out when it is a constant record of the shared bytes.
  bool cell(std::string_view key, memberList& out, sharedCells& left) {
    auto c = sc_.peek();
    if (!c) return false;
    if (*c == '"') {
      auto t = sc_.text();
      if (!t || (!t->Plain && !qjson::Unquote(t->Bytes))) return false;
      // A bare text shows itself unless it is a formula or may be one; plain bytes have no escapes to look behind.
      const std::string_view b = t->Bytes;
      if (t->Plain && !b.empty() && b[0] != '=' && b[0] != '+' && b[0] != '-' &&
          leftOut(key, b.data() - 1, b.data() + b.size() + 1, left))
        return true;
      out.emplace_back(key, qjson::scanner::quote(b));
      return true;
    }
    if (*c != '{') {
      std::string raw;
      if (!value(3, raw)) return false;
      out.emplace_back(key, std::move(raw));
      return true;
    }
    auto r = sc_.raw();
    if (!r) return false;
    // A constant record of the shared bytes is the writer's own text on the other side, so it decodes there and here.
    if (constantRecord(*r) && leftOut(key, r->data(), r->data() + r->size(), left)) return true;
    if (3 + nesting(*r) > qjson::kMaxDepth - 2) return false;
    auto v = qjson::Decode(*r);
    if (!v) return false;
    // A record whose input (its last, as it is read) is a constant text.
    const qjson::Value* input = nullptr;
    for (const qjson::Member& m : v->Members)
      if (m.Key == "input") input = &m.Value;
    if (input && input->Kind == qjson::KindString && !input->Str.empty() && input->Str[0] != '=' &&
        input->Str[0] != '+' && input->Str[0] != '-' && leftOut(key, r->data(), r->data() + r->size(), left))
      return true;
    out.emplace_back(key, compact(*r));
    return true;
  }

  // Whether the cell whose key is key and whose value takes the bytes from begin to end lies wholly in shared bytes
  // under its own address, and if so notes it. A value not read in place cannot be placed and is kept.
  bool leftOut(std::string_view key, const char* begin, const char* end, sharedCells& left) {
    const char* base = data_.data();
    if (begin <= base || end < begin || end > base + data_.size()) return false;
    // The key the scanner read stands before the value as the quoted bytes of key (a key of an address has no
    // escapes), the colon and white space around it.
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    std::size_t p = std::size_t(begin - base);
    while (p > 0 && space(data_[p - 1])) --p;
    if (p == 0 || data_[--p] != ':') return false;
    while (p > 0 && space(data_[p - 1])) --p;
    if (p < key.size() + 2 || data_[p - 1] != '"' || data_.substr(p - 1 - key.size(), key.size()) != key ||
        data_[p - 2 - key.size()] != '"')
      return false;
    const std::size_t ks = p - 2 - key.size(), ve = std::size_t(end - base);
    std::uint64_t at;
    if (ve <= w_->from) {
      at = ks;
    } else if (ks >= w_->to) {
      at = std::uint64_t(1) << 63 | (data_.size() - ks);
    } else {
      return false;
    }
    std::size_t i = 0;
    while (i < key.size() && key[i] >= 'A' && key[i] <= 'Z') ++i;
    if (i == 0 || i == key.size() || key[i] == '0') return false;
    for (std::size_t j = i; j < key.size(); ++j)
      if (key[j] < '0' || key[j] > '9') return false;
    // Capital letters, then digits without a leading zero: the address's own text, as the cells are walked by.
    auto a = sheet::ParseAddr(key);
    if (!a) return false;
    left.at.push_back(at);
    left.order.push_back(std::uint64_t(a->Row) << 32 | std::uint32_t(a->Col));
    return true;
  }

  bool sheets(std::vector<rawSheet>& out) {
    auto isNull = sc_.null();
    if (!isNull) return false;
    if (*isNull) return true;
    auto c = sc_.peek();
    if (!c || *c != '[') return false;
    bool ok = true;
    Status st = sc_.elements([&]() -> Status {
      sharedCells* left = nullptr;
      if (w_) {
        shared.resize(out.size() + 1);
        left = &shared[out.size()];
      }
      if (placed_) {
        placed_->resize(out.size() + 1);
        at_ = &placed_->back();
      }
      ok = sheet(out, left);
      return ok ? Ok() : Fail("doubtful");
    });
    return st && ok;
  }

  bool sheet(std::vector<rawSheet>& out, sharedCells* left) {
    rawSheet s;
    auto isNull = sc_.null();
    if (!isNull) return false;
    if (*isNull) {
      out.push_back(std::move(s));
      return true;
    }
    auto c = sc_.peek();
    if (!c || *c != '{') return false;
    bool ok = true;
    std::optional<std::string> name;
    std::optional<memberList> cells;
    memberList fields;
    Status st = sc_.members([&](std::string_view key) -> Status {
      ok = member(key, 3, name, cells, fields, left);
      return ok ? Ok() : Fail("doubtful");
    });
    if (!st || !ok) return false;
    out.push_back(made(name, cells, fields));
    return true;
  }

  // One member of a sheet object: its name, its cells or one of its fields.
  bool member(std::string_view key, int depth, std::optional<std::string>& name, std::optional<memberList>& cells,
              memberList& fields, sharedCells* left) {
    if (key == "name") return text(name);
    if (key == "cells") return cellsOf(cells, left);
    std::string raw;
    if (!value(depth, raw)) return false;
    fields.emplace_back(key, std::move(raw));
    return true;
  }

  static rawSheet made(const std::optional<std::string>& name, std::optional<memberList>& cells, memberList& fields) {
    rawSheet s;
    s.name = name.value_or("");
    if (cells) s.cells = orderedMembers(*cells);
    s.fields = orderedMembers(fields);
    return s;
  }

  std::string_view data_;
  const window* w_;
  sharedCells top_;
  std::vector<diff::placedCells>* placed_ = nullptr;
  std::string* kept_ = nullptr;
  std::size_t threads_ = 1;  // what placedMembers reads a sheet's cells on
  bool anyOrder_ = false;    // whether placedMembers takes cells of any order
  diff::placedCells topPlaced_;
  diff::placedCells* at_ = &topPlaced_;  // where the cells of the sheet being read go
  qjson::Reader in_;
  qjson::scanner sc_;
};

}  // namespace

std::pair<window, window> windows(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t head = std::size_t(std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(n), b.begin()).first - a.begin());
  std::size_t tail = 0;
  const std::size_t most = n - head;
  // Eight bytes at a time from the end while they agree, then byte by byte.
  while (tail + 8 <= most) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - tail - 8, 8);
    std::memcpy(&y, b.data() + b.size() - tail - 8, 8);
    if (x != y) break;
    tail += 8;
  }
  while (tail < most && a[a.size() - tail - 1] == b[b.size() - tail - 1]) ++tail;
  return {window{head, a.size() - tail}, window{head, b.size() - tail}};
}

Status qualifyNames(RawMap& obj, std::string_view sheet) {
  auto it = obj.find("names");
  if (it == obj.end()) return Ok();
  auto names = decodeObject(it->second);
  if (!names) return FailWrap(names.error(), "names: ");
  RawMap out;
  for (auto& [name, raw] : *names) {
    auto v = qjson::Decode(raw);
    if (!v) return FailWrap(v.error(), "names: ");
    auto ref = v->AsString();
    if (!ref) return FailWrap(ref.error(), "names: ");
    if (*ref != "#REF!" && ref->find('!') == std::string::npos) *ref = formula::QuoteSheet(sheet) + "!" + *ref;
    out[name] = jsonString(*ref);
  }
  it->second = encodeObject(out);
  return Ok();
}

Result<rawBook> parseRaw(std::string_view data, const window& w, std::vector<sharedCells>& shared) {
  shared.clear();
  if (data.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    fastRoad road(data, &w);
    if (auto fast = road.run()) {
      shared = std::move(road.shared);
      return std::move(*fast);
    }
  }
  return parseRaw(data);
}

std::optional<rawBook> parsePlaced(std::string_view data, std::vector<placedCells>& placed,
                                   placedRecords& records, std::size_t threads, bool anyOrder) {
  placed.clear();
  records = placedRecords{data, {}};
  if (data.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  auto b = fastRoad(data, placed, records.kept, std::max<std::size_t>(threads, 1), anyOrder).run();
  if (!b) {
    placed.clear();
    records.kept.clear();
  }
  return b;
}

Result<rawBook> parseRaw(std::string_view data) {
  rawBook b;
  if (data.find_first_not_of(" \t\r\n") == std::string_view::npos) return b;
  if (auto fast = fastRoad(data).run()) return std::move(*fast);
  // The file is decoded once; every part is then taken from the tree's views of the file's bytes.
  auto tree = qjson::Decode(data);
  if (!tree) return std::unexpected(tree.error());
  if (tree->Kind != qjson::KindNull && tree->Kind != qjson::KindObject)
    return std::unexpected(wrongKind(tree->Kind, "an object"));
  const qjson::Value* sheets = nullptr;
  RawMap book;
  for (const qjson::Member& mem : tree->Members) {
    if (mem.Key == "sheets") {
      sheets = &mem.Value;
    } else if (isBookKey(mem.Key)) {
      book[mem.Key] = std::string(mem.Value.Raw);
    }
  }
  if (sheets) {
    if (sheets->Kind == qjson::KindArray) {
      for (const qjson::Value& e : sheets->Elems) {
        if (e.Kind != qjson::KindObject && e.Kind != qjson::KindNull)
          return FailWrap(wrongKind(e.Kind, "an object"), "sheets: ");
        auto s = sheetOf(e.Members, nullptr);
        if (!s) return std::unexpected(s.error());
        b.sheets.push_back(std::move(*s));
      }
    } else if (sheets->Kind != qjson::KindNull) {
      return FailWrap(wrongKind(sheets->Kind, "an array"), "sheets: ");
    }
  } else {
    auto s = sheetOf(tree->Members, isBookKey);
    if (!s) return std::unexpected(s.error());
    if (s->name.empty()) s->name = "Sheet1";
    if (auto st = qualifyNames(book, s->name); !st) return std::unexpected(st.error());
    b.sheets.push_back(std::move(*s));
  }
  for (auto& [k, v] : book) b.top[k] = compact(v);
  return b;
}

std::int64_t rawBook::sheetIndex(std::string_view name) const {
  std::string key = unicode::Fold(name);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (unicode::Fold(sheets[i].name) == key) return std::int64_t(i);
  }
  return -1;
}

bool constantRecord(std::string_view r) {
  if (r.size() < 2 || r[0] != '{' || nestedAfterFirst(r)) return false;
  constexpr std::string_view key = "\"input\":\"";
  std::size_t at = r.find(key);
  if (at == std::string_view::npos || at + key.size() >= r.size() ||
      r.find("\"input\":", at + 1) != std::string_view::npos)
    return false;
  char c = r[at + key.size()];
  return c != '=' && c != '+' && c != '-' && c != '\\' && c != '"';
}

cellParts splitCell(const Raw& raw) {
  cellParts p;
  if (!raw) return p;
  auto v = qjson::Decode(*raw);
  if (!v) return p;
  if (v->Kind == qjson::KindString) {
    p.input = v->Str;
    return p;
  }
  if (v->Kind != qjson::KindObject) return p;
  RawMap rest = membersOf(*v);
  auto text = [&](const char* key) {
    std::string s;
    if (auto it = rest.find(key); it != rest.end()) {
      if (auto m = qjson::Decode(it->second); m && m->Kind == qjson::KindString) s = m->Str;
      rest.erase(it);
    }
    return s;
  };
  p.input = text("input");
  p.note = text("note");
  if (!rest.empty()) p.format = encodeObject(rest);
  return p;
}

Raw joinCell(std::string_view input, std::string_view note, const Raw& format) {
  if (format || !note.empty()) {
    RawMap m;
    if (format) {
      if (auto v = qjson::Decode(*format); v && v->Kind == qjson::KindObject) m = membersOf(*v);
    }
    if (!input.empty()) m["input"] = jsonString(input);
    if (!note.empty()) m["note"] = jsonString(note);
    return encodeObject(m);
  }
  if (input.empty()) return std::nullopt;
  return jsonString(input);
}

bool sameSheet(const rawSheet& a, const rawSheet& b) {
  return a.name == b.name && a.cells == b.cells && a.fields == b.fields;
}

std::string rawBook::marshal() const {
  std::string out = "{\n";
  std::string version = "4";
  if (auto it = top.find("version"); it != top.end()) {
    if (auto n = decimalInt(it->second); n && *n > 4) version = it->second;
  }
  out += "\"version\": " + version;
  for (const auto& [k, v] : top) {
    if (k == "version") continue;
    out += ",\n" + jsonString(k) + ": " + v;
  }
  out += ",\n\"sheets\": [";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const rawSheet& s = sheets[i];
    if (i > 0) out += ',';
    out += "\n{\"name\": " + jsonString(s.name);
    for (const auto& [k, v] : s.fields) out += ",\n" + jsonString(k) + ": " + v;
    out += ",\n\"cells\": {";
    bool first = true;
    for (const auto& [k, v] : s.cells) {
      if (!first) out += ',';
      first = false;
      out += "\n" + jsonString(k) + ": " + v;
    }
    out += "}}";
  }
  out += "]\n}\n";
  return out;
}

Result<std::string> normalize(const rawBook& b) {
  std::string text = b.marshal();
  qjson::Reader in{std::string_view(text)};
  auto wb = sheet::readBook(in);
  if (!wb) return std::unexpected(wb.error());
  std::string out;
  if (auto st = sheet::Write(**wb, out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace qel::diff
