// One XLSX sheet part read: panes, merges, columns, rows and cells, with shared and array formulas.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "base/quote.h"
#include "fileio/builder_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "formula/limits.h"

namespace qel::fileio {

// Column and row counted from 1, so B12 gives 2 and 12. It wants one to three letters and then
// digits only. Dollar signs are refused, so callers that may meet them strip them first.
std::optional<std::pair<std::int64_t, std::int64_t>> parseCellRef(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) i++;
  if (i == 0 || i > 3 || i == text.size()) return std::nullopt;
  auto col = formula::ParseCol(text.substr(0, i));
  if (!col) return std::nullopt;
  std::int64_t row = 0;
  for (std::size_t k = i; k < text.size(); k++) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    row = row * 10 + (text[k] - '0');
    // Checked at each digit, so a long run of digits stops here before row can overflow.
    if (row > formula::MaxRows) return std::nullopt;
  }
  if (row < 1) return std::nullopt;
  return std::pair{*col + 1, row};
}

// A custom height in lines of 15 points, from 2 to 50, or 0 for the default: 30 gives 2, while 15
// gives one line and so 0. A height that is missing, unreadable or not above zero gives 0 too.
std::int64_t rowHeight(const xmlToken& row) {
  if (!boolAttr(row, "customHeight", false)) return 0;
  auto ht = parseDecimal(row.attrOr("ht"));
  if (!ht || !(*ht > 0)) return 0;
  double lines = std::round(*ht / 15);
  // Capped as a double first, since converting one too large for the integer is undefined.
  std::int64_t n = std::clamp<std::int64_t>(std::int64_t(std::min(lines, 1e6)), 1, 50);
  return n == 1 ? 0 : n;
}

// Only the first pane counts, even when it isn't frozen, as the flag is set before the state is
// looked at. In a pane that is merely split, xSplit and ySplit are distances and not counts of
// columns and rows, so they are ignored.
void xlsxSheetReader::readPane(const xmlToken& t) {
  if (paneRead) return;
  paneRead = true;
  std::string_view state = t.attrOr("state");
  if (state != "frozen" && state != "frozenSplit") return;
  auto split = [&](std::string_view name) -> std::int64_t {
    auto v = parseDecimal(t.attrOr(name, "0"));
    // Written as a negation so that NaN gives 0 as well.
    if (!v || !(*v > 0)) return 0;
    return std::int64_t(std::min(*v, 50.0));
  };
  frozenCols = split("xSplit");
  frozenRows = split("ySplit");
}

// A merge that can't be read, or one past the first 65536, is reported as left out and reading
// goes on.
void xlsxSheetReader::readMerge(const xmlToken& t) {
  auto r = formula::ParseRange(noDollars(t.attrOr("ref")));
  if (!r || merges.size() >= 65536) {
    bk.changed(xlsxBook::MergeLeftOut, Quote(t.attrOr("ref")));
    return;
  }
  merges.push_back(*r);
}

// Reads what stands before the rows and stops just inside sheetData, setting inData, without which
// next() gives no rows. Depths count the document element as 1, so a col within cols is at 3.
// Input that ends before sheetData is no error.
Status xlsxSheetReader::readHead() {
  for (;;) {
    auto t = x->nextStart();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return Ok();
    const xmlToken& tok = **t;
    std::int64_t d = x->depth();
    if (d == 3 && tok.is("col")) {
      // Columns past the limit are dropped without a word, which bounds the list.
      if (cols.size() < std::size_t(formula::MaxCols)) {
        xlsxCol c;
        c.min = intAttr(tok, "min", 0);
        c.max = intAttr(tok, "max", 0);
        c.style = intAttr(tok, "style", 0);
        if (auto w = parseDecimal(tok.attrOr("width"))) {
          c.width = *w;
          c.hasWidth = true;
        }
        cols.push_back(c);
      }
    } else if (d == 4 && tok.is("pane")) {
      readPane(tok);
    } else if (d == 2 && tok.is("sheetFormatPr")) {
      auto w = parseDecimal(tok.attrOr("defaultColWidth"));
      defaultWidth = w ? *w : 0;
      baseWidth = intAttr(tok, "baseColWidth", 0);
    } else if (d == 2 && tok.is("sheetData")) {
      inData = true;
      return Ok();
    }
  }
}

// Skips an element with all its content. The count of skipped elements runs on over the whole
// stream, so the limit is for the sheet and not for one row.
template <class X>
Status xlsxSheetReader::passOver(X& x) {
  QEL_TRY(x.skip());
  const std::int64_t lim = bk.pkg->lim().unknown;
  if (x.skipped() > lim) {
    return FailWrap(limitsError(), "its rows hold more than {} elements qel doesn't know: ", thousands(lim));
  }
  return Ok();
}

// Uses the reader's own stream, so a reader built without one must be driven through the overloads
// below.
qel::Result<bool> xlsxSheetReader::next() { return rowsFrom(*x); }

qel::Result<bool> xlsxSheetReader::next(xmlStream& x) { return rowsFrom(x); }

qel::Result<bool> xlsxSheetReader::next(sheetScanner& x) { return rowsFrom(x); }

// True with the next row in this->row, or false once sheetData has closed, and false again on
// later calls. The row is overwritten each time, so a caller that keeps it must copy it.
template <class X>
qel::Result<bool> xlsxSheetReader::rowsFrom(X& x) {
  while (inData) {
    auto t = x.next();
    if (!t) return std::unexpected(std::move(t.error()));
    // Input that ends while inData is set was cut short, since the end of sheetData should have
    // come first.
    if (!*t) return std::unexpected(eofError());
    const xmlToken& tok = **t;
    if (tok.kind == TokKind::End) {
      if (x.depth() < 2) inData = false;
      continue;
    }
    if (tok.kind != TokKind::Start) continue;
    if (x.depth() == 3 && tok.is("row")) {
      QEL_TRY(readRow(x, tok));
      return true;
    }
    QEL_TRY(passOver(x));
  }
  return false;
}

// Fills row in place. Cells are reused from row to row to save allocations, so only the first
// row.used of them belong to this row and those behind are left over from earlier ones.
template <class X>
Status xlsxSheetReader::readRow(X& x, const xmlToken& t) {
  std::int64_t num = intAttr(t, "r", 0);
  row.numbered = num > 0;
  row.unread.clear();
  if (num <= 0) {
    if (auto written = t.attr("r")) row.unread.assign(*written);
    // row.num still holds the row before, so a row without a usable number follows on from it:
    // after row 7 comes 8.
    num = row.num + 1;
  }
  if (num > formula::MaxRows) {
    return Fail("row {} is past Excel's last row, {}", thousands(num), thousands(formula::MaxRows));
  }
  row.num = num;
  row.hasStyle = t.attr("s").has_value();
  row.style = intAttr(t, "s", 0);
  row.height = rowHeight(t);
  row.used = 0;
  std::int64_t prevCol = 0;
  for (;;) {
    // Most cells are read at once, without their tokens, by the scanner that reads rows in place.
    if constexpr (std::is_same_v<X, sheetScanner>) {
      sheetScanner::plainCell pc;
      // The count is tested first so that a cell too many isn't taken here but goes to the token
      // path below, which reports it.
      if (row.used < std::size_t(formula::MaxCols) && x.cell(pc)) {
        if (row.used == row.cells.size()) row.cells.emplace_back();
        xlsxCell& c = row.cells[row.used];
        QEL_TRY(startCell(c, prevCol, pc.r.value_or(""), pc.s, pc.t.value_or(""), false));
        if (pc.inlined) {
          ibuf_ = unescapeOOXML(pc.text);
          value(c, {}, ibuf_, true);
        } else {
          value(c, pc.text, {}, false);
        }
        noteShared(c, row.num);
        // Counted only when the cell is complete. An error above leaves the half-filled cell
        // outside the row.
        row.used++;
        prevCol = c.col;
        continue;
      }
    }
    auto n = x.next();
    if (!n) return std::unexpected(std::move(n.error()));
    if (!*n) return std::unexpected(eofError());
    const xmlToken& tok = **n;
    // The depth has already dropped when an end tag is seen, so below 3 means the row itself has
    // closed.
    if (tok.kind == TokKind::End && x.depth() < 3) return Ok();
    if (tok.kind != TokKind::Start) continue;
    if (x.depth() == 4 && tok.is("c")) {
      if (row.used >= std::size_t(formula::MaxCols)) {
        return Fail("row {} has more than {} cells", thousands(num), thousands(formula::MaxCols));
      }
      if (row.used == row.cells.size()) row.cells.emplace_back();
      xlsxCell& c = row.cells[row.used];
      QEL_TRY(readCell(x, tok, prevCol, c));
      row.used++;
      prevCol = c.col;
      continue;
    }
    QEL_TRY(passOver(x));
  }
}

// One byte over the limit is kept, so that a formula that is too long can be told from one that
// just fits.
void boundFormulas(xmlStream& x) { x.keepText("f", formula::MaxFormulaBytes + 1); }

// Sets position, style and type, and clears the formula left by an earlier row's cell. It leaves
// the value and the again flag alone, so value() and noteShared() must follow, as both callers do.
Status xlsxSheetReader::startCell(xlsxCell& c, std::int64_t prevCol, std::string_view r,
                                  std::optional<std::string_view> style, std::string_view typ, bool dynamic) {
  // A cell without a reference stands right after the one before: after column 3 comes 4, and the
  // first in a row gets 1.
  c.col = prevCol + 1;
  if (!r.empty()) {
    auto ref = parseCellRef(r);
    if (!ref) return Fail("row {}: {} isn't a cell reference", thousands(row.num), Quote(r));
    c.col = ref->first;
  }
  if (c.col > formula::MaxCols) return Fail("row {}: a cell past Excel's last column, XFD", thousands(row.num));
  c.style = style ? intOf(*style, 0) : 0;
  c.typ.assign(typ);
  c.hasF = false;
  c.f.text.clear();
  c.f.typ.clear();
  c.f.ref.clear();
  c.f.si = -1;
  c.f.dynamic = dynamic;
  c.f.cut = 0;
  return Ok();
}

template <class X>
Status xlsxSheetReader::readCell(X& x, const xmlToken& t, std::int64_t prevCol, xlsxCell& c) {
  QEL_TRY(startCell(c, prevCol, t.attrOr("r"), t.attr("s"), t.attrOr("t"), !t.attrOr("cm").empty()));
  // Cleared for each cell, or one with neither v nor is would take the text of the cell before.
  vbuf_.clear();
  ibuf_.clear();
  bool hasInline = false;
  for (;;) {
    auto n = x.next();
    if (!n) return std::unexpected(std::move(n.error()));
    if (!*n) return std::unexpected(eofError());
    const xmlToken& tok = **n;
    if (tok.kind == TokKind::End && x.depth() < 4) break;
    if (tok.kind != TokKind::Start) continue;
    if (tok.is("f")) {
      c.hasF = true;
      c.f.si = intAttr(tok, "si", -1);
      c.f.typ.assign(tok.attrOr("t"));
      c.f.ref.assign(tok.attrOr("ref"));
      QEL_TRY(x.text(c.f.text, c.f.cut));
    } else if (tok.is("v")) {
      QEL_TRY(x.text(vbuf_));
    } else if (tok.is("is")) {
      buf.clear();
      QEL_TRY(inlineText(x, buf));
      ibuf_ = unescapeOOXML(buf);
      hasInline = true;
    } else {
      QEL_TRY(passOver(x));
    }
  }
  // Done after the whole cell is read, so the order of v and is in the file doesn't matter.
  value(c, vbuf_, ibuf_, hasInline);
  noteShared(c, row.num);
  return Ok();
}

// Stores a shared formula under its index when the cell carries the ref that defines it. The first
// definition stays. A later one with text of its own in another cell is marked again, while noting
// the same cell twice changes nothing.
void xlsxSheetReader::noteShared(xlsxCell& c, std::int64_t rowNum) {
  c.f.again = false;
  if (!c.hasF || c.f.typ != "shared" || c.f.si < 0 || c.f.ref.empty()) return;
  auto [it, first] = shared.try_emplace(c.f.si, sharedFormula{c.f.text, c.col, rowNum, c.f.cut});
  c.f.again = !first && (it->second.col != c.col || it->second.row != rowNum) && !c.f.text.empty();
}

Status xlsxSheetReader::takeRow(xlsxRowData& r) {
  // All definitions of the row are noted before any formula is expanded, so a cell may use one
  // that stands further right.
  for (std::size_t i = 0; i < r.used; i++) noteShared(r.cells[i], r.num);
  for (std::size_t i = 0; i < r.used; i++) {
    xlsxCell& c = r.cells[i];
    if (!c.hasF) continue;
    auto f = formula(c, r.num);
    if (!f) return std::unexpected(std::move(f.error()));
    c.f.text = std::move(*f);
  }
  return Ok();
}

// Turns raw text into the cell's value according to its type, so c.typ must be set before. An
// inlineStr cell without an is element falls through to the text of v.
void xlsxSheetReader::value(xlsxCell& c, std::string_view v, std::string_view inl, bool hasInline) {
  c.sst = -1;
  c.lostString.clear();
  const std::string_view typ = c.typ;
  if (typ == "inlineStr" && hasInline) {
    c.value.assign(inl);
    return;
  }
  if (typ == "s") {
    std::string_view s = v;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::uint64_t i = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
    // The whole text must be a number within the table, so 3x and -1 fail. The value is then
    // empty, and up to 24 bytes of the bad index are kept in lostString. An empty index leaves no
    // such trace.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || i >= bk.sst.size()) {
      c.value.clear();
      if (!s.empty()) c.lostString.assign(s.substr(0, 24));
    } else {
      c.value.assign(bk.sst.at(std::size_t(i)));
      c.sst = std::int64_t(i);
    }
    return;
  }
  c.value.assign(v);
}

// The cell's own text, or for a shared formula the stored one moved by the distance between the
// two cells: A2*2 defined in B2 becomes A5*2 in B5. An index that nobody defined gives an empty
// formula.
qel::Result<std::string> xlsxSheetReader::formula(xlsxCell& c, std::int64_t rowNum) {
  if (!(c.hasF && c.f.typ == "shared" && c.f.si >= 0)) return c.f.text;
  auto it = shared.find(c.f.si);
  c.f.cut = 0;
  if (it == shared.end()) return std::string();
  std::string text = shiftFormula(it->second.text, c.col - it->second.col, rowNum - it->second.row);
  c.f.cut = it->second.cut;
  // A few bytes in the file can stand for a long formula in many cells, so the total is kept in
  // the book and limited there. Bytes cut from the definition count as well.
  bk.expanded += std::int64_t(text.size() + c.f.cut);
  const std::int64_t lim = bk.pkg->lim().shared;
  if (bk.expanded > lim) return FailWrap(limitsError(), "shared formulas expand to more than {}: ", megabytes(lim));
  return text;
}

// The area of an array formula counted from 0, given only when its ref starts at this very cell
// and doesn't run backwards: C3:D5 in C3 gives columns 2 to 3 and rows 2 to 4.
std::optional<formula::Rect> arrayArea(std::int64_t col, std::int64_t rowNum, const cellFormula& f) {
  if (f.typ != "array") return std::nullopt;
  std::string ref = noDollars(f.ref);
  // One cell is a range too: an array formula entered in one cell shows its result's first entry there alone.
  auto colon = ref.find(':');
  if (colon == std::string::npos) colon = ref.size();
  auto a = parseCellRef(std::string_view(ref).substr(0, colon));
  auto b = colon == ref.size() ? a : parseCellRef(std::string_view(ref).substr(colon + 1));
  if (!a || !b || a->first != col || a->second != rowNum || b->first < col || b->second < rowNum) return std::nullopt;
  return formula::Rect{{col - 1, rowNum - 1}, {b->first - 1, b->second - 1}};
}

// Tells a ref that arrayArea refuses only because its far corner lies off the grid, such as
// A1:B1048577 in A1, from one that is malformed.
bool arrayPastEdge(std::int64_t col, std::int64_t rowNum, const cellFormula& f) {
  if (f.typ != "array") return false;
  std::string ref = noDollars(f.ref);
  auto colon = ref.find(':');
  if (colon == std::string::npos) return false;
  auto a = parseCellRef(std::string_view(ref).substr(0, colon));
  if (!a || a->first != col || a->second != rowNum) return false;
  // Letters, then digits: a cell reference in form, which names no cell only for lying past the grid.
  std::string_view end = std::string_view(ref).substr(colon + 1);
  std::size_t i = 0;
  while (i < end.size() && std::isalpha(static_cast<unsigned char>(end[i]))) ++i;
  if (i == 0 || i == end.size() || end.size() - i > 9) return false;
  for (std::size_t k = i; k < end.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(end[k]))) return false;
  // A row of zeros only, as in B0, also fails to parse but isn't past the edge, so it is ruled
  // out.
  return !parseCellRef(end) && end.substr(i).find_first_not_of('0') != std::string_view::npos;
}

// Remembers the area for spilled(), so it must be called before the cells the area covers are
// asked about.
void xlsxSheetReader::arrayFormula(std::int64_t col, std::int64_t rowNum, const cellFormula& f) {
  if (auto area = arrayArea(col, rowNum, f)) arrays.push_back(*area);
}

// Whether the cell lies in a remembered array area, the cell that holds the formula included.
bool xlsxSheetReader::spilled(std::int64_t col, std::int64_t rowNum) {
  if (arrays.empty()) return false;
  formula::Addr a{col - 1, rowNum - 1};
  // Areas that end above this row are forgotten, which keeps the list short but means rows must be
  // asked about in rising order.
  std::erase_if(arrays, [&](const formula::Rect& r) { return r.To.Row < a.Row; });
  return std::any_of(arrays.begin(), arrays.end(), [&](const formula::Rect& r) { return r.Contains(a); });
}

// The style a column gives its cells, or 0. The table is built at the first call, so cols must be
// complete by then, and later changes to it aren't seen.
std::int64_t xlsxSheetReader::colStyle(std::int64_t col) {
  if (colStyles_.empty()) {
    colStyles_.assign(std::size_t(formula::MaxCols), 0);
    for (const xlsxCol& c : cols) {
      if (c.style == 0) continue;
      std::int64_t from = std::max<std::int64_t>(c.min, 1), to = std::min<std::int64_t>(c.max, formula::MaxCols);
      for (std::int64_t k = from; k <= to; k++) {
        // Where ranges overlap, the first one with a style wins, as in the search below.
        if (colStyles_[std::size_t(k - 1)] == 0) colStyles_[std::size_t(k - 1)] = c.style;
      }
    }
  }
  if (col >= 1 && col <= formula::MaxCols) return colStyles_[std::size_t(col - 1)];
  // Columns outside the grid aren't in the table, so the ranges are searched directly.
  for (const xlsxCol& c : cols) {
    if (c.style != 0 && col >= c.min && col <= c.max) return c.style;
  }
  return 0;
}

}  // namespace qel::fileio
