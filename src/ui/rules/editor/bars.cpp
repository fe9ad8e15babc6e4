// The data-bar and icon-set half of the conditional format form: its fields, rows, loading and building, and the
// two previews.

#include "ui/rules/editor/bars.h"

#include <algorithm>

#include "sheet/wblocale.h"
#include "ui/widgets/draw/draw.h"
#include "ui/rules/editor/rules.h"
#include "ui/rules/editor/rules_internal.h"

namespace qel::ui::rules {

namespace {

using model::PointKind;

// The inner position is what cfPoint::kind stores, so each row must keep the order of endTitles():
// position 0, shown as "Automatic", means PointMin for the shortest bar and PointMax for the
// longest.
const std::array<std::array<PointKind, 4>, 2> kBarKinds = {{
    {model::PointMin, model::PointNum, model::PointPercent, model::PointPercentile},
    {model::PointMax, model::PointNum, model::PointPercent, model::PointPercentile},
}};
// This order must match the "Percent", "Number", "Percentile" titles in iconRows; unlike in
// kBarKinds, percent comes before number here.
const std::array<PointKind, 3> kThresholdKinds = {model::PointPercent, model::PointNum, model::PointPercentile};
// barForm::set is a position in this list. The form's icon preview works out IconSet(set + 1)
// instead of looking here, so the two agree only while this order follows the enum from 1.
const std::array<model::IconSet, 4> kSets = {model::IconsArrows, model::IconsCircles, model::IconsSymbols,
                                             model::IconsRating};

// A value that is not in the list gives 0, so a loaded kind the form doesn't offer shows as the
// first choice.
template <typename T, std::size_t N>
int indexIn(const std::array<T, N>& a, T v) {
  for (std::size_t i = 0; i < N; ++i)
    if (a[i] == v) return int(i);
  return 0;
}

std::vector<std::string> endTitles() { return {"Automatic", "Number", "Percent", "Percentile"}; }

const char* kEndHint =
    "Where the bar is shortest or longest: automatic runs from zero, or the lowest below it, to the highest";

}  // namespace

// The clamp is written back to size, which is why this isn't const: a size index left from a set
// with more sizes would otherwise point past the new set's list. A set without sizes gives 0 and
// leaves size alone.
int barForm::count() {
  std::span<const int> sizes = model::Sizes(kSets[std::size_t(std::clamp(set, 0, 3))]);
  if (sizes.empty()) return 0;
  size = std::clamp(size, 0, int(sizes.size()) - 1);
  return sizes[std::size_t(size)];
}

// Refills the thresholds with even percents only when the icon count differs from the one they
// were last made for, so typed values survive each rebuild of the rows but not a change of count.
void barForm::fitThresholds(int n) {
  if (n == sized || n <= 0) return;
  // With n = 3 this gives 33, 66, 100 and 133; only the first n - 1, here 33 and 66, are read.
  for (int k = 0; k < 4; ++k) thr[std::size_t(k)] = {0, std::to_string(((k + 1) * 100) / n), 0};
  sized = n;
}

void barForm::load(const model::CondFormat& f, const locale::Locale& loc) {
  if (f.IsBar()) {
    // Bar counts "None" as 0 while the form's list starts after it, hence the 1 taken off here and
    // added back in barRule.
    color = std::clamp(int(f.Bar) - 1, 0, 5);
    barOnly = f.BarOnly;
    for (std::size_t j = 0; j < 2 && j < f.Scale.size(); ++j)
      pts[j] = {indexIn(kBarKinds[j], f.Scale[j].Kind), sheet::LocalArg(f.Scale[j].Value, &loc), 0};
    return;
  }
  if (!f.IsIcons()) return;
  set = indexIn(kSets, f.Icons);
  // The thresholds lie between neighbouring icons, so two stored points mean three icons.
  int n = int(f.Scale.size()) + 1;
  std::span<const int> sizes = model::Sizes(f.Icons);
  auto it = std::find(sizes.begin(), sizes.end(), n);
  size = it == sizes.end() ? 0 : int(it - sizes.begin());
  for (std::size_t j = 0; j < 4 && j < f.Scale.size(); ++j)
    thr[j] = {indexIn(kThresholdKinds, f.Scale[j].Kind), sheet::LocalArg(f.Scale[j].Value, &loc), 0};
  // Marks the loaded thresholds as fitting n icons; without it the next iconRows would overwrite
  // them with even percents.
  sized = n;
  reverse = f.Reverse;
  iconOnly = f.BarOnly;
}

// Appends to f.Scale, so f must come with no points. The shortest end goes first, the order load
// reads them back in.
void barForm::barRule(model::CondFormat& f, const std::function<std::string(std::string_view)>& conv) const {
  f.Bar = model::Color(std::clamp(color, 0, 5) + 1);
  f.BarOnly = barOnly;
  for (std::size_t j = 0; j < 2; ++j)
    f.Scale.push_back({kBarKinds[j][std::size_t(std::clamp(pts[j].kind, 0, 3))], conv(trim(pts[j].value)),
                       model::Color::None});
}

void barForm::iconRule(model::CondFormat& f, const std::function<std::string(std::string_view)>& conv) {
  int n = count();
  f.Icons = kSets[std::size_t(std::clamp(set, 0, 3))];
  f.Reverse = reverse;
  f.BarOnly = iconOnly;
  // Three icons write two points; a count of 0 or 1 writes none. The second test keeps k inside
  // thr.
  for (int k = 0; k + 1 < n && k < 4; ++k) {
    const cfPoint& t = thr[std::size_t(k)];
    f.Scale.push_back({kThresholdKinds[std::size_t(std::clamp(t.kind, 0, 2))], conv(trim(t.value)),
                       model::Color::None});
  }
}

// The rows are given pointers to this form's fields, so the form must outlive them. A "  Value"
// row is there only for a kind that takes a value; the typed text stays in pts while its row is
// gone.
std::vector<row> barForm::barRows(const theme::Theme& th, std::function<std::string(int)> preview) {
  std::vector<row> out;
  for (std::size_t j = 0; j < 2; ++j) {
    out.push_back(choiceRow(j == 0 ? "Shortest" : "Longest", kEndHint, &pts[j].kind, endTitles()));
    if (model::TakesValue(kBarKinds[j][std::size_t(std::clamp(pts[j].kind, 0, 3))]))
      out.push_back(textRow("  Value", "The point's number, percent or percentile", &pts[j].value, "0"));
  }
  row c = choiceRow("Bar color", "The bar's color, from the terminal's palette", &color,
                    {colorTitles().begin() + 1, colorTitles().end()});
  const theme::Theme* tp = &th;
  c.swatch = [tp](int i) { return tp->RuleText[std::size_t(i + 1)].Render("██"); };
  out.push_back(std::move(c));
  out.push_back(toggleRow("Show bar only", "Hide the values, showing only their bars", &barOnly));
  out.push_back(divider());
  out.push_back(previewRow(std::move(preview)));
  return out;
}

// count() has to run first: it brings size into the chosen set's range, and its result decides
// whether the thresholds are refilled before rows are made for them.
std::vector<row> barForm::iconRows(std::function<std::string(int)> preview) {
  int n = count();
  fitThresholds(n);
  model::IconSet s = kSets[std::size_t(std::clamp(set, 0, 3))];
  std::vector<row> out;
  std::vector<std::string> sets;
  for (model::IconSet x : kSets) sets.emplace_back(model::Title(x));
  out.push_back(choiceRow("Icons", "The set: arrows, circles filling up, symbols or rising bars", &set, sets));
  std::vector<std::string> sizes;
  for (int z : model::Sizes(s)) sizes.push_back(std::to_string(z) + " icons");
  out.push_back(choiceRow("How many", "How many icons the values are sorted into", &size, sizes));
  auto glyphs = model::Glyphs(s, n);
  for (int k = 0; k + 1 < n && k < 4; ++k) {
    // Threshold k is where icon k + 1 begins; the lowest icon has no row because it takes what
    // lies below the first threshold.
    std::string g = std::size_t(k + 1) < glyphs.size() ? std::string(glyphs[std::size_t(k + 1)]) : std::string();
    out.push_back(choiceRow(g + " from",
                            "What the icon's threshold is: a percent of the way from lowest to highest, a number or "
                            "a percentile",
                            &thr[std::size_t(k)].kind, {"Percent", "Number", "Percentile"}));
    out.push_back(textRow("  Value", "The lowest value the icon goes to", &thr[std::size_t(k)].value, "50"));
  }
  out.push_back(toggleRow("Reverse icons", "Give the lowest values the highest icon", &reverse));
  out.push_back(toggleRow("Show icon only", "Hide the values, showing only their icons", &iconOnly));
  out.push_back(divider());
  out.push_back(previewRow(std::move(preview)));
  return out;
}

// One static array serves every call, so begin() and end() taken from two separate calls belong to
// the same array, as callers rely on.
const std::array<std::string, 7>& colorTitles() {
  static const std::array<std::string, 7> t = [] {
    std::array<std::string, 7> a;
    for (int i = 0; i < 7; ++i) a[std::size_t(i)] = std::string(sheet::Title(model::Color(i)));
    return a;
  }();
  return t;
}

std::string_view eighth(int fill) {
  static const std::array<std::string_view, 9> g = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
  return g[std::size_t(std::clamp(fill, 0, 8))];
}

std::string barSample(const theme::Theme& th, model::Color c, int w) {
  // Three bars, each followed by a space: w = 24 gives b = 7, and 3 * (7 + 1) fills the 24 cells.
  // Below w = 6, b stays at 1.
  int b = w / 3 < 2 ? 1 : w / 3 - 1;
  const tui::Style& st = th.RuleText[std::size_t(c) % 7];
  std::string out;
  for (double frac : {0.25, 0.6, 1.0}) {
    std::string cells;
    for (int e : theme::BarCover(b, frac)) cells += eighth(e);
    out += st.Render(cells) + " ";
  }
  return out;
}

std::string iconSample(const theme::Theme& th, model::IconSet s, int n, bool reverse) {
  std::string out;
  if (int(s) > 4) return out;
  auto glyphs = model::Glyphs(s, n);
  for (int i = 0; i < int(glyphs.size()); ++i) {
    // Glyph and color are both looked up by j, so a reversed set changes places but each icon
    // keeps its own color.
    int j = reverse ? int(glyphs.size()) - 1 - i : i;
    out += th.RuleText[std::size_t(model::IconColor(s, j, n)) % 7].Render(glyphs[std::size_t(j)]) + " ";
  }
  return out;
}

}  // namespace qel::ui::rules
