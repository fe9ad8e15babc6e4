// The workbook file reader: a streaming walk of the top object and the sheets that places cells as they pass,
// then the workbook built from the small members set aside. A long cells object is cut into pieces that parsing
// threads, one per core, read a batch at a time while this thread places what they found in the file's order (see
// "A long cells object in pieces" below); the sheet is only ever touched by the thread that reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <istream>
#include <condition_variable>
#include <mutex>
#include <span>
#include <memory>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/numtext.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "formula/ref.h"
#include "formula/shape.h"
#include "locale/locale.h"
#include "sheet/calc/names.h"
#include "sheet/entry.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/filerecord.h"
#include "sheet/formulaops.h"
#include "sheet/shapes.h"

namespace qel::sheet {

namespace {

// One member set aside: its key and raw value.
struct field {
  std::string key;
  std::string raw;
};

// The members a record of the file knows, with the JSON kind each must have (null is always allowed) and whether
// a sheet's body has it too.
struct keyKind {
  std::string_view key;
  qjson::Kind kind;
  bool body;
};
constexpr keyKind kKeys[] = {
    {"version", qjson::KindNumber, false},     {"names", qjson::KindObject, false},
    {"arithmetic", qjson::KindString, false},  {"locale", qjson::KindString, false},
    {"macroOrigin", qjson::KindString, false}, {"macros", qjson::KindArray, false},
    {"active", qjson::KindNumber, false},      {"sheets", qjson::KindArray, false},
    {"name", qjson::KindString, true},         {"hidden", qjson::KindBool, true},
    {"widths", qjson::KindObject, true},       {"heights", qjson::KindObject, true},
    {"lines", qjson::KindObject, true},        {"freeze", qjson::KindObject, true},
    {"filter", qjson::KindObject, true},       {"protected", qjson::KindArray, true},
    {"merges", qjson::KindArray, true},        {"tables", qjson::KindArray, true},
    {"cells", qjson::KindObject, true},        {"charts", qjson::KindArray, true},
    {"pivot", qjson::KindObject, true},        {"conditionalFormats", qjson::KindArray, true},
    {"validations", qjson::KindArray, true},   {"regions", qjson::KindArray, true},
    {"tab", qjson::KindString, true},          {"reactive", qjson::KindBool, true},
    {"notebookCells", qjson::KindArray, true},
};

bool ieq(std::string_view a, std::string_view b) { return unicode::EqualFold(a, b); }

std::string_view article(qjson::Kind k) { return qjson::KindName(k); }

// A decoded record: the object built from the members set aside, and its tree.
struct record {
  std::unique_ptr<std::string> text;  // on the heap, so that the tree's views survive moves of the record
  qjson::Value v;
  const qjson::Value* find(std::string_view key) const {
    const qjson::Value* f = v.Find(key);
    return f && f->Kind != qjson::KindNull ? f : nullptr;
  }
};

// Every known member of the wrong JSON kind fails: "widths: a number where an object was expected".
Status checkKinds(const qjson::Value& obj, bool body) {
  for (const qjson::Member& m : obj.Members) {
    if (m.Value.Kind == qjson::KindNull) continue;
    for (const keyKind& k : kKeys) {
      if ((body && !k.body) || !ieq(m.Key, k.key)) continue;
      if (m.Value.Kind != k.kind)
        return Fail("{}: {} where {} was expected", k.key, article(m.Value.Kind), article(k.kind));
    }
  }
  return Ok();
}

Result<record> unmarshalFields(const std::vector<field>& fields, bool body) {
  record r;
  if (fields.empty()) return r;
  std::size_t n = 2;
  for (const field& f : fields) n += f.key.size() + f.raw.size() + 8;
  r.text = std::make_unique<std::string>();
  std::string& t = *r.text;
  t.reserve(n);
  t += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) t += ',';
    qjson::AppendString(t, fields[i].key);
    t += ':';
    t += fields[i].raw;
  }
  t += '}';
  auto v = qjson::Decode(t);
  if (!v) return std::unexpected(std::move(v.error()));
  QEL_TRY(checkKinds(*v, body));
  r.v = std::move(*v);
  return r;
}

// A JSON value that a writer would leave out: null, false, zero, "", [] or {}.
bool emptyValue(const qjson::Value& v) {
  switch (v.Kind) {
    case qjson::KindNull: return true;
    case qjson::KindBool: return !v.Bool;
    case qjson::KindNumber: return v.Num == 0;
    case qjson::KindString: return v.Str.empty();
    case qjson::KindArray: return v.Elems.empty();
    case qjson::KindObject: return v.Members.empty();
  }
  return true;
}

// A member a subsystem owns goes to its record (filerecord.h); one that no record claims is kept whole, so that
// writing the workbook again gives it back.
Status keep(Workbook& wb, Sheet* s, KeptParts& into, const record& r, std::string_view key) {
  const qjson::Value* v = r.find(key);
  if (!v || emptyValue(*v)) return Ok();
  if (const FileRecord* rec = RecordFor(key, s != nullptr)) {
    if (Status st = rec->Read(wb, s, *v); !st) return FailWrap(std::move(st.error()), "{}: ", key);
    return Ok();
  }
  std::string compact;
  (void)qjson::AppendValue(compact, *v);
  into.members[std::string(key)] = std::move(compact);
  return Ok();
}

// A null or an object of values: the cells of a form that does not hold them.
// held is set when the dropped value had cells in it.
Status checkCells(std::string_view raw, bool& held) {
  auto v = qjson::Decode(raw);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->Kind != qjson::KindNull && v->Kind != qjson::KindObject)
    return Fail("cells: {} where an object was expected", article(v->Kind));
  if (v->Kind == qjson::KindObject && !v->Members.empty()) held = true;
  return Ok();
}

// A list of sheet records, null allowed, checked and dropped; held is set when a dropped sheet had any content.
Status checkSheets(std::string_view raw, bool& held) {
  auto v = qjson::Decode(raw);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->Kind == qjson::KindNull) return Ok();
  if (v->Kind != qjson::KindArray) return Fail("sheets: {} where an array was expected", article(v->Kind));
  for (const qjson::Value& e : v->Elems) {
    if (e.Kind == qjson::KindNull) continue;
    if (e.Kind != qjson::KindObject) return Fail("sheets: {} where an object was expected", article(e.Kind));
    QEL_TRY(checkKinds(e, true));
    if (!e.Members.empty()) held = true;
  }
  return Ok();
}

// The common key, one to three capital letters and a row without a leading zero, read without the general
// reference parser; anything else gives none and goes the long way.
std::optional<Addr> quickAddr(std::string_view k) {
  std::size_t i = 0;
  std::int64_t col = 0;
  while (i < k.size() && i < 3 && k[i] >= 'A' && k[i] <= 'Z') col = col * 26 + (k[i++] - 'A' + 1);
  if (i == 0 || i == k.size() || k[i] < '1' || k[i] > '9' || k.size() - i > 7) return std::nullopt;
  std::int64_t row = 0;
  for (; i < k.size(); ++i) {
    if (k[i] < '0' || k[i] > '9') return std::nullopt;
    row = row * 10 + (k[i] - '0');
  }
  if (col > formula::MaxCols || row > formula::MaxRows) return std::nullopt;
  return Addr{col - 1, row - 1};
}

Result<Addr> cellKey(std::string_view key, bool plain, std::string& text) {
  if (plain) {
    if (auto a = quickAddr(key)) return *a;
    text.assign(key);
  } else {
    auto k = qjson::scanner::unquote(key, false);
    if (!k) return std::unexpected(std::move(k.error()));
    text = std::move(*k);
  }
  auto a = ParseAddr(text);
  if (!a) return Fail("invalid cell {}", Quote(text));
  return *a;
}

Status put(Sheet& s, Addr a, Result<std::optional<Cell>> cell) {
  if (!cell) return std::unexpected(std::move(cell.error()));
  // The range is read apart from its anchor, so only together do they tell whether it stays inside the sheet.
  if (const Cell* c = *cell ? &**cell : nullptr;
      IsArrayFormula(c) && (a.Col + c->arrayCols > formula::MaxCols || a.Row + c->arrayRows > formula::MaxRows))
    return Fail("invalid array range");
  if (!*cell && !s.cells().has(a)) return Ok();
  s.place(a, std::move(*cell));
  return Ok();
}

// A formula entry of a bare string, through the shapes met so far.
Status readFormula(Sheet& s, Addr a, std::string_view text, bool derive, FormulaShapes& shapes) {
  if (text.starts_with("=CHOOSEROWS(")) return put(s, a, arrayEntry(text, 0, 0, {}, derive, false, {}));
  if (LoadShaped(s, a, text)) return Ok();
  std::optional<Cell> formula;
  if (auto st = shapes.read(text, a, formula)) {
    if (*st && formula) s.place(a, std::move(formula));
    return *st;
  }
  return put(s, a, readEntry(text, {}, derive, false, {}));
}

// A bare string, the bytes between its quotation marks: the whole entry, with no format, style or note.
Status readString(Sheet& s, Addr a, std::string_view bytes, bool plain, bool derive, FormulaShapes& shapes) {
  if (plain) {
    if (bytes.starts_with('=')) return readFormula(s, a, bytes, derive, shapes);
    if (LoadNumber(s, a, bytes, {}, {}) || LoadText(s, a, bytes)) return Ok();
    if (auto e = Typed(bytes, derive); e && LoadTyped(s, a, bytes, *e)) return Ok();
    return put(s, a, readEntry(bytes, {}, derive, false, {}));
  }
  auto in = qjson::scanner::unquote(bytes, false);
  if (!in) return std::unexpected(std::move(in.error()));
  return put(s, a, arrayEntry(*in, 0, 0, {}, derive, false, {}));
}

// A cell record, or a value of another kind.
Status readRecord(Sheet& s, Addr a, std::string_view raw, bool derive) {
  auto e = decodeNoted(raw);
  if (!e) return std::unexpected(std::move(e.error()));
  if (e->Note.empty() && !e->Text && LoadNumber(s, a, e->Input, e->Format, e->Style)) return Ok();
  return put(s, a, e->cell(derive));
}

Status readCell(Sheet& s, qjson::scanner& sc, Addr a, bool derive, FormulaShapes& shapes) {
  auto c = sc.peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == '"') {
    auto t = sc.text();
    if (!t) return std::unexpected(std::move(t.error()));
    return readString(s, a, t->Bytes, t->Plain, derive, shapes);
  }
  auto raw = sc.raw();
  if (!raw) return std::unexpected(std::move(raw.error()));
  return readRecord(s, a, *raw, derive);
}

// --- A long cells object in pieces ------------------------------------------------------------------------------
//
// A cells object of many members is read in batches of pieces, one per core: each piece is walked by a scanner of
// its own on a thread of its own, which reads the keys and sorts each value into what the placing needs (a plain
// number's value, a plain text, a typed value), and this thread then places the pieces in the file's order, each
// cell through the same functions the one-by-one reading uses, so the sheet is only ever touched by the thread
// that reads. A piece starts after a comma that looks like the end of a member (a cell address key follows);
// whether it was is proven by the piece before it, which must end at exactly that comma having read whole members
// only: the first piece of a batch starts where the reading stood, so each piece that ends so proves the next one's
// start. The first piece that does not (a guess inside a string or a record, a member longer than a batch, an
// error) ends the batched reading: what came before it is placed, and the reading goes on one member at a time
// from its start, so a fault is found and told exactly as without pieces. The next batch, which starts where this
// one's last piece ends, is read, cut and parsed while this one is placed, and given up if this one ends the
// batched reading: the thread that reads only interns texts and places.

// Two a core, with the next batch's beside them: as many in the making at once as four a core with one batch.
constexpr std::size_t kPiecesPerCore = 2;
// A batch holds a few bytes for each of its own while it is in the making (the reader's bytes and its copy, the
// columns' 24 bytes a cell, and 32 a member of a piece placed one by one, for this batch and the next), most of
// what an open holds beyond the cells it places. So where the size of what is left to read is known, a batch is no
// longer than a byte for every this many left when the object starts, down to an eighth of its full length: what
// batches hold stays a small share of the cells they place, while a big file reads in full batches from its start.
// Its pieces shrink with it, so that every core still has two to parse.
constexpr std::size_t kLeftPerBatchByte = 160;
constexpr std::size_t kShrink = 8;
// The packed cells gathered before they are placed, per byte of a piece: a quarter of a million for pieces of the
// usual size, which their columns take on several threads at once; and, since each takes 24 bytes until it is
// placed, no more than one for every this many bytes left when the object starts.
constexpr std::size_t kGatherPerPieceByte = 8;
constexpr std::size_t kLeftPerGathered = 2048;
// The gathered cells that pay for a thread of their own to append them.
constexpr std::size_t kCellsPerAppendThread = 16384;
// A cells object shorter than this many pieces is read one member at a time.
constexpr std::size_t kFewPieces = 4;

// Whether the object the text stands inside (just after its opening brace) closes within the text.
bool closesWithin(std::string_view w) {
  int depth = 1;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    if (c == '"') {
      for (++i; i < w.size() && w[i] != '"'; ++i)
        if (w[i] == '\\') ++i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return true;
    }
  }
  return false;
}

// What the thread of a piece found a member's value to be.
enum class sorted : std::uint8_t {
  slotted,  // a bare string that packs into a slot (a plain decimal or text, or what Typed gave): see pendingCell
  recslot,  // a cell record whose input packs into a slot under the record's look (inputOf gives the input)
  entry,    // a plain string that is none of those, nor a formula: for readEntry
  string,   // any other string (a formula, escapes), for readString
  record,   // not a string
  run,      // a formula of the shape of the one above it, stored with its run (shapeRun; num is the run's index)
};

// One member of a piece: offsets into the batch's bytes. A piece holds thousands, each batch's pieces at once, so
// the fields that never meet share their room: 32 bytes. A cell that packs carries its slot but for the string
// and look ids, which only the reading thread hands out: num, dec, the kind by text and boolean (else a number),
// keep when the slot holds its input text, and look (0: none; else 1 + its index among the piece's looks).
struct pendingCell {
  double num = 0;
  std::uint32_t valAt = 0, valLen = 0;  // the value's: a string's bytes between its quotation marks, or raw
  std::uint32_t keyLen = 0;             // the key's bytes when no quick address was read from them (then keyAt)
  union {
    std::int32_t col = 0;  // the quick address
    std::uint32_t keyAt;
  };
  std::int32_t row = 0;
  std::uint16_t look = 0;
  std::uint8_t dec = 0;
  sorted kind : 3 = sorted::record;
  bool keyPlain : 1 = false, valPlain : 1 = false, text : 1 = false, boolean : 1 = false, keep : 1 = false;

  std::string_view key(std::string_view batch) const {
    return keyLen ? batch.substr(keyAt, keyLen) : std::string_view();
  }
};
static_assert(sizeof(pendingCell) == 32);

constexpr bool isSpace(char b) { return b == ' ' || b == '\n' || b == '\r' || b == '\t'; }

// The offset of the first byte at or after i that is not white space.
std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// The key a record that packs begins with.
constexpr std::string_view kInputKey = "\"input\"";

// Where the string of a record's input stands (its bytes between their quotation marks) when the record begins with
// its input key, with white space between the tokens as other writers put it (the writer's own puts none); none
// for any other record.
std::optional<std::pair<std::size_t, std::size_t>> inputSpan(std::string_view raw) {
  if (raw.empty() || raw[0] != '{') return std::nullopt;
  std::size_t i = skipSpace(raw, 1);
  if (raw.substr(i, kInputKey.size()) != kInputKey) return std::nullopt;
  i = skipSpace(raw, i + kInputKey.size());
  if (i >= raw.size() || raw[i] != ':') return std::nullopt;
  i = skipSpace(raw, i + 1);
  if (i >= raw.size() || raw[i] != '"') return std::nullopt;
  const std::size_t q = raw.find('"', i + 1);
  if (q == raw.npos) return std::nullopt;
  return std::pair{i + 1, q - i - 1};
}

// The input of a recslot cell's record, whose input string recordSlot found plain.
std::string_view inputOf(std::string_view raw) {
  const auto at = inputSpan(raw);
  return at ? raw.substr(at->first, at->second) : std::string_view();
}

// The short texts the reading thread has interned for packed cells, found again by their hash with the bytes kept
// beside it, so that a text many cells keep (a date, a region) is looked up in one line of memory rather than in
// the store's table and then its text. The parsing threads look texts up in a copy (frozen), taken as a batch
// starts, which stays as it is while the reading thread learns more. The uses found are handed to the store at once
// by flush, which must come before anything else uses the store's strings: an entry stays valid while it holds a
// reference, so flush with forget drops them all once the store's strings may be given up, and a copy of an
// earlier generation is not believed.
class textMemo {
 public:
  static constexpr std::size_t kLongest = 19;
  // The most texts learned, so that the table stays within a core's cache and its copies cheap; texts that come
  // once each (names, ids) would fill it with no use.
  static constexpr std::size_t kMost = std::size_t(1) << 14;
  struct entry {
    std::uint32_t hash = 0, id = 0;
    std::uint8_t len = 0;
    char text[kLongest + 4] = {};
  };
  static_assert(sizeof(entry) == 32);
  struct frozen {
    std::vector<entry> table;
    std::uint64_t gen = 0, learned = 0;
    std::uint32_t find(std::string_view t, std::uint32_t h) const { return lookup(table, t, h); }
    // find for many texts, each one's entry fetched ahead of its turn: where most texts are new, each lookup is a
    // miss in a table out of the core's cache, and waiting for them one at a time costs more than the parse.
    void findAll(std::span<const std::string_view> texts, std::span<const std::uint32_t> hashes,
                 std::vector<std::uint32_t>& out) const {
      out.resize(texts.size());
      if (table.empty()) {
        std::fill(out.begin(), out.end(), 0);
        return;
      }
      const std::size_t mask = table.size() - 1;
      constexpr std::size_t ahead = 16;
      for (std::size_t k = 0; k < std::min(ahead, texts.size()); ++k) __builtin_prefetch(&table[hashes[k] & mask]);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k + ahead < texts.size()) __builtin_prefetch(&table[hashes[k + ahead] & mask]);
        out[k] = find(texts[k], hashes[k]);
      }
    }
  };

  // The store's string of a text (hash h), or 0 when it is not known here.
  std::uint32_t find(std::string_view t, std::uint32_t h) const { return lookup(table_, t, h); }
  std::uint64_t gen() const { return gen_; }
  // Whether a copy knows exactly what the memo knows, so that a text the copy did not know is not known here.
  bool current(std::uint64_t gen, std::uint64_t learned) const { return gen == gen_ && learned == learned_; }
  // uses more references to string id, for flush to hand over.
  void use(std::uint32_t id, std::uint32_t uses) {
    if (id >= pending_.size()) pending_.resize(std::max<std::size_t>(id + 1, 2 * pending_.size()));
    if (pending_[id] == 0) touched_.push_back(id);
    pending_[id] += uses;
  }
  // Learns the store's string id of a text (hash h) the store was just given.
  void learn(std::string_view t, std::uint32_t h, std::uint32_t id) {
    if (t.size() > kLongest || used_ >= kMost) return;
    if (2 * (used_ + 1) > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t i = h & mask;
    while (table_[i].id != 0) i = (i + 1) & mask;
    entry& e = table_[i];
    e = entry{h, id, std::uint8_t(t.size()), {}};
    std::memcpy(e.text, t.data(), t.size());
    ++used_;
    ++learned_;
    slots_.push_back(std::uint32_t(i));
  }
  // The copy for the parsing threads, made again once the memo has learned a sixteenth of its table's room since
  // the last one. A copy of a full table is a megabyte, and a batch of a book of a million cells holds a few dozen
  // pieces: a copy for every batch that brings a new text cost more than the reading thread's own look-ups of the
  // texts that a copy a little behind does not know.
  std::shared_ptr<const frozen> freeze() {
    if (!frozen_ || learned_ - frozen_->learned >= std::max<std::size_t>(1, table_.size() / 16))
      frozen_ = std::make_shared<const frozen>(frozen{table_, gen_, learned_});
    return frozen_;
  }
  // Gives the store the uses found here; forget also drops what is known.
  void flush(StrTable& strs, bool forget) {
    texts_.clear();
    hashes_.clear();
    uses_.clear();
    for (std::uint32_t id : touched_) {
      texts_.push_back(strs.str(id));
      hashes_.push_back(StrTable::hash(texts_.back()));
      uses_.push_back(pending_[id]);
      pending_[id] = 0;
    }
    touched_.clear();
    out_.resize(texts_.size());
    strs.addAll(texts_, hashes_, uses_, out_);
    if (forget) {
      for (std::uint32_t i : slots_) table_[i] = entry{};
      slots_.clear();
      used_ = 0;
      ++gen_;
      frozen_.reset();
    }
  }

 private:
  static std::uint32_t lookup(const std::vector<entry>& table, std::string_view t, std::uint32_t h) {
    if (t.size() > kLongest || table.empty()) return 0;
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const entry& e = table[i];
      if (e.id == 0) return 0;
      if (e.hash == h && e.len == t.size() && std::memcmp(e.text, t.data(), t.size()) == 0) return e.id;
    }
  }

  void grow() {
    std::vector<entry> old(std::max<std::size_t>(4096, table_.size() * 2));
    old.swap(table_);
    const std::size_t mask = table_.size() - 1;
    slots_.clear();
    for (const entry& e : old) {
      if (e.id == 0) continue;
      std::size_t i = e.hash & mask;
      while (table_[i].id != 0) i = (i + 1) & mask;
      table_[i] = e;
      slots_.push_back(std::uint32_t(i));
    }
  }

  std::vector<entry> table_;  // a power of two in size, at most half full; id 0 is empty
  std::size_t used_ = 0;
  std::vector<std::uint32_t> slots_;  // the entries in use
  std::uint64_t gen_ = 0, learned_ = 0;  // learned_ counts the texts learned, for current
  std::shared_ptr<const frozen> frozen_;
  std::vector<std::uint32_t> pending_, touched_;  // uses by string id not handed over yet, and those ids
  std::vector<std::string_view> texts_;
  std::vector<std::uint32_t> hashes_, uses_, out_;
};

// Formulas down a column of a piece, rows first to last, each of the shape of the one above it: the first (the head)
// is read as any formula is, and the others are then stored as slots of the head's shape at once, without reading
// each text again on the reading thread, when the head became a slot of a shape whose key is key. The parsing
// thread matched each text against key (pattern) and kept the longest one's length for the store's check.
struct shapeRun {
  std::int32_t col = 0, first = 0, last = 0;
  std::size_t longest = 0;
  std::string key;
  formula::ShapePattern pattern;
  bool tried = false;
  std::int64_t stored = 0;  // the last row stored with the head, once tried
};

struct piece {
  std::string_view text;
  std::vector<pendingCell> cells;
  // The looks the piece's records bring (each once; a cell's look - 1), and the bytes of the record after its
  // input that gave the last one, which the next record most often repeats.
  std::vector<Look> looks;
  // The texts the packed cells keep, each once in the order they first come, with the hashes the store files them
  // under and the number of cells that keep each: interned all at once on the reading thread. keepOf gives each
  // keeping cell's text, in the cells' order; keepTable finds a text again (1 + its index, by its hash).
  std::vector<std::string_view> keeps;
  std::vector<std::uint32_t> keepHashes, keepUses, keepOf, keepTable;
  // The string of each kept text the memo's copy knew (0 where it did not), and the copy's generation.
  std::vector<std::uint32_t> keepIds;
  const textMemo::frozen* memo = nullptr;
  std::uint64_t memoGen = 0, memoLearned = 0;
  std::string_view lastTail;
  std::uint16_t lastLook = 0;
  enum End { broken, atComma, closed } end = broken;
  std::size_t closedAt = 0;  // the offset in the batch after the object's closing brace
  // Set when every cell packs at a quick address of a column below kPlainCols, each column's rows ascending (see
  // columnize): then the cells stand here a column at a time, the columns ascending (cols, their starts in rows and
  // slots in colAt, one more than the columns), each slot holding its look as the cell's look (1 + its index among
  // the piece's looks, 0 for none) and its string as 1 + the index of its kept text (0 for none), for the reading
  // thread to swap for the store's. count and last are columnize's scratch.
  bool plain = false;
  std::vector<std::uint32_t> cols, colAt, count;
  std::vector<std::int32_t> last;
  std::vector<std::int64_t> rows;
  std::vector<Slot> slots;
  std::vector<shapeRun> runs;  // see findRuns
};

constexpr std::size_t kPlainCols = 4096;

// The plain cells of one column gathered from pieces: their rows, ascending, and their slots, ready to be stored,
// each text's string already interned.
struct gatheredCol {
  std::vector<std::int64_t> rows;
  std::vector<Slot> slots;
};

// Sets the piece's columns (see piece::plain) when its cells all pack: slotted or recslot at a quick address of a
// column below kPlainCols, each column's rows ascending, so that they may be placed a column at a time. Done by the
// thread that parsed the piece, so that the reading thread only swaps the looks and strings and copies.
void columnize(piece& p) {
  p.plain = false;
  p.cols.clear();
  p.colAt.clear();
  if (p.cells.empty()) return;
  std::size_t width = 0;
  for (const pendingCell& c : p.cells) {
    if ((c.kind != sorted::slotted && c.kind != sorted::recslot) || c.keyLen != 0 ||
        std::size_t(c.col) >= kPlainCols)
      return;
    width = std::max(width, std::size_t(c.col) + 1);
  }
  p.last.assign(width, -1);
  p.count.assign(width, 0);
  for (const pendingCell& c : p.cells) {
    const auto j = std::size_t(c.col);
    if (c.row <= p.last[j]) return;
    p.last[j] = c.row;
    ++p.count[j];
  }
  std::uint32_t total = 0;
  for (std::size_t j = 0; j < width; ++j) {
    if (!p.count[j]) continue;
    p.cols.push_back(std::uint32_t(j));
    p.colAt.push_back(total);
    const std::uint32_t n = p.count[j];
    p.count[j] = total;  // from here on where the column's next cell goes
    total += n;
  }
  p.colAt.push_back(total);
  p.rows.resize(total);
  p.slots.resize(total);
  std::size_t k = 0;
  for (const pendingCell& c : p.cells) {
    const std::uint32_t i = p.count[std::size_t(c.col)]++;
    const std::uint32_t ref = c.keep ? p.keepOf[k++] + 1 : 0;
    p.rows[i] = c.row;
    p.slots[i] = c.text ? Slot{0, ref, c.look, SlotText, 0}
                        : Slot{c.num, ref, c.look, c.boolean ? SlotBool : SlotNumber, c.dec};
  }
  p.plain = true;
}

// Room in the piece's lists for as many members as `bytes` of them can hold (one takes 6 bytes at least), and in
// its columns for as many as the writer's form of a plain cell leaves room for (10 bytes at least), made on the
// reading thread: a helper then writes into them without taking memory, which its own heap would keep after the
// reading.
void makeRoom(piece& p, std::size_t bytes) {
  p.cells.reserve(bytes / 6 + 1);
  p.rows.reserve(bytes / 10 + 1);
  p.slots.reserve(bytes / 10 + 1);
}

// A piece of the batch about to be parsed into, its lists kept for their room: a batch's lists each hold
// thousands of cells, and taking and giving back that memory for every batch costs more than the parse.
void reuse(piece& p, std::string_view text) {
  p.text = text;
  p.cells.clear();
  p.looks.clear();
  p.keeps.clear();
  p.keepHashes.clear();
  p.keepUses.clear();
  p.keepOf.clear();
  p.keepIds.clear();
  std::fill(p.keepTable.begin(), p.keepTable.end(), 0);
  p.lastTail = {};
  p.lastLook = 0;
  p.plain = false;
  makeRoom(p, text.size());
  p.end = piece::broken;
  p.closedAt = 0;
}

// The offset after the first comma at or after `from` that a member's key follows: white space, then a quoted key
// of capital letters and digits and its colon; npos when none.
std::size_t guessBoundary(std::string_view w, std::size_t from) {
  while (from < w.size()) {
    const void* hit = std::memchr(w.data() + from, ',', w.size() - from);
    if (!hit) return std::string_view::npos;
    std::size_t i = std::size_t(static_cast<const char*>(hit) - w.data()) + 1;
    from = i;
    std::size_t j = i;
    while (j < w.size() && (w[j] == ' ' || w[j] == '\n' || w[j] == '\r' || w[j] == '\t')) ++j;
    if (j >= w.size() || w[j] != '"') continue;
    std::size_t k = j + 1;
    while (k < w.size() && w[k] >= 'A' && w[k] <= 'Z') ++k;
    std::size_t letters = k - j - 1;
    std::size_t d = k;
    while (d < w.size() && w[d] >= '0' && w[d] <= '9') ++d;
    if (letters == 0 || d == k || d >= w.size() || w[d] != '"') continue;
    return i;
  }
  return std::string_view::npos;
}

// The index of a look among the piece's, plus 1 (0 for the zero look); none when the piece holds the most.
std::optional<std::uint16_t> lookIndex(piece& p, const Look& l) {
  static const Look zero;
  if (l == zero) return 0;
  for (std::size_t i = p.looks.size(); i-- > 0;)
    if (p.looks[i] == l) return std::uint16_t(i + 1);
  if (p.looks.size() >= 0xFFFF) return std::nullopt;
  p.looks.push_back(l);
  return std::uint16_t(p.looks.size());
}

// The slot a plain input packs into with the look of its cell, as the one-by-one reading stores it: a plain decimal
// (LoadNumber), a typed value (LoadTyped), a plain text (LoadText); false for any other input. With adopt a typed
// value brings its own format, else the look given stays.
bool packInput(piece& p, std::string_view in, bool adopt, std::uint16_t look, pendingCell& c) {
  c.look = look;
  auto e = PlainOrTyped(in, adopt);
  if (const PlainEntry* pl = std::get_if<PlainEntry>(&e)) {
    c.num = pl->num;
    c.dec = pl->dec;
    c.text = c.keep = pl->text;
    return true;
  }
  const TypedEntry* ty = std::get_if<TypedEntry>(&e);
  if (!ty) return false;
  if (!ty->format.IsZero()) {
    auto l = lookIndex(p, Look{ty->format, {}, {}});
    if (!l) return false;
    c.look = *l;
  }
  c.num = ty->num;
  if (ty->kind == SlotBool) {
    c.boolean = true;
    c.keep = in != boolText(ty->num != 0);
  } else if (ty->dec) {
    c.dec = *ty->dec;
  } else {
    c.keep = true;
  }
  return true;
}

// The keys a record may give after its input for packInput to take it, in the order the writer gives them: a
// format and a style without wrapping, borders, note, text flag or array range.
constexpr std::string_view kLookKeys[] = {"format", "decimals", "pattern",  "bold", "italic", "underline",
                                          "strikethrough", "align", "own", "wrap", "valign"};

// Whether the members after a record's input (up to and with its closing brace) give only look keys, each once,
// in their order, each with a string or a bare value, and white space between the tokens only.
bool lookTail(std::string_view t) {
  std::size_t i = 0, next = 0;
  for (;;) {
    if (i >= t.size() || t[i] != '"') return false;
    std::size_t q = t.find('"', i + 1);
    if (q == t.npos) return false;
    std::string_view key = t.substr(i + 1, q - i - 1);
    std::size_t k = next;
    while (k < std::size(kLookKeys) && kLookKeys[k] != key) ++k;
    if (k == std::size(kLookKeys)) return false;
    i = skipSpace(t, q + 1);
    if (i >= t.size() || t[i] != ':') return false;
    next = k + 1;
    i = skipSpace(t, i + 1);
    if (i < t.size() && t[i] == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
      if (i >= t.size()) return false;
      ++i;
    } else {
      std::size_t from = i;
      while (i < t.size() && t[i] != ',' && t[i] != '}' && !isSpace(t[i])) {
        char b = t[i];
        if (b == '{' || b == '[' || b == '"') return false;
        ++i;
      }
      if (i == from) return false;
    }
    i = skipSpace(t, i);
    if (i >= t.size()) return false;
    if (t[i] == '}') return i + 1 == t.size();
    if (t[i] != ',') return false;
    i = skipSpace(t, i + 1);
  }
}

// A record whose input packs under its look (see packInput) becomes a recslot cell; false leaves it a record for
// decodeNoted. Each distinct look is decoded once a piece.
bool recordSlot(piece& p, std::string_view raw, pendingCell& c) {
  const auto at = inputSpan(raw);
  if (!at) return false;
  std::string_view in = raw.substr(at->first, at->second);
  std::size_t after = skipSpace(raw, at->first + at->second + 1);
  if (after >= raw.size() || raw[after] != ',') return false;
  for (unsigned char b : in)
    if (b < 0x20 || b >= 0x7F || b == '\\') return false;
  if (in.empty() || in.front() == '=') return false;
  std::string_view tail = raw.substr(skipSpace(raw, after + 1));
  std::uint16_t look = p.lastLook;
  if (p.lastTail.empty() || tail != p.lastTail) {
    if (!lookTail(tail)) return false;
    std::string rec = "{";
    rec += tail;
    auto e = decodeNoted(rec);
    if (!e || e->Format.Kind == value::FormatKind::Text || e->Style.Wrap == Wrap::Wrap) return false;
    auto l = lookIndex(p, Look{e->Format, e->Style, {}});
    if (!l) return false;
    look = *l;
    p.lastTail = tail;
    p.lastLook = look;
  }
  if (!packInput(p, in, false, look, c)) return false;
  c.kind = sorted::recslot;
  return true;
}

// The index of a kept text among the piece's, counting one more use.
std::uint32_t keepText(piece& p, std::string_view t) {
  if (2 * (p.keeps.size() + 1) > p.keepTable.size()) {
    std::vector<std::uint32_t> grown(std::max<std::size_t>(256, p.keepTable.size() * 2));
    const std::size_t mask = grown.size() - 1;
    for (std::size_t k = 0; k < p.keeps.size(); ++k) {
      std::size_t i = p.keepHashes[k] & mask;
      while (grown[i] != 0) i = (i + 1) & mask;
      grown[i] = std::uint32_t(k + 1);
    }
    p.keepTable.swap(grown);
  }
  const std::uint32_t h = StrTable::hash(t);
  const std::size_t mask = p.keepTable.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint32_t k = p.keepTable[i];
    if (k == 0) {
      p.keeps.push_back(t);
      p.keepHashes.push_back(h);
      p.keepUses.push_back(1);
      p.keepTable[i] = std::uint32_t(p.keeps.size());
      return std::uint32_t(p.keeps.size() - 1);
    }
    if (p.keepHashes[k - 1] == h && p.keeps[k - 1] == t) {
      ++p.keepUses[k - 1];
      return k - 1;
    }
  }
}

// A member's value sorted into what the placing needs (see sorted): a string's bytes between its quotation marks
// and whether they are plain, or any other value's raw bytes. at is the value's offset in the batch.
void sortString(piece& p, pendingCell& c, std::string_view v, bool plain, bool derive, std::uint32_t at) {
  c.valAt = at;
  c.valLen = std::uint32_t(v.size());
  c.valPlain = plain;
  c.kind = sorted::string;
  if (plain && !v.starts_with('=')) {
    pendingCell packed = c;
    if (packInput(p, v, derive, 0, packed)) {
      c = packed;
      c.kind = sorted::slotted;
    } else if (!Typed(v, derive)) {
      c.kind = sorted::entry;
    }
  }
}

void sortRaw(piece& p, pendingCell& c, std::string_view raw, bool derive, std::uint32_t at) {
  c.valAt = at;
  c.valLen = std::uint32_t(raw.size());
  // Only a file of version 2 on: a first version's records take the format their input implies.
  if (!derive) {
    pendingCell packed = c;
    if (recordSlot(p, raw, packed)) c = packed;
  }
}

// The cell, with its kept text if it packs and keeps one.
void addCell(piece& p, const pendingCell& c, std::string_view batch) {
  if ((c.kind == sorted::slotted || c.kind == sorted::recslot) && c.keep) {
    std::string_view in = batch.substr(c.valAt, c.valLen);
    if (c.kind == sorted::recslot) in = inputOf(in);
    p.keepOf.push_back(keepText(p, in));
  }
  p.cells.push_back(c);
}

// What became of a member read from a piece: the next one follows, or the piece ends (p.end tells how).
enum class memberRead : std::uint8_t { more, ended, notFast };

// The general road: one member from offset at of the piece (moved past it) through the JSON scanner.
memberRead slowMember(piece& p, std::string_view batch, bool derive, std::size_t& at) {
  qjson::Reader r(p.text.substr(at));
  qjson::scanner sc(r);
  auto offset = [&](std::string_view v) { return std::uint32_t(v.data() - batch.data()); };
  auto key = sc.text();
  if (!key) return memberRead::ended;
  pendingCell c;
  c.keyPlain = key->Plain;
  std::optional<Addr> quick = key->Plain ? quickAddr(key->Bytes) : std::nullopt;
  if (quick) {
    c.col = std::int32_t(quick->Col);
    c.row = std::int32_t(quick->Row);
  } else {
    c.keyAt = offset(key->Bytes);
    c.keyLen = std::uint32_t(key->Bytes.size());
    if (c.keyLen == 0) return memberRead::ended;  // told apart from a quick address by its length: read one by one
  }
  if (!sc.expect(':')) return memberRead::ended;
  auto first = sc.peek();
  if (!first) return memberRead::ended;
  if (*first == '"') {
    auto t = sc.text();
    if (!t) return memberRead::ended;
    sortString(p, c, t->Bytes, t->Plain, derive, offset(t->Bytes));
  } else {
    auto raw = sc.raw();
    if (!raw) return memberRead::ended;
    sortRaw(p, c, *raw, derive, offset(*raw));
  }
  addCell(p, c, batch);
  auto after = sc.next();
  if (!after) return memberRead::ended;
  if (*after == '}') {
    p.end = piece::closed;
    p.closedAt = std::size_t(sc.at() - batch.data());
    return memberRead::ended;
  }
  if (*after != ',') return memberRead::ended;
  auto more = sc.peek();
  if (!more) {
    if (Is(more.error(), qjson::kUnexpectedEOF)) p.end = piece::atComma;
    return memberRead::ended;
  }
  at = std::size_t(sc.at() - p.text.data());
  return memberRead::more;
}

// Bytes a string of the writer's plain form holds: printable ASCII but the quotation mark and the backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x7F; ++b) t[std::size_t(b)] = b != '"' && b != '\\';
  return t;
}();

// The offset after the whole array or object that starts at i (the bytes' first opening bracket or brace),
// counted as the scanner counts it (bracket kinds unmatched, none inside strings); npos when the text ends first.
std::size_t nestedEnd(std::string_view t, std::size_t i) {
  std::size_t depth = 0;
  for (; i < t.size(); ++i) {
    const char b = t[i];
    if (b == '[' || b == '{') {
      ++depth;
    } else if (b == ']' || b == '}') {
      if (--depth == 0) return i + 1;
    } else if (b == '"') {
      for (++i;; ++i) {
        if (i >= t.size()) return std::string_view::npos;
        if (t[i] == '"') break;
        if (t[i] == '\\') ++i;
      }
    }
  }
  return std::string_view::npos;
}

// The writer's form of a member: a quoted cell address, a colon, and a string of plain ASCII bytes or an object or
// array, with white space between, read straight from the bytes; whatever else the member holds is left to the
// general road (notFast, having read nothing), which reads it as it reads any member.
memberRead fastMember(piece& p, std::string_view batch, bool derive, std::size_t& at) {
  const std::string_view t = p.text;
  const std::size_t n = t.size();
  std::size_t i = at;
  if (i >= n || t[i] != '"') return memberRead::notFast;
  const std::size_t keyAt = ++i;
  while (i < n && t[i] >= 'A' && t[i] <= 'Z') ++i;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
  if (i >= n || t[i] != '"') return memberRead::notFast;
  std::optional<Addr> quick = quickAddr(t.substr(keyAt, i - keyAt));
  if (!quick) return memberRead::notFast;
  ++i;
  while (i < n && isSpace(t[i])) ++i;
  if (i >= n || t[i] != ':') return memberRead::notFast;
  ++i;
  while (i < n && isSpace(t[i])) ++i;
  if (i >= n) return memberRead::notFast;
  const auto base = std::uint32_t(t.data() - batch.data());
  pendingCell c;
  c.keyPlain = true;
  c.col = std::int32_t(quick->Col);
  c.row = std::int32_t(quick->Row);
  if (t[i] == '"') {
    const std::size_t from = ++i;
    while (i < n && kPlainByte[static_cast<unsigned char>(t[i])]) ++i;
    if (i >= n || t[i] != '"') return memberRead::notFast;
    sortString(p, c, t.substr(from, i - from), true, derive, base + std::uint32_t(from));
    ++i;
  } else if (t[i] == '{' || t[i] == '[') {
    const std::size_t from = i;
    i = nestedEnd(t, i);
    if (i == std::string_view::npos) return memberRead::notFast;
    sortRaw(p, c, t.substr(from, i - from), derive, base + std::uint32_t(from));
  } else {
    return memberRead::notFast;
  }
  addCell(p, c, batch);
  // As the general road ends a member: the end of the piece or a byte other than a comma or the closing brace
  // breaks it; a comma that ends the piece ends it at a member's end.
  while (i < n && isSpace(t[i])) ++i;
  if (i >= n) return memberRead::ended;
  if (t[i] == '}') {
    p.end = piece::closed;
    p.closedAt = base + i + 1;
    return memberRead::ended;
  }
  if (t[i] != ',') return memberRead::ended;
  ++i;
  while (i < n && isSpace(t[i])) ++i;
  if (i >= n) {
    p.end = piece::atComma;
    return memberRead::ended;
  }
  at = i;
  return memberRead::more;
}

// Where a piece is a filled column of formulas (most often beside others, row after row), the runs of one shape in
// it (see shapeRun): a formula at the row below the column's last cell, of the shape of that cell's formula, joins
// its run. Only in a piece whose cells all have quick addresses, each column's rows ascending, so that no cell of
// the piece lands among a run's rows and storing the run early changes nothing; else none.
void findRuns(piece& p, std::string_view batch) {
  p.runs.clear();
  struct column {
    std::int32_t row = -1;   // the column's last cell so far
    std::int32_t head = -1;  // the cell there when it is a formula that may start a run
    std::int32_t run = -1;   // the run that cell belongs to
  };
  std::vector<column> cols;
  std::string key;
  auto none = [&] {
    for (pendingCell& c : p.cells)
      if (c.kind == sorted::run) c.kind = sorted::string;
    p.runs.clear();
  };
  for (std::size_t k = 0; k < p.cells.size(); ++k) {
    pendingCell& c = p.cells[k];
    if (c.keyLen != 0 || std::size_t(c.col) >= kPlainCols) return none();
    if (cols.size() <= std::size_t(c.col)) cols.resize(std::size_t(c.col) + 1);
    column& col = cols[std::size_t(c.col)];
    if (c.row <= col.row) return none();
    const std::string_view text = batch.substr(c.valAt, c.valLen);
    const bool formula = c.kind == sorted::string && c.valPlain && text.starts_with('=') &&
                         !text.starts_with("=CHOOSEROWS(");
    const bool below = col.row == c.row - 1;
    col.row = c.row;
    if (!formula) {
      col.head = col.run = -1;
      continue;
    }
    if (below && col.head >= 0 && col.run < 0) {
      const pendingCell& h = p.cells[std::size_t(col.head)];
      std::int64_t refs = 0;
      if (formula::ShapeKey(batch.substr(h.valAt, h.valLen), Addr{h.col, h.row}, key, refs)) {
        shapeRun& r = p.runs.emplace_back();
        r.col = h.col;
        r.first = r.last = h.row;
        r.longest = h.valLen;
        r.key = key;
        r.pattern = formula::ShapePattern(key);
        col.run = std::int32_t(p.runs.size() - 1);
      }
    }
    if (below && col.run >= 0) {
      shapeRun& r = p.runs[std::size_t(col.run)];
      if (r.pattern.matches(Addr{c.col, c.row}, text)) {
        c.kind = sorted::run;
        c.num = double(col.run);
        r.last = c.row;
        r.longest = std::max<std::size_t>(r.longest, c.valLen);
        continue;
      }
    }
    col.head = std::int32_t(k);
    col.run = -1;
  }
}

// Parses the piece. Its members are listed in the parsing thread's own list (scratch), which the piece keeps only
// when they are to be placed one by one: a piece whose cells all pack keeps its columns alone, so that the pieces
// of the batches in the making hold 24 bytes a cell rather than 56.
void parsePiece(piece& p, std::string_view batch, bool derive, const textMemo::frozen* memo,
                std::vector<pendingCell>& scratch) {
  scratch.clear();
  p.cells.swap(scratch);
  p.memo = memo;
  p.memoGen = memo ? memo->gen : ~std::uint64_t(0);
  p.memoLearned = memo ? memo->learned : 0;
  std::size_t at = 0;
  while (at < p.text.size() && isSpace(p.text[at])) ++at;
  for (;;) {
    memberRead m = fastMember(p, batch, derive, at);
    if (m == memberRead::notFast) m = slowMember(p, batch, derive, at);
    if (m == memberRead::ended) break;
  }
  if (memo) {
    memo->findAll(p.keeps, p.keepHashes, p.keepIds);
  } else {
    p.keepIds.assign(p.keeps.size(), 0);
  }
  columnize(p);
  if (p.plain) {
    p.cells.swap(scratch);
    p.cells.clear();
  } else {
    findRuns(p, batch);
  }
}

// About what parsing a byte of a piece costs: the reading thread waits no longer than that for a helper.
constexpr std::int64_t kParseNanosPerByte = 8;

// A batch: its bytes, copied out of the reader so that it lives as long as a thread still parsing in it, and its
// pieces with what became of each. Pieces are taken and told parsed without the helpers' lock: a batch of an open
// of a million cells holds a few dozen small pieces, and a lock taken twice for each of them by fifteen threads
// costs more waiting in the kernel than the pieces take to parse.
struct batch {
  std::string bytes;
  std::shared_ptr<const textMemo::frozen> memo;  // for the helpers, who may outlive the reading of the batch
  std::vector<piece> pieces;
  std::size_t n = 0;  // pieces in use
  // Whether each piece is parsed, set by whoever parsed it once its piece is whole (room for `flags`).
  std::unique_ptr<std::atomic<std::uint8_t>[]> parsed;
  std::size_t flags = 0;
  // The first piece nobody has taken: a piece is taken by raising it past the piece, so that it may stand beyond n
  // once all are taken.
  std::atomic<std::size_t> next{0};

  // Takes the next piece nobody has taken; none when all are.
  std::optional<std::size_t> take() {
    if (next.load(std::memory_order_relaxed) >= n) return std::nullopt;
    const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= n) return std::nullopt;
    return i;
  }
  // Takes piece i if nobody has.
  bool takeIf(std::size_t i) {
    std::size_t want = i;
    return next.compare_exchange_strong(want, i + 1, std::memory_order_relaxed);
  }
  bool taken() const { return next.load(std::memory_order_relaxed) >= n; }
  bool done(std::size_t i) const { return parsed[i].load(std::memory_order_acquire) != 0; }
};

// The threads that parse the pieces of batches beside the reading thread, kept for a whole cells object. Batches are
// handed to them in the file's order (start) and taken from them in that order (run), so that the helpers parse
// the next batch while the reading thread places this one; a helper takes the first piece nobody has taken of the
// earliest batch, and goes on taking that batch's pieces until none is left. The reading thread takes part: it
// walks a batch's pieces in order, parses each one no helper has taken yet itself, and places each as soon as it
// is parsed, while the helpers go on with the later ones; waiting for a helper's piece, it parses the batch's
// pieces nobody has taken yet. One a helper took and has not finished once nothing is left to take and the time
// parsing it would take has passed (a busy machine took the helper's core away) is parsed again by the reading
// thread, into a piece of its own: so a late helper only wastes its work and holds nothing up, and a batch lives
// on until the last helper in it lets go.
class pieceHelpers {
 public:
  // A piece shorter than waitBytes is waited for as long as one of that length: a helper that is slower than
  // that was held up by the machine, not by the piece, which a short wait would parse twice for nothing.
  // Each thread's list of members has room for a piece of pieceBytes, made here (see makeRoom).
  pieceHelpers(std::size_t n, std::size_t waitBytes, std::size_t pieceBytes) : waitBytes_(waitBytes), scratch_(n + 1) {
    for (auto& l : scratch_) l.reserve(pieceBytes / 6 + 1);
    for (std::size_t i = 0; i < n; ++i)
      threads_.emplace_back([this, i](std::stop_token stop) { help(stop, scratch_[i + 1]); });
  }
  ~pieceHelpers() {
    {
      std::lock_guard lk(m_);
      for (std::jthread& t : threads_) t.request_stop();
    }
    work_.notify_all();
  }

  // Whether anyone but its one owner holds the batch: a helper late with a piece writes into it until it lets go,
  // which it does under the lock, so asking under the lock also orders its last writes before the batch is used
  // again.
  bool holds(const std::shared_ptr<batch>& b) {
    std::lock_guard lk(m_);
    return b.use_count() > 1;
  }

  // Waits until a helper lets go of one of the rooms other than busy, if all of them are held.
  void awaitFree(std::span<const std::shared_ptr<batch>> rooms, const batch* busy) {
    std::unique_lock lk(m_);
    readerWaits_.store(true);
    parsed_.wait(lk, [&] {
      return std::ranges::any_of(rooms, [&](const auto& r) { return r.get() != busy && r.use_count() == 1; });
    });
    readerWaits_.store(false);
  }

  // Hands the batch's pieces to the helpers, after those of the batches handed before it. One helper is woken
  // here, and each that takes a piece wakes the next while pieces are left: the thread that hands a batch over
  // (the reading thread, or the helper that read the batch while the reading thread waits for it) spends one call
  // on it rather than one for each helper, and a short batch wakes no more helpers than it has pieces for.
  void start(const std::shared_ptr<batch>& b, bool derive) {
    if (b->flags < b->n) {
      b->parsed = std::make_unique<std::atomic<std::uint8_t>[]>(b->n);
      b->flags = b->n;
    }
    for (std::size_t i = 0; i < b->n; ++i) b->parsed[i].store(0, std::memory_order_relaxed);
    {
      std::lock_guard lk(m_);
      b->next.store(0, std::memory_order_relaxed);
      derive_ = derive;
      queue_.push_back(b);
    }
    work_.notify_one();
  }

  // Runs the job on the first helper free, before any piece; one job at a time, waited for with wait, which runs
  // it itself if no helper has taken it yet (all of them were busy, or a busy machine took their cores away).
  void post(std::function<void()> job) {
    {
      std::lock_guard lk(m_);
      job_ = std::move(job);
      jobDone_ = false;
      jobWaits_.store(true, std::memory_order_relaxed);
    }
    work_.notify_one();
  }
  void wait() {
    std::unique_lock lk(m_);
    if (job_) {
      runJob(lk);
      return;
    }
    parsed_.wait(lk, [&] { return jobDone_; });
  }

  // Takes back a batch that start handed over and run will not place: no more of its pieces are taken.
  void drop(const std::shared_ptr<batch>& b) {
    std::lock_guard lk(m_);
    b->next.store(b->n, std::memory_order_relaxed);
    std::erase(queue_, b);
  }

  // Parses the batch's pieces, the first one start handed over and run has not taken back, and hands each to
  // `placed` in order, until it gives false.
  template <typename F>
  void run(const std::shared_ptr<batch>& b, bool derive, F&& placed) {
    std::string_view w = b->bytes;
    for (std::size_t i = 0; i < b->n; ++i) {
      piece* p = &b->pieces[i];
      if (b->takeIf(i)) {
        parsePiece(*p, w, derive, b->memo.get(), scratch_[0]);
        if (!placed(*p)) break;
        continue;
      }
      // While a helper has piece i, the pieces nobody has taken are parsed here rather than waited out.
      while (!b->done(i)) {
        const auto j = b->take();
        if (!j) break;
        parsePiece(b->pieces[*j], w, derive, b->memo.get(), scratch_[0]);
        b->parsed[*j].store(1, std::memory_order_release);
      }
      if (!b->done(i)) {
        const auto waited = std::int64_t(std::max(p->text.size(), waitBytes_));
        std::unique_lock lk(m_);
        readerWaits_.store(true);
        // Looked at in the same order as tell sets the flag and looks at readerWaits_ (see tell).
        const bool got = parsed_.wait_for(lk, std::chrono::nanoseconds(kParseNanosPerByte * waited),
                                          [&] { return b->parsed[i].load(std::memory_order_seq_cst) != 0; });
        readerWaits_.store(false);
        lk.unlock();
        if (!got) {
          reuse(spare_, p->text);
          parsePiece(spare_, w, derive, b->memo.get(), scratch_[0]);
          p = &spare_;
        }
      }
      if (!placed(*p)) break;
    }
    drop(b);
  }

 private:
  // The earliest batch handed over with a piece nobody has taken, under the lock.
  const std::shared_ptr<batch>* open() const {
    for (const std::shared_ptr<batch>& b : queue_)
      if (!b->taken()) return &b;
    return nullptr;
  }

  // Runs the job posted and not yet taken, outside the lock, which the caller holds.
  void runJob(std::unique_lock<std::mutex>& lk) {
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    jobWaits_.store(false, std::memory_order_relaxed);
    lk.unlock();
    job();
    lk.lock();
    jobDone_ = true;
  }

  // Tells the reading thread, if it waits, that a piece is parsed. The flag is set before readerWaits_ is read,
  // and the reading thread sets readerWaits_ before it looks at the flag under the lock: so either it sees the
  // flag, or it is told.
  void tell(batch& b, std::size_t i) {
    b.parsed[i].store(1, std::memory_order_seq_cst);
    if (readerWaits_.load(std::memory_order_seq_cst)) {
      { std::lock_guard lk(m_); }
      parsed_.notify_all();
    }
  }

  void help(std::stop_token stop, std::vector<pendingCell>& scratch) {
    std::unique_lock lk(m_);
    for (;;) {
      // Others take pieces without the lock, so the batch found open is kept rather than looked for again.
      const std::shared_ptr<batch>* found = nullptr;
      work_.wait(lk, [&] { return stop.stop_requested() || job_ || (found = open()); });
      if (stop.stop_requested()) return;
      if (job_) {
        runJob(lk);
        parsed_.notify_all();
        continue;
      }
      // The first piece is taken before the batch is held, so that a helper the machine stops on its way holds no
      // batch whose pieces others took meanwhile.
      std::optional<std::size_t> i = (*found)->take();
      if (!i) continue;
      std::shared_ptr<batch> b = *found;
      bool derive = derive_;
      lk.unlock();
      if (!b->taken()) work_.notify_one();
      // A job posted meanwhile (reading the next batch) comes before the rest of this one's pieces.
      auto more = [&] { return jobWaits_.load(std::memory_order_relaxed) ? std::nullopt : b->take(); };
      while (i) {
        parsePiece(b->pieces[*i], b->bytes, derive, b->memo.get(), scratch);
        const std::optional<std::size_t> j = more();
        if (!j) break;
        tell(*b, *i);
        i = j;
      }
      lk.lock();
      // The last piece is told parsed with the batch let go, under the lock, so that the reading thread, done with
      // the batch or waiting for its room (awaitFree), finds the room free.
      if (i) {
        b->parsed[*i].store(1, std::memory_order_release);
        if (readerWaits_.load()) parsed_.notify_all();
      }
      b.reset();
    }
  }

  std::size_t waitBytes_;
  std::mutex m_;
  std::condition_variable work_, parsed_;
  std::vector<std::shared_ptr<batch>> queue_;  // the batches handed over and not taken back, under m_
  bool derive_ = false;
  std::function<void()> job_;  // posted and not taken yet, under m_
  bool jobDone_ = true;
  std::atomic<bool> jobWaits_{false};     // whether job_ is set, for helpers to look at between pieces
  std::atomic<bool> readerWaits_{false};  // whether the reading thread waits on parsed_
  piece spare_;  // the reading thread's own parse of a piece a helper is late with
  // Each thread's list of members (parsePiece), the reading thread's first.
  std::vector<std::vector<pendingCell>> scratch_;
  std::vector<std::jthread> threads_;  // last, so that they end before the rest goes
};

class fileReader {
 public:
  fileReader(qjson::scanner& sc, std::size_t pieceBytes, std::size_t threads, bool compute = true)
      : sc_(sc), wb_(std::make_shared<Workbook>()), pieceBytes_(pieceBytes), threads_(threads), compute_(compute) {}

  Result<std::shared_ptr<Workbook>> read(std::any trace, std::stop_token stop) {
    QEL_TRY(top());
    if (version_ < 1 || version_ > 7) return Fail("unsupported file version {}", version_);
    QEL_TRY(late());
    if (trace.has_value()) wb_->SetTrace(std::move(trace));
    if (stop.stop_possible()) wb_->StopWhen(std::move(stop));
    if (droppedSheets_) fileAccess::setDropped(*wb_, fmt::format("a sheets list, which a version {} file does not read", version_));
    if (droppedCells_) fileAccess::setDropped(*wb_, fmt::format("cells outside its sheets, which a version {} file does not read", version_));
    QEL_TRY(build());
    return wb_;
  }

 private:
  struct readSheet {
    std::shared_ptr<Sheet> s;
    record body;
  };

  std::shared_ptr<Sheet> newSheet() {
    auto s = std::make_shared<Sheet>(wb_.get(), std::string());
    fileAccess::deferIndex(*s);
    return s;
  }
  Sheet& single() {
    if (!single_) single_ = newSheet();
    return *single_;
  }

  Status top() {
    auto isNull = sc_.null();
    if (!isNull) return std::unexpected(std::move(isNull.error()));
    if (*isNull) return Ok();
    QEL_TRY(sc_.members([&](std::string_view key) -> Status {
      if (ieq(key, "version")) return readVersion();
      if (ieq(key, "cells")) return topCells();
      if (ieq(key, "sheets")) return topSheets();
      auto raw = sc_.raw();
      if (!raw) return std::unexpected(std::move(raw.error()));
      fields_.push_back({std::string(key), std::string(*raw)});
      return Ok();
    }));
    auto r = unmarshalFields(fields_, false);
    if (!r) return std::unexpected(std::move(r.error()));
    top_ = std::move(*r);
    fields_.clear();
    return Ok();
  }

  Status readVersion() {
    auto raw = sc_.raw();
    if (!raw) return std::unexpected(std::move(raw.error()));
    std::string text(*raw);
    auto v = qjson::Decode(text);
    if (!v) return std::unexpected(std::move(v.error()));
    std::int64_t n = version_;
    if (v->Kind != qjson::KindNull) {
      auto i = v->AsInt();
      if (!i) return FailWrap(std::move(i.error()), "version: ");
      n = *i;
    }
    if (cellsRead_ && n != version_) return Fail("the file gives its version or its sheets twice");
    version_ = n;
    versionRead_ = true;
    return Ok();
  }

  Status topCells() {
    if (versionRead_ && waitingCells_.empty()) {
      if (version_ < 4) return cells(single(), sc_);
      auto raw = sc_.raw();
      if (!raw) return std::unexpected(std::move(raw.error()));
      return checkCells(*raw, droppedCells_);
    }
    auto raw = sc_.raw();
    if (!raw) return std::unexpected(std::move(raw.error()));
    waitingCells_.emplace_back(*raw);
    return Ok();
  }

  Status topSheets() {
    if (versionRead_ && version_ > 3) return readSheets(sc_);
    auto raw = sc_.raw();
    if (!raw) return std::unexpected(std::move(raw.error()));
    if (versionRead_) return checkSheets(*raw, droppedSheets_);
    if (waitingSheets_) return Fail("the file gives its version or its sheets twice");
    waitingSheets_.emplace(*raw);
    return Ok();
  }

  Status readSheets(qjson::scanner& sc) {
    if (streamed_) return Fail("the file gives its version or its sheets twice");
    streamed_ = true;
    auto isNull = sc.null();
    if (!isNull) return std::unexpected(std::move(isNull.error()));
    if (*isNull) return Ok();
    return sc.elements([&]() -> Status {
      readSheet rs{newSheet(), {}};
      auto elemNull = sc.null();
      if (!elemNull) return std::unexpected(std::move(elemNull.error()));
      if (*elemNull) {
        sheets_.push_back(std::move(rs));
        return Ok();
      }
      std::vector<field> fields;
      std::optional<std::string> name;
      Status st = sc.members([&](std::string_view key) -> Status {
        if (ieq(key, "cells")) {
          Status c = cells(*rs.s, sc);
          if (!c && name) return FailWrap(std::move(c.error()), "sheet {}: ", *name);
          return c;
        }
        auto raw = sc.raw();
        if (!raw) return std::unexpected(std::move(raw.error()));
        if (ieq(key, "name")) {
          std::string text(*raw);
          if (auto v = qjson::Decode(text); v && v->Kind == qjson::KindString) name = v->Str;
        }
        fields.push_back({std::string(key), std::string(*raw)});
        return Ok();
      });
      if (st) {
        auto r = unmarshalFields(fields, true);
        if (!r) {
          st = std::unexpected(std::move(r.error()));
          if (name) st = FailWrap(std::move(st.error()), "sheet {}: ", *name);
        } else {
          rs.body = std::move(*r);
        }
      }
      sheets_.push_back(std::move(rs));
      return st;
    });
  }

  Status late() {
    std::vector<std::string> waiting = std::move(waitingCells_);
    for (const std::string& raw : waiting) {
      if (version_ >= 4) {
        QEL_TRY(checkCells(raw, droppedCells_));
        continue;
      }
      qjson::Reader in(raw);
      qjson::scanner sc(in);
      QEL_TRY(cells(single(), sc));
    }
    if (waitingSheets_) {
      std::string raw = std::move(*waitingSheets_);
      waitingSheets_.reset();
      if (version_ < 4) return checkSheets(raw, droppedSheets_);
      qjson::Reader in(raw);
      qjson::scanner sc(in);
      return readSheets(sc);
    }
    return Ok();
  }

  Status cells(Sheet& s, qjson::scanner& sc) {
    cellsRead_ = true;
    auto isNull = sc.null();
    if (!isNull) return std::unexpected(std::move(isNull.error()));
    if (*isNull) return Ok();
    bool derive = version_ == 1;
    std::string text;
    QEL_TRY(sc.expect('{'));
    auto c = sc.peek();
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c == '}') {
      (void)sc.next();
      return Ok();
    }
    bool open = true;
    Status pieces = inPieces(s, sc, derive, text, open);
    // What the pieces gathered goes in before anything else is read, or before the error is told.
    if (pieces) pieces = placeGathered(s, true);
    QEL_TRY(pieces);
    if (!open) return Ok();
    for (;;) {
      QEL_TRY(member(s, sc, derive, text));
      c = sc.next();
      if (!c) return std::unexpected(std::move(c.error()));
      if (*c == '}') return Ok();
      if (*c != ',') return std::unexpected(qjson::scanner::syntax(*c, "\",\" or '}'"));
    }
  }

  // One member of a cells object, read where the scanner stands.
  Status member(Sheet& s, qjson::scanner& sc, bool derive, std::string& text) {
    auto t = sc.text();
    if (!t) return std::unexpected(std::move(t.error()));
    key_.assign(t->Bytes);
    QEL_TRY(sc.expect(':'));
    return cellAt(key_, t->Plain, std::nullopt, text, [&](Addr a) { return readCell(s, sc, a, derive, shapes_); });
  }

  // The cell of a member's key (or its quick address, read beforehand), read by `read`; a fault of the reading
  // names the cell.
  template <typename F>
  static Status cellAt(std::string_view key, bool plain, std::optional<Addr> quick, std::string& text, F&& read) {
    Result<Addr> a = quick ? Result<Addr>(*quick) : cellKey(key, plain, text);
    if (!a) return std::unexpected(std::move(a.error()));
    Status st = read(*a);
    if (!st) {
      if (plain) {
        text.clear();
        appendAddr(text, *a);
      }
      return FailWrap(std::move(st.error()), "{}: ", text);
    }
    return Ok();
  }

  // The members from the first on, in batches of pieces while they prove their starts (see "A long cells object
  // in pieces" above); open stays set unless the object's closing brace was read, and the scanner then stands at
  // the first member not read.
  Status inPieces(Sheet& s, qjson::scanner& sc, bool derive, std::string& text, bool& open) {
    const std::size_t cores = this->cores();
    if (pieceBytes_ == 0 || cores == 1) return Ok();
    // A short object, such as each of a workbook of thousands of small sheets, is read one member at a time: a
    // batch would copy the rest of the file up to its size and start the helpers, for every sheet.
    {
      bool ended = false;
      auto near = sc.ahead(kFewPieces * pieceBytes_, ended);
      if (!near) return std::unexpected(std::move(near.error()));
      if (closesWithin(near->substr(0, kFewPieces * pieceBytes_))) return Ok();
    }
    const std::size_t full = pieceBytes_ * kPiecesPerCore * cores;
    const std::optional<std::size_t> left = sc.left();
    gatherMost_ = pieceBytes_ * kGatherPerPieceByte;
    if (left) gatherMost_ = std::min(gatherMost_, *left / kLeftPerGathered);
    // How long a batch is and how long its pieces are.
    struct sizes {
      std::size_t want, piece;
    };
    const sizes z = [&] {
      if (!left) return sizes{full, pieceBytes_};
      const std::size_t want = std::clamp(*left / kLeftPerBatchByte, std::max(full / kShrink, pieceBytes_), full);
      return sizes{want, std::max<std::size_t>(pieceBytes_ * want / full, 1)};
    }();
    const std::size_t want = z.want;
    std::optional<pieceHelpers> helpers;
    // The batches' room, reused once no helper holds a batch any more: the one being placed and the next one,
    // which the helpers parse meanwhile, and those late helpers still hold.
    std::vector<std::shared_ptr<batch>> room;
    // A batch no helper holds other than busy, with room made here for the bytes and the pieces of a batch of the
    // sizes z; a new one only with make, else none when every one is held.
    auto roomFor = [&](const batch* busy, bool make) {
      std::shared_ptr<batch> b;
      for (const std::shared_ptr<batch>& r : room)
        if (r.get() != busy && !helpers->holds(r)) b = r;
      if (!b && !make) return b;
      if (!b) b = room.emplace_back(std::make_shared<batch>());
      b->bytes.reserve(z.want);
      if (b->pieces.size() < z.want / z.piece + 1) b->pieces.resize(z.want / z.piece + 1);
      for (piece& p : b->pieces) makeRoom(p, z.piece + z.piece / 8);
      return b;
    };
    // The batch that starts `from` bytes after where the scanner stands, read into b, its pieces handed to the
    // helpers; none where no piece starts there. ended tells whether the batch reaches the end of the input. It may
    // run on a helper while the reading thread places the batch before: that one leaves the scanner alone
    // meanwhile, and hands over the room and a copy of the memo.
    auto prepare = [&](std::size_t from, std::shared_ptr<batch> b, bool& ended,
                       std::shared_ptr<const textMemo::frozen> memo) -> Result<std::shared_ptr<batch>> {
      ended = false;
      auto got = sc.ahead(from + want, ended);
      if (!got) return std::unexpected(std::move(got.error()));
      std::string_view in = got->substr(std::min(from, got->size()));
      if (in.size() > want) {
        in = in.substr(0, want);
        ended = false;
      }
      b->bytes.assign(in);
      std::string_view w = b->bytes;
      std::size_t at = 0;
      b->n = 0;
      auto add = [&](std::string_view text) {
        if (b->n == b->pieces.size()) b->pieces.emplace_back();
        reuse(b->pieces[b->n++], text);
      };
      for (std::size_t t = z.piece; t < w.size(); t += z.piece) {
        std::size_t e = guessBoundary(w, std::max(t, at));
        if (e == std::string_view::npos) break;
        add(w.substr(at, e - at));
        at = e;
      }
      if (ended && at < w.size()) add(w.substr(at));
      if (b->n == 0) return nullptr;
      b->memo = std::move(memo);
      helpers->start(b, derive);
      return b;
    };
    bool ended = false;
    {
      // The reader's buffer takes the room of two batches here, so that reading one ahead takes no memory.
      auto got = sc.ahead(2 * want, ended);
      if (!got) return std::unexpected(std::move(got.error()));
      if (ended && got->size() < kFewPieces * pieceBytes_) return Ok();
    }
    helpers.emplace(cores - 1, pieceBytes_, z.piece + z.piece / 8);
    auto first = prepare(0, roomFor(nullptr, true), ended, memo_.freeze());
    if (!first) return std::unexpected(std::move(first.error()));
    std::shared_ptr<batch> b = std::move(*first);
    while (b) {
      std::string_view w = b->bytes;
      const piece& last = b->pieces[b->n - 1];
      const std::size_t used = std::size_t(last.text.data() + last.text.size() - w.data());
      // The next batch starts where this one's last piece ends, if that piece ends at a member's end: it is read,
      // cut and its pieces parsed while this one's are placed, and given up if this one's reading stops.
      std::optional<Result<std::shared_ptr<batch>>> made;
      Status st = Ok();
      bool stop = false;
      std::optional<std::size_t> skipTo;  // where the reading goes on one member at a time, or after the object
      // Pieces smaller than the usual are read faster than handed over (tests make them a few bytes long). Two
      // rooms take turns, since a room is most of what an open of a million cells holds beside them: while a
      // helper late with a piece of the batch before (a busy machine took its core away) still holds that room,
      // the next batch is read once this one is placed, into that room once the helper lets go.
      std::shared_ptr<batch> into = ended ? nullptr : roomFor(b.get(), room.size() < 2);
      if (into && pieceBytes_ >= kPieceBytes) {
        helpers->post([&, into = std::move(into), memo = memo_.freeze()]() mutable {
          made.emplace(prepare(used, std::move(into), ended, std::move(memo)));
        });
      } else if (into) {
        made.emplace(prepare(used, std::move(into), ended, memo_.freeze()));
      }
      helpers->run(b, derive, [&](piece& p) {
        if (p.end == piece::broken) {
          skipTo = std::size_t(p.text.data() - w.data());
          stop = true;
        } else if (st = place(s, p, w, derive, text); !st) {
          stop = true;
        } else if (p.end == piece::closed) {
          skipTo = p.closedAt;
          open = false;
          stop = true;
        }
        return !stop;
      });
      helpers->wait();
      if (!ended && !made && !stop && st) {
        helpers->awaitFree(room, b.get());
        made.emplace(prepare(used, roomFor(b.get(), false), ended, memo_.freeze()));
      }
      std::shared_ptr<batch> next;
      if (made && *made) next = std::move(**made);
      if (skipTo) sc.skip(*skipTo);
      if (st) st = placeGathered(s, false);
      if (stop || !st) {
        if (next) helpers->drop(next);
        return st;
      }
      if (made && !*made) return std::unexpected(std::move(made->error()));
      sc.skip(used);
      b = std::move(next);
    }
    return Ok();
  }

  // A piece's cells, each as the one-by-one reading would place it: in the file's order, or a column at a time for
  // pieces of plain cells at distinct addresses, whose order does not matter. Such pieces in a row are gathered
  // (see placeGathered below) while each column goes on below what is gathered.
  Status place(Sheet& s, piece& p, std::string_view w, bool derive, std::string& text) {
    CellStore& cells = s.cells();
    looks_.clear();
    for (const Look& l : p.looks) looks_.push_back(cells.lookID(l));
    // The slot of a packed cell, holding the string ref.
    auto slotOf = [&](const pendingCell& c, std::uint32_t ref) {
      const std::uint16_t look = c.look ? *looks_[c.look - 1u] : 0;
      if (c.text) return Slot{0, ref, look, SlotText, 0};
      return Slot{c.num, ref, look, c.boolean ? SlotBool : SlotNumber, c.dec};
    };
    if (p.plain && std::ranges::all_of(looks_, [](const auto& l) { return l.has_value(); })) {
      // Each column goes on below what is gathered in it, else what is gathered goes in first.
      for (std::size_t i = 0; i < p.cols.size(); ++i) {
        const std::size_t j = p.cols[i];
        if (j < plain_.size() && !plain_[j].rows.empty() && p.rows[p.colAt[i]] <= plain_[j].rows.back()) {
          QEL_TRY(placeGathered(s, true));
          break;
        }
      }
      if (plain_.size() <= p.cols.back()) plain_.resize(p.cols.back() + 1);
      internKept(cells.strs(), p);
      lookOf_.assign(1, 0);
      for (const auto& l : looks_) lookOf_.push_back(*l);
      refOf_.assign(1, 0);
      refOf_.insert(refOf_.end(), ids_.begin(), ids_.end());
      gathered_ += p.rows.size();
      for (std::size_t i = 0; i < p.cols.size(); ++i) {
        gatheredCol& g = plain_[p.cols[i]];
        const std::size_t from = p.colAt[i], to = p.colAt[i + 1], at = g.slots.size();
        g.rows.insert(g.rows.end(), p.rows.begin() + std::ptrdiff_t(from), p.rows.begin() + std::ptrdiff_t(to));
        g.slots.insert(g.slots.end(), p.slots.begin() + std::ptrdiff_t(from), p.slots.begin() + std::ptrdiff_t(to));
        for (Slot& sl : std::span(g.slots).subspan(at)) {
          sl.look = lookOf_[sl.look];
          sl.ref = refOf_[sl.ref];
        }
      }
      return Ok();
    }
    QEL_TRY(placeGathered(s, true));
    for (const pendingCell& c : p.cells) {
      // The rows of a run already stored with its first: nothing left to read of them.
      if (c.kind == sorted::run) {
        const shapeRun& r = p.runs[std::size_t(c.num)];
        if (r.tried && c.row <= r.stored) continue;
      }
      std::string_view val = w.substr(c.valAt, c.valLen);
      std::optional<Addr> quick;
      if (c.keyLen == 0) quick = Addr{c.col, c.row};
      QEL_TRY(cellAt(c.key(w), c.keyPlain, quick, text, [&](Addr a) -> Status {
        switch (c.kind) {
          case sorted::slotted:
          case sorted::recslot: {
            // Where a formula already stands, or the store had no room for the look, the long way decides.
            if ((c.look && !looks_[c.look - 1u]) || (!cells.appendsAt(a) && cells.richOrShaped(a))) {
              if (c.kind == sorted::recslot) return readRecord(s, a, val, derive);
              break;
            }
            fileAccess::touched(s);
            const Slot sl = slotOf(c, c.keep ? cells.strs().add(c.kind == sorted::recslot ? inputOf(val) : val) : 0);
            cells.setSlot(a, sl.ref, sl.look, sl.kind, sl.dec, sl.num);
            return Ok();
          }
          case sorted::entry: return put(s, a, readEntry(val, {}, derive, false, {}));
          case sorted::record: return readRecord(s, a, val, derive);
          case sorted::string: break;
          case sorted::run: {
            shapeRun& r = p.runs[std::size_t(c.num)];
            if (!r.tried) storeRun(s, r);
            if (a.Row <= r.stored) return Ok();
            break;
          }
        }
        return readString(s, a, val, c.valPlain, derive, shapes_);
      }));
    }
    return Ok();
  }

  // The rows of a run below its head, stored as slots of the head's shape when the head became one of a shape of
  // the run's key: each then is what the one-by-one reading would have placed there (LoadShaped).
  static void storeRun(Sheet& s, shapeRun& r) {
    r.tried = true;
    r.stored = r.first;
    if (!fileAccess::indexDeferred(s)) return;
    CellStore& cells = s.cells();
    auto f = cells.find(Addr{r.col, r.first});
    if (!f || f->slot().kind != SlotShaped || cells.shape(f->slot().ref).key != r.key) return;
    r.stored = cells.placeShapedRun(r.col, r.first + 1, r.last, f->slot().ref, r.longest);
    if (r.stored > r.first) fileAccess::touched(s);
  }

  // The strings of a piece's kept texts (ids_), each found once: through the memo, else given to the store.
  void internKept(StrTable& strs, const piece& p) {
    const std::size_t n = p.keeps.size();
    ids_.resize(n);
    missed_.clear();
    missTexts_.clear();
    missHashes_.clear();
    missUses_.clear();
    const bool copied = p.memoGen == memo_.gen();
    // Once the memo is full it learns nothing more, and a copy stays current: then a text the copy missed (most of
    // them, where nearly every text is new) is not looked for again in a table that is mostly out of the cache.
    const bool current = memo_.current(p.memoGen, p.memoLearned);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t id = copied ? p.keepIds[k] : 0;
      if (!id && !current) id = memo_.find(p.keeps[k], p.keepHashes[k]);
      ids_[k] = id;
      if (id) {
        memo_.use(id, p.keepUses[k]);
        continue;
      }
      missed_.push_back(k);
      missTexts_.push_back(p.keeps[k]);
      missHashes_.push_back(p.keepHashes[k]);
      missUses_.push_back(p.keepUses[k]);
    }
    if (missed_.empty()) return;
    missIds_.resize(missed_.size());
    strs.addAll(missTexts_, missHashes_, missUses_, missIds_);
    for (std::size_t m = 0; m < missed_.size(); ++m) {
      ids_[missed_[m]] = missIds_[m];
      memo_.learn(missTexts_[m], missHashes_[m], missIds_[m]);
    }
  }

  // The packed cells gathered from pieces, a column at a time, once there are many of them (all, with all): a
  // column the sheet holds nothing in from the gathered rows down takes its slots appended, the columns each on a
  // thread of their own, so each block is built once for many pieces; a column range the sheet holds nothing in yet
  // takes them in one pass per block; elsewhere each slot goes in as the one-by-one reading stores it, over a packed
  // slot or none, and over a formula as a cell placed there. They are placed before any other cell.
  Status placeGathered(Sheet& s, bool all) {
    if (!all && gathered_ < gatherMost_) return Ok();
    const std::size_t gathered = gathered_;
    gathered_ = 0;
    CellStore& cells = s.cells();
    // A slot placed the long way below may give up the last reference to a text the memo knows.
    memo_.flush(cells.strs(), all);
    appended_.clear();
    for (std::size_t j = 0; j < plain_.size(); ++j) {
      gatheredCol& g = plain_[j];
      if (g.rows.empty()) continue;
      const std::int64_t c = std::int64_t(j), r0 = g.rows.front(), r1 = g.rows.back();
      fileAccess::touched(s);
      if (!cells.bounds({c, r0}, {c, formula::MaxRows - 1})) {
        appended_.push_back(j);
      } else if (!cells.bounds({c, r0}, {c, r1})) {
        // Every slot is filled, so the filled rows are the stored ones.
        cells.replaceRows(c, r0, r1, g.rows, g.slots, g.rows);
      } else {
        memo_.flush(cells.strs(), true);
        for (std::size_t i = 0; i < g.rows.size(); ++i) {
          const Slot& sl = g.slots[i];
          const Addr a{c, g.rows[i]};
          if (cells.appendsAt(a) || !cells.richOrShaped(a)) {
            cells.setSlot(a, sl.ref, sl.look, sl.kind, sl.dec, sl.num);  // the slot's string reference goes along
            continue;
          }
          s.place(a, std::optional<Cell>(cells.view(sl)));
          if (sl.ref) cells.strs().release(sl.ref);
        }
      }
    }
    appendGathered(cells, gathered);
    for (gatheredCol& g : plain_) {
      g.rows.clear();
      g.slots.clear();
    }
    return Ok();
  }

  // The gathered columns placeGathered found free below their rows, appended a column a thread where there are
  // enough of them (n) to pay for starting the threads, which few cells gathered from one batch are not.
  void appendGathered(CellStore& cells, std::size_t n) {
    if (appended_.empty()) return;
    for (std::size_t j : appended_) cells.openCol(std::int64_t(j));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < appended_.size();) {
        const std::size_t j = appended_[i];
        cells.appendCol(std::int64_t(j), plain_[j].rows, plain_[j].slots);
      }
    };
    {
      std::vector<std::jthread> helpers;
      const std::size_t threads = std::min({cores(), appended_.size(), 1 + n / kCellsPerAppendThread});
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
      work();
    }
    cells.closeCols();
  }

  std::size_t cores() const {
    return threads_ ? threads_ : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 32);
  }

  Status build() {
    if (version_ < 4) {
      readSheet rs{single_ ? single_ : newSheet(), std::move(top_)};
      top_ = {};
      sheets_.clear();
      sheets_.push_back(std::move(rs));
    }
    if (sheets_.empty()) return Fail("the file has no sheets");
    // Every cell is in: the indexes are built before anything else can place or look up a cell.
    for (readSheet& rs : sheets_) {
      fileAccess::indexAll(*rs.s);
      rs.s->cells().fitRoom();
    }
    const record& head = version_ < 4 ? sheets_[0].body : top_;
    for (readSheet& rs : sheets_) {
      std::string name;
      if (const qjson::Value* n = rs.body.find("name")) name = n->Str;
      if (version_ < 4 && !rs.body.find("name")) name = "Sheet1";
      if (auto st = wb_->checkName(nullptr, name); !st) return FailWrap(std::move(st.error()), "sheet {}: ", Quote(name));
      fileAccess::setName(*rs.s, std::move(name));
      wb_->insert(rs.s, wb_->Len());
    }
    QEL_TRY(readNames(head));
    bool many = sheets_.size() > 1;
    for (readSheet& rs : sheets_) {
      Status st = readBody(*rs.s, rs.body);
      // The view keys' errors name their sheet from version 2 on, even when the file has one sheet.
      bool named = many;
      if (st) {
        st = readView(*rs.s, rs.body);
        named = many || version_ >= 2;
      }
      if (!st && named) return FailWrap(std::move(st.error()), "sheet {}: ", rs.s->Name());
      QEL_TRY(st);
    }
    std::int64_t active = 0;
    if (const qjson::Value* a = head.find("active")) {
      auto n = a->AsInt();
      if (!n) return FailWrap(std::move(n.error()), "active: ");
      active = *n;
    }
    fileAccess::setActive(*wb_, std::clamp<std::int64_t>(active, 0, wb_->Len() - 1));
    wb_->settleHidden();
    Settings& set = fileAccess::settings(*wb_);
    if (const qjson::Value* m = head.find("arithmetic")) set.decimal = m->Str == "decimal";
    if (const qjson::Value* l = head.find("locale")) set.locale = locale::Lookup(l->Str);
    KeptParts& kept = fileAccess::kept(*wb_);
    QEL_TRY(keep(*wb_, nullptr, kept, head, keptMacros));
    QEL_TRY(keep(*wb_, nullptr, kept, head, keptOrigin));
    QEL_TRY(RecordsLoaded(*wb_));
    if (compute_) {
      wb_->RecalcAll();
    } else {
      wb_->ClearHistory();
    }
    return Ok();
  }

  Status readNames(const record& head) {
    const qjson::Value* names = head.find("names");
    if (!names) return Ok();
    std::unordered_map<std::string, std::size_t> last;  // an exact duplicate key: the later one wins
    for (std::size_t i = 0; i < names->Members.size(); ++i) last[names->Members[i].Key] = i;
    std::unordered_map<std::string, bool> seen;
    for (std::size_t i = 0; i < names->Members.size(); ++i) {
      const qjson::Member& m = names->Members[i];
      if (last[m.Key] != i) continue;
      auto ref = m.Value.AsString();
      if (!ref) return FailWrap(std::move(ref.error()), "name {}: ", Quote(m.Key));
      if (auto st = checkName(m.Key, formula::LooksLikeRef); !st)
        return FailWrap(std::move(st.error()), "name {}: ", Quote(m.Key));
      std::string key = nameKey(m.Key);
      if (!seen.emplace(key, true).second) return Fail("name {} is defined twice", Quote(m.Key));
      Name n;
      n.Name = m.Key;
      if (*ref == "#REF!") {
        n.Sheet = wb_->Sheet(0);
        n.Lost = true;
        wb_->putName(key, std::move(n));
        continue;
      }
      auto split = formula::SplitSheet(*ref);
      n.Sheet = wb_->Sheet(0);
      if (!split.Sheet.empty()) {
        n.Sheet = wb_->Lookup(split.Sheet);
        if (!n.Sheet) return Fail("name {}: no sheet {}", Quote(m.Key), Quote(split.Sheet));
      }
      auto r = formula::ParseRange(split.Rest);
      if (!r) return Fail("name {}: invalid range {}", Quote(m.Key), Quote(*ref));
      n.Range = *r;
      wb_->putName(key, std::move(n));
    }
    return Ok();
  }

  Status readBody(Sheet& s, const record& body) {
    if (const qjson::Value* h = body.find("hidden")) fileAccess::setHidden(s, h->Bool);
    if (const qjson::Value* w = body.find("widths")) {
      for (const qjson::Member& m : w->Members) {
        auto col = formula::ParseCol(m.Key);
        if (!col) return Fail("invalid column {}", Quote(m.Key));
        std::int64_t width = 0;
        if (m.Value.Kind != qjson::KindNull) {
          auto n = m.Value.AsInt();
          if (!n) return FailWrap(std::move(n.error()), "widths: ");
          width = *n;
        }
        if (width < 1 || width == 10) {
          s.setWidth(*col, 0);
        } else {
          s.setWidth(*col, std::min<std::int64_t>(width, 240));
        }
      }
    }
    if (const qjson::Value* h = body.find("heights")) {
      for (const qjson::Member& m : h->Members) {
        bool digits = !m.Key.empty() && m.Key.find_first_not_of("0123456789") == std::string::npos;
        auto row = digits ? numtext::ParseInt(m.Key) : std::nullopt;
        if (!row || *row < 1 || *row > formula::MaxRows) return Fail("invalid row {}", Quote(m.Key));
        std::int64_t height = 0;
        if (m.Value.Kind != qjson::KindNull) {
          auto n = m.Value.AsInt();
          if (!n) return FailWrap(std::move(n.error()), "heights: ");
          height = *n;
        }
        s.setHeight(*row - 1, height);
      }
    }
    if (const qjson::Value* l = body.find("lines")) QEL_TRY(readLines(s, *l));
    KeptParts& kept = fileAccess::kept(s);
    for (std::string_view key : keptParts) QEL_TRY(keep(*wb_, &s, kept, body, key));
    return keep(*wb_, &s, kept, body, keptTables);
  }

  static Status readView(Sheet& s, const record& body) {
    return s.readView(body.find("freeze"), body.find("filter"), body.find("protected"), body.find("merges"),
                      body.find("tables"));
  }

  // Each entry's key names whole columns or whole rows (either order); its record holds a format and no input.
  static Status readLines(Sheet& s, const qjson::Value& lines) {
    for (const qjson::Member& m : lines.Members) {
      std::string_view key = m.Key;
      auto colon = key.find(':');
      std::string_view left = key.substr(0, colon), right = colon == key.npos ? key : key.substr(colon + 1);
      auto p = formula::ParseLines(left, right);
      if (!p) return Fail("invalid lines {}", Quote(m.Key));
      auto e = decodeNoted(m.Value.Raw);
      if (!e || !e->Input.empty()) return Fail("lines {}: invalid format", m.Key);
      const formula::Rect& r = p->Rect;
      if (r.AllRows() && r.AllCols()) {
        s.LoadLineFormat(false, -1, e->Format, e->Style);
      } else if (r.AllRows()) {
        for (std::int64_t c = r.From.Col; c <= r.To.Col; ++c) s.LoadLineFormat(false, c, e->Format, e->Style);
      } else {
        for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row) s.LoadLineFormat(true, row, e->Format, e->Style);
      }
    }
    return Ok();
  }

  qjson::scanner& sc_;
  std::shared_ptr<Workbook> wb_;
  std::size_t pieceBytes_, threads_;
  bool compute_;
  std::int64_t version_ = 0;
  bool versionRead_ = false;
  bool cellsRead_ = false;
  bool streamed_ = false;
  bool droppedCells_ = false, droppedSheets_ = false;  // content this version does not read was met
  std::shared_ptr<Sheet> single_;
  std::vector<std::string> waitingCells_;
  std::optional<std::string> waitingSheets_;
  std::vector<field> fields_;
  FormulaShapes shapes_;
  std::string key_;  // the key of the member being read one by one
  std::vector<gatheredCol> plain_;  // by column: plain cells of pieces not placed yet (placeGathered)
  std::size_t gathered_ = 0;        // how many
  std::size_t gatherMost_ = 0;      // how many are placed at once
  std::vector<std::size_t> appended_;  // placeGathered's columns to append
  std::vector<std::uint16_t> lookOf_;  // the store's look of a plain piece's look, and of none
  std::vector<std::uint32_t> refOf_;   // the string of a plain piece's kept text, and of none
  std::vector<std::optional<std::uint16_t>> looks_;  // the store's looks of a piece's, while it is placed
  std::vector<std::uint32_t> ids_;  // the strings of a piece's kept texts
  textMemo memo_;
  std::vector<std::size_t> missed_;  // internKept's scratch: the kept texts the memo did not know
  std::vector<std::string_view> missTexts_;
  std::vector<std::uint32_t> missHashes_, missUses_, missIds_;
  record top_;
  std::vector<readSheet> sheets_;
};

std::shared_ptr<Sheet> activeOf(std::shared_ptr<Workbook> wb) {
  Sheet* s = wb->Sheet(std::clamp<std::int64_t>(wb->Active(), 0, wb->Len() - 1));
  return std::shared_ptr<Sheet>(std::move(wb), s);
}

}  // namespace

Result<std::shared_ptr<Workbook>> readBookIn(qjson::Reader& in, std::size_t pieceBytes, std::size_t threads,
                                             std::any trace, std::stop_token stop) {
  qjson::scanner sc(in);
  fileReader r(sc, pieceBytes, threads);
  return r.read(std::move(trace), std::move(stop));
}

Result<std::shared_ptr<Workbook>> readBook(qjson::Reader& in, std::any trace, std::stop_token stop) {
  return readBookIn(in, kPieceBytes, 0, std::move(trace), std::move(stop));
}

Result<std::shared_ptr<Workbook>> readUncomputed(qjson::Reader& in, std::stop_token stop) {
  qjson::scanner sc(in);
  fileReader r(sc, kPieceBytes, 0, false);
  return r.read({}, std::move(stop));
}

Result<std::shared_ptr<Sheet>> ReadTraced(qjson::Reader& in, std::any trace) {
  auto wb = readBook(in, std::move(trace));
  if (!wb) return std::unexpected(std::move(wb.error()));
  return activeOf(std::move(*wb));
}

Result<std::shared_ptr<Sheet>> Read(qjson::Reader& in) { return ReadTraced(in, {}); }

Result<std::shared_ptr<Sheet>> Read(std::istream& in) {
  qjson::Reader r(in);
  return Read(r);
}

Result<std::shared_ptr<Sheet>> Open(const std::string& path) {
  auto opened = OpenRegular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  int fd = *opened;
  qjson::Reader r(fd);
  auto s = Read(r);
  ::close(fd);
  return s;
}

}  // namespace qel::sheet
