// Bulk loading for importers: cells and widths straight into a sheet, without undo steps or recalculation.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <mutex>
#include <vector>

#include "base/numtext.h"
#include "value/entry.h"

#include "sheet/entry.h"
#include "sheet/file/file.h"
#include "sheet/file/file_internal.h"
#include "sheet/view.h"

namespace qel::sheet {

Status Load(Sheet& s, Addr a, std::string_view input, const value::Format& f, const sheet::Style& st) {
  if (!a.Valid()) return Ok();
  auto c = readEntry(input, f, f.IsZero(), f.Kind == value::FormatKind::Text, st);
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c) s.place(a, std::move(*c));
  return Ok();
}

// The slot of a plain decimal: up to 15 significant digits with any decimals (kept as typed), or the shortest
// text of its double (the way programs write doubles, up to 17 digits), which the slot rebuilds from the value.
std::optional<PlainEntry> PlainNumber(std::string_view input) {
  // A text of 17 characters or more is mostly a double's shortest text: that test first spares a second scan.
  const bool longText = input.size() > 16;
  if (longText) {
    if (auto num = numtext::ParseShortestFixed(input)) return PlainEntry{*num, 0, false};
  }
  if (auto n = typedPlain(input)) return PlainEntry{n->num, n->dec, false};
  if (!longText) {
    if (auto num = numtext::ParseShortestFixed(input)) return PlainEntry{*num, 0, false};
  }
  return std::nullopt;
}

// No Cell, no classification, no formula parse: the test and the parse of a plain decimal and one slot write.
bool LoadNumber(Sheet& s, Addr a, std::string_view input, const value::Format& f, const Style& st) {
  if (f.Kind == value::FormatKind::Text || st.Wrap == Wrap::Wrap || !st.Borders.IsZero()) return false;
  auto num = PlainNumber(input);
  if (!num) return false;
  CellStore& cells = s.cells();
  if (!cells.appendsAt(a) && cells.richOrShaped(a)) return false;
  std::optional<std::uint16_t> look = 0;
  if (!f.IsZero() || !st.IsZero()) look = cells.lookID(Look{f, st, {}});
  if (!look) return false;
  fileAccess::touched(s);
  cells.setSlot(a, 0, *look, SlotNumber, num->dec, num->num);
  return true;
}

bool LoadShaped(Sheet& s, Addr a, std::string_view text) {
  if (!fileAccess::indexDeferred(s)) return false;
  CellStore& cells = s.cells();
  // A filled column first, then a filled row.
  for (Addr n : {Addr{a.Col, a.Row - 1}, Addr{a.Col - 1, a.Row}}) {
    if (n.Col < 0) continue;
    auto f = cells.find(n);
    if (!f || f->slot().kind != SlotShaped) continue;
    if (cells.placeShaped(a, f->slot().ref, text)) {
      fileAccess::touched(s);
      return true;
    }
  }
  return false;
}

bool PlainText(std::string_view input) {
  // Whatever its length: a long text read through a cell record would be copied three times on its way in.
  if (input.empty()) return false;
  for (unsigned char b : input) {
    if (b < 0x20 || b >= 0x7F) return false;  // cleaning could change it
  }
  char c0 = input.front();
  if (c0 == '\'' || c0 == '=' || c0 == '+' || c0 == '-') return false;  // literal text or a formula entry
  if (value::ParseValue(input)) return false;
  if (input.size() == 4 || input.size() == 5) {
    char up[5];
    for (std::size_t i = 0; i < input.size(); i++) up[i] = char(std::toupper(static_cast<unsigned char>(input[i])));
    std::string_view u(up, input.size());
    if (u == "TRUE" || u == "FALSE") return false;
  }
  return true;
}

bool placePlain(Sheet& s, Addr a, const PlainEntry& e, std::string_view input) {
  CellStore& cells = s.cells();
  if (!cells.appendsAt(a) && cells.richOrShaped(a)) return false;
  fileAccess::touched(s);
  if (e.text) {
    cells.setSlot(a, cells.strs().add(input), 0, SlotText, 0, 0);
  } else {
    cells.setSlot(a, 0, 0, SlotNumber, e.dec, e.num);
  }
  return true;
}

bool LoadText(Sheet& s, Addr a, std::string_view input) {
  return PlainText(input) && placePlain(s, a, PlainEntry{0, 0, true}, input);
}

namespace {

// The look of a slot about to be placed where LoadNumber would place one; none where it would refuse.
std::optional<std::uint16_t> slotLook(CellStore& cells, Addr a, const value::Format& f, const Style& st) {
  if (f.Kind == value::FormatKind::Text || st.Wrap == Wrap::Wrap || !st.Borders.IsZero()) return std::nullopt;
  if (!cells.appendsAt(a) && cells.richOrShaped(a)) return std::nullopt;
  if (f.IsZero() && st.IsZero()) return 0;
  return cells.lookID(Look{f, st, {}});
}

}  // namespace

bool LoadPlainText(Sheet& s, Addr a, std::string_view input, const value::Format& f, const Style& st) {
  CellStore& cells = s.cells();
  auto look = slotLook(cells, a, f, st);
  if (!look) return false;
  fileAccess::touched(s);
  cells.setSlot(a, cells.strs().add(input), *look, SlotText, 0, 0);
  return true;
}

bool LoadBool(Sheet& s, Addr a, bool b, const Style& st) {
  CellStore& cells = s.cells();
  auto look = slotLook(cells, a, {}, st);
  if (!look) return false;
  fileAccess::touched(s);
  cells.setSlot(a, 0, *look, SlotBool, 0, b ? 1 : 0);
  return true;
}

std::optional<PlainEntry> Plain(std::string_view input) {
  if (auto e = PlainNumber(input)) return e;
  if (PlainText(input)) return PlainEntry{0, 0, true};
  return std::nullopt;
}

std::optional<TypedEntry> Typed(std::string_view input, bool adopt) {
  if (input.empty() || input.size() > 4096 || input.front() == '\'' || input.front() == '=') return std::nullopt;
  for (unsigned char b : input) {
    if (b < 0x20 || b >= 0x7F) return std::nullopt;  // cleaning could change it
  }
  // The entry's own classification: a value first, then the two words (upper-cased, which for ASCII is ASCII's).
  if (auto v = value::ParseValue(input)) {
    if (!std::isfinite(v->Num)) return std::nullopt;
    TypedEntry e{v->Num, adopt ? v->Format : value::Format{}, SlotNumber, numDec(input, v->Num)};
    return e;
  }
  if (input.size() == 4 || input.size() == 5) {
    char up[5];
    for (std::size_t i = 0; i < input.size(); i++) up[i] = char(std::toupper(static_cast<unsigned char>(input[i])));
    std::string_view u(up, input.size());
    if (u == "TRUE" || u == "FALSE") return TypedEntry{u == "TRUE" ? 1.0 : 0.0, {}, SlotBool, std::nullopt};
  }
  return std::nullopt;
}

namespace {

// A decimal in the plain form but for its length (an optional "-", digits with no leading zero before another
// digit, an optional point between digits) with more significant digits than a slot keeps as typed, as programs
// write doubles cut to a width: the typed value of the text, without a format, keeping its decimals where the
// value written with them gives the text back. ParseValue reads such a text to the same value; this spares it
// the general reading, most of what a million of them cost to open.
std::optional<TypedEntry> longDecimal(std::string_view input) {
  if (input.size() > 4096) return std::nullopt;
  std::string_view m = input.starts_with('-') ? input.substr(1) : input;
  if (m.empty() || (m[0] == '0' && m.size() > 1 && m[1] != '.')) return std::nullopt;
  std::size_t point = std::string_view::npos;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i] >= '0' && m[i] <= '9') continue;
    if (m[i] != '.' || point != std::string_view::npos || i == 0 || i + 1 == m.size()) return std::nullopt;
    point = i;
  }
  auto x = numtext::ParseDouble(input);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  std::optional<std::uint8_t> dec;
  if (point != std::string_view::npos && m.size() - point - 1 < 40) {
    const int decimals = int(m.size() - point - 1);
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, *x, std::chars_format::fixed, decimals);
    if (r.ec == std::errc() && std::string_view(buf, std::size_t(r.ptr - buf)) == input)
      dec = std::uint8_t(decimals + 1);
  }
  return TypedEntry{*x, {}, SlotNumber, dec};
}

}  // namespace

std::variant<std::monostate, PlainEntry, TypedEntry> PlainOrTyped(std::string_view input, bool adopt) {
  if (auto e = PlainNumber(input)) return *e;
  if (auto e = longDecimal(input)) return *e;
  if (input.empty()) return {};
  for (unsigned char b : input) {
    if (b < 0x20 || b >= 0x7F) return {};
  }
  const char c0 = input.front();
  if (c0 == '\'' || c0 == '=') return {};
  if (auto v = value::ParseValue(input)) {
    if (input.size() > 4096 || !std::isfinite(v->Num)) return {};
    return TypedEntry{v->Num, adopt ? v->Format : value::Format{}, SlotNumber, numDec(input, v->Num)};
  }
  if (input.size() == 4 || input.size() == 5) {
    char up[5];
    for (std::size_t i = 0; i < input.size(); i++) up[i] = input[i] >= 'a' && input[i] <= 'z' ? char(input[i] - 32) : input[i];
    std::string_view u(up, input.size());
    if (u == "TRUE" || u == "FALSE") return TypedEntry{u == "TRUE" ? 1.0 : 0.0, {}, SlotBool, std::nullopt};
  }
  if (c0 == '+' || c0 == '-') return {};
  return PlainEntry{0, 0, true};
}

bool LoadTyped(Sheet& s, Addr a, std::string_view input, const TypedEntry& e) {
  CellStore& cells = s.cells();
  std::optional<std::uint16_t> look = slotLook(cells, a, e.format, {});
  if (!look) return false;
  fileAccess::touched(s);
  std::uint32_t ref = 0;
  std::uint8_t dec = 0;
  if (e.kind == SlotBool) {
    if (input != boolText(e.num != 0)) ref = cells.strs().add(input);
  } else if (e.dec) {
    dec = *e.dec;
  } else {
    ref = cells.strs().add(input);
  }
  cells.setSlot(a, ref, *look, e.kind, dec, e.num);
  return true;
}

namespace {

// The slot of a prepared cell: ids are the store's entries of its piece's texts, looks the looks of its formats; a
// text without an entry of its piece is added through add.
Slot plainSlot(const PlainCell& c, std::span<const std::uint32_t> ids, std::span<const std::uint16_t> looks,
               FnRef<std::uint32_t(std::string_view)> add) {
  if (!c.e.text && !c.text && !c.format) return Slot{c.e.num, 0, 0, SlotNumber, c.e.dec};
  std::uint32_t ref = c.text ? ids[c.text - 1] : c.e.text ? add(c.input) : 0;
  std::uint16_t look = c.format ? looks[c.format - 1] : 0;
  if (c.e.text) return Slot{0, ref, look, SlotText, 0};
  return Slot{c.e.num, ref, look, SlotNumber, ref ? std::uint8_t(0) : c.e.dec};
}

}  // namespace

bool LoadPlain(Sheet& s, std::int64_t col, std::int64_t r0, std::int64_t r1, std::span<const PlainCell> cells,
               const PlainTexts* texts, std::span<const value::Format> formats) {
  if (cells.empty()) return true;
  CellStore& store = s.cells();
  std::vector<std::uint16_t> looks(formats.size());
  for (std::size_t k = 0; k < formats.size(); k++) {
    auto look = store.lookID(Look{formats[k], {}, {}});
    if (!look) return false;
    looks[k] = *look;
  }
  std::vector<std::uint32_t> ids;
  if (texts) {
    ids.resize(texts->texts.size());
    store.strs().addAll(texts->texts, texts->hashes, texts->uses, ids);
  }
  // The lists a column piece is placed from, kept for the next piece on this thread: a file is placed a few
  // thousand cells at a time, and lists made afresh for each would be allocated and paged in each time.
  thread_local std::vector<std::int64_t> rows;
  thread_local std::vector<Slot> slots;
  rows.clear();
  slots.clear();
  rows.reserve(cells.size());
  slots.reserve(cells.size());
  auto add = [&](std::string_view t) { return store.strs().add(t); };
  for (const PlainCell& c : cells) {
    rows.push_back(c.row);
    slots.push_back(plainSlot(c, ids, looks, add));
  }
  fileAccess::touched(s);
  // Every slot is filled, so the filled rows are the stored ones.
  store.replaceRows(col, r0, r1, rows, slots, rows);
  if (rows.capacity() > 65536) {  // a piece far larger than most: its room goes with it
    std::vector<std::int64_t>().swap(rows);
    std::vector<Slot>().swap(slots);
  }
  return true;
}

PlainColumns::PlainColumns(Sheet& s) : s_(&s) {}

std::optional<std::uint16_t> PlainColumns::look(const value::Format& f) { return s_->cells().lookID(Look{f, {}, {}}); }

void PlainColumns::open(std::int64_t col) { s_->cells().openCol(col); }

void PlainColumns::load(std::int64_t col, std::span<const Piece> pieces) {
  CellStore& store = s_->cells();
  auto add = [&](std::string_view t) {
    std::lock_guard lock(strs_);
    return store.strs().add(t);
  };
  // A block's slots at a time, so that each block takes its room once and what passes through stays in cache.
  std::array<std::int64_t, BlockRows> rows;
  std::array<Slot, BlockRows> slots;
  std::size_t m = 0;
  std::int64_t block = -1;
  std::vector<std::uint32_t> ids;
  for (const Piece& p : pieces) {
    ids.clear();
    if (p.texts) {
      ids.resize(p.texts->texts.size());
      std::lock_guard lock(strs_);
      store.strs().addAll(p.texts->texts, p.texts->hashes, p.texts->uses, ids);
    }
    for (const PlainCell& c : p.cells) {
      const std::int64_t row = p.base + c.row;
      if (row / BlockRows != block) {
        store.appendCol(col, std::span(rows).first(m), std::span(slots).first(m));
        m = 0;
        block = row / BlockRows;
      }
      rows[m] = row;
      slots[m++] = plainSlot(c, ids, p.looks, add);
    }
  }
  store.appendCol(col, std::span(rows).first(m), std::span(slots).first(m));
}

void PlainColumns::close() {
  s_->cells().closeCols();
  fileAccess::touched(*s_);
}

void LoadColWidth(Sheet& s, std::int64_t col, std::int64_t width) {
  if (col < 0 || col >= formula::MaxCols) return;
  fileAccess::recordWidth(s, col);
  fileAccess::touched(s);
  s.setWidth(col, width);
}

void Unload(Sheet& s, Addr a) { s.place(a, std::nullopt); }

void LoadFrozen(Sheet& s, std::int64_t rows, std::int64_t cols) {
  fileAccess::setFrozen(s, std::clamp<std::int64_t>(rows, 0, MaxFrozen), std::clamp<std::int64_t>(cols, 0, MaxFrozen));
}

void LoadFilter(Sheet& s, const Filter* f) {
  if (f) {
    s.LoadFilter(*f);
  } else {
    fileAccess::dropFilter(s);
  }
}

}  // namespace qel::sheet
