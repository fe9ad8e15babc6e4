// What follows the cells of an XLSX sheet, read: the autofilter with its columns' criteria, and the merged
// cells.

#include <set>

#include "base/quote.h"
#include "fileio/builder_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "sheet/file/file.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::fileio {

namespace {

// A "*" may stand first or last, "~" escapes the next character, "?" never stands: the shapes the filter model
// can hold as contains, starts with, ends with or equals.
struct wildShape {
  bool first = false, last = false;
  std::string text;
  // The other fields count only when this is true; a refused pattern can leave them half filled.
  bool ok = false;
};

// One pass strips the outer stars and the escapes: "*a~*b*" gives first, last and the text "a*b".
// A lone "*" sets first only, with an empty text.
wildShape wildcardShape(std::string_view v) {
  wildShape w;
  std::size_t i = 0, end = v.size();
  if (i < end && v[i] == '*') {
    w.first = true;
    i++;
  }
  for (; i < end; i++) {
    char c = v[i];
    // The escaped character is consumed here, so the star of a closing "~*" is never taken for a
    // wildcard. A "~" with nothing after it falls through and is kept as text.
    if (c == '~' && i + 1 < end) {
      w.text.push_back(v[++i]);
    } else if (c == '*' && i == end - 1) {
      w.last = true;
    } else if (c == '*' || c == '?') {
      // Returned with ok still false, as for "a*b" or "a?".
      return w;
    } else {
      w.text.push_back(c);
    }
  }
  w.ok = true;
  return w;
}

}  // namespace

condOf conditionOf(std::string_view op, std::string_view val) {
  using namespace sheet;
  // Order comparisons return before the wildcard parse, so a "*" in their value stays an ordinary
  // character.
  if (op == "greaterThan") return {CondGT, std::string(val), true};
  if (op == "greaterThanOrEqual") return {CondGE, std::string(val), true};
  if (op == "lessThan") return {CondLT, std::string(val), true};
  if (op == "lessThanOrEqual") return {CondLE, std::string(val), true};
  // Must precede the wildcard parse, which would take the single blank as text to differ from.
  if (op == "notEqual" && val == " ") return {CondNotEmpty, "", true};
  wildShape w = wildcardShape(val);
  if (!w.ok) return {};
  if (op == "equal") {
    if (w.first && w.last) return {CondContains, w.text, true};
    if (w.first) return {CondEndsWith, w.text, true};
    if (w.last) return {CondStartsWith, w.text, true};
    // Blanks are trimmed for the test only; the condition keeps the text as written.
    if (value::ParseValue(trimBlanks(w.text))) return {CondEQ, w.text, true};
    return {CondExactly, w.text, true};
  }
  if (op == "notEqual") {
    if (w.first && w.last) return {CondNotContains, w.text, true};
    if (!w.first && !w.last) return {CondNE, w.text, true};
  }
  // Reached by notEqual with a star at one end only, such as "a*", and by unknown operators.
  return {};
}

void xlsxFilterColumn::add(const xmlToken& t) {
  if (t.is("filters")) {
    filters = true;
    blank = boolAttr(t, "blank", false);
  } else if (t.is("filter")) {
    // The size is tested before adding, so the list stops at 1048576 values and later ones are
    // ignored.
    if (values.size() <= 1048575) values.emplace_back(t.attrOr("val"));
  } else if (t.is("customFilter")) {
    custom.push_back({std::string(t.attrOr("operator", "equal")), std::string(t.attrOr("val"))});
  } else if (t.is("top10")) {
    other = "top 10";
  } else if (t.is("colorFilter")) {
    other = "by color";
  } else if (t.is("iconFilter")) {
    other = "by icon";
  } else if (t.is("dynamicFilter")) {
    other = "a dynamic filter";
  } else if (t.is("dateGroupItem")) {
    dates = true;
  }
}

// An empty reason with zero criteria means the column filters nothing. Reasons are tested first,
// so a column with one unsupported part is left out whole, not applied in part.
std::pair<sheet::Criteria, std::string> xlsxFilterColumn::criteria(const sheet::Sheet& s, std::int64_t col) const {
  sheet::Criteria c;
  if (!other.empty()) return {c, other};
  if (dates) return {c, "dates by year or month"};
  if (custom.size() > 1) return {c, "two conditions"};
  if (custom.size() == 1) {
    condOf k = conditionOf(custom[0].op, custom[0].val);
    if (!k.ok) return {c, "the condition " + custom[0].op + " " + Quote(custom[0].val)};
    c.Cond = {k.op, k.arg};
    return {c, ""};
  }
  if (!filters) return {c, ""};
  if (values.empty() && blank) {
    c.Cond.Op = sheet::CondEmpty;
    return {c, ""};
  }
  // The file lists the values that stay visible while the model holds the hidden ones, so the list
  // is inverted against the sheet's own values. Keeping "A" without blank, in a column of "a", "B"
  // and "", hides "" and "B".
  std::set<std::string> keep;
  for (const std::string& v : values) keep.insert(lower(v));
  for (const sheet::FilterValue& v : s.FilterValues(col)) {
    if (v.Text.empty() ? !blank : !keep.count(lower(v.Text))) c.Hidden.push_back(v.Text);
  }
  std::sort(c.Hidden.begin(), c.Hidden.end());
  return {c, ""};
}

qel::Result<xlsxAutoFilter> readAutoFilter(xmlStream& x, const xmlToken& start) {
  xlsxAutoFilter af;
  af.ref = std::string(start.attrOr("ref"));
  const std::int64_t d = x.depth();
  QEL_TRY(x.inside([&](const xmlToken& tok) {
    if (tok.kind != TokKind::Start) return;
    // Only direct children open a new column; deeper elements go to the column opened last.
    if (x.depth() == d + 1 && tok.is("filterColumn")) {
      xlsxFilterColumn c;
      c.col = intAttr(tok, "colId", -1);
      af.cols.push_back(std::move(c));
    } else if (!af.cols.empty()) {
      af.cols.back().add(tok);
    }
  }));
  return af;
}

qel::Result<std::optional<xlsxAutoFilter>> xlsxSheetReader::readTail() {
  std::optional<xlsxAutoFilter> af;
  for (;;) {
    auto t = x->nextStart();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t) return af;
    const xmlToken& tok = **t;
    auto rule = readRuleElement(tok);
    if (!rule) return std::unexpected(std::move(rule.error()));
    if (*rule) continue;
    std::int64_t d = x->depth();
    // Depth counts the worksheet element as 1, so a mergeCell inside its list sits at 3.
    if (d == 3 && tok.is("mergeCell")) {
      readMerge(tok);
    } else if (d == 2 && tok.is("sheetProtection")) {
      std::string_view v = tok.attrOr("sheet");
      protected_ = v == "1" || v == "true";
    } else if (d == 2 && tok.is("autoFilter")) {
      // The first autofilter wins; a later one is skipped whole so that its children aren't met
      // here.
      if (af) {
        QEL_TRY(x->skip());
        continue;
      }
      auto read = readAutoFilter(*x, tok);
      if (!read) return std::unexpected(std::move(read.error()));
      af = std::move(*read);
    }
  }
}

void filterNotes::leftOut(const sheet::Sheet& s, std::string_view letters, std::string_view reason) {
  n++;
  // Every omission is counted, but only the first becomes the example.
  if (n > 1) return;
  example = letters.empty() ? "" : "column " + std::string(letters) + " ";
  example += "on " + formula::QuoteSheet(s.Name()) + " (" + std::string(reason) + ")";
}

void filterNotes::apply(sheet::Sheet& s, const xlsxAutoFilter& af) {
  auto r = formula::ParseRange(noDollars(af.ref));
  if (!r) {
    leftOut(s, "", "its range " + Quote(af.ref));
    return;
  }
  sheet::Filter f{*r, {}};
  // The bare range is loaded first, so that criteria() asks for the column's values with the
  // filter's range in place; the second load brings the criteria.
  sheet::LoadFilter(s, &f);
  for (const xlsxFilterColumn& c : af.cols) {
    if (c.col < 0) continue;
    // colId counts from the range's first column: in C1:F20, 1 is column D, and 4 would be G, past
    // the end.
    std::int64_t col = r->From.Col + c.col;
    if (col > r->To.Col) continue;
    auto [crit, reason] = c.criteria(s, col);
    if (!reason.empty()) {
      leftOut(s, formula::ColName(col), reason);
      // The other columns still get their criteria.
      continue;
    }
    if (!crit.IsZero()) f.Cols[col] = std::move(crit);
  }
  sheet::LoadFilter(s, &f);
}

std::vector<std::string> filterNotes::notes() const {
  if (n == 0) return {};
  return {fmt::format("{} of a filter qel can't apply left out, e.g. {}", plural(n, "criterion", "criteria"), example)};
}

// Filters pair with sheets by position, and one counter serves them all, so the whole workbook
// yields at most one note.
std::vector<std::string> applyFilters(sheet::Workbook& wb, const std::vector<std::optional<xlsxAutoFilter>>& filters) {
  filterNotes fn;
  for (std::size_t i = 0; i < filters.size() && std::int64_t(i) < wb.Len(); i++) {
    if (filters[i]) fn.apply(*wb.Sheet(std::int64_t(i)), *filters[i]);
  }
  return fn.notes();
}

}  // namespace qel::fileio
