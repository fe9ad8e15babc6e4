// The import builder: rows of typed or textual values turned into cells of a new sheet, formulas read in bulk by
// their shapes.

#include "fileio/builder_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "base/quote.h"
#include "fileio/loaders_internal.h"
#include "formula/ref.h"
#include "sheet/entry.h"
#include "sheet/file/file.h"
#include "sheet/store/limits.h"
#include "sheet/wblocale.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::fileio {

namespace {

// The length test runs after trimming and lets most text leave before a string is built. " true "
// passes as TRUE, while "TRUES" has a fitting length but fails the comparison.
bool isBoolWord(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (t.size() != 4 && t.size() != 5) return false;
  std::string up(t);
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  return up == "TRUE" || up == "FALSE";
}

}  // namespace

// A CR LF pair becomes one space, as does a lone tab, CR or LF, so "a\r\nb" gives "a b". Because
// out is cleared first, text must not be a view into it.
void flatten(std::string_view text, std::string& out) {
  out.clear();
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; })) {
    out.assign(text);
    return;
  }
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      i++;
    } else if (c == '\t' || c == '\r' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
}

// A leading apostrophe marks an entry as literal text. It is added wherever the flattened text
// would otherwise read as a formula, value or boolean, so TRUE becomes 'TRUE. Text that already
// starts with an apostrophe gets a second one, which keeps its own as content. Empty text stays
// empty.
void textInput(std::string_view text, std::string& out) {
  flatten(text, out);
  if (out.empty()) return;
  if (out[0] == '\'' || sheet::IsFormulaEntry(out) || value::ParseValue(out) || isBoolWord(out)) out.insert(0, 1, '\'');
}

// Unlike textInput, this leaves numbers and booleans unquoted so that they are read as values;
// formulas and leading apostrophes are still made literal.
void entryInput(std::string_view text, const locale::Locale* loc, std::string& out) {
  flatten(text, out);
  if (out.empty()) return;
  if (out[0] == '\'' || sheet::IsFormulaEntry(out)) {
    out.insert(0, 1, '\'');
    return;
  }
  if (locale::IsCanonical(loc)) return;
  std::string conv = sheet::CanonicalEntry(out, loc);
  // Conversion from the locale can itself yield a formula. In that case the quote goes before the
  // unconverted text, so the cell shows what the source held.
  if (sheet::IsFormulaEntry(conv)) {
    out.insert(0, 1, '\'');
    return;
  }
  out = std::move(conv);
}

std::string textInput(std::string_view text) {
  std::string out;
  textInput(text, out);
  return out;
}

std::string entryInput(std::string_view text, const locale::Locale* loc) {
  std::string out;
  entryInput(text, loc, out);
  return out;
}

std::string_view trimBlanks(std::string_view t) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!t.empty() && ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && ws(t.back())) t.remove_suffix(1);
  return t;
}

// Without a precision, to_chars writes the shortest digits that read back as the same double.
// Fixed notation covers magnitudes from 1e-6 up to but excluding 1e21, which also fits the buffer;
// 1e21 itself comes out as 1E+21. The early return writes negative zero as "0" too. NaN and
// infinities are for the caller to screen out, as number does.
std::string numInput(double x) {
  char buf[64];
  double m = std::fabs(x);
  if (x == 0) return "0";
  bool plain = m >= 1e-6 && m < 1e21;
  auto r = std::to_chars(buf, buf + sizeof buf, x, plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, r.ptr);
  if (!plain) {
    for (char& c : s) {
      if (c == 'e') c = 'E';
    }
  }
  return s;
}

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return "1 " + std::string(one);
  return thousands(n) + " " + std::string(many);
}

std::string thousands(std::int64_t n) {
  // Negating in unsigned arithmetic keeps the smallest int64 from overflowing.
  std::uint64_t u = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
  std::string d = std::to_string(u);
  std::string out;
  if (n < 0) out.push_back('-');
  for (std::size_t i = 0; i < d.size(); i++) {
    // A comma goes where the digits still to come are a multiple of three: 1234567 gets one at i =
    // 1 and i = 4, giving 1,234,567.
    if (i > 0 && (d.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(d[i]);
  }
  return out;
}

builder::builder(const Ctx&, std::int64_t maxCells) : wb_(sheet::NewBook()), s_(wb_->Sheet(0)) {
  // Zero asks for the default limit, and any negative number is stored as -1, meaning no limit.
  maxCells_ = maxCells == 0 ? sheet::MaxCells() : maxCells < 0 ? -1 : maxCells;
}

builder::builder(sheet::Sheet& s) : s_(&s) {}

// Forgetting the current row's cells keeps a later rollback in take from unloading those addresses
// on the new sheet. The cell total carries on across sheets.
void builder::nextSheet(sheet::Sheet& s) {
  s_ = &s;
  row_ = 0;
  rowCells_.clear();
}

// Rows count from zero, so the first row past the limit has index MaxRows and gives an overshoot
// of 1.
void builder::sawRow(std::int64_t row) {
  lastRow_ = std::max(lastRow_, row);
  if (row > formula::MaxRows - 1) rowsOut_ = std::max(rowsOut_, row - (formula::MaxRows - 1));
}

// Adds n cells to the total in one go. Setting row_ to -1 and dropping the list makes the next
// take start a fresh row, so a rollback does not reach back into these cells.
void builder::took(std::int64_t n, std::int64_t lastRow) {
  if (n == 0) return;
  if (maxCells_ >= 0) {
    cells_ += n;
    row_ = -1;
    rowCells_.clear();
  }
  sawRow(lastRow);
}

void builder::count(formula::Addr a) {
  sawRow(a.Row);
  if (a.Col > formula::MaxCols - 1) colsOut_ = std::max(colsOut_, a.Col - (formula::MaxCols - 1));
}

// Charges one cell to the limit and keeps rows whole. With a limit of 5 and rows of 3 cells, the
// third cell of row 1 finds the limit reached: that row's two cells are unloaded, the total
// returns to 3 and fullRow_ becomes 1, which is also the number of rows kept. Cells must arrive
// row by row, since rowCells_ remembers just the current one.
bool builder::take(formula::Addr a) {
  if (maxCells_ < 0) return true;
  if (a.Row != row_) {
    row_ = a.Row;
    rowCells_.clear();
  }
  if (cells_ >= maxCells_) {
    for (formula::Addr c : rowCells_) unload(*s_, c);
    cells_ -= std::int64_t(rowCells_.size());
    rowCells_.clear();
    full_ = true;
    fullRow_ = a.Row;
    return false;
  }
  cells_++;
  rowCells_.push_back(a);
  return true;
}

void builder::put(formula::Addr a, std::string_view input, const value::Format& f, const sheet::Style& st) {
  if (input.empty() && f.IsZero() && st.IsZero()) return;
  // Counting comes before the range and limit checks so that cells left out still reach the totals
  // that finish reports.
  count(a);
  if (!a.Valid() || full_) return;
  if (!take(a)) return;
  place(a, input, f, st);
}

void builder::place(formula::Addr a, std::string_view input, const value::Format& f, const sheet::Style& st) {
  // A sheet of the builder's own new workbook has no undo, regions or spills to keep up, so plain numbers, most of
  // any file, go straight into their slots.
  if (wb_ && !input.empty()) {
    if (sheet::LoadNumber(*s_, a, input, f, st)) return;
    if (f.IsZero() && st.IsZero() && sheet::LoadText(*s_, a, input)) return;
  }
  // An entry that load refuses is stored as literal text instead of being lost.
  if (!load(*s_, a, input, f, st)) {
    std::string lit = "'" + std::string(input);
    (void)load(*s_, a, lit, f, st);
  }
}

void builder::plainText(formula::Addr a, std::string_view input, const value::Format& f, const sheet::Style& st) {
  count(a);
  if (!a.Valid() || full_ || !take(a)) return;
  // The cell has already been charged by take, so the fallback is place; going through put would
  // charge it twice.
  if (!wb_ || !sheet::LoadPlainText(*s_, a, input, f, st)) place(a, input, f, st);
}

void builder::text(formula::Addr a, std::string_view t, const value::Format& f, const sheet::Style& st) {
  textInput(t, scratch_);
  put(a, scratch_, f, st);
}

void builder::entry(formula::Addr a, std::string_view t) {
  // Most fields are their own entry: in the canonical locale, with nothing to flatten or to quote.
  if (locale::IsCanonical(loc) && !t.empty() && t[0] != '\'' && !sheet::IsFormulaEntry(t) &&
      std::none_of(t.begin(), t.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; })) {
    put(a, t, {}, {});
    return;
  }
  entryInput(t, loc, scratch_);
  put(a, scratch_, {}, {});
}

void builder::number(formula::Addr a, const value::Format& f, double x, const sheet::Style& st) {
  if (std::isnan(x) || std::isinf(x)) {
    // The apostrophe makes this text, as a non-finite number has no entry form of its own.
    put(a, "'#NUM!", f, st);
    return;
  }
  put(a, numInput(x), f, st);
}

void builder::boolean(formula::Addr a, bool b, const sheet::Style& st) {
  count(a);
  if (!a.Valid() || full_ || !take(a)) return;
  if (!wb_ || !sheet::LoadBool(*s_, a, b, st)) place(a, b ? "TRUE" : "FALSE", {}, st);
}

// Returns true once the formula is in its cell; otherwise kept runs the fallback to store
// something in its place. If take has just filled the limit, kept returns before calling it.
bool builder::formula(formula::Addr a, std::string_view text, const value::Format& f, const sheet::Style& st,
                      sheet::FnRef<void()> fallback) {
  count(a);
  if (!a.Valid() || full_) return false;
  if (sheet::IsFormulaEntry(text) && take(a)) {
    // A formula of a shape met before takes its moved tree; a text format keeps the entry as text.
    std::optional<sheet::Cell> c;
    std::optional<Status> read;
    if (f.Kind != value::FormatKind::Text) read = shapes_.read(text, a, c);
    if (read && *read) {
      c->Format = f;
      c->Style = st;
      s_->place(a, std::move(c));
      return true;
    }
    // An empty read means the shape reader gave no verdict, or was passed over for a text format,
    // so the entry is loaded in full. A read that failed goes straight to the fallback.
    if (!read && load(*s_, a, text, f, st)) return true;
    // The charge is taken back because the fallback may put a value at the same address and be
    // charged for it.
    if (maxCells_ >= 0) {
      cells_--;
      if (!rowCells_.empty()) rowCells_.pop_back();
    }
  }
  kept(a, text, fallback);
  return false;
}

void builder::kept(formula::Addr a, std::string_view text, sheet::FnRef<void()> fallback, std::size_t cut) {
  count(a);
  if (!a.Valid() || full_) return;
  keptNothing_ = false;
  fallback();
  // The fallback has to run first, as keptNothing_ then decides which tally applies. The ties hold
  // references, so n and example update the members themselves, and the example stays that of the
  // first such formula.
  auto [n, example] = keptNothing_ ? std::tie(blanks_, blankExample_) : std::tie(values_, valueExample_);
  n++;
  // A formula of megabytes stays out of the note, which an answer or a status line carries whole.
  if (example.empty()) example = std::string(trimBlanks(cellName(a) + " " + Cut(text, cut)));
}

std::string builder::cellName(formula::Addr a) const {
  return names ? formula::Qualified(s_->Name(), formula::Rect{a, a}) : a.String();
}

sheet::Sheet* builder::finish(std::vector<std::string>& notes) {
  if (wb_) {
    wb_->RecalcAll();
  } else if (sheet::Workbook* wb = s_->Book()) {
    // A sheet that belongs to an existing workbook has its undo history cleared after
    // recalculation, so the import cannot be undone.
    wb->recalcAll();
    wb->ClearHistory();
  }
  if (values_ > 0) {
    notes.push_back(fmt::format("{} kept as values, e.g. {}", plural(values_, "formula", "formulas"), valueExample_));
  }
  if (blanks_ > 0) {
    notes.push_back(fmt::format("{} left blank, unreadable and saved without a value, e.g. {}",
                                plural(blanks_, "formula", "formulas"), blankExample_));
  }
  const char* floor = rowsOutFloor ? "at least " : "";
  // The cell limit takes precedence over the row limit, so one note at most speaks of missing
  // rows. With fullRow_ 1 and lastRow_ 4, rows 1 to 4 are missing, hence the + 1.
  if (full_) {
    notes.push_back(fmt::format("only the first {} rows fit in max-cells ({} cells); {}{} left out",
                                thousands(fullRow_), thousands(maxCells_), floor,
                                plural(lastRow_ - fullRow_ + 1, "row", "rows")));
  } else if (rowsOut_ > 0) {
    notes.push_back(fmt::format("only the first {} rows fit; {}{} left out", "1,048,576", floor,
                                plural(rowsOut_, "row", "rows")));
  }
  if (colsOut_ > 0) {
    notes.push_back(fmt::format("only columns A to {} fit; {} left out", "XFD", plural(colsOut_, "column", "columns")));
  }
  return s_;
}

Result builder::result(std::int64_t rows, std::vector<std::string> notes) {
  Result res;
  // finish appends to notes, so it has to run before they are moved into the result.
  res.Sheet = finish(notes);
  res.Book = book();
  res.Rows = rows;
  res.Notes = std::move(notes);
  return res;
}

}  // namespace qel::fileio
