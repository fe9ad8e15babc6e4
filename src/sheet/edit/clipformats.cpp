// The formats half of copy, paste and move: the looks of the copied cells, the line formats and row heights a
// whole-line copy covers, and the merged areas placed on a paste's tiles.
//
// Looks are captured as the effective look of each cell, so a copied cell carries what its lines gave it, and are
// placed with placeFormat, which keeps only what differs from the target's own lines. Whole lines move as line
// formats, never cell by cell; the cells given an explicit look beside the stored ones are capped at 65,536.

#include <algorithm>
#include <utility>
#include <vector>

#include "sheet/edit/clip.h"
#include "sheet/edit/clip_internal.h"
#include "sheet/view.h"
#include "sheet/workbook.h"

namespace qel::sheet {

namespace {

// Bounds the work on cells that are not stored: the block size formatAreas accepts, the list
// formatTargets extends and the cells plainSource visits.
constexpr std::size_t MaxTargets = 65536;

// The remainder in 0..m-1 for negative a too, where % alone would give a negative one: for a = -1
// and m = 3, -1 + 3 = 2. m must be above zero.
std::int64_t floorMod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

// Null when the key is missing; otherwise a pointer into the map itself, valid only while that
// entry stays in it.
template <typename T>
const T* lookup(const std::unordered_map<std::int64_t, T>& m, std::int64_t k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

const std::unordered_map<std::int64_t, LineFmt>& orEmpty(
    const std::optional<std::unordered_map<std::int64_t, LineFmt>>& m) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::unordered_map<std::int64_t, LineFmt> none;
  return m ? *m : none;
}

// The look the clip's own lines give a cell at the tile offset: row, then column, then sheet, separately for the
// format and the style.
LineFmt clipLines(const ClipFormats& f, Addr off) {
  LineFmt out;
  // The order of these steps is the precedence: each later line only fills in what the earlier
  // ones left unset.
  if (const LineFmt* r = lookup(f.rowFmt, off.Row)) out = *r;
  if (const LineFmt* c = lookup(f.colFmt, off.Col)) out.under(*c);
  out.under(f.sheet);
  return out;
}

// A pasted line: the clip's line value, with the clip's sheet format and style filled in where the line has none
// and the two sheets differ, so the line keeps the look its source sheet gave it.
LineFmt pastedLine(const LineFmt* line, const LineFmt& clipSheet, const LineFmt& targetSheet) {
  LineFmt v = line ? *line : LineFmt{};
  // When both sheets have the same format the line stays unset and goes on following the target's
  // sheet format.
  if (v.Format.IsZero() && clipSheet.Format != targetSheet.Format) v.Format = clipSheet.Format;
  if (v.Style.IsZero() && clipSheet.Style != targetSheet.Style) v.Style = clipSheet.Style;
  return v;
}

bool hasHeights(const std::optional<std::unordered_map<std::int64_t, std::int64_t>>& h) { return h && !h->empty(); }

// Hash maps have no fixed order; sorting makes the setter calls run in the same order each time.
// The copy also lets callers change the map while they loop.
std::vector<std::int64_t> sortedKeys(const std::unordered_map<std::int64_t, std::int64_t>& m) {
  std::vector<std::int64_t> keys;
  keys.reserve(m.size());
  for (const auto& e : m) keys.push_back(e.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Both flags together must be tested first, or a whole sheet would pass for whole columns.
std::int64_t modeOf(const ClipFormats& f) { return f.cols && f.rows ? 3 : f.cols ? 1 : f.rows ? 2 : 0; }

}  // namespace

std::vector<std::int64_t> unionKeys(const std::unordered_map<std::int64_t, LineFmt>& a,
                                    const std::unordered_map<std::int64_t, LineFmt>& b) {
  std::vector<std::int64_t> out;
  out.reserve(a.size() + b.size());
  for (const auto& e : a) out.push_back(e.first);
  // A key present in both maps is listed once, from a.
  for (const auto& e : b)
    if (!a.contains(e.first)) out.push_back(e.first);
  std::sort(out.begin(), out.end());
  return out;
}

// --- Capturing -------------------------------------------------------------------------------------------------

ClipFormats copyFormats(const Sheet& s, Addr from, Addr to) {
  Rect r = formula::NewRect(from, to);
  ClipFormats f;
  f.cols = r.AllRows();
  f.rows = r.AllCols();
  // Keys count from the corner: with a range starting at B2, cell C4 is stored under column 1, row
  // 2.
  for (Addr a : s.cellsIn(r)) f.cells.emplace(Addr{a.Col - r.From.Col, a.Row - r.From.Row}, s.effective(a));
  const LineFormats& lines = s.lines();
  // Line formats are taken for a block as well. A block paste sets no lines, but clipLines needs
  // them to find the look of copied cells that were not stored.
  if (lines.cols)
    for (const auto& [c, l] : *lines.cols)
      if (c >= r.From.Col && c <= r.To.Col) f.colFmt.emplace(c - r.From.Col, l);
  if (lines.rows)
    for (const auto& [row, l] : *lines.rows)
      if (row >= r.From.Row && row <= r.To.Row) f.rowFmt.emplace(row - r.From.Row, l);
  f.sheet = lines.sheet;
  if (f.rows) f.heights = s.heightsIn(r.From.Row, r.To.Row);
  return f;
}

// --- Where the looks go ----------------------------------------------------------------------------------------

std::vector<Rect> formatAreas(const Sheet& s, const ClipFormats& f, const PasteLayout& l) {
  std::vector<Rect> out;
  const LineFormats& lines = s.lines();
  switch (l.mode) {
    case 1:
      // A row line of either side would hide the pasted column lines where it crosses them.
      for (std::int64_t row : unionKeys(orEmpty(lines.rows), f.rowFmt))
        if (row >= l.from.Row && row <= l.to.Row) out.push_back(Rect{{l.from.Col, row}, {l.to.Col, row}});
      break;
    // A row line wins over column lines, but where the pasted row leaves format or style unset,
    // the target's column would show through. The crossings with the column lines of either side
    // therefore get the clip's look themselves.
    case 2:
      for (std::int64_t col : unionKeys(orEmpty(lines.cols), f.colFmt))
        if (col >= l.from.Col && col <= l.to.Col) out.push_back(Rect{{col, l.from.Row}, {col, l.to.Row}});
      break;
    // A block brings no lines, so if either side has any, even its empty cells need an explicit
    // look. That is done up to 65,536 cells, such as 256 x 256; in a larger block only the stored
    // cells are given one.
    case 0: {
      std::int64_t cells = (l.to.Col - l.from.Col + 1) * (l.to.Row - l.from.Row + 1);
      bool involved = !f.colFmt.empty() || !f.rowFmt.empty() || !f.sheet.IsZero() || !lines.none();
      if (cells <= std::int64_t(MaxTargets) && involved) out.push_back(Rect{l.from, l.to});
      break;
    }
    // A whole-sheet paste replaces every line of the target, so no old line is left to interfere.
    default:
      break;
  }
  return out;
}

std::vector<Addr> formatTargets(const Sheet& s, const ClipFormats& f, const PasteLayout& l) {
  // Stored cells are all listed, however many there are; the cap stops only the additions below.
  std::vector<Addr> out = s.cellsIn(Rect{l.from, l.to});
  for (const Rect& r : formatAreas(s, f, l)) {
    for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row) {
      for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col) {
        if (out.size() > MaxTargets) return out;
        if (!s.cells().has(Addr{col, row})) out.push_back(Addr{col, row});
      }
    }
  }
  return out;
}

// --- Pasting ---------------------------------------------------------------------------------------------------

void pasteLines(Sheet& s, const ClipFormats& f, const PasteLayout& l) {
  // For whole columns and rows the target keeps its own sheet format, so pastedLine needs it to
  // see where the two sheets differ.
  const LineFmt targetSheet = s.SheetFormat();
  switch (l.mode) {
    case 1:
      for (std::int64_t i = 0; i < l.across * l.width; ++i)
        s.setLine(false, l.from.Col + i, pastedLine(lookup(f.colFmt, i % l.width), f.sheet, targetSheet));
      break;
    case 2: {
      for (std::int64_t i = 0; i < l.down * l.height; ++i)
        s.setLine(true, l.from.Row + i, pastedLine(lookup(f.rowFmt, i % l.height), f.sheet, targetSheet));
      // With no heights on either side there is nothing to set or clear, and the loop over all
      // rows is skipped.
      if (!hasHeights(f.heights) && !hasHeights(s.heights())) break;
      for (std::int64_t i = 0; i < l.down * l.height; ++i) {
        // A row without a height in the clip gets 0, which clears the target's old one.
        const std::int64_t* h = f.heights ? lookup(*f.heights, i % l.height) : nullptr;
        s.setHeight(l.from.Row + i, h ? *h : 0);
      }
      break;
    }
    case 3: {
      // Index -1 addresses the sheet's own format. As that is replaced too, the lines below go
      // over unchanged, without pastedLine.
      s.setLine(false, -1, f.sheet);
      const LineFormats& lines = s.lines();
      // The union also visits lines that only the target has; these get an empty format, which
      // removes them.
      for (std::int64_t c : unionKeys(orEmpty(lines.cols), f.colFmt)) {
        const LineFmt* v = lookup(f.colFmt, c);
        s.setLine(false, c, v ? *v : LineFmt{});
      }
      for (std::int64_t r : unionKeys(orEmpty(s.lines().rows), f.rowFmt)) {
        const LineFmt* v = lookup(f.rowFmt, r);
        s.setLine(true, r, v ? *v : LineFmt{});
      }
      // Old heights are cleared before the clip's are set; the other way round the clearing would
      // wipe the new ones.
      if (const auto& hs = s.heights())
        for (std::int64_t r : sortedKeys(*hs)) s.setHeight(r, 0);
      if (f.heights)
        for (std::int64_t r : sortedKeys(*f.heights)) s.setHeight(r, f.heights->at(r));
      break;
    }
    default:
      break;
  }
}

void pasteFormats(Sheet& s, const ClipFormats& f, const PasteLayout& l) {
  // The lines must be in place first: placeFormat stores only what differs from them, and would
  // otherwise measure against lines about to be replaced.
  pasteLines(s, f, l);
  for (Addr a : formatTargets(s, f, l)) {
    // Maps a target cell back to its place in the tile: for a paste at C3 with a tile 2 wide and 3
    // high, G7 is 4 columns and 4 rows away and takes the look at offset (0, 1).
    Addr off{floorMod(a.Col - l.from.Col, l.width), floorMod(a.Row - l.from.Row, l.height)};
    auto it = f.cells.find(off);
    // An offset missing from the clip's cells was not stored when copied, so its look comes from
    // the clip's lines alone.
    LineFmt look = it != f.cells.end() ? it->second : clipLines(f, off);
    s.placeFormat(a, look.Format, look.Style);
  }
}

void pasteMerges(Sheet& s, const std::vector<Rect>& areas, const PasteLayout& l) {
  if (areas.empty()) return;
  auto [list, grown] = s.mergesOutside(l.from, l.to);
  for (std::int64_t i = 0; i < l.down; ++i) {
    for (std::int64_t j = 0; j < l.across; ++j) {
      // The corner of this tile: pasting at D1 with width 2, the second tile across starts at
      // column 3 + 2 = 5, so a merge at offsets (0, 0) to (1, 0) lands on F1:G1.
      std::int64_t dc = l.from.Col + l.width * j, dr = l.from.Row + l.height * i;
      for (const Rect& r : areas) {
        Rect p{{r.From.Col + dc, r.From.Row + dr}, {r.To.Col + dc, r.To.Row + dr}};
        bool fits = p.To.Col < formula::MaxCols && p.To.Row < formula::MaxRows;
        // Areas that would leave the grid or exceed MaxMerges are left out; the rest of the paste
        // goes on.
        if (fits && std::int64_t(list.size()) < MaxMerges) list.push_back(p);
      }
    }
  }
  s.setMerges(std::move(list), grown.From, grown.To);
}

// --- Moving ----------------------------------------------------------------------------------------------------

void plainSource(Sheet& src, Rect from, Rect target, bool sameSheet) {
  std::vector<Rect> areas;
  const LineFormats& lines = src.lines();
  // A sheet format colours the whole vacated block; without one only the rows and columns that
  // carry a line need visiting.
  if (!lines.sheet.IsZero()) {
    areas.push_back(from);
  } else {
    std::vector<std::int64_t> rows, cols;
    if (lines.rows)
      for (const auto& e : *lines.rows)
        if (e.first >= from.From.Row && e.first <= from.To.Row) rows.push_back(e.first);
    if (lines.cols)
      for (const auto& e : *lines.cols)
        if (e.first >= from.From.Col && e.first <= from.To.Col) cols.push_back(e.first);
    std::sort(rows.begin(), rows.end());
    std::sort(cols.begin(), cols.end());
    for (std::int64_t r : rows) areas.push_back(Rect{{from.From.Col, r}, {from.To.Col, r}});
    for (std::int64_t c : cols) areas.push_back(Rect{{c, from.From.Row}, {c, from.To.Row}});
  }
  std::size_t visits = 0;
  for (const Rect& r : areas) {
    for (std::int64_t row = r.From.Row; row <= r.To.Row; ++row) {
      for (std::int64_t col = r.From.Col; col <= r.To.Col; ++col) {
        // Skipped cells count as well, so the walk stays bounded even when few cells need a look.
        if (++visits > MaxTargets) return;
        Addr a{col, row};
        if (src.cells().has(a) || (sameSheet && target.Contains(a))) continue;
        src.placeFormat(a, value::Format{}, Style{});
      }
    }
  }
}

void moveFormats(Sheet& target, Sheet& src, const ClipFormats& f, Rect from, Rect to) {
  // The tile counts keep their default of 1, since a move lands exactly once.
  PasteLayout l;
  l.mode = modeOf(f);
  l.from = to.From;
  l.to = to.To;
  l.width = from.To.Col - from.From.Col + 1;
  l.height = from.To.Row - from.From.Row + 1;
  switch (l.mode) {
    case 1:
      // The offsets come from the copy f, not from the sheet, so clearing the source's lines loses
      // nothing that is still to be pasted.
      for (const auto& e : f.colFmt) src.setLine(false, from.From.Col + e.first, LineFmt{});
      break;
    case 2:
      for (const auto& e : f.rowFmt) src.setLine(true, from.From.Row + e.first, LineFmt{});
      if (f.heights)
        for (const auto& e : *f.heights) src.setHeight(from.From.Row + e.first, 0);
      break;
    case 3: {
      src.setLine(false, -1, LineFmt{});
      auto clear = [&](bool row) {
        const auto& m = row ? src.lines().rows : src.lines().cols;
        if (!m) return;
        // The keys are collected before any line is cleared, because setLine changes the very map
        // they come from.
        std::vector<std::int64_t> keys;
        for (const auto& e : *m) keys.push_back(e.first);
        std::sort(keys.begin(), keys.end());
        for (std::int64_t n : keys) src.setLine(row, n, LineFmt{});
      };
      clear(false);
      clear(true);
      if (const auto& hs = src.heights())
        for (std::int64_t r : sortedKeys(*hs)) src.setHeight(r, 0);
      break;
    }
    default:
      plainSource(src, from, to, &src == &target);
      break;
  }
  // Pasting comes last: when a move overlaps its own source on one sheet, clearing afterwards
  // would wipe the looks just placed.
  pasteFormats(target, f, l);
}

}  // namespace qel::sheet
