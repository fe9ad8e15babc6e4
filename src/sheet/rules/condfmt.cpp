// Conditional format records: the check every stored format passes, the one-line summary, and the sheet's edits
// of its list of formats.

#include <charconv>

#include "base/text.h"
#include "base/unicode.h"
#include "sheet/entry.h"
#include "sheet/formulaops.h"
#include "sheet/rules/rules_internal.h"
#include "sheet/workbook.h"
#include "value/entry.h"

namespace qel::sheet::rules {

namespace {

// A whole decimal number: an optional sign, then digits.
std::optional<std::int64_t> wholeNumber(std::string_view t) {
  t = TrimSpace(t);
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // Empty text and a lone sign are not numbers.
  if (i == t.size()) return std::nullopt;
  for (std::size_t j = i; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return std::nullopt;
  // Stops before from_chars, whose error result isn't read. Both substitutes fail the range tests
  // in checkRank.
  if (t.size() - i > 12) return t[0] == '-' ? -1 : 1000000;  // far outside every bound
  std::int64_t n = 0;
  // from_chars doesn't accept a leading plus, so parsing starts after the sign and the sign is
  // applied at the end.
  std::from_chars(t.data() + i, t.data() + t.size(), n);
  return t[0] == '-' ? -n : n;
}

// Text that isn't a whole number, such as "5.5", gets the same message as a count out of range.
Status checkRank(RuleOp op, std::string_view arg) {
  std::optional<std::int64_t> n = wholeNumber(arg);
  bool percent = op == OpTopPercent || op == OpBottomPercent;
  if (percent) {
    if (!n || *n < 1 || *n > 100) return Fail("Enter a percent from 1 to 100");
  } else if (!n || *n < 1 || *n > 1000) {
    return Fail("Enter how many values, from 1 to 1000");
  }
  return Ok();
}

Status checkPointValue(const ScalePoint& p) {
  // Kinds that take no value pass whatever text the point still holds.
  if (!TakesValue(p.Kind)) return Ok();
  std::string title = unicode::ToLower(Title(p.Kind));
  auto v = value::ParseValue(TrimSpace(p.Value));
  if (!v) return Fail("Enter a number for the {}", title);
  // Only these two kinds are bounded; the others that take a value accept any number.
  if ((p.Kind == PointPercent || p.Kind == PointPercentile) && (v->Num < 0 || v->Num > 100))
    return Fail("{} goes from 0 to 100", Title(p.Kind));
  return Ok();
}

// Shared by data bars and icon sets. Unlike checkScale it doesn't ask for a color on the points.
Status checkPoints(const std::vector<ScalePoint>& points) {
  for (const ScalePoint& p : points) {
    if (!KnownPoint(p.Kind)) return Fail("Unknown kind of point");
    QEL_TRY(checkPointValue(p));
  }
  return Ok();
}

Status checkScale(const std::vector<ScalePoint>& points) {
  if (points.size() < 2 || points.size() > 3)
    return Fail("A color scale has a minimum, a maximum and at most one midpoint");
  for (const ScalePoint& p : points) {
    if (!KnownPoint(p.Kind)) return Fail("Unknown kind of point");
    if (p.Color == Color::None) return Fail("Choose a color for every point");
    QEL_TRY(checkPointValue(p));
  }
  return Ok();
}

Status checkBar(const CondFormat& f) {
  if (f.Scale.size() != 2) return Fail("A data bar has a shortest and a longest point");
  // A range test on the enum, so it depends on the order of the Color enumerators from Red to
  // Magenta.
  if (f.Bar < Color::Red || f.Bar > Color::Magenta) return Fail("Choose the bar's color");
  return checkPoints(f.Scale);
}

// Sizes 3, 4 and 5 read "3 or 4 or 5 icons".
std::string sizesText(std::span<const int> sizes) {
  std::string out;
  for (int n : sizes) {
    if (!out.empty()) out += " or ";
    out += std::to_string(n);
  }
  return out + " icons";
}

Status checkIcons(const CondFormat& f) {
  std::span<const int> sizes = Sizes(f.Icons);
  // Thresholds separate the icons, so two thresholds make three icons.
  int n = int(f.Scale.size()) + 1;
  if (std::find(sizes.begin(), sizes.end(), n) == sizes.end())
    return Fail("The {} come in {}", unicode::ToLower(Title(f.Icons)), sizesText(sizes));
  return checkPoints(f.Scale);
}

std::string rankSummary(RuleOp op, std::string_view arg) {
  std::string a(TrimSpace(arg));
  switch (op) {
    case OpTop: return "Top " + a;
    case OpBottom: return "Bottom " + a;
    case OpTopPercent: return "Top " + a + "%";
    case OpBottomPercent: return "Bottom " + a + "%";
    // Operators outside the four counted ones show their title without the argument.
    default: return std::string(Title(op));
  }
}

}  // namespace

// Expects an argument that is already trimmed, as CondFormat::Check passes it; otherwise blanks
// alone would not count as empty. A formula is accepted for every operator once it parses, because
// its value isn't known here, so that branch comes before the tests for dates, numbers and ranks.
Status checkArg(RuleOp op, std::string_view arg) {
  if (arg.empty()) return Fail("Enter a value");
  bool formula = IsFormulaEntry(arg);
  if (op == OpFormula && !formula) return Fail("A custom formula starts with =, e.g. =$C2>100");
  if (formula) {
    auto tree = Parse(arg);
    if (!tree) return FailWrap(std::move(tree.error()), "Formula: ");
    return Ok();
  }
  // Relies on the date operators standing together in the enum, from OpDateIs to OpDateAfter.
  if (op >= OpDateIs && op <= OpDateAfter) {
    if (!datePeriod(arg).Found)
      return Fail("Enter a date, e.g. 2026-09-30, or a period: today, past week, this month, last year ...");
    return Ok();
  }
  if (op == OpBetween || op == OpNotBetween) {
    if (!value::ParseValue(arg)) return Fail("Enter a number");
    return Ok();
  }
  if (Ranks(op)) return checkRank(op, arg);
  // The remaining operators take any text, so "greater than abc" passes.
  return Ok();
}

// The shape is decided in a fixed order: bar, icons, color scale, then plain condition. A format
// that carries both a bar and an icon set is therefore checked as a bar. Only the plain condition
// needs an operator and a style.
Status CondFormat::Check() const {
  if (Ranges.empty()) return Fail("Enter the range the rule applies to, e.g. A2:A100");
  if (IsBar()) return checkBar(*this);
  if (IsIcons()) return checkIcons(*this);
  if (!Scale.empty()) return checkScale(Scale);
  if (Op == OpNone || Op >= RuleOps) return Fail("Choose a condition");
  // The qualifier is needed because the member Args hides the function of that name, which gives
  // the number of arguments.
  for (int i = 0; i < rules::Args(Op); ++i) QEL_TRY(checkArg(Op, TrimSpace(Args[std::size_t(i)])));
  if (Style.IsZero()) return Fail("Choose a text color, a fill or a text style");
  return Ok();
}

// Tests the shapes in the same order as Check(), so a format is described as the shape it was
// checked as.
std::string CondFormat::Summary() const {
  if (IsBar()) return "Data bar";
  if (IsIcons()) return "Icon set: " + unicode::ToLower(Title(Icons));
  if (IsScale()) return "Color scale";
  // Another comparison by enum order: operators up to OpNotEmpty show the title alone.
  if (Op <= OpNotEmpty) return std::string(Title(Op));
  if (Op == OpBetween || Op == OpNotBetween) return std::string(Title(Op)) + " " + Args[0] + " and " + Args[1];
  if (Ranks(Op)) return rankSummary(Op, Args[0]);
  return std::string(Title(Op)) + " " + Args[0];
}

// --- The sheet's list --------------------------------------------------------------------------------------------

std::vector<CondFormat> CondFormats(const Sheet& s) { return RulesOf(s).formats; }

Status AddCondFormat(Sheet& s, const CondFormat& f) {
  // Checking first means a refused format changes nothing. It also guarantees a first range for
  // front() below.
  QEL_TRY(f.Check());
  const RulesState& st = RulesOf(s);
  std::vector<CondFormat> list = st.formats;
  list.push_back(f);
  setRules(s, "add conditional format " + rangesText(f.Ranges), f.Ranges.front(), std::move(list), st.validations);
  return Ok();
}

Status SetCondFormat(Sheet& s, std::int64_t i, const CondFormat& f) {
  const RulesState& st = RulesOf(s);
  // The index is tested before the format, so a stale index is reported even when the new format
  // is bad too.
  if (i < 0 || i >= std::int64_t(st.formats.size())) return Fail("That rule was removed");
  QEL_TRY(f.Check());
  std::vector<CondFormat> list = st.formats;
  list[std::size_t(i)] = f;
  setRules(s, "edit conditional format " + rangesText(f.Ranges), f.Ranges.front(), std::move(list), st.validations);
  return Ok();
}

// An index out of range is ignored without a message, unlike in SetCondFormat.
void DeleteCondFormat(Sheet& s, std::int64_t i) {
  const RulesState& st = RulesOf(s);
  if (i < 0 || i >= std::int64_t(st.formats.size())) return;
  std::vector<CondFormat> list = st.formats;
  // Taken out before the erase because the label and the focus still need its ranges.
  CondFormat gone = std::move(list[std::size_t(i)]);
  list.erase(list.begin() + i);
  setRules(s, "remove conditional format " + rangesText(gone.Ranges), gone.Ranges.front(), std::move(list),
           st.validations);
}

// The target is the index in the finished list, since the insert follows the erase. Moving 0 to 2
// in A, B, C leaves B, C, then gives B, C, A.
void MoveCondFormat(Sheet& s, std::int64_t from, std::int64_t to) {
  const RulesState& st = RulesOf(s);
  auto n = std::int64_t(st.formats.size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  std::vector<CondFormat> list = st.formats;
  CondFormat moved = std::move(list[std::size_t(from)]);
  list.erase(list.begin() + from);
  // Copied before the format is moved into the list, which may leave its ranges empty.
  Rect focus = moved.Ranges.front();
  list.insert(list.begin() + to, std::move(moved));
  setRules(s, "reorder conditional formats", focus, std::move(list), st.validations);
}

// A rectangle that touches no format leaves the list equal, and setRules then records no step.
void ClearCondFormats(Sheet& s, Rect r) {
  const RulesState& st = RulesOf(s);
  setRules(s, "clear conditional formats from " + r.String(), r, without(st.formats, r), st.validations);
}

std::int64_t LoadCondFormats(Sheet& s, const std::vector<CondFormat>& list) {
  // Copies the whole state so the validations survive. It goes through commit rather than
  // setRules, so loading adds no undo step; formats that fail the check are counted and returned.
  RulesState next = RulesOf(s);
  std::int64_t skipped = appendChecked(next.formats, list);
  commit(s, std::move(next));
  return skipped;
}

}  // namespace qel::sheet::rules
