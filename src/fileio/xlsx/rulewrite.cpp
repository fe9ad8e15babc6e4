// Conditional formats and data validations written to XLSX.

#include <cmath>

#include <fmt/format.h>

#include "fileio/builder_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "numfmt/serial.h"
#include "sheet/entry.h"
#include "value/entry.h"

namespace qel::fileio {

namespace rl = sheet::rules;

namespace {

std::string trimmed(std::string_view s) { return std::string(trimBlanks(s)); }

// A string literal for an Excel formula. Inner quotes are doubled, so say "hi" becomes "say
// ""hi""". XML escaping is a separate step that comes later, in formulaXML.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string attr(std::string_view s) {
  std::string b;
  return appendXML(b, s, true);
}

std::string formulaXML(std::string_view f) {
  std::string b = "<formula>";
  appendXML(b, f, false);
  return b + "</formula>";
}

// Lower-cased with every run of white space made one space.
std::string squeezed(std::string_view s) {
  std::string out;
  // A blank is only remembered here and written before the next other character, so a run gives
  // one space.
  bool space = false;
  for (char c : trimBlanks(s)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return out;
}

// Plain decimal with the fewest digits that read back, never an exponent.
std::string plainNumber(double x) {
  for (int prec = 1; prec <= 17; ++prec) {
    std::string s = fmt::format("{:.{}g}", x, prec);
    // Seventeen significant digits read back any finite double, so the loop finds a match. For 100
    // the first try, 1e+02, already reads back but has an exponent, so the loop breaks off to the
    // fixed form below.
    if (std::stod(s) == x) {
      if (s.find_first_of("eE") == std::string::npos) return s;
      break;
    }
  }
  std::string s = fmt::format("{:.17f}", x);
  // Zeros go only while there is a point, and the loop ends with the point itself: 100.000 becomes
  // 100, not 1.
  while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
    bool dot = s.back() == '.';
    s.pop_back();
    if (dot) break;
  }
  return s;
}

std::string_view scaleARGB(sheet::Color c) { return ruleARGB(c, 2); }

// First and last day of a period given in words, both included, as Excel formulas built on TODAY()
// so that the rule moves with the calendar. Words it doesn't know give no value, and cfRule then
// leaves the rule out.
std::optional<std::pair<std::string, std::string>> periodBounds(std::string_view a) {
  std::string p = squeezed(a);
  if (p.starts_with("in the ")) p.erase(0, 7);
  if (p.starts_with("the ")) p.erase(0, 4);
  using B = std::pair<std::string, std::string>;
  if (p == "today") return B{"TODAY()", "TODAY()"};
  if (p == "tomorrow") return B{"TODAY()+1", "TODAY()+1"};
  if (p == "yesterday") return B{"TODAY()-1", "TODAY()-1"};
  // Seven days with today counted, hence 6 back.
  if (p == "past week" || p == "last 7 days") return B{"TODAY()-6", "TODAY()"};
  if (p == "past month") return B{"EDATE(TODAY(),-1)", "TODAY()"};
  if (p == "past year") return B{"EDATE(TODAY(),-12)", "TODAY()"};
  auto sp = p.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  std::string w = p.substr(0, sp), unit = p.substr(sp + 1);
  int k = w == "this" ? 0 : w == "last" ? -1 : w == "next" ? 1 : 99;
  if (k == 99) return std::nullopt;
  auto sgn = [](int n) { return n == 0 ? std::string() : fmt::format("{:+d}", n); };
  if (unit == "week") {
    // WEEKDAY counts Sunday as 1, so on a Wednesday this is TODAY()-4+1, the Sunday three days
    // before. Last week adds -7 to that, and a week ends six days after its first day.
    std::string first = "TODAY()-WEEKDAY(TODAY())+1" + sgn(7 * k);
    return B{first, first + "+6"};
  }
  // Day 0 of a month is the last day of the month before, so the end is day 0 of month k + 1. DATE
  // carries month 0 or 13 into the neighbouring year, which keeps last month right in January.
  if (unit == "month")
    return B{"DATE(YEAR(TODAY()),MONTH(TODAY())" + sgn(k) + ",1)",
             "DATE(YEAR(TODAY()),MONTH(TODAY())" + sgn(k + 1) + ",0)"};
  if (unit == "year")
    return B{"DATE(YEAR(TODAY())" + sgn(k) + ",1,1)", "DATE(YEAR(TODAY())" + sgn(k) + ",12,31)"};
  return std::nullopt;
}

// Excel's own name for a period, looked up by its squeezed words. An empty result, as for "past
// month", means the rule stays a plain expression on the bounds.
std::string_view timePeriod(std::string_view word) {
  static const std::pair<std::string_view, std::string_view> t[] = {
      {"today", "today"},         {"yesterday", "yesterday"}, {"tomorrow", "tomorrow"},
      {"past week", "last7Days"}, {"this week", "thisWeek"},  {"last week", "lastWeek"},
      {"next week", "nextWeek"},  {"this month", "thisMonth"}, {"last month", "lastMonth"},
      {"next month", "nextMonth"}};
  for (auto [w, x] : t)
    if (w == word) return x;
  return {};
}

std::string cfvoXML(const rl::ScalePoint& p) {
  std::string b = "<cfvo type=\"" + std::string(rl::String(p.Kind)) + "\"";
  if (rl::TakesValue(p.Kind)) b += " val=\"" + attr(trimmed(p.Value)) + "\"";
  return b + "/>";
}

// The set is chosen by its number of icons, since Excel has a separate name for each size. An
// empty name, as for four symbols, makes cfRule leave the rule out.
std::string_view iconSetName(rl::IconSet s, std::size_t n) {
  switch (s) {
    case rl::IconsArrows: return n == 3 ? "3Arrows" : n == 4 ? "4Arrows" : n == 5 ? "5Arrows" : "";
    case rl::IconsCircles: return n == 3 ? "3TrafficLights1" : n == 4 ? "4TrafficLights" : n == 5 ? "5Quarters" : "";
    case rl::IconsSymbols: return n == 3 ? "3Symbols" : "";
    case rl::IconsRating: return n == 4 ? "4Rating" : n == 5 ? "5Rating" : "";
    default: return {};
  }
}

}  // namespace

// The operator words are the same for cellIs rules and for data validations, so both take them
// from here. Empty means the op isn't a plain comparison, and both callers then give up on the
// rule.
std::string_view cellIsOp(rl::RuleOp op) {
  switch (op) {
    case rl::OpGT: return "greaterThan";
    case rl::OpGE: return "greaterThanOrEqual";
    case rl::OpLT: return "lessThan";
    case rl::OpLE: return "lessThanOrEqual";
    case rl::OpEQ: return "equal";
    case rl::OpNE: return "notEqual";
    case rl::OpBetween: return "between";
    case rl::OpNotBetween: return "notBetween";
    default: return {};
  }
}

std::string sqref(const std::vector<formula::Rect>& ranges) {
  std::string out;
  for (const formula::Rect& r : ranges) {
    if (!out.empty()) out += ' ';
    out += excelRect(r);
  }
  return out;
}

// One argument as formula text: an entry that is a formula is translated, one that reads as a
// value becomes a bare number, and the rest becomes a quoted string. No value means the formula
// couldn't be translated, which drops the whole rule or validation.
std::optional<std::string> ruleWriter::excelArg(std::string_view text) const {
  std::string a = trimmed(text);
  if (sheet::IsFormulaEntry(a)) {
    excelText t = excelFormula(a, names);
    if (!t.ok) return std::nullopt;
    return t.text;
  }
  if (auto v = value::ParseValue(a)) {
    double n = v->Num;
    // Excel counts a 29 February 1900 that didn't exist, so its serials before 1 March 1900 (61)
    // are one lower: 60 becomes 59, while 61 stays.
    if (isDateFormat(v->Format) && n >= 1 && n < 61) n -= 1;
    return plainNumber(n);
  }
  return quoted(a);
}

// One cfRule element with priority p, or no value where the rule can't be written. Rules with a
// style of their own share dxfs: dxfId is an index into it, so entries must keep their places once
// a rule has been written. Bars, icons and scales carry their colours or icons inline and leave
// dxfs alone.
std::optional<std::string> ruleWriter::cfRule(std::int64_t p, const rl::CondFormat& r,
                                              std::vector<rl::RuleStyle>& dxfs) const {
  std::string ps = std::to_string(p);
  if (r.IsBar()) {
    std::string b = "<cfRule type=\"dataBar\" priority=\"" + ps + "\"><dataBar";
    if (r.BarOnly) b += " showValue=\"0\"";
    b += ">";
    for (const rl::ScalePoint& pt : r.Scale) b += cfvoXML(pt);
    return b + "<color rgb=\"" + std::string(scaleARGB(r.Bar)) + "\"/></dataBar></cfRule>";
  }
  if (r.IsIcons()) {
    // The points in Scale are the borders between icons, so two points make three icons.
    std::string_view name = iconSetName(r.Icons, r.Scale.size() + 1);
    if (name.empty()) return std::nullopt;
    std::string b = "<cfRule type=\"iconSet\" priority=\"" + ps + "\"><iconSet iconSet=\"" + std::string(name) + "\"";
    if (r.Reverse) b += " reverse=\"1\"";
    if (r.BarOnly) b += " showValue=\"0\"";
    // Excel wants a threshold for each icon, the lowest included, so this one at 0 percent goes
    // ahead of those in Scale.
    b += "><cfvo type=\"percent\" val=\"0\"/>";
    for (const rl::ScalePoint& pt : r.Scale) b += cfvoXML(pt);
    return b + "</iconSet></cfRule>";
  }
  if (r.IsScale()) {
    std::string b = "<cfRule type=\"colorScale\" priority=\"" + ps + "\"><colorScale>";
    // All thresholds come before all colours, and Excel pairs them by position, so both loops must
    // run in the same order.
    for (const rl::ScalePoint& pt : r.Scale) b += cfvoXML(pt);
    for (const rl::ScalePoint& pt : r.Scale) b += "<color rgb=\"" + std::string(scaleARGB(pt.Color)) + "\"/>";
    return b + "</colorScale></cfRule>";
  }

  // Text, blank and date tests are written for the first cell of the first range, so Ranges must
  // not be empty.
  std::string c = r.Ranges.front().From.String();
  std::size_t d = 0;
  while (d < dxfs.size() && !(dxfs[d] == r.Style)) ++d;
  // When no style matches, d has stopped at the old size, which is just the index the new entry
  // gets.
  bool added = d == dxfs.size();
  if (added) dxfs.push_back(r.Style);
  // The tag is left open so that each case can add its own attributes. stopIfTrue keeps later
  // rules from applying to a cell that this one has matched.
  auto head = [&](std::string_view type) {
    return "<cfRule type=\"" + std::string(type) + "\" dxfId=\"" + std::to_string(d) + "\" priority=\"" + ps +
           "\" stopIfTrue=\"1\"";
  };
  // Called on the spot, so that each early return inside still passes the clean-up of dxfs below.
  auto out = [&]() -> std::optional<std::string> {
    std::string a = trimmed(r.Args[0]);
    bool entry = sheet::IsFormulaEntry(a);
    switch (r.Op) {
      // With TRIM, a cell holding only spaces counts as empty too.
      case rl::OpEmpty: return head("containsBlanks") + ">" + formulaXML("LEN(TRIM(" + c + "))=0") + "</cfRule>";
      case rl::OpNotEmpty:
        return head("notContainsBlanks") + ">" + formulaXML("LEN(TRIM(" + c + "))>0") + "</cfRule>";
      case rl::OpContains:
      case rl::OpNotContains:
      case rl::OpStartsWith:
      case rl::OpEndsWith: {
        if (entry) return std::nullopt;
        // The text is needed twice: quoted inside the formula, and bare in the text attribute.
        std::string q = quoted(a), type, op, f;
        if (r.Op == rl::OpContains) {
          type = op = "containsText";
          // SEARCH gives an error when the text isn't found, so "contains" is the absence of an
          // error.
          f = "NOT(ISERROR(SEARCH(" + q + "," + c + ")))";
        } else if (r.Op == rl::OpNotContains) {
          type = "notContainsText";
          op = "notContains";
          f = "ISERROR(SEARCH(" + q + "," + c + "))";
        } else if (r.Op == rl::OpStartsWith) {
          type = op = "beginsWith";
          f = "LEFT(" + c + ",LEN(" + q + "))=" + q;
        } else {
          type = op = "endsWith";
          f = "RIGHT(" + c + ",LEN(" + q + "))=" + q;
        }
        return head(type) + " operator=\"" + op + "\" text=\"" + attr(a) + "\">" + formulaXML(f) + "</cfRule>";
      }
      case rl::OpExactly:
        if (entry) return std::nullopt;
        // Quoted even when it looks like a number, unlike the comparisons in the default case,
        // where excelArg would turn 5 into a number.
        return head("cellIs") + " operator=\"equal\">" + formulaXML(quoted(a)) + "</cfRule>";
      case rl::OpDateIs:
      case rl::OpDateBefore:
      case rl::OpDateAfter: {
        // INT drops the time of day, so a cell at 14:30 still counts as its day.
        std::string t = "INT(" + c + ")", type = "expression", f, extra;
        if (rl::IsPeriod(a)) {
          auto b = periodBounds(a);
          if (!b) return std::nullopt;
          // Before a period means before its first day, and after it means past its last, so days
          // inside the period match neither.
          if (r.Op == rl::OpDateBefore) {
            f = t + "<" + b->first;
          } else if (r.Op == rl::OpDateAfter) {
            f = t + ">" + b->second;
          } else {
            f = "AND(" + t + ">=" + b->first + "," + t + "<=" + b->second + ")";
            if (std::string_view tp = timePeriod(squeezed(a)); !tp.empty()) {
              type = "timePeriod";
              extra = " timePeriod=\"" + std::string(tp) + "\"";
            }
          }
        } else {
          auto v = value::ParseValue(a);
          if (!v) return std::nullopt;
          numfmt::CivilDate cd = numfmt::Civil(std::int64_t(std::floor(v->Num)));
          // Written as a DATE call instead of a serial, so the shift for early 1900 made in
          // excelArg isn't needed here.
          const char* cmp = r.Op == rl::OpDateIs ? "=" : r.Op == rl::OpDateBefore ? "<" : ">";
          f = t + cmp + fmt::format("DATE({},{},{})", cd.Year, cd.Month, cd.Day);
        }
        return head(type) + extra + ">" + formulaXML(f) + "</cfRule>";
      }
      case rl::OpAboveAverage: return head("aboveAverage") + "/>";
      case rl::OpBelowAverage: return head("aboveAverage") + " aboveAverage=\"0\"/>";
      case rl::OpDuplicate: return head("duplicateValues") + "/>";
      case rl::OpUnique: return head("uniqueValues") + "/>";
      case rl::OpTop:
      case rl::OpBottom:
      case rl::OpTopPercent:
      // One rule type serves all four: percent and bottom are independent flags, and the lowest 10
      // percent sets both with rank 10.
      case rl::OpBottomPercent: {
        std::string b = head("top10") + " rank=\"" + attr(a) + "\"";
        if (r.Op == rl::OpTopPercent || r.Op == rl::OpBottomPercent) b += " percent=\"1\"";
        if (r.Op == rl::OpBottom || r.Op == rl::OpBottomPercent) b += " bottom=\"1\"";
        return b + "/>";
      }
      case rl::OpFormula: {
        excelText t = excelFormula(a, names);
        if (!t.ok) return std::nullopt;
        return head("expression") + ">" + formulaXML(t.text) + "</cfRule>";
      }
      default: {
        std::string_view op = cellIsOp(r.Op);
        if (op.empty()) return std::nullopt;
        std::string b = head("cellIs") + " operator=\"" + std::string(op) + "\">";
        // Between and its opposite give two formula elements in argument order. One argument that
        // can't be written drops the rule.
        for (int i = 0; i < rl::Args(r.Op); ++i) {
          auto x = excelArg(r.Args[std::size_t(i)]);
          if (!x) return std::nullopt;
          b += formulaXML(*x);
        }
        return b + "</cfRule>";
      }
    }
  }();
  // A rule left out leaves no differential format behind.
  if (!out && added) dxfs.pop_back();
  return out;
}

// One dataValidation element, or no value where Excel has no form for the rule. The switch settles
// type, operator and formulas, and the tail writes them the same way for every kind.
std::optional<std::string> ruleWriter::validation(const rl::Validation& v) const {
  std::string type, op;
  std::vector<std::string> formulas;
  auto listOf = [](const std::vector<std::string>& items) -> std::optional<std::string> {
    std::string joined;
    for (const std::string& it : items) {
      // The items go into one quoted literal split at commas, so an item with a comma or a quote
      // can't be told apart there.
      if (it.find_first_of(",\"") != std::string::npos) return std::nullopt;
      if (!joined.empty()) joined += ',';
      joined += it;
    }
    return joined;
  };
  switch (v.Kind) {
    case rl::ValidList: {
      auto j = listOf(v.Items);
      // Excel takes at most 255 characters in a literal list. The size here is in bytes, so text
      // outside ASCII reaches the limit sooner.
      if (!j || j->size() > 255) return std::nullopt;
      type = "list";
      formulas.push_back("\"" + *j + "\"");
      break;
    }
    case rl::ValidRange: {
      auto src = v.SourceRange();
      if (!src) return std::nullopt;
      type = "list";
      if (src->Sheet.empty()) {
        // excelRange puts a sheet name in front, so a dummy one is given and cut off again with
        // its exclamation mark.
        std::string full = excelRange("x", src->Range.From, src->Range.To);
        formulas.push_back(full.substr(full.find('!') + 1));
      } else {
        auto w = names.find(upperOf(src->Sheet));
        formulas.push_back(excelRange(w != names.end() ? w->second : src->Sheet, src->Range.From, src->Range.To));
      }
      break;
    }
    case rl::ValidCheckbox: {
      type = "list";
      if (v.Items.empty()) {
        formulas.push_back("\"TRUE,FALSE\"");
        break;
      }
      // A checkbox has two states, so items past the second are left out.
      std::vector<std::string> two(v.Items.begin(), v.Items.begin() + std::min<std::size_t>(2, v.Items.size()));
      auto j = listOf(two);
      if (!j) return std::nullopt;
      // An empty second item leaves a comma at the end: "yes" and "" join as "yes," and are
      // written as "yes".
      std::string_view s = *j;
      while (!s.empty() && s.front() == ',') s.remove_prefix(1);
      while (!s.empty() && s.back() == ',') s.remove_suffix(1);
      formulas.push_back("\"" + std::string(s) + "\"");
      break;
    }
    case rl::ValidNumber:
    case rl::ValidDate:
    case rl::ValidLength: {
      type = v.Kind == rl::ValidNumber ? "decimal" : v.Kind == rl::ValidDate ? "date" : "textLength";
      // A date with no comparison means any date, written as a serial above 0.
      if (v.Kind == rl::ValidDate && v.Op == rl::OpNone) {
        op = "greaterThan";
        formulas.push_back("0");
        break;
      }
      op = cellIsOp(v.Op);
      if (op.empty()) return std::nullopt;
      for (int i = 0; i < rl::Args(v.Op); ++i) {
        auto x = excelArg(v.Args[std::size_t(i)]);
        if (!x) return std::nullopt;
        formulas.push_back(*x);
      }
      break;
    }
    case rl::ValidFormula: {
      excelText t = excelFormula(v.Args[0], names);
      if (!t.ok) return std::nullopt;
      type = "custom";
      formulas.push_back(t.text);
      break;
    }
    default: return std::nullopt;
  }
  std::string b = "<dataValidation type=\"" + type + "\"";
  if (!op.empty()) b += " operator=\"" + op + "\"";
  // In spite of its name, showDropDown="1" hides the arrow in the cell.
  if (rl::Dropdown(v.Kind) && v.Display == rl::DropPlain) b += " showDropDown=\"1\"";
  // With stop Excel refuses a bad entry, and with warning the user may keep it.
  b += std::string(" allowBlank=\"1\" showErrorMessage=\"1\" errorStyle=\"") + (v.Reject ? "stop" : "warning") + "\"";
  if (std::string help = trimmed(v.Help); !help.empty())
    b += " showInputMessage=\"1\" prompt=\"" + attr(help) + "\" error=\"" + attr(help) + "\"";
  b += " sqref=\"" + sqref(v.Ranges) + "\">";
  // The elements are numbered from 1: formula1, then formula2 for the upper bound.
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    std::string n = std::to_string(i + 1);
    b += "<formula" + n + ">";
    appendXML(b, formulas[i], false);
    b += "</formula" + n + ">";
  }
  return b + "</dataValidation>";
}

// Changes ASCII letters only, leaving the bytes of other UTF-8 characters as they are. Keys of
// names must be folded in the same way for the lookup in validation to find them.
std::string upperOf(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

}  // namespace qel::fileio
