// References as callers give them: sheet names found, the active and grid sheets, and the areas they name.

#include <optional>

#include "base/quote.h"
#include "headless/ref.h"
#include "headless/ref_internal.h"
#include "headless/seams_internal.h"
#include "notebook/book.h"
#include "sheet/links/links.h"
#include "sheet/workbook.h"

namespace qel::headless {

namespace {

// Gives back a view into the caller's own characters, nothing copied, so the result is valid only
// as long as the text passed in. A text of blanks alone comes back empty.
std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Lets absolute references parse like relative ones: $A$1:$B$2 becomes A1:B2.
std::string withoutDollars(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '$') out += c;
  return out;
}

}  // namespace

sheet::Sheet* activeSheet(const sheet::Workbook& wb) {
  // The stored index may lie past the sheets there are: an index of 5 in a workbook of three
  // sheets reads sheet 2, the last.
  std::int64_t i = std::clamp<std::int64_t>(wb.Active(), 0, wb.Len() - 1);
  return wb.Sheet(i);
}

sheet::Sheet* gridSheet(const sheet::Workbook& wb) {
  sheet::Sheet* active = activeSheet(wb);
  if (!notebook::IsNotebook(*active)) return active;
  for (sheet::Sheet* s : wb.Sheets())
    if (!notebook::IsNotebook(*s)) return s;
  // Reached only when every sheet is a notebook: the active one is given after all, so that
  // callers still have a sheet to name.
  return active;
}

std::string sheetList(const sheet::Workbook& wb) {
  std::string out;
  for (sheet::Sheet* s : wb.Sheets()) {
    if (!out.empty()) out += ", ";
    out += s->Name();
  }
  return out;
}

Error noSheet(const sheet::Workbook& wb, std::string_view name) {
  return Error(fmt::format("no sheet named {} (sheets: {})", Quote(name), sheetList(wb)));
}

formula::Rect areaOf(const Target& t) {
  if (!t.Whole) return t.Range;
  return detail::usedRange(*t.Sheet).value_or(formula::Rect{});
}

std::string Target::String() const {
  if (Whole) return formula::QuoteSheet(Sheet->Name());
  return formula::Qualified(Sheet->Name(), Range);
}

std::optional<std::string> quotedSheet(std::string_view ref) {
  std::string text(trimmed(ref));
  if (!text.starts_with('\'')) return std::nullopt;
  // The added "!" lets a bare quoted name go through the same split as a qualified reference: 'Q1
  // data' is split as 'Q1 data'!, which leaves no text after the sheet.
  if (!text.ends_with('!')) text += '!';
  formula::SheetSplit split = formula::SplitSheet(text);
  // Text left after the sheet means that the reference goes on to name cells, as in 'Q1 data'!A1.
  // Giving none here sends Resolve on to read the range.
  if (split.Sheet.empty() || !split.Rest.empty()) return std::nullopt;
  return split.Sheet;
}

Result<Target> Resolve(const sheet::Workbook& wb, std::string_view ref) {
  std::string_view text = trimmed(ref);
  // The default is the grid sheet, not simply the active one: with a notebook's tab active, A1 or
  // an empty text means the first sheet that is a grid.
  sheet::Sheet* def = gridSheet(wb);
  if (text.empty()) return Target{def, {}, true};
  // A quoted name alone is a sheet, as formulas write it before "!".
  if (auto quoted = quotedSheet(text)) {
    sheet::Sheet* s = wb.Lookup(*quoted);
    if (!s) return std::unexpected(noSheet(wb, *quoted));
    return Target{s, {}, true};
  }
  formula::SheetSplit split = formula::SplitSheet(text);
  sheet::Sheet* on = def;
  if (!split.Sheet.empty()) {
    on = wb.Lookup(split.Sheet);
    if (!on) return std::unexpected(noSheet(wb, split.Sheet));
    if (split.Rest.empty()) return Target{on, {}, true};
  }
  // A failed parse is no error yet: without a sheet part the text may still be a name, while with
  // one it falls through to the message at the end. Ranges come first, so a name that also reads
  // as a cell is taken as the cell. The dollars are dropped for this attempt alone; the lookups
  // below get the text as typed.
  if (auto r = formula::ParseRange(withoutDollars(split.Rest))) return Target{on, *r, false};
  if (split.Sheet.empty()) {
    if (const sheet::Name* n = wb.LookupName(text)) {
      if (n->Gone()) return Fail("the named range {} lost its cells (#REF!)", n->Name);
      return Target{n->Sheet, n->Range, false};
    }
    // A linked source's name is both its table and its tab; the tab reads the table.
    if (auto src = sheet::LookupSource(wb, text)) return Target{src->Sheet, {}, true};
    // Three outcomes: an error ends the search with the table's own message, so the sheet names
    // are never tried; an empty optional means that the text is no table, and the search goes on;
    // an area is the answer.
    auto table = detail::tableRange(wb, text);
    if (!table) return std::unexpected(table.error());
    if (*table) return Target{(*table)->Sheet, (*table)->Range, false};
    if (sheet::Sheet* s = wb.Lookup(text)) return Target{s, {}, true};
  }
  return Fail("{} isn't a cell, a range, a named range, a table or a sheet (sheets: {})", Quote(text), sheetList(wb));
}

Result<std::pair<sheet::Sheet*, formula::Addr>> ResolveCell(const sheet::Workbook& wb, std::string_view ref) {
  auto t = Resolve(wb, ref);
  if (!t) return std::unexpected(t.error());
  // A range that starts and ends on the same cell passes, since only the two corners are compared.
  // A whole sheet never does, even if its unused Range looks like one cell.
  if (t->Cell()) return std::pair{t->Sheet, t->Range.From};
  if (t->Whole) return Fail("{} is a whole sheet: name one cell", ref);
  return Fail("{} is the range {}: name one cell", ref, t->Range.String());
}

}  // namespace qel::headless
