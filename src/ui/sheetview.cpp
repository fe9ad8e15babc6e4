// What the grid reads of a sheet: the row-text source, freeze, merges, filters, edges and totals.

#include "ui/sheetview.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "locale/locale.h"
#include "numfmt/code.h"
#include "numfmt/general.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "tui/sanitize.h"
#include "tui/width.h"

namespace qel::ui {
namespace {

constexpr std::int64_t lastRow = formula::MaxRows - 1;
constexpr std::int64_t lastCol = formula::MaxCols - 1;

// Workbook text reaches the screen only without control characters and with its bidirectional controls shown as
// text; most texts have neither and are copied as they are.
void clean(std::string_view s, std::string& out) {
  bool bad = false;
  for (std::size_t i = 0; i < s.size() && !bad; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bad = c < 0x20 || c == 0x7F || (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) ||
          ((c == 0xE2 || c == 0xD8) && unicode::IsBidiControl(utf8::Decode(s, i).rune));
  }
  if (bad) out = tui::StripControls(s);
  else out.assign(s);
}

void hashes(int room, std::string& out) { out.assign(static_cast<std::size_t>(std::max(room, 0)), '#'); }

// The most of one text a grid line lays out. The layout looks at most 256 columns beyond either side of the view,
// so a text that reaches the screen starts at most that far off it; this many bytes span more columns than that
// and a screen together, so the part beyond can never show, and drawing a cell of many megabytes costs no more
// than drawing one of this size.
constexpr std::size_t shownBytes = std::size_t{1} << 18;

// The start of the character holding byte i, so that a cut never splits one.
std::size_t charStart(std::string_view s, std::size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return std::min(i, s.size());
}

// The part of a text that can show in the cell: all of a short one; of a longer one its beginning, or its end when
// it is aligned right and its middle when centred, placed so that every column shows what the whole text would
// put there (to the column for ASCII). Merged and wrapped text always shows from its beginning.
std::string_view shownPart(const sheet::Sheet& s, Addr a, std::string_view text) {
  if (text.size() <= shownBytes) return text;
  std::size_t from = 0, n = shownBytes;
  sheet::Style st = sheetSource(&s).Effective(a);
  if (st.Wrap != sheet::Wrap::Wrap && !s.MergeAt(a)) {
    if (st.Align == sheet::Align::Right) from = text.size() - n;
    // A centred part is as much narrower than the text on either side, which needs lengths of one parity.
    if (st.Align == sheet::Align::Center) {
      n -= (text.size() - n) & 1;
      from = (text.size() - n) / 2;
    }
  }
  std::size_t lo = charStart(text, from), hi = charStart(text, from + n);
  return text.substr(lo, hi - lo);
}

}  // namespace

int sheetSource::ColWidth(std::int64_t col) const { return s_ ? int(s_->ColWidth(col)) : 10; }

std::optional<int> sheetSource::RowHeight(std::int64_t row) const {
  if (!s_ || !s_->heights()) return std::nullopt;
  auto it = s_->heights()->find(row);
  if (it == s_->heights()->end()) return std::nullopt;
  return int(it->second);
}

bool sheetSource::Filled(Addr a) const { return s_ && s_->Filled(a); }

std::optional<std::int64_t> sheetSource::NextFilledCol(std::int64_t row, std::int64_t from, int dir,
                                                       std::int64_t limit) const {
  if (!s_) return std::nullopt;
  from = std::clamp<std::int64_t>(from, 0, lastCol);
  limit = std::clamp<std::int64_t>(limit, 0, lastCol);
  for (std::int64_t c = from; dir > 0 ? c <= limit : c >= limit; c += dir)
    if (s_->Filled({c, row})) return c;
  return std::nullopt;
}

value::Kind sheetSource::Kind(Addr a) const { return s_ ? s_->valueView(a).Kind : value::KindEmpty; }

sheet::Style sheetSource::Effective(Addr a) const { return s_ ? s_->effective(a).Style : sheet::Style{}; }

int sheetSource::Display(Addr a, int width, std::string& out) const {
  out.clear();
  if (!s_) return rowtext::AlignLeft;
  sheet::ValueView v = s_->valueView(a);
  switch (v.Kind) {
    case value::KindEmpty: return rowtext::AlignLeft;
    case value::KindText: clean(shownPart(*s_, a, v.Str), out); return rowtext::AlignLeft;
    case value::KindNumber: break;
    default: clean(value::Value{v.Kind, v.Num, std::string(v.Str)}.String(), out); return rowtext::AlignCenter;
  }
  value::Format f = s_->DisplayFormat(a);
  const locale::Locale& loc = locale::Effective(s_->Book() ? s_->Book()->settings().locale : nullptr);
  int room = width - 1;
  switch (f.Kind) {
    case value::FormatKind::Auto:
      out = numfmt::GeneralFitIn(room, loc, v.Num);
      if (tui::Width(out) > room) hashes(room, out);
      return rowtext::AlignRight;
    case value::FormatKind::Text: out = numfmt::GeneralIn(loc, v.Num); return rowtext::AlignLeft;
    case value::FormatKind::Accounting:
      if (auto acc = numfmt::AccountingIn(f.Decimals, width, loc, v.Num)) {
        out = std::move(*acc);
        return rowtext::AlignAccounting;
      }
      hashes(room, out);
      return rowtext::AlignRight;
    case value::FormatKind::Size: out = numfmt::SizeIn(f.Decimals, loc, v.Num); break;
    default: out = numfmt::FormatIn(f.CodeIn(&loc), loc, v.Num); break;
  }
  if (tui::Width(out) > room) hashes(room, out);
  else clean(std::string(out), out);
  return rowtext::AlignRight;
}

std::optional<Rect> sheetSource::MergeAt(Addr a) const { return s_ ? mergeAt(*s_, a) : std::nullopt; }
sheet::Line sheetSource::StrokeLeft(Addr a) const { return s_ ? s_->StrokeLeft(a).Line : sheet::Line::None; }
bool sheetSource::RuleAbove(std::int64_t row) const { return s_ && s_->RuleAbove(row); }
void sheetSource::WrappedIn(std::int64_t row, std::vector<std::int64_t>& out) const {
  if (s_) s_->WrappedIn(row, out);
}
bool sheetSource::Shaped() const { return s_ && s_->Shaped(); }
std::uint64_t sheetSource::Version() const { return s_ ? s_->version() : 0; }

std::int64_t frozenRows(const sheet::Sheet& s) { return s.Frozen().first; }
std::int64_t frozenCols(const sheet::Sheet& s) { return s.Frozen().second; }
std::optional<Rect> mergeAt(const sheet::Sheet& s, Addr a) { return s.MergeAt(a); }
Rect grow(const sheet::Sheet& s, Rect r) { return s.Grow(r.From, r.To); }
bool rowHidden(const sheet::Sheet& s, std::int64_t row) { return s.RowHidden(row); }
std::int64_t hiddenRows(const sheet::Sheet& s) { return s.HiddenRows(); }

std::optional<std::int64_t> nextShownRow(const sheet::Sheet& s, std::int64_t row, int step) {
  return s.NextShownRow(row, step);
}

std::optional<Rect> usedRange(const sheet::Sheet& s) {
  auto b = s.cells().filled().bounds({0, 0}, {lastCol, lastRow});
  if (!b) return std::nullopt;
  return Rect{{0, 0}, b->To};
}

Addr edge(const sheet::Sheet& s, Addr a, int dc, int dr) {
  Addr next{a.Col + dc, a.Row + dr};
  if (!next.Valid()) return a;
  auto filled = [&](Addr p) { return p.Valid() && s.Filled(p); };
  if (filled(a) && filled(next)) {
    Addr p = next;
    while (filled({p.Col + dc, p.Row + dr})) p = {p.Col + dc, p.Row + dr};
    return p;
  }
  if (dr != 0) {
    if (auto r = s.cells().filled().nextRow(a.Col, next.Row, dr)) return {a.Col, *r};
    return {a.Col, dr > 0 ? lastRow : 0};
  }
  for (Addr p = next; p.Valid(); p.Col += dc)
    if (s.Filled(p)) return p;
  return {dc > 0 ? lastCol : 0, a.Row};
}

rangeStats statsOf(const sheet::Sheet& s, Rect r) {
  rangeStats st;
  for (std::int32_t c : s.cells().filled().colsIn(r.From.Col, r.To.Col)) {
    s.cells().filled().colScan(c, r.From.Row, r.To.Row, [&](std::int64_t row) {
      sheet::ValueView v = s.valueView({c, row});
      ++st.count;
      if (v.Kind == value::KindNumber) {
        ++st.nums;
        st.sum += v.Num;
      }
      return true;
    });
  }
  return st;
}

std::string shownEntry(const sheet::Sheet& s, Addr a, int columns) {
  auto f = s.cells().find(a);
  if (!f) return {};
  char buf[sheet::CellStore::inputBuf];
  std::string_view in = s.cells().inputIn(a, f->slot(), buf);
  // Sixteen bytes a column is more than any text needs but one heavy with combining marks.
  if (columns >= 0) in = in.substr(0, charStart(in, std::size_t(columns) * 16 + 4));
  return sheet::LocalEntry(in, &s.Locale());
}

}  // namespace qel::ui
