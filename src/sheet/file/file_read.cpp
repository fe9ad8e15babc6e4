// The workbook file reader: a streaming walk of the top object and the sheets that places cells as they pass,
// then the workbook built from the small members set aside.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>

#include "base/numtext.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "formula/ref.h"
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
  if (!*cell && !s.cells().has(a)) return Ok();
  s.place(a, std::move(*cell));
  return Ok();
}

// A formula entry of a bare string, through the shapes met so far.
Status readFormula(Sheet& s, Addr a, std::string_view text, bool derive, FormulaShapes& shapes) {
  std::optional<Cell> formula;
  if (auto st = shapes.read(text, a, formula)) {
    if (*st && formula) s.place(a, std::move(formula));
    return *st;
  }
  return put(s, a, readEntry(text, {}, derive, false, {}));
}

Status readCell(Sheet& s, qjson::scanner& sc, Addr a, bool derive, FormulaShapes& shapes) {
  auto c = sc.peek();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == '"') {
    // A bare string is the whole entry, with no format, style or note.
    auto t = sc.text();
    if (!t) return std::unexpected(std::move(t.error()));
    if (t->Plain) {
      if (t->Bytes.starts_with('=')) return readFormula(s, a, t->Bytes, derive, shapes);
      if (LoadNumber(s, a, t->Bytes, {}, {}) || LoadText(s, a, t->Bytes)) return Ok();
      if (auto e = Typed(t->Bytes, derive); e && LoadTyped(s, a, t->Bytes, *e)) return Ok();
      return put(s, a, readEntry(t->Bytes, {}, derive, false, {}));
    }
    auto in = qjson::scanner::unquote(t->Bytes, false);
    if (!in) return std::unexpected(std::move(in.error()));
    return put(s, a, readEntry(*in, {}, derive, false, {}));
  }
  auto raw = sc.raw();
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto e = decodeNoted(*raw);
  if (!e) return std::unexpected(std::move(e.error()));
  if (e->Note.empty() && !e->Text && LoadNumber(s, a, e->Input, e->Format, e->Style)) return Ok();
  return put(s, a, e->cell(derive));
}

class fileReader {
 public:
  explicit fileReader(qjson::scanner& sc) : sc_(sc), wb_(std::make_shared<Workbook>()) {}

  Result<std::shared_ptr<Workbook>> read(std::any trace) {
    QEL_TRY(top());
    if (version_ < 1 || version_ > 7) return Fail("unsupported file version {}", version_);
    QEL_TRY(late());
    if (trace.has_value()) wb_->SetTrace(std::move(trace));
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
    return sc.fields([&](std::string_view key, bool plain) -> Status {
      auto a = cellKey(key, plain, text);
      if (!a) return std::unexpected(std::move(a.error()));
      Status st = readCell(s, sc, *a, derive, shapes_);
      if (!st) {
        if (plain) {
          text.clear();
          appendAddr(text, *a);
        }
        return FailWrap(std::move(st.error()), "{}: ", text);
      }
      return Ok();
    });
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
    for (readSheet& rs : sheets_) fileAccess::indexAll(*rs.s);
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
      if (!st && many) return FailWrap(std::move(st.error()), "sheet {}: ", rs.s->Name());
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
    wb_->RecalcAll();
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
    QEL_TRY(keep(*wb_, &s, kept, body, keptTables));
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
  record top_;
  std::vector<readSheet> sheets_;
};

std::shared_ptr<Sheet> activeOf(std::shared_ptr<Workbook> wb) {
  Sheet* s = wb->Sheet(std::clamp<std::int64_t>(wb->Active(), 0, wb->Len() - 1));
  return std::shared_ptr<Sheet>(std::move(wb), s);
}

}  // namespace

Result<std::shared_ptr<Workbook>> readBook(qjson::Reader& in, std::any trace) {
  qjson::scanner sc(in);
  fileReader r(sc);
  return r.read(std::move(trace));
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open {}: {}", path, std::strerror(errno));
  qjson::Reader r(fd);
  auto s = Read(r);
  ::close(fd);
  return s;
}

}  // namespace qel::sheet
