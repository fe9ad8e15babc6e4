// Snapshots: detached copies of a range, a sheet or a workbook (cells, line formats, looks) taken for exporters
// and views.

#include "fileio/snapshot.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tuple>

#include "fileio/loaders_internal.h"
#include "sheet/display.h"
#include "sheet/entry.h"
#include "sheet/rules/rules.h"
#include "sheet/spill.h"
#include "sheet/tables/tables.h"
#include "sheet/workbook.h"

namespace qel::fileio {

namespace {

// Copies live sheet state into a Snapshot and keeps its cells in the packed form that SnapCells
// reads back. Snap settles the range first, since later steps clip to it, then copies line
// formats, filter, spills, merges, tables and charts, and walks the stored cells. Each filled cell
// goes through Set, where lookOf finds a look index, record appends the texts and put places the
// record in order. Readers go the other way through textAt, strOf and fill. Conditional looks come
// last because they walk the finished cells. SnapBook runs Snap on each sheet, adds merges and
// bordered blanks, and links the results under the given sheet's snapshot.
const Rect kGrid{{0, 0}, {formula::MaxCols - 1, formula::MaxRows - 1}};

void snapLines(const sheet::Sheet& s, bool rows, std::unordered_map<std::int64_t, LineFormat>& out) {
  auto formats = rows ? s.RowFormats() : s.ColFormats();
  auto styles = rows ? s.RowStyles() : s.ColStyles();
  // The sheet-wide format is spread over every column before the columns' own entries are applied,
  // so that those override it. The row pass leaves it out, and its map holds just rows with an
  // entry of their own.
  if (!rows) {
    sheet::LineFmt all = s.SheetFormat();
    if (!all.IsZero()) {
      out.reserve(formula::MaxCols);
      for (std::int64_t c = 0; c < formula::MaxCols; c++) out[c] = LineFormat{all.Format, all.Style};
    }
  }
  // Format and style are assigned separately: a column with its own format but no style entry
  // keeps the sheet-wide style, and a row with one of the two has the other at its default.
  for (auto& [i, f] : formats) out[i].Format = f;
  for (auto& [i, st] : styles) out[i].Style = st;
}

SnapCell snapCell(const sheet::Sheet& s, Addr a, const sheet::Cell& c) {
  SnapCell sc;
  sc.Input = c.Input;
  sc.Value = c.Value;
  sc.Format = s.DisplayFormat(a);
  sheet::LineFmt eff = s.effective(a);
  sc.Own = eff.Format;
  sc.Style = eff.Style;
  sc.Formula = sheet::IsFormula(&c);
  // Other cells keep empty lists and zero array sizes, which lets Set store them without an entry
  // in refs_.
  if (sc.Formula) {
    sc.Sheets = s.NamedSheets(a);
    sc.Tables = s.NamedTables(a);
    sc.ArrayRows = c.arrayRows;
    sc.ArrayCols = c.arrayCols;
  }
  return sc;
}

}  // namespace

std::string SnapCell::Text() const { return sheet::FormatTextIn(Value, Format, locale::Canonical()); }

SnapCells::Entry SnapCells::iterator::operator*() const {
  Entry e{addr(), {}};
  c_->fill(i_, e.second);
  return e;
}

// Decodes the length, then moves off past the text, so a second call reads the text that follows.
// The bytes AC 02 give 44 + (2 << 7) = 300. The view points into texts_ and goes stale when an
// append makes the buffer grow.
std::string_view SnapCells::textAt(std::uint64_t& off) const {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(texts_[off++]);
    n |= std::uint64_t(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  std::string_view t(texts_.data() + off, n);
  off += n;
  return t;
}

// The high bit marks that more length bytes follow: 300 becomes AC (44 with the high bit set),
// then 02. An empty text still writes one zero byte, so a cell's input can be skipped even when it
// is blank.
void SnapCells::appendText(std::string_view t) {
  std::uint64_t n = t.size();
  while (n >= 0x80) {
    texts_.push_back(char(0x80 | (n & 0x7F)));
    n >>= 7;
  }
  texts_.push_back(char(n));
  texts_.append(t);
}

std::string_view SnapCells::strOf(const rec& r) const {
  if (r.flags & kStrSame) return inputOf(r);
  if (!(r.flags & kStrOwn)) return {};
  std::uint64_t off = r.at & kOffMask;
  // This call just steps over the input; the value's own text comes right after it.
  textAt(off);
  return textAt(off);
}

void SnapCells::Reserve(std::size_t n) {
  recs_.reserve(n);
  // Room that is never written costs no memory, and texts that fit never move: a few bytes a cell.
  texts_.reserve(n * 16);
}

// Every field is written, blank ones too, because out may still hold the previous cell. Assigning
// to the strings in place reuses their storage.
const SnapCell& SnapCells::fill(std::size_t i, SnapCell& out) const {
  const rec& r = recs_[i];
  out.Input.assign(inputOf(r));
  out.Value.Kind = value::Kind(r.kind);
  out.Value.Num = r.num;
  out.Value.Str.assign(strOf(r));
  const look& l = lookAt(r);
  out.Format = l.Format;
  out.Own = l.Own;
  out.Style = l.Style;
  out.Formula = (r.flags & kFormula) != 0;
  if (r.flags & kRefs) {
    // The lookup throws if the entry is absent, so kRefs may be set only together with an entry in
    // refs_, as Set does.
    const refs& f = refs_.at(Addr{r.col, r.row});
    out.Sheets = f.Sheets;
    out.Tables = f.Tables;
    out.ArrayRows = f.ArrayRows;
    out.ArrayCols = f.ArrayCols;
  } else {
    out.Sheets.clear();
    out.Tables.clear();
    out.ArrayRows = out.ArrayCols = 0;
  }
  return out;
}

// Returns the index of a look equal to the three parts, adding one if needed. Only the newest
// eight are searched, so an older look can be entered twice: equal indexes mean equal looks, but
// different indexes don't prove different looks.
std::uint32_t SnapCells::lookOf(std::int64_t col, const value::Format& format, const value::Format& own,
                                const sheet::Style& style) {
  auto same = [&](std::uint32_t i) {
    const look& l = looks_[i];
    return l.Style == style && l.Format == format && l.Own == own;
  };
  constexpr std::uint32_t none = ~std::uint32_t(0);
  // The resize has to come before the reference below is taken, as it can move the elements.
  // Columns not seen yet hold none.
  if (std::size_t(col) >= lastLook_.size()) lastLook_.resize(std::size_t(col) + 1, none);
  std::uint32_t& last = lastLook_[std::size_t(col)];
  if (last != none && same(last)) return last;
  // A column's cells mostly look alike, and the few looks of a sheet recur: the newest ones are tried before a
  // new entry is made.
  for (std::size_t k = 0; k < 8 && k < looks_.size(); k++) {
    auto i = std::uint32_t(looks_.size() - 1 - k);
    if (same(i)) return last = i;
  }
  looks_.push_back(look{format, own, style});
  return last = std::uint32_t(looks_.size() - 1);
}

SnapCells::rec SnapCells::record(Addr a, std::string_view input, const value::Value& v, bool formula,
                                 std::uint32_t lk) {
  static_assert(sizeof(rec) == 24, "a snapshot cell is meant to stay at 24 bytes");
  rec r;
  r.num = v.Num;
  r.kind = std::uint8_t(v.Kind);
  r.row = std::uint32_t(a.Row);
  r.col = std::uint16_t(a.Col);
  r.flags = formula ? kFormula : 0;
  // The offset is taken before the texts are appended. It shares the word with the look index, so
  // it must fit in 40 bits: look 5 at offset 100 is stored as (5 << 40) | 100.
  r.at = texts_.size();
  if (lk < kNearLooks) {
    r.at |= std::uint64_t(lk) << kOffBits;
    // A cell set again may have had a far look before; its side entry is dropped now that the
    // index fits in the record.
    if (!farLooks_.empty()) farLooks_.erase(a);
  } else {
    r.flags |= kFarLook;
    farLooks_[a] = lk;
  }
  appendText(input);
  if (!v.Str.empty()) {
    // Typed text "abc" takes 4 bytes, one length byte and three letters, and serves as both input
    // and value. A formula "=A1" showing "abc" takes 8, the value's text following the input. With
    // an empty value text neither flag is set and strOf returns an empty view.
    if (v.Str == input) {
      r.flags |= kStrSame;
    } else {
      r.flags |= kStrOwn;
      appendText(v.Str);
    }
  }
  return r;
}

namespace {

// Strict row-then-column order: row 2, column 9 comes before row 3, column 0. The search in From
// and the append test in put must share it, or lookups would miss cells.
bool before(std::uint32_t row, std::uint16_t col, Addr a) { return row < a.Row || (row == a.Row && col < a.Col); }

}  // namespace

SnapCells::iterator SnapCells::From(Addr a) const {
  auto it = std::lower_bound(recs_.begin(), recs_.end(), a,
                             [](const rec& r, Addr x) { return before(r.row, r.col, x); });
  return {this, std::size_t(it - recs_.begin())};
}

std::optional<SnapCell> SnapCells::Find(Addr a) const {
  SnapCell c;
  if (!Find(a, c)) return std::nullopt;
  return c;
}

// The result points at scratch, so it changes with the next cell built there.
const SnapCell* SnapCells::Find(Addr a, SnapCell& scratch) const {
  auto it = From(a);
  if (it == end() || it.addr() != a) return nullptr;
  return &it.cell(scratch);
}

// A cell past the last one is appended; otherwise an equal address is overwritten in place, or the
// later records shift to make room. refs_ and farLooks_ are keyed by address, not position, so
// shifting doesn't disturb them.
void SnapCells::put(rec r) {
  Addr a{r.col, r.row};
  if (recs_.empty() || before(recs_.back().row, recs_.back().col, a)) {
    recs_.push_back(r);
    return;
  }
  auto it = recs_.begin() + std::ptrdiff_t(From(a).i_);
  if (it != recs_.end() && it->row == r.row && it->col == r.col) {
    *it = r;
  } else {
    recs_.insert(it, r);
  }
}

void SnapCells::Set(Addr a, SnapCell c) {
  // The record is built while c is still whole; the lists are moved out of it afterwards.
  rec r = record(a, c.Input, c.Value, c.Formula, lookOf(a.Col, c.Format, c.Own, c.Style));
  if (!c.Sheets.empty() || !c.Tables.empty() || c.ArrayRows > 0) {
    r.flags |= kRefs;
    refs_[a] = refs{std::move(c.Sheets), std::move(c.Tables), c.ArrayRows, c.ArrayCols};
  } else if (!refs_.empty()) {
    refs_.erase(a);
  }
  put(r);
}

void SnapCells::Set(Addr a, std::string_view input, const value::Value& v, const value::Format& format,
                    const value::Format& own, const sheet::Style& style) {
  // This form carries no formula references, so those left by an earlier cell at the same address
  // are dropped.
  if (!refs_.empty()) refs_.erase(a);
  put(record(a, input, v, false, lookOf(a.Col, format, own, style)));
}

namespace {

// The looks are taken here, on the thread that owns the workbook, because asking for them fills the sheet's
// looks cache; the snapshot's readers may run anywhere.
void snapLooks(const sheet::Sheet& s, Snapshot& out) {
  // Validations draw too (a dropdown's mark, a checkbox, an invalid value), not only conditional formats.
  const sheet::rules::RulesState& rules = sheet::rules::RulesOf(s);
  if (rules.empty()) return;
  // A cell outside every rule's ranges has the empty look: only the cells inside them are asked.
  std::vector<Rect> ruled;
  for (const auto& f : rules.formats) ruled.insert(ruled.end(), f.Ranges.begin(), f.Ranges.end());
  for (const auto& v : rules.validations) ruled.insert(ruled.end(), v.Ranges.begin(), v.Ranges.end());
  const sheet::rules::Look none;
  for (auto it = out.Cells.begin(); it != out.Cells.end(); ++it) {
    Addr a = it.addr();
    // The test needs just the address, so no SnapCell is built for cells outside the rules.
    if (std::none_of(ruled.begin(), ruled.end(), [&](const Rect& r) { return r.Contains(a); })) continue;
    sheet::rules::Look l = sheet::rules::LookOf(s, a);
    // Empty looks are left out: a cell missing from Looks has nothing conditional to draw.
    if (!(l == none)) out.Looks.emplace(a, l);
  }
}

}  // namespace

std::shared_ptr<Snapshot> Snap(const sheet::Sheet& s, Addr from, Addr to, std::string name) {
  auto snap = std::make_shared<Snapshot>();
  Snapshot& out = *snap;
  bool whole = from == Addr{} && to == Addr{};
  Rect notesIn;
  if (whole) {
    out.Range = usedRange(s);
    // Notes can sit on cells outside the used range, so a whole sheet looks for them over the full
    // grid.
    notesIn = kGrid;
  } else {
    out.Range.From = from;
    out.Range.To = from;
    // Asking for B2:D100 with C10 as the last filled corner gives the range B2:C10, while notes
    // are still gathered from all of B2:D100.
    if (auto b = s.cells().filled().bounds(from, to)) out.Range.To = b->To;
    notesIn = Rect{from, to};
  }
  out.Widths = s.Widths();
  out.Locale = &s.Locale();
  snapLines(s, false, out.ColFormats);
  snapLines(s, true, out.RowFormats);
  out.Name = std::move(name);
  std::tie(out.FrozenRows, out.FrozenCols) = s.Frozen();
  if ((out.Filter = s.Filter())) {
    // The map is made even if no row turns out hidden, which tells a filter hiding nothing from no
    // filter. Only rows in both the filter and Range are asked; when the two don't overlap, from
    // exceeds to and the loop doesn't run.
    out.HiddenRows.emplace();
    std::int64_t from = std::max(out.Filter->Range.From.Row, out.Range.From.Row);
    std::int64_t to = std::min(out.Filter->Range.To.Row, out.Range.To.Row);
    for (std::int64_t r = from; r <= to; ++r)
      if (s.RowHidden(r)) (*out.HiddenRows)[r] = true;
  }
  // Only the anchor is tested, so a spill's area may reach past Range.
  for (const auto& [anchor, sp] : s.spills())
    if (sp.placed() && out.Range.Contains(anchor)) out.Spills[anchor] = sp.area;
  out.CondFormats = sheet::rules::CondFormats(s);
  out.Validations = sheet::rules::Validations(s);
  if (auto h = s.Heights()) {
    for (auto& [row, lines] : *h) {
      // Heights stays unset unless a row that is kept has a height.
      if (whole || (row >= out.Range.From.Row && row <= out.Range.To.Row)) {
        if (!out.Heights) out.Heights.emplace();
        (*out.Heights)[row] = lines;
      }
    }
  }
  for (const Rect& m : s.Merges()) {
    if (out.Range.Contains(m.From) && out.Range.Contains(m.To)) out.Merges.push_back(m);
  }
  // Copied before tables widen Range, so the cell count and the cell copy below keep to the
  // original bounds.
  const Rect cellsIn = out.Range;
  // A whole sheet covers its tables, which may reach past the filled cells.
  for (const sheet::Table& t : sheet::tables::Tables(s)) {
    // Range grows before the containment test, so a table reaching past the filled cells is still
    // kept.
    if (whole) {
      out.Range.To.Col = std::max(out.Range.To.Col, t.Range.To.Col);
      out.Range.To.Row = std::max(out.Range.To.Row, t.Range.To.Row);
    }
    if (out.Range.Contains(t.Range.From) && out.Range.Contains(t.Range.To)) out.Tables.push_back(t);
  }
  for (const sheet::Chart& c : sheet::Charts(s))
    if (whole || out.Range.Contains(c.At)) out.Charts.push_back({c, sheet::ChartDataOf(s, c)});
  if (whole && s.pivot().def) out.PivotAt = s.pivot().out.From;
  // Counted up front so that the records get their room in one allocation.
  std::int64_t filled = 0;
  for (std::int64_t c = cellsIn.From.Col; c <= cellsIn.To.Col; c++) {
    filled += s.cells().filled().countIn(c, cellsIn.From.Row, cellsIn.To.Row);
  }
  out.Cells.Reserve(std::size_t(filled));
  sheet::Cell scratch;
  const sheet::CellStore& store = s.cells();
  // The walk covers the notes' rectangle, which may be larger than cellsIn, so each cell is tested
  // again before it is copied. Returning true keeps the walk going.
  store.keysIn(notesIn.From, notesIn.To, [&](Addr a) {
    // A plain packed cell (no flag, so no formula, note, spill or pivot) is copied from its slot, without
    // building the whole cell record first.
    if (auto f = store.find(a)) {
      const sheet::Slot& slot = f->slot();
      if (slot.kind == sheet::SlotNumber || slot.kind == sheet::SlotBool || slot.kind == sheet::SlotText) {
        if (cellsIn.Contains(a)) {
          sheet::LineFmt eff = s.effective(a);
          out.Cells.Set(a, store.input(slot), store.slotValue(slot), s.DisplayFormat(a), eff.Format, eff.Style);
        }
        return true;
      }
    }
    const sheet::Cell* c = s.cellAt(a, scratch);
    if (!c) return true;
    if (!c->Note.empty()) out.Notes[a] = c->Note;
    // A stored cell need not be filled: one holding just a note gives its note above and no record
    // here.
    if (cellsIn.Contains(a) && s.Filled(a)) out.Cells.Set(a, snapCell(s, a, *c));
    return true;
  });
  snapLooks(s, out);
  return snap;
}

Status EverySheetHeld(const sheet::Sheet& given, std::string_view format,
                      const std::function<std::string(const std::string&)>& how) {
  // The first linked tab in workbook order ends the check, and how is called for that tab alone,
  // with its name already quoted.
  for (const sheet::Sheet* s : given.Book()->Sheets()) {
    if (!s->IsSource()) continue;
    // "a" or "an", as the format's letters are said: an XLSX, an ODS, a CSV.
    bool vowel = !format.empty() && std::string_view("AEFHILMNORSX").find(char(std::toupper(
                                        static_cast<unsigned char>(format[0])))) != std::string_view::npos;
    std::string tab = formula::QuoteSheet(s->Name());
    return Fail("{} is the tab of a linked source, which {} {} file can't hold whole: {}", tab, vowel ? "an" : "a",
                format, how(tab));
  }
  return Ok();
}

std::shared_ptr<Snapshot> SnapBook(const sheet::Sheet& given) {
  const sheet::Workbook& wb = *given.Book();
  std::shared_ptr<Snapshot> top;
  std::vector<std::shared_ptr<Snapshot>> all;
  for (sheet::Sheet* s : wb.Sheets()) {
    auto snap = Snap(*s, {}, {}, s->Name());
    if (auto h = s->Heights()) snap->Heights = *h;
    // Snap kept just the merges wholly inside Range. A book takes them all, and Range is then
    // widened to cover them.
    snap->Merges = s->Merges();
    for (const Rect& m : snap->Merges) {
      snap->Range.To.Col = std::max(snap->Range.To.Col, m.To.Col);
      snap->Range.To.Row = std::max(snap->Range.To.Row, m.To.Row);
    }
    sheet::Cell scratch;
    for (Addr a : s->BorderedIn(kGrid.From, kGrid.To)) {
      // A filled cell already has its borders in its style, and setting it again would wipe its
      // value.
      if (snap->Cells.Find(a)) continue;
      SnapCell sc;
      // Just the style is set, so the cell reads as blank. It is added after Snap has taken the
      // looks, so it gets no entry in Looks.
      sc.Style = s->effective(a).Style;
      snap->Cells.Set(a, std::move(sc));
      snap->Range.To.Col = std::max(snap->Range.To.Col, a.Col);
      snap->Range.To.Row = std::max(snap->Range.To.Row, a.Row);
    }
    // The given sheet is never marked hidden, even when its tab is.
    snap->Hidden = s->Hidden() && s != &given;
    if (s == &given) top = snap;
    all.push_back(std::move(snap));
  }
  // A sheet that its workbook doesn't list gets a plain snapshot, without Sheets or Names.
  if (!top) return Snap(given, {}, {}, given.Name());
  for (auto& snap : all) {
    top->Sheets.push_back(snap.get());
    // top lists itself in Sheets by plain pointer but isn't put in book: a shared pointer to
    // itself would keep it from ever being freed. The pointers in Sheets hold for as long as top
    // lives.
    if (snap != top) top->book.push_back(snap);
  }
  for (const sheet::Name& n : wb.Names()) {
    // These names are skipped before n.Sheet is followed for the sheet's name.
    if (n.Lost || n.Gone()) continue;
    top->Names.push_back(SnapName{n.Name, n.Sheet->Name(), n.Range});
  }
  return top;
}

}  // namespace qel::fileio
