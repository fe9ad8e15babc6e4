// Packing a cell into a slot and rebuilding cells, values and input texts from slots.
//
// A typed number keeps its input without a string when the input can be rebuilt from the value: dec 0 for the
// shortest plain text, d for exactly d - 1 decimals (a typed "1.50"). Anything that cannot be rebuilt that way
// ("1e5", "+3") keeps its input in the string table.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/numtext.h"
#include "formula/shape.h"
#include "sheet/store/blocks_internal.h"
#include "sheet/store/shapederror.h"
#include "sheet/store/store.h"

namespace qel::sheet {

namespace {

// Plain decimal text of x: with dec 0 the shortest that reads back as x, else exactly dec - 1 decimals. Never an
// exponent. Writes into buf (room for any double with 39 decimals) and gives the text.
std::string_view plainText(double x, std::uint8_t dec, char (&buf)[400]) {
  auto r = dec == 0 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed)
                    : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, int(dec) - 1);
  return {buf, std::size_t(r.ptr - buf)};
}

bool startsWith(std::string_view s, char c) { return !s.empty() && s.front() == c; }

}  // namespace

std::string_view boolText(bool b) { return b ? "TRUE" : "FALSE"; }

std::optional<PlainDigits> plainDigits(std::string_view text) {
  if (startsWith(text, '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text[0] == '0' && text.size() > 1 && text[1] != '.') return std::nullopt;
  std::size_t point = std::string_view::npos;
  int significant = 0;
  std::int64_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '.') {
      if (point != std::string_view::npos || i == 0 || i + 1 == text.size()) return std::nullopt;
      point = i;
      continue;
    }
    const auto d = unsigned(ch) - unsigned('0');
    if (d > 9) return std::nullopt;
    digits = digits * 10 + std::int64_t(d);
    // The leading zeros leave the number zero; every digit from the first other one on is significant.
    if (digits != 0 && ++significant > 15) return std::nullopt;
  }
  if (point == std::string_view::npos) return PlainDigits{0, digits, 0};
  std::size_t decimals = text.size() - point - 1;
  if (decimals >= 40) return std::nullopt;
  return PlainDigits{text.back() == '0' ? std::uint8_t(decimals + 1) : std::uint8_t(0), digits, decimals};
}

std::optional<std::uint8_t> plainForm(std::string_view text) {
  auto p = plainDigits(text);
  if (!p) return std::nullopt;
  return p->dec;
}

std::optional<std::uint8_t> plainDec(std::string_view text, double x) {
  auto dec = plainForm(text);
  if (!dec) return std::nullopt;
  auto v = numtext::ParseDouble(text);
  if (!v || std::memcmp(&*v, &x, sizeof x) != 0) return std::nullopt;
  return dec;
}

std::optional<std::uint8_t> numDec(std::string_view text, double x) {
  if (auto d = plainDec(text, x)) return d;
  char buf[400];
  if (plainText(x, 0, buf) == text) return 0;
  auto point = text.find('.');
  if (point != std::string_view::npos) {
    std::size_t decimals = text.size() - point - 1;
    if (decimals < 40 && plainText(x, std::uint8_t(decimals + 1), buf) == text) return std::uint8_t(decimals + 1);
  }
  return std::nullopt;
}

std::optional<Slot> CellStore::plainSlot(const Cell& c) {
  if (!c.Note.empty() || c.typedText) return std::nullopt;
  if (c.derived || c.spilled) return derivedSlot(c);
  if (!c.Auto.IsZero()) return std::nullopt;
  if (startsWith(c.Input, '=')) return std::nullopt;
  auto look = lookID(Look{c.Format, c.Style, {}});
  if (!look) return std::nullopt;
  Slot s;
  s.look = *look;
  if (c.expr) {
    if (const auto* b = c.expr.As<formula::Bool>()) {
      s.kind = SlotBool;
      s.num = b->V ? 1 : 0;
      if (c.Input != boolText(b->V)) s.ref = strs_.add(c.Input);
      return s;
    }
    if (const auto* n = c.expr.As<formula::Num>()) {
      if (!std::isfinite(n->V)) return std::nullopt;
      s.kind = SlotNumber;
      s.num = n->V;
      if (auto dec = numDec(c.Input, n->V)) {
        s.dec = *dec;
      } else {
        s.ref = strs_.add(c.Input);
      }
      return s;
    }
    return std::nullopt;
  }
  if (c.Input.empty()) return s;
  if (startsWith(c.Input, '\'') && c.Format.Kind != value::FormatKind::Text) return std::nullopt;
  s.kind = SlotText;
  s.ref = strs_.add(c.Input);
  return s;
}

namespace {

// The cells code reads at a, in the order it reads them: the refs setExpr derives from a tree that code covers.
void codeRefs(const formula::Code& code, Addr a, InPlaceList<Addr>& out) {
  out.clear();
  for (const formula::Code::Step& st : code.steps)
    if (st.op == formula::Code::PushRef) out.push_back(formula::Code::target(st, a));
}

// The references of the cell's text that are not the cells of its sheet code reads (ShapeKey's count of them): a
// range gives two, each corner once, and a cell of another sheet one. Every such cell is a PushXRef of code that
// covers the tree; the other sheets' references beyond those are ranges.
std::int64_t fixedRefs(const formula::Code& code, const Cell& c) {
  std::int64_t cells = 0;
  for (const formula::Code::Step& st : code.steps) cells += st.op == formula::Code::PushXRef;
  return 2 * std::int64_t(c.ranges.size()) + cells + 2 * (std::int64_t(c.xrefs.size()) - cells);
}

// A reference written as its place grows by at most this many characters from one cell of a shape to another.
constexpr std::size_t RefGrowth = 8;

}  // namespace

std::optional<Slot> CellStore::shapedSlot(Addr a, const Cell& c) {
  if (c.Input.size() < 2 || c.Input[0] != '=' || !c.expr) return std::nullopt;
  // Code that holds here, or none (or code for another cell) where the store knows shapes to find it among.
  const bool held = c.code && c.codeAt == packPlace(a);
  if (held ? c.code->steps.empty() : shapeKeys_.empty()) return std::nullopt;
  if (!c.Note.empty() || c.typedText || c.derived || c.spilled || !c.Auto.IsZero() || c.Volatile ||
      IsArrayFormula(&c) || !c.names.empty())
    return std::nullopt;
  // Every input of the shape is rebuilt into inputIn's buffer, whatever cell it stands at.
  if (c.Input.size() + RefGrowth * c.refs.size() >= inputBuf) return std::nullopt;
  const bool computed = c.Value.Kind == value::KindNumber;
  if (computed ? !std::isfinite(c.Value.Num) || !c.Value.Str.empty() : c.Value.Kind != value::KindEmpty)
    return std::nullopt;
  std::optional<std::uint16_t> look = 0;
  if (!c.Format.IsZero() || !c.Style.IsZero()) look = lookID(Look{c.Format, c.Style, {}});
  if (!look) return std::nullopt;
  auto i = shapeFor(a, c, held);
  if (!i) return std::nullopt;
  return Slot{computed ? c.Value.Num : 0, *i, *look, SlotShaped, std::uint8_t(computed ? 0 : 1)};
}

std::optional<std::uint32_t> CellStore::shapeFor(Addr a, const Cell& c, bool held) {
  auto take = [&](std::uint32_t i) {
    ++shapes_[i].uses;
    ++shapedLive_;
    return i;
  };
  // The fixed ranges and other sheets' references are the shape's: the same at every cell of it.
  auto readsAsShape = [&](const StoreShape& sh) { return sh.ranges == c.ranges && sh.xrefs == c.xrefs; };
  InPlaceList<Addr> refs;
  if (held) {
    codeRefs(*c.code, a, refs);
    if (!(refs == c.refs)) return std::nullopt;
    auto [lo, hi] = shapeIdx_.equal_range(c.code.get());
    for (auto it = lo; it != hi; ++it) {
      const StoreShape& sh = shapes_[it->second];
      if (readsAsShape(sh) && sh.pattern.matches(a, c.Input)) return take(it->second);
    }
  }
  // By its key: each reference of the text must be one that code reads, and the key must give the text back
  // (references written as places), so that the tree moved to another cell of the shape is the one its text
  // parses to.
  std::int64_t n = 0;
  if (!formula::ShapeKey(c.Input, a, key_, n)) return std::nullopt;
  if (auto it = shapeKeys_.find(key_); it != shapeKeys_.end()) {
    const StoreShape& known = shapes_[it->second];
    codeRefs(*known.code, a, refs);
    if (!(refs == c.refs) || n != std::int64_t(refs.size()) + fixedRefs(*known.code, c)) return std::nullopt;
    if (!readsAsShape(known) || !known.pattern.matches(a, c.Input)) return std::nullopt;
    return take(it->second);
  }
  // A shape new to the store, made from this cell. A reference to another sheet that moves from cell to cell
  // would give each cell references of its own: only fixed ones are the shape's (code's tables always are).
  if (!held || n != std::int64_t(refs.size()) + fixedRefs(*c.code, c)) return std::nullopt;
  for (const formula::Code::Step& st : c.code->steps)
    if (st.op == formula::Code::PushXRef && st.abs != (formula::AbsCol | formula::AbsRow)) return std::nullopt;
  if (!formula::ShapeMatches(key_, a, c.Input)) return std::nullopt;
  StoreShape sh;
  sh.key = key_;
  sh.pattern = formula::ShapePattern(key_);
  sh.tree = c.expr.tree();
  sh.at = a;
  sh.code = c.code;
  sh.ranges = c.ranges;
  sh.xrefs = c.xrefs;
  std::uint32_t i;
  if (!shapeFree_.empty()) {
    i = shapeFree_.back();
    shapeFree_.pop_back();
    shapes_[i] = std::move(sh);
  } else {
    i = std::uint32_t(shapes_.size());
    shapes_.push_back(std::move(sh));
  }
  shapeIdx_.emplace(c.code.get(), i);
  shapeKeys_.emplace(shapes_[i].key, i);
  return take(i);
}

bool CellStore::shapeTakes(std::uint32_t i, std::size_t len) const {
  if (i >= shapes_.size() || shapes_[i].uses == 0) return false;
  std::size_t refs = 0;
  for (const formula::Code::Step& st : shapes_[i].code->steps) refs += st.op == formula::Code::PushRef;
  return len + RefGrowth * refs < inputBuf;
}

bool CellStore::placeShaped(Addr a, std::uint32_t i, std::string_view text) {
  if (!shapeTakes(i, text.size()) || (!appendsAt(a) && has(a))) return false;
  if (!shapes_[i].pattern.matches(a, text)) return false;
  ++shapes_[i].uses;
  ++shapedLive_;
  setSlot(a, i, 0, SlotShaped, 1, 0);
  return true;
}

std::int64_t CellStore::placeShapedRun(std::int64_t c, std::int64_t r0, std::int64_t r1, std::uint32_t i,
                                       std::size_t longest) {
  if (!shapeTakes(i, longest)) return r0 - 1;
  const Slot slot{0, i, 0, SlotShaped, 1};
  std::int64_t r = r0;
  while (r <= r1) {
    const Addr a{c, r};
    const AppendCursor* k = cursorFor(a);
    if (!k || !k->f) {
      // The first row of a block (or one the cursor can't take) goes the long way, which aims the cursor.
      if (has(a)) break;
      setSlot(a, i, 0, SlotShaped, 1, 0);
      ++r;
      continue;
    }
    // The rest of the run within the cursor's block goes behind its last slot at once: a file's column of a
    // million formulas is stored a block at a time rather than asking the cursor for each row.
    RowBlock& sb = *k->s;
    RowBlock& fb = *k->f;
    const std::int64_t end = std::min(r1, r | (BlockRows - 1));
    const std::size_t n = std::size_t(end - r + 1);
    if (sb.vals.capacity() < sb.vals.size() + n) growForRows(sb.vals, n, end & (BlockRows - 1));
    sb.vals.insert(sb.vals.end(), n, slot);
    for (std::int64_t q = r; q <= end; ++q) {
      stored_.markIn(Addr{c, q}, sb);
      filled_.markIn(Addr{c, q}, fb);
      if (fb.stats) touch(Addr{c, q});
    }
    r = end + 1;
  }
  shapes_[i].uses += std::uint32_t(r - r0);
  shapedLive_ += std::size_t(r - r0);
  return r - 1;
}

void CellStore::placeShapedRows(std::int64_t c, std::int64_t r0, std::int64_t r1, std::uint32_t i,
                                std::uint16_t look) {
  if (r1 < r0) return;
  shapes_[i].uses += std::uint32_t(r1 - r0 + 1);
  shapedLive_ += std::size_t(r1 - r0 + 1);
  for (std::int64_t r = r0; r <= r1; ++r) setSlot(Addr{c, r}, i, look, SlotShaped, 1, 0);
}

void CellStore::releaseShape(std::uint32_t i) const {
  --shapedLive_;
  StoreShape& sh = shapes_[i];
  if (--sh.uses > 0) return;
  auto [lo, hi] = shapeIdx_.equal_range(sh.code.get());
  for (auto it = lo; it != hi; ++it)
    if (it->second == i) {
      shapeIdx_.erase(it);
      break;
    }
  shapeKeys_.erase(sh.key);
  sh = StoreShape{};
  shapeFree_.push_back(i);
}

const StoreShape* CellStore::shapedAt(Addr a) const {
  auto f = find(a);
  if (!f || f->slot().base() != SlotShaped) return nullptr;
  return &shapes_[f->slot().ref];
}

bool CellStore::shapedRefs(Addr a, InPlaceList<Addr>& out) const {
  const StoreShape* sh = shapedAt(a);
  if (!sh) return false;
  codeRefs(*sh->code, a, out);
  return true;
}

const RareList<XRef>* CellStore::xrefsAt(Addr a) const {
  auto f = find(a);
  if (!f) return nullptr;
  if (f->slot().kind == SlotRich) return &rich_[f->slot().ref].c->xrefs;
  if (f->slot().base() == SlotShaped) return &shapes_[f->slot().ref].xrefs;
  return nullptr;
}

void CellStore::viewAt(Addr a, const Slot& s, Cell& out) const {
  if (s.base() != SlotShaped) return viewInto(s, out);
  out = Cell{};
  const StoreShape& sh = shapes_[s.ref];
  const Look& l = lookOf(s);
  formula::ShapeText(sh.key, a, out.Input);
  out.Value = slotValue(s);
  out.Format = l.f;
  out.Style = l.st;
  out.expr = CellExpr(sh.tree, a.Col - sh.at.Col, a.Row - sh.at.Row);
  codeRefs(*sh.code, a, out.refs);
  out.ranges = sh.ranges;
  out.xrefs = sh.xrefs;
  out.code = sh.code;
  out.codeAt = packPlace(a);
}

ValueView CellStore::slotView(const Slot& s) const {
  switch (s.base()) {
    case SlotNumber: return {value::KindNumber, s.num, {}};
    // A shaped formula's number once computed; nothing before its first computation.
    case SlotShaped:
      if (s.dec == ShapedError) return {value::KindError, 0, shapedErrorText(s.num)};
      return s.dec ? ValueView{} : ValueView{value::KindNumber, s.num, {}};
    case SlotBool: return {value::KindBool, s.num, {}};
    case SlotText: return {value::KindText, 0, strs_.str(s.ref)};
    case SlotError: return {value::KindError, 0, strs_.str(s.ref)};
    default: return {};
  }
}

value::Value CellStore::slotValue(const Slot& s) const {
  ValueView v = slotView(s);
  return {v.Kind, v.Num, std::string(v.Str)};
}

std::string_view CellStore::inputIn(const Slot& s, char (&buf)[inputBuf]) const {
  switch (s.base()) {
    case SlotBlank: return {};
    case SlotRich: return rich_[s.ref].c->Input;
    default: break;
  }
  if (s.ref != 0) return strs_.str(s.ref);
  if (s.base() == SlotBool) return boolText(s.num != 0);
  if (s.base() != SlotNumber) return {};
  return plainText(s.num, s.dec, buf);
}

std::string_view CellStore::inputIn(Addr a, const Slot& s, char (&buf)[inputBuf]) const {
  if (s.base() != SlotShaped) return inputIn(s, buf);
  std::string& t = text_;
  t.clear();
  formula::ShapeText(shapes_[s.ref].key, a, t);
  std::size_t n = std::min(t.size(), inputBuf);
  std::copy_n(t.data(), n, buf);
  return {buf, n};
}

std::string CellStore::input(const Slot& s) const {
  char buf[inputBuf];
  return std::string(inputIn(s, buf));
}

bool CellStore::inputIs(const Slot& s, std::string_view text) const {
  char buf[inputBuf];
  return inputIn(s, buf) == text;
}

void CellStore::viewInto(const Slot& s, Cell& out) const {
  out = Cell{};
  const Look& l = lookOf(s);
  out.Input = input(s);
  out.Value = slotValue(s);
  out.Format = l.f;
  out.Style = l.st;
  if (s.kind & (SlotDerived | SlotSpilled)) {
    out.Auto = l.Auto;
    out.derived = (s.kind & SlotDerived) != 0;
    out.spilled = (s.kind & SlotSpilled) != 0;
    return;
  }
  if (s.base() == SlotNumber) out.expr = formula::Num{s.num};
  if (s.base() == SlotBool) out.expr = formula::Bool{s.num != 0};
}

Cell CellStore::view(const Slot& s) const {
  Cell c;
  viewInto(s, c);
  return c;
}

bool CellStore::holds(Addr a, const Cell* c) const {
  auto f = find(a);
  if (!f) return c == nullptr;
  if (!c) return false;
  const Slot& s = f->slot();
  if (s.kind == SlotRich) return rich_[s.ref].c.get() == c;
  if (s.kind == SlotShaped) {
    Cell v;
    viewAt(a, s, v);
    return c->Input == v.Input && c->Value == v.Value && c->Format == v.Format && c->Style == v.Style &&
           c->Note.empty() && c->Auto.IsZero() && !c->typedText && !c->derived && !c->spilled && c->expr;
  }
  const Look& l = lookOf(s);
  if (!c->Note.empty() || c->typedText || !(c->Auto == l.Auto) || !(c->Format == l.f) || !(c->Style == l.st))
    return false;
  if (c->derived != ((s.kind & SlotDerived) != 0) || c->spilled != ((s.kind & SlotSpilled) != 0)) return false;
  if (s.kind & (SlotDerived | SlotSpilled)) return !c->expr && slotValue(s) == c->Value;
  switch (s.base()) {
    case SlotNumber: {
      const auto* n = c->expr.As<formula::Num>();
      return n && std::memcmp(&n->V, &s.num, sizeof s.num) == 0 && inputIs(s, c->Input);
    }
    case SlotBool: {
      const auto* b = c->expr.As<formula::Bool>();
      return b && b->V == (s.num != 0) && inputIs(s, c->Input);
    }
    case SlotText: return !c->expr && c->Input == strs_.str(s.ref);
    case SlotBlank: return !c->expr && c->Input.empty();
    default: return false;
  }
}

}  // namespace qel::sheet
