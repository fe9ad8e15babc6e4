// Conditional formats and data validations read from XLSX into the rule model.

#include <algorithm>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "fileio/builder_internal.h"
#include "fileio/xlsx/writer_internal.h"
#include "fileio/xlsx/xlsx_internal.h"
#include "numfmt/serial.h"

namespace qel::fileio {

namespace rl = sheet::rules;

namespace {

// Works in two passes. While a sheet is parsed, readRuleElement copies the attributes and formula
// text of its rules into cfs and dvs without judging them; loadRules later turns these records
// into rule-model objects through condFormatOf and validationOf. Both translators return a result
// with a reason: an empty reason keeps the rule, while any other discards the result and, except
// for "any", becomes a counting key in skips, which notes() turns into text. Conditional formats
// refer to styles by index, so styles.dxfs must be filled before loadRules runs.
constexpr std::size_t kMaxRules = 10000;

// Searches by running cellIsOp over the enumerators, so reading accepts the very names that
// function yields. It relies on the comparison operators lying consecutively from OpGT to
// OpNotBetween; one declared outside that span would not be found.
std::optional<rl::RuleOp> opByName(std::string_view name) {
  for (int op = rl::OpGT; op <= rl::OpNotBetween; ++op)
    if (cellIsOp(rl::RuleOp(op)) == name) return rl::RuleOp(op);
  return std::nullopt;
}

// Each pair holds the rule model's word first and the file's timePeriod name second; condFormatOf
// matches on the second and stores the first.
const std::pair<std::string_view, std::string_view> kPeriods[] = {
    {"today", "today"},         {"yesterday", "yesterday"}, {"tomorrow", "tomorrow"},
    {"past week", "last7Days"}, {"this week", "thisWeek"},  {"last week", "lastWeek"},
    {"next week", "nextWeek"},  {"this month", "thisMonth"}, {"last month", "lastMonth"},
    {"next month", "nextMonth"}};

std::string isoDate(std::int64_t serial) {
  numfmt::CivilDate d = numfmt::Civil(serial);
  return fmt::format("{}-{:02d}-{:02d}", d.Year, d.Month, d.Day);
}

// Accepts text only if the number fills it entirely after trimming: " 12 " gives 12, while "12+A1"
// gives nothing and is left to be handled as a formula. The copy into s is needed because strtod
// wants a terminated string, which a view does not promise.
std::optional<double> plainDouble(std::string_view t) {
  t = trimBlanks(t);
  if (t.empty()) return std::nullopt;
  std::string s(t);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// The date condition and argument of a formula the export writes for a date test.
std::optional<std::pair<rl::RuleOp, std::string>> dateExpression(std::string_view f) {
  // Matches the whole text, with only =, < or > as the comparison, so anything like
  // INT(A1)<=TODAY() stays an ordinary formula. INT(A1)=TODAY()-1 becomes OpDateIs with
  // "yesterday", and INT($A1)<DATE(2024,3,5) becomes OpDateBefore with "2024-03-05".
  static const std::regex pattern(
      R"(^INT\(\$?[A-Za-z]{1,3}\$?\d+\)([=<>])(?:DATE\((\d+),(\d+),(\d+)\)|TODAY\(\)([+-]1)?)$)");
  // Blanks go first because the pattern allows none.
  std::string t;
  for (char c : f)
    if (c != ' ') t += c;
  std::smatch m;
  if (!std::regex_match(t, m, pattern)) return std::nullopt;
  rl::RuleOp op = m[1] == "=" ? rl::OpDateIs : m[1] == "<" ? rl::OpDateBefore : rl::OpDateAfter;
  if (m[2].matched)
    return std::pair{op, fmt::format("{}-{:02d}-{:02d}", std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4]))};
  std::string word = !m[5].matched ? "today" : m[5] == "+1" ? "tomorrow" : "yesterday";
  return std::pair{op, word};
}

// Splits a name into its leading digit, the icon count, and a family: "3TrafficLights2" gives
// circles with 3, "5Rating" gives rating with 5. Several families share the circles, and symbols
// are accepted only in threes. The count is not checked against the family's available sizes here;
// iconRule does that.
std::optional<std::pair<rl::IconSet, int>> iconSetOf(std::string_view name) {
  // The iconSet attribute may be omitted in the file, and this is the format's default for it.
  if (name.empty()) name = "3TrafficLights1";
  if (name[0] < '0' || name[0] > '9') return std::nullopt;
  int n = name[0] - '0';
  std::string_view rest = name.substr(1);
  if (rest.starts_with("Arrows")) return std::pair{rl::IconsArrows, n};
  if (rest.starts_with("TrafficLights") || rest == "Signs" || rest == "Quarters" || rest == "RedToBlack")
    return std::pair{rl::IconsCircles, n};
  if ((rest.starts_with("Symbols") || rest == "Flags") && n == 3) return std::pair{rl::IconsSymbols, n};
  if (rest == "Rating") return std::pair{rl::IconsRating, n};
  return std::nullopt;
}

// A point of a bar or an icon set: the five kinds, and the automatic ends as min and max.
std::optional<rl::PointKind> barPoint(std::string_view type) {
  if (type == "autoMin") return rl::PointMin;
  if (type == "autoMax") return rl::PointMax;
  return rl::PointNamed(type);
}

using ruleOut = std::pair<rl::CondFormat, std::string>;

// The final branch handles top10, since condFormatOf sends only four types here and the other
// three are tested first. Percent and bottom together choose among four operators; the rank is the
// reader's default of 10 when the file gave none.
ruleOut rankRuleOf(const xlsxCF& r, rl::CondFormat f) {
  if (r.typ == "aboveAverage") {
    if (r.stdDev != 0 || r.equalAverage) return {f, "above or below average by deviations, or equal to it"};
    f.Op = r.aboveAverage ? rl::OpAboveAverage : rl::OpBelowAverage;
  } else if (r.typ == "uniqueValues") {
    f.Op = rl::OpUnique;
  } else if (r.typ == "duplicateValues") {
    f.Op = rl::OpDuplicate;
  } else {
    f.Op = r.bottom ? (r.percent ? rl::OpBottomPercent : rl::OpBottom) : (r.percent ? rl::OpTopPercent : rl::OpTop);
    f.Args[0] = std::to_string(r.rank);
  }
  return {f, ""};
}

// Needs at least as many formulas as the operator takes arguments, which makes the indexing below
// valid. Arguments are converted with date false, so a serial number stays a number.
ruleOut cellIsRule(const xlsxCF& r, rl::CondFormat f) {
  auto op = opByName(r.op);
  if (!op || int(r.formulas.size()) < rl::Args(*op)) return {f, "comparisons qel can't read"};
  f.Op = *op;
  for (int i = 0; i < rl::Args(*op); ++i) f.Args[std::size_t(i)] = fromExcelArg(r.formulas[std::size_t(i)], false);
  // Equality with a quoted string is a text match in the rule model: ="Yes" ends up as OpExactly
  // with the argument Yes, replacing what the loop stored.
  if (*op == rl::OpEQ) {
    if (auto q = unquoteExcel(r.formulas[0])) {
      f.Op = rl::OpExactly;
      f.Args[0] = *q;
    }
  }
  return {f, ""};
}

// Points and colors arrive as two separate lists and are paired by position, so unequal lengths
// are refused. The reader keeps at most three colors, hence a scale with four points fails this
// test.
ruleOut colorScaleRule(const xlsxCF& r, rl::CondFormat f) {
  if (r.cfvo.size() < 2 || r.cfvo.size() != r.colors.size()) return {f, "color scales qel can't read"};
  for (std::size_t i = 0; i < r.cfvo.size(); ++i) {
    auto k = rl::PointNamed(r.cfvo[i].first);
    if (!k) return {f, "color scale points set by formulas"};
    f.Scale.push_back({*k, r.cfvo[i].second, r.colors[i].scaleColor()});
  }
  return {f, ""};
}

ruleOut barRule(const xlsxCF& r, rl::CondFormat f) {
  if (r.cfvo.size() != 2 || r.colors.empty()) return {f, "data bars qel can't read"};
  for (const auto& [type, val] : r.cfvo) {
    auto k = barPoint(type);
    if (!k) return {f, "data bars set by formulas"};
    f.Scale.push_back({*k, val, sheet::Color::None});
  }
  f.Bar = r.colors[0].scaleColor();
  f.BarOnly = r.hideValue;
  // The bar is drawn from its own color, so the style condFormatOf took from the dxf is dropped
  // again; iconRule does the same.
  f.Style = {};
  return {f, ""};
}

ruleOut iconRule(const xlsxCF& r, rl::CondFormat f) {
  auto set = iconSetOf(r.iconSet);
  // An unknown set yields an empty span, but the test below checks set first, so set->second is
  // never read without a value.
  auto sizes = set ? rl::Sizes(set->first) : std::span<const int>{};
  if (!set || std::size_t(set->second) != r.cfvo.size() ||
      std::find(sizes.begin(), sizes.end(), set->second) == sizes.end())
    return {f, "icon sets qel has no icons for"};
  // Starts at 1 because the first threshold is only the lower end of the lowest icon: n icons need
  // n - 1 boundaries, so three cfvo entries leave two points in Scale.
  for (std::size_t i = 1; i < r.cfvo.size(); ++i) {
    auto k = barPoint(r.cfvo[i].first);
    if (!k) return {f, "icon sets set by formulas"};
    f.Scale.push_back({*k, r.cfvo[i].second, sheet::Color::None});
  }
  f.Icons = set->first;
  f.Reverse = r.reverse;
  f.BarOnly = r.hideValue;
  f.Style = {};
  return {f, ""};
}

}  // namespace

// --- Gathering ----------------------------------------------------------------------------------------------------

qel::Result<sheet::rules::RuleStyle> readDxf(xmlStream& x) {
  rl::RuleStyle st;
  std::optional<xlsxColor> fg, bg;
  const std::int64_t d = x.depth();
  std::string group;
  QEL_TRY(x.inside([&](const xmlToken& t) {
    if (t.kind != TokKind::Start) return;
    // A direct child of the dxf names the group for everything nested in it, so a color under font
    // is told apart from one under another group.
    if (x.depth() == d + 1) {
      group = std::string(t.local);
      return;
    }
    if (group == "font") {
      // The bare element means on, so a missing val counts as true; for underline a missing val
      // counts as "single".
      if (t.is("b")) st.Bold = boolAttr(t, "val", true);
      if (t.is("i")) st.Italic = boolAttr(t, "val", true);
      if (t.is("strike")) st.Strikethrough = boolAttr(t, "val", true);
      if (t.is("u")) st.Underline = t.attrOr("val", "single") != "none";
      if (t.is("color")) st.Text = readColor(t).named();
    } else if (group == "fill") {
      if (t.is("fgColor")) fg = readColor(t);
      if (t.is("bgColor")) bg = readColor(t);
    }
  }));
  // In a dxf the background color carries a solid fill, unlike in ordinary cell styles, so it
  // wins. The foreground is used only when the background is absent or comes out as None.
  st.Fill = bg ? bg->named() : sheet::Color::None;
  if (st.Fill == sheet::Color::None && fg) st.Fill = fg->named();
  return st;
}

// Returns true when the element was consumed and false when it was left to the caller, which
// includes any element met once the two lists together hold kMaxRules records.
qel::Result<bool> xlsxSheetReader::readRuleElement(const xmlToken& t) {
  if (cfs.size() + dvs.size() >= kMaxRules) return false;
  const std::int64_t d = x->depth();
  // Depth 2 means a direct child of the worksheet element; the same name deeper down belongs to an
  // extension and is only counted further below.
  if (t.is("conditionalFormatting") && d == 2) {
    std::string sq(t.attrOr("sqref"));
    xlsxCF* cur = nullptr;
    std::int64_t textDepth = 0;
    std::string* text = nullptr;
    QEL_TRY(x->inside([&](const xmlToken& e) {
      if (text && e.kind == TokKind::Text) text->append(e.text);
      if (e.kind == TokKind::End && text && x->depth() < textDepth) text = nullptr;
      if (e.kind != TokKind::Start) return;
      if (e.is("cfRule")) {
        // Both pointers lead into cfs, whose elements may move on push_back, so they are cleared
        // before it and cur is taken afresh after. Clearing before the limit test also keeps the
        // children of a refused rule from being added to the preceding one.
        cur = nullptr;
        text = nullptr;
        // Checked again per rule, as a single conditionalFormatting block can hold many.
        if (cfs.size() + dvs.size() >= kMaxRules) return;
        xlsxCF r;
        r.sqref = sq;
        r.typ = e.attrOr("type");
        r.op = e.attrOr("operator");
        r.text = e.attrOr("text");
        r.period = e.attrOr("timePeriod");
        r.dxf = intAttr(e, "dxfId", -1);
        // Without a priority the rule gets its position in the list, counted from 1.
        r.priority = intAttr(e, "priority", std::int64_t(cfs.size()) + 1);
        r.rank = intAttr(e, "rank", 10);
        r.stdDev = intAttr(e, "stdDev", 0);
        r.percent = boolAttr(e, "percent", false);
        r.bottom = boolAttr(e, "bottom", false);
        r.aboveAverage = boolAttr(e, "aboveAverage", true);
        r.equalAverage = boolAttr(e, "equalAverage", false);
        cfs.push_back(std::move(r));
        cur = &cfs.back();
        return;
      }
      if (!cur) return;
      if (e.is("color") && cur->colors.size() < 3) cur->colors.push_back(readColor(e));
      if (e.is("formula") && cur->formulas.size() < 3) {
        cur->formulas.emplace_back();
        text = &cur->formulas.back();
        textDepth = x->depth();
      }
      if (e.is("iconSet")) {
        cur->iconSet = e.attrOr("iconSet");
        cur->reverse = boolAttr(e, "reverse", false);
        cur->hideValue = !boolAttr(e, "showValue", true);
      }
      if (e.is("dataBar")) cur->hideValue = !boolAttr(e, "showValue", true);
      if (e.is("cfvo") && cur->cfvo.size() < 5)
        cur->cfvo.emplace_back(std::string(e.attrOr("type")), std::string(e.attrOr("val")));
    }));
    return true;
  }
  if (t.is("conditionalFormatting")) {
    QEL_TRY(x->inside([&](const xmlToken& e) {
      if (e.kind == TokKind::Start && e.is("cfRule") && e.attrOr("type") != "dataBar") ++extRules;
    }));
    return true;
  }
  if (t.is("dataValidation")) {
    xlsxDV v;
    v.typ = t.attrOr("type", "none");
    v.op = t.attrOr("operator", "between");
    v.style = t.attrOr("errorStyle", "stop");
    v.prompt = t.attrOr("prompt");
    v.err = t.attrOr("error");
    v.sqref = t.attrOr("sqref");
    v.showErr = boolAttr(t, "showErrorMessage", false);
    // The file's attribute works in reverse of its name: showDropDown set to true hides the arrow.
    v.hideArrow = boolAttr(t, "showDropDown", false);
    // Only a start tag at this depth changes the target. Text in an element nested inside formula1
    // or sqref is therefore still appended to that formula or range list.
    const std::int64_t child = x->depth() + 1;
    std::string* text = nullptr;
    QEL_TRY(x->inside([&](const xmlToken& e) {
      if (e.kind == TokKind::Start && x->depth() == child) {
        text = nullptr;
        if (e.is("sqref")) {
          // A child sqref replaces the attribute's value instead of being appended to it.
          v.sqref.clear();
          text = &v.sqref;
        } else if (e.is("formula1")) {
          text = &v.formulas[0];
        } else if (e.is("formula2")) {
          text = &v.formulas[1];
        }
      } else if (e.kind == TokKind::Text && text) {
        text->append(e.text);
      } else if (e.kind == TokKind::End && x->depth() < child) {
        text = nullptr;
      }
    }));
    dvs.push_back(std::move(v));
    return true;
  }
  return false;
}

// --- Translation --------------------------------------------------------------------------------------------------

std::optional<std::vector<formula::Rect>> sqrefRanges(std::string_view text) {
  std::vector<formula::Rect> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) {
      auto r = formula::ParseRange(noDollars(text.substr(i, j - i)));
      if (!r) return std::nullopt;
      out.push_back(*r);
    }
    i = j;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Gives the content of a text that is one single string literal, with doubled quotes reduced to
// one: "a""b" becomes a"b, and "" becomes an empty string, which differs from no value.
std::optional<std::string> unquoteExcel(std::string_view text) {
  std::string_view t = trimBlanks(text);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  std::string_view in = t.substr(1, t.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '"') {
      if (i + 1 < in.size() && in[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      // A lone quote inside means the text merely starts and ends with literals, as in "a"&"b",
      // and must be treated as a formula.
      return std::nullopt;
    }
    out += in[i];
  }
  return out;
}

// Tries a string literal, then a number, then falls back to a formula. With date set, a number is
// taken as a day serial and becomes an ISO date, its time of day cut off by floor.
std::string fromExcelArg(std::string_view text, bool date) {
  if (auto q = unquoteExcel(text)) return *q;
  auto n = plainDouble(text);
  if (!n) return fromExcelFormula(trimBlanks(text));
  if (!date) return std::string(trimBlanks(text));
  double x = *n;
  // Excel numbers a 29 February 1900 that never existed as day 60, so earlier serials lag one
  // behind a true day count. Serial 59, 28 February, is passed on as 60; from 61 on both counts
  // agree.
  if (x >= 1 && x < 60) x += 1;
  return isoDate(std::int64_t(std::floor(x)));
}

std::pair<rl::CondFormat, std::string> condFormatOf(const xlsxCF& r, const std::vector<rl::RuleStyle>& dxfs) {
  rl::CondFormat f;
  auto ranges = sqrefRanges(r.sqref);
  if (!ranges) return {f, "ranges qel can't read"};
  f.Ranges = *ranges;
  // A missing dxfId was read as -1; that or an index past the table leaves the default style.
  if (r.dxf >= 0 && r.dxf < std::int64_t(dxfs.size())) f.Style = dxfs[std::size_t(r.dxf)];
  const std::string& t = r.typ;
  if (t == "cellIs") return cellIsRule(r, f);
  if (t == "containsText" || t == "notContainsText" || t == "beginsWith" || t == "endsWith") {
    f.Op = t == "containsText"      ? rl::OpContains
           : t == "notContainsText" ? rl::OpNotContains
           : t == "beginsWith"      ? rl::OpStartsWith
                                    : rl::OpEndsWith;
    f.Args[0] = r.text;
    return {f, ""};
  }
  if (t == "containsBlanks" || t == "notContainsBlanks") {
    f.Op = t == "containsBlanks" ? rl::OpEmpty : rl::OpNotEmpty;
    return {f, ""};
  }
  if (t == "expression") {
    std::string fm = r.formulas.empty() ? "" : r.formulas[0];
    // Date tests are recognized before the general case so they come back as date rules rather
    // than as raw formulas.
    if (auto de = dateExpression(fm)) {
      f.Op = de->first;
      f.Args[0] = de->second;
    } else {
      f.Op = rl::OpFormula;
      f.Args[0] = fromExcelFormula(fm);
    }
    return {f, ""};
  }
  if (t == "timePeriod") {
    for (auto [word, xl] : kPeriods) {
      if (xl == r.period) {
        f.Op = rl::OpDateIs;
        f.Args[0] = std::string(word);
        return {f, ""};
      }
    }
    return {f, "dates in periods qel doesn't know"};
  }
  if (t == "top10" || t == "aboveAverage" || t == "uniqueValues" || t == "duplicateValues") return rankRuleOf(r, f);
  if (t == "colorScale") return colorScaleRule(r, f);
  if (t == "dataBar") return barRule(r, f);
  if (t == "iconSet") return iconRule(r, f);
  if (t == "containsErrors" || t == "notContainsErrors") return {f, "errors"};
  return {f, t + " rules"};
}

std::pair<rl::Validation, std::string> validationOf(const xlsxDV& d) {
  rl::Validation v;
  auto ranges = sqrefRanges(d.sqref);
  if (!ranges) return {v, "ranges qel can't read"};
  v.Ranges = *ranges;
  // Only a "stop" rule with its error message switched on rejects input; warnings and information
  // styles load as non-rejecting.
  v.Reject = d.showErr && d.style == "stop";
  v.Help = d.prompt.empty() ? d.err : d.prompt;
  if (d.typ == "list") {
    if (d.hideArrow) v.Display = rl::DropPlain;
    if (auto q = unquoteExcel(d.formulas[0])) {
      v.Kind = rl::ValidList;
      std::string_view in = *q;
      while (true) {
        auto comma = in.find(',');
        std::string_view piece = trimBlanks(in.substr(0, comma));
        if (!piece.empty()) v.Items.emplace_back(piece);
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last piece forever. For "Yes, No,,Maybe" the loop stores Yes, No and Maybe,
        // dropping the empty piece.
        if (comma == std::string_view::npos) break;
        in.remove_prefix(comma + 1);
      }
      // Exactly TRUE then FALSE, in any letter case, is read as a checkbox, which needs no items.
      if (v.Items.size() == 2 && upperOf(v.Items[0]) == "TRUE" && upperOf(v.Items[1]) == "FALSE") {
        v.Kind = rl::ValidCheckbox;
        v.Items.clear();
      }
      return {v, ""};
    }
    std::string src(trimBlanks(d.formulas[0]));
    if (!src.empty() && src[0] == '=') src.erase(0, 1);
    std::erase(src, '$');
    v.Kind = rl::ValidRange;
    v.Source = src;
    // The source is stored first because SourceRange works on the rule itself; without a result
    // the text is not a range.
    if (!v.SourceRange()) return {v, "lists from named ranges or formulas"};
    return {v, ""};
  }
  // Such a rule restricts nothing, so loadRules passes over "any" without counting it as a loss.
  if (d.typ == "none" || d.typ.empty()) return {v, "any"};
  if (d.typ == "custom") {
    v.Kind = rl::ValidFormula;
    v.Args[0] = fromExcelFormula(d.formulas[0]);
    return {v, ""};
  }
  if (d.typ == "whole" || d.typ == "decimal") {
    v.Kind = rl::ValidNumber;
  } else if (d.typ == "date") {
    v.Kind = rl::ValidDate;
  } else if (d.typ == "textLength") {
    v.Kind = rl::ValidLength;
  } else {
    return {v, d.typ + " rules"};
  }
  auto op = opByName(d.op);
  if (!op) return {v, "comparisons qel can't read"};
  // A date greater than 0 stands for any date at all, so the kind alone is kept and Op and Args
  // stay at their defaults.
  if (v.Kind == rl::ValidDate && *op == rl::OpGT && trimBlanks(d.formulas[0]) == "0") return {v, ""};
  v.Op = *op;
  for (int i = 0; i < rl::Args(*op); ++i)
    v.Args[std::size_t(i)] = fromExcelArg(d.formulas[std::size_t(i)], v.Kind == rl::ValidDate);
  return {v, ""};
}

// --- Loading ------------------------------------------------------------------------------------------------------

void xlsxBook::loadRules(sheet::Sheet& s, const xlsxSheetReader& r) {
  std::vector<const xlsxCF*> order;
  for (const xlsxCF& c : r.cfs) order.push_back(&c);
  // Lower priority numbers come first, and the stable sort keeps file order among equal ones.
  // Sorting pointers leaves the reader's list untouched.
  std::stable_sort(order.begin(), order.end(),
                   [](const xlsxCF* a, const xlsxCF* b) { return a->priority < b->priority; });
  std::vector<rl::CondFormat> formats;
  for (const xlsxCF* c : order) {
    auto [f, reason] = condFormatOf(*c, styles.dxfs);
    if (reason.empty()) {
      formats.push_back(std::move(f));
    } else {
      ++skips.formats[reason];
    }
  }
  // The loader can refuse rules that translated well, and these are counted too. The test for more
  // than zero matters because indexing the map creates the entry, which notes() would then list
  // with a count of 0.
  if (std::int64_t refused = rl::LoadCondFormats(s, formats); refused > 0)
    skips.formats["without a text color, fill or text style qel draws"] += refused;
  std::vector<rl::Validation> valids;
  for (const xlsxDV& d : r.dvs) {
    auto [v, reason] = validationOf(d);
    if (reason == "any") continue;
    if (reason.empty()) {
      valids.push_back(std::move(v));
    } else {
      ++skips.validations[reason];
    }
  }
  if (std::int64_t refused = rl::LoadValidations(s, valids); refused > 0)
    skips.validations["that qel can't check"] += refused;
  if (r.extRules > 0) skips.formats["in Excel 2010's extension (its own icon sets and the like)"] += r.extRules;
}

// Gives at most one line per kind, and none where nothing was skipped. With "errors" counted twice
// and "ranges qel can't read" once, the total is 3 and the line ends in "left out: errors (2),
// ranges qel can't read (1)", in the map's alphabetical order.
std::vector<std::string> ruleSkips::notes() const {
  std::vector<std::string> out;
  auto one = [&](const std::map<std::string, std::int64_t>& m, std::string_view single, std::string_view many) {
    std::int64_t total = 0;
    std::string reasons;
    for (const auto& [reason, n] : m) {
      total += n;
      if (!reasons.empty()) reasons += ", ";
      reasons += reason + " (" + std::to_string(n) + ")";
    }
    if (total > 0) out.push_back(fileio::plural(total, single, many) + " left out: " + reasons);
  };
  one(formats, "conditional format", "conditional formats");
  one(validations, "data validation rule", "data validation rules");
  return out;
}

}  // namespace qel::fileio
